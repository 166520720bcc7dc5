#include "services/baidu/baidu.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "services/baidu/baidu_current.h"
#include "text/charset.h"

namespace morvane {

// The share page decides the flow: the older one when it carries its page
// data, today's otherwise.
Resolution BaiduResolver::ResolveShare(const ShareRequest& request, const ResolveOptions& options,
                                       WindowOperations* window,
                                       std::optional<std::chrono::milliseconds> timeLimit) {
  Resolution resolution;
  std::string error;
  // The older flow's first look at the share page sends and keeps the
  // cookies of earlier resolves, so it and the rest of the older flow run
  // one at a time. Today's flow keeps its cookies in its own jar and goes
  // on without the lock; the time of a resolve starts once it holds it.
  std::unique_lock legacyLock(legacyMutex_);
  if (timeLimit) settings_.http.deadline = std::chrono::steady_clock::now() + *timeLimit;
  const Settings settings = settings_;
  // The share page's visits go out as the legacy flow sends them, with its
  // own cookies and not the jar's, but on a connection of today's flow's
  // jar: when the page turns out to be today's, that flow goes on on it. The
  // legacy flow's interface request keeps a connection of its own.
  auto jar = std::make_shared<CookieJar>();
  UseCookiesOf(request.url);
  const Text page = [&] {
    CookieJar::LentConnections lent = jar->LendConnections(request.url);
    return FetchBaiduLegacySharePage(request.url, settings_.http, cookies_, &error,
                                     &lent.connections());
  }();
  if (!error.empty()) {
    resolution.failure = MakeFailure(FailureKind::kNetwork, "share page",
                                     "The share page could not be fetched: " + error);
    return resolution;
  }
  if (!IsLegacyBaiduPage(page)) {
    legacyLock.unlock();
    return ResolveBaiduToday(request, settings, options, BaiduPacing{}, std::move(jar));
  }

  resolution.legacyFlow = true;
  SharedFile file;
  if (!options.listOnly) {
    bool pageDataRead = false;
    file.link = GbkToUtf8(AskForLink(request.url, page, window, &pageDataRead, &error));
    if (!pageDataRead) {
      resolution.failure = MakeFailure(FailureKind::kPageChanged, "page data",
                                       "The share page's data could not be read");
      return resolution;
    }
    resolution.failure =
        InterfaceStepFailure(error, file.link, "The service's answer held no download link");
    if (resolution.failure) return resolution;
  }
  resolution.files.push_back(std::move(file));
  return resolution;
}

}  // namespace morvane
