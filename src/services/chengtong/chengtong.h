#pragma once
// Chengtong netdisk: the share page chooses the flow, the older one when it
// has the older shape, today's flow otherwise.

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options = {});

}  // namespace morvane
