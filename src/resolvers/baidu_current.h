#pragma once
// Baidu: the flow of the service's current pages.

#include "resolvers/resolution.h"
#include "resolvers/settings.h"

namespace morvane {

// Resolves a share whose share page is not of the legacy shape.
Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options);

}  // namespace morvane
