#include "services/chengtong/chengtong.h"

#include <string>
#include <utility>

#include "http/transport.h"
#include "services/chengtong/chengtong_current.h"
#include "services/chengtong/chengtong_legacy.h"
#include "services/chengtong/chengtong_pause.h"
#include "translation/translation.h"

namespace morvane {

Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options) {
  return StartChengtongShare(request, settings, options).Finish();
}

StartedResolve StartChengtongShare(const ShareRequest& request, const Settings& settings,
                                   const ResolveOptions& options) {
  StartedResolve started;
  Resolution& resolution = started.finished;
  // While the service refuses this address, nothing is asked of it at all.
  if (auto paused = ChengtongPauseFailure("share page")) {
    resolution.failure = std::move(paused);
    return started;
  }
  std::string error;
  // The share page goes out as the legacy flow sends it, on one of the run's
  // connections when it shares them, which today's flow then goes on with.
  const Text page = [&] {
    CookieJar lender;
    CookieJar::LentConnections lent = lender.LendConnections(request.url, &settings.http);
    return FetchChengtongSharePage(request.url, settings, &error, &lent.connections());
  }();
  if (!error.empty()) {
    resolution.failure =
        MakeFailure(FailureKind::kNetwork, "share page",
                    FillIn(Translate("The share page could not be fetched: {}"), {error}));
    return started;
  }
  if (!IsLegacyChengtongPage(page)) {
    started.rest = [request, settings, options] {
      Resolution today = ResolveChengtongToday(request, settings, options);
      today.todaysShape = true;
      return today;
    };
    return started;
  }
  resolution.legacyFlow = true;
  // The legacy page names no file; its interface gives only the address.
  SharedFile file;
  if (!options.listOnly) {
    AskChengtongForLink(request.url, page, settings, &error, &file.link);
    resolution.failure =
        InterfaceStepFailure(error, file.link, "The service's answer held no download address");
    if (resolution.failure) return started;
  }
  resolution.files.push_back(std::move(file));
  return started;
}

}  // namespace morvane
