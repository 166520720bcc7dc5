#pragma once
// Chengtong: the flow of the service's current pages.

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

// Resolves a share whose share page is not of the legacy shape.
Resolution ResolveChengtongToday(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options);

}  // namespace morvane
