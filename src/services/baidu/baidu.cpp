#include "services/baidu/baidu.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "services/baidu/baidu_current.h"
#include "services/baidu/baidu_share_page.h"
#include "text/charset.h"
#include "translation/translation.h"

namespace morvane {

// The share page decides the flow: the older one when it carries its page
// data, today's otherwise.
Resolution BaiduResolver::ResolveShare(const ShareRequest& request, const ResolveOptions& options,
                                       WindowOperations* window,
                                       std::optional<std::chrono::milliseconds> timeLimit) {
  return StartShare(request, options, window, timeLimit).Finish();
}

StartedResolve BaiduResolver::StartShare(const ShareRequest& request, const ResolveOptions& options,
                                         WindowOperations* window,
                                         std::optional<std::chrono::milliseconds> timeLimit) {
  StartedResolve started;
  Resolution& resolution = started.finished;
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
    resolution.failure =
        MakeFailure(FailureKind::kNetwork, "share page",
                    FillIn(Translate("The share page could not be fetched: {}"), {error}));
    return started;
  }
  if (!IsLegacyBaiduPage(page)) {
    legacyLock.unlock();
    started.rest = [request, settings, options, jar = std::move(jar)]() mutable {
      Resolution today =
          ResolveBaiduToday(request, settings, options, BaiduPacing{}, std::move(jar));
      today.todaysShape = true;
      return today;
    };
    // A page of neither shape fails at once in today's flow: that is told
    // here, as the older flow tells its own unreadable page.
    const BaiduSharePage today = ReadBaiduSharePage(GbkToUtf8(page));
    if (!today.hasData && !today.wantsCode && !today.errorType) {
      resolution = std::exchange(started.rest, {})();
      resolution.todaysShape = false;
    }
    return started;
  }

  resolution.legacyFlow = true;
  SharedFile file;
  if (!options.listOnly) {
    bool pageDataRead = false;
    file.link = GbkToUtf8(AskForLink(request.url, page, window, &pageDataRead, &error));
    if (!pageDataRead) {
      resolution.failure = MakeFailure(FailureKind::kPageChanged, "page data",
                                       "The share page's data could not be read");
      return started;
    }
    resolution.failure =
        InterfaceStepFailure(error, file.link, "The service's answer held no download link");
    if (resolution.failure) return started;
  }
  resolution.files.push_back(std::move(file));
  return started;
}

}  // namespace morvane
