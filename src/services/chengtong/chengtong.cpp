#include "services/chengtong/chengtong.h"

#include <string>
#include <utility>

#include "services/chengtong/chengtong_current.h"
#include "services/chengtong/chengtong_legacy.h"
#include "services/chengtong/chengtong_pause.h"

namespace morvane {

Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options) {
  Resolution resolution;
  // While the service refuses this address, nothing is asked of it at all.
  if (auto paused = ChengtongPauseFailure("share page")) {
    resolution.failure = std::move(paused);
    return resolution;
  }
  std::string error;
  const Text page = FetchChengtongSharePage(request.url, settings, &error);
  if (!error.empty()) {
    resolution.failure = MakeFailure(FailureKind::kNetwork, "share page",
                                     "The share page could not be fetched: " + error);
    return resolution;
  }
  if (!IsLegacyChengtongPage(page)) {
    return ResolveChengtongToday(request, settings, options);
  }
  resolution.legacyFlow = true;
  // The legacy page names no file; its interface gives only the address.
  SharedFile file;
  if (!options.listOnly) {
    AskChengtongForLink(request.url, page, settings, &error, &file.link);
    resolution.failure =
        InterfaceStepFailure(error, file.link, "The service's answer held no download address");
    if (resolution.failure) return resolution;
  }
  resolution.files.push_back(std::move(file));
  return resolution;
}

}  // namespace morvane
