#pragma once
// Chengtong netdisk: the share page chooses the flow, the older one when it
// has the older shape, today's flow otherwise.

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options = {});

// The share page is fetched and the older flow run on this thread; a page of
// today's shape leaves the rest of today's flow to run wherever the caller
// chooses.
StartedResolve StartChengtongShare(const ShareRequest& request, const Settings& settings,
                                   const ResolveOptions& options = {});

}  // namespace morvane
