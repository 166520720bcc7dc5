#pragma once
// Lanzou: the flow of the service's current pages.

#include <string_view>

#include "resolvers/resolution.h"
#include "resolvers/settings.h"

namespace morvane {

// Resolves a share whose share page (sharePage, the bytes the legacy flow's
// first step fetched) has no legacy frame.
Resolution ResolveLanzouToday(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options, std::string_view sharePage);

}  // namespace morvane
