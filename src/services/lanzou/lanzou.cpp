#include "services/lanzou/lanzou.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "services/lanzou/lanzou_current.h"
#include "services/lanzou/lanzou_legacy.h"
#include "text/charset.h"
#include "translation/translation.h"

namespace morvane {

Resolution ResolveLanzouShare(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options) {
  Resolution resolution;
  std::string error;
  // The share page goes out as the legacy flow sends it, without the jar's
  // cookies, but on a connection of today's flow's jar: when the page turns
  // out to be today's, that flow goes on on it.
  auto jar = std::make_shared<CookieJar>();
  const Bytes sharePage = [&] {
    CookieJar::LentConnections lent = jar->LendConnections(request.url, &settings.http);
    return FetchLanzouSharePage(request.url, settings, &error, &lent.connections());
  }();
  if (!error.empty()) {
    resolution.failure =
        MakeFailure(FailureKind::kNetwork, "share page",
                    FillIn(Translate("The share page could not be fetched: {}"), {error}));
    return resolution;
  }
  const std::string_view page(reinterpret_cast<const char*>(sharePage.data()), sharePage.size());
  const Text framePath = LanzouFramePath(Utf8ToGbk(ByteView(sharePage)));
  if (framePath.empty()) return ResolveLanzouToday(request, settings, options, page, jar);
  // Today's file pages carry a frame the legacy pattern finds as well: only
  // the frame page tells the flows apart.
  if (auto today = ResolveLanzouTodayUnlessLegacy(request, settings, options, page, jar)) {
    return std::move(*today);
  }

  resolution.legacyFlow = true;
  SharedFile file;
  if (!options.listOnly) {
    // The frame page that told the flows apart went out as today's flow asks
    // for it. The older flow now runs as it always did, from its first
    // request on, each on a connection of its own.
    jar.reset();
    const Bytes olderPage = FetchLanzouSharePage(request.url, settings, &error);
    const Text olderFramePath = LanzouFramePath(Utf8ToGbk(ByteView(olderPage)));
    if (olderFramePath.empty()) {
      resolution.failure =
          !error.empty()
              ? MakeFailure(FailureKind::kNetwork, "share page",
                            FillIn(Translate("The share page could not be fetched: {}"), {error}))
              : MakeFailure(FailureKind::kPageChanged, "share page",
                            "The share page no longer holds its download frame");
      return resolution;
    }
    LanzouLegacyOutcome outcome;
    RunLanzouLegacyFromFrame(olderFramePath, settings, outcome);
    file.link = std::move(outcome.link);
    if (!IsAcceptableLink(file.link)) {
      resolution.failure =
          !outcome.error.empty()
              ? MakeFailure(FailureKind::kNetwork, outcome.errorStep,
                            FillIn(Translate("The {} could not be fetched: {}"),
                                   {StepInWords(outcome.errorStep), outcome.error}))
              : MakeFailure(FailureKind::kFailed, "download host",
                            "The service's answer held no download address");
      return resolution;
    }
  }
  resolution.files.push_back(std::move(file));
  return resolution;
}

}  // namespace morvane
