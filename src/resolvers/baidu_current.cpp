/*
 * Reads nothing and returns a page-changed failure for any request, settings or options.
 */
#include "resolvers/baidu_current.h"

namespace morvane {

Resolution ResolveBaiduToday(const ShareRequest&, const Settings&, const ResolveOptions&) {
  Resolution resolution;
  resolution.failure = MakeFailure(FailureKind::kPageChanged, "share page",
                                   "The share page has none of the shapes this version reads");
  return resolution;
}

}  // namespace morvane
