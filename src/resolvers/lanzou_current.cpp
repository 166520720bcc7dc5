/*
 * Resolves a share page that lacks the legacy frame by returning a Resolution whose failure is
 * kPageChanged, naming the share page; no argument is read.
 */
#include "resolvers/lanzou_current.h"

namespace morvane {

Resolution ResolveLanzouToday(const ShareRequest&, const Settings&, const ResolveOptions&,
                              std::string_view) {
  Resolution resolution;
  resolution.failure = MakeFailure(FailureKind::kPageChanged, "share page",
                                   "The share page has no frame this version can follow");
  return resolution;
}

}  // namespace morvane
