#include "services/baidu/baidu.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "http/url.h"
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
  // The older flow keeps the service's cookies from one resolve to the next,
  // so it runs one resolve at a time, from its first look at the share page
  // (sent with those kept cookies) on. Which flow a share takes shows only in
  // that page, and a host serves one shape to all its shares: a share of a
  // host whose last page was of today's shape looks on a copy of the kept
  // cookies without waiting, and waits for its turn only should its page
  // turn out to be of the older shape (looking again, with the cookies kept
  // meanwhile, when another resolve changed them). A share of any other host
  // looks in its turn, as the older flow always has. Today's flow keeps its
  // cookies in its own jar and goes on alongside others. A resolve's time
  // runs only while it works: its waits for the turn do not count.
  std::unique_lock legacyLock(legacyMutex_);
  Settings settings = settings_;
  settings.http.waited = std::make_shared<WaitedTime>();
  if (timeLimit) settings.http.deadline = std::chrono::steady_clock::now() + *timeLimit;
  UseCookiesOf(request.url);
  Text cookies = cookies_;
  std::uint64_t generation = cookiesGeneration_;
  const Text host = UrlHost(request.url, true);
  const auto shape = todaysShapeHosts_.find(host);
  if (shape != todaysShapeHosts_.end() && shape->second) legacyLock.unlock();
  // The share page's visits go out as the legacy flow sends them, with its
  // own cookies and not the jar's, but on a connection of today's flow's
  // jar (the run's, when the settings share them): when the page turns out
  // to be today's, that flow goes on on it. The legacy flow's interface
  // request keeps a connection of its own.
  auto jar = std::make_shared<CookieJar>();
  std::string error;
  auto firstLook = [&] {
    error.clear();
    CookieJar::LentConnections lent = jar->LendConnections(request.url, &settings.http);
    return FetchBaiduLegacySharePage(request.url, settings.http, cookies, &error,
                                     &lent.connections());
  };
  Text page = firstLook();
  bool legacy = error.empty() && IsLegacyBaiduPage(page);

  if (!legacyLock.owns_lock()) {
    const auto waitStart = std::chrono::steady_clock::now();
    legacyLock.lock();
    settings.http.waited->Add(std::chrono::steady_clock::now() - waitStart);
    UseCookiesOf(request.url);
    if (legacy && generation != cookiesGeneration_) {
      cookies = cookies_;
      page = firstLook();
      legacy = error.empty() && IsLegacyBaiduPage(page);
      generation = cookiesGeneration_;
    }
  }
  if (error.empty()) todaysShapeHosts_[host] = !legacy;
  // What the look gathered is kept, unless a later resolve's cookies were
  // kept meanwhile.
  if (generation == cookiesGeneration_) {
    cookies_ = std::move(cookies);
    ++cookiesGeneration_;
  }
  if (!error.empty()) {
    resolution.failure =
        MakeFailure(FailureKind::kNetwork, "share page",
                    FillIn(Translate("The share page could not be fetched: {}"), {error}));
    return started;
  }
  if (!legacy) {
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
  // The interface step runs under the resolve's own bound.
  settings_.http.deadline = settings.http.deadline;
  settings_.http.waited = settings.http.waited;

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
