#pragma once
// Lanzou cloud: the share page chooses the flow, the older one when it has
// the older frame and its frame page is of the older shape, today's flow
// otherwise.

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

Resolution ResolveLanzouShare(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options = {});

}  // namespace morvane
