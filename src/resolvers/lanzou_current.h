#pragma once
// Lanzou: the flow of the service's current pages.

#include <optional>
#include <string_view>

#include "resolvers/resolution.h"
#include "resolvers/settings.h"

namespace morvane {

// Resolves a share whose share page (sharePage, the bytes the legacy flow's
// first step fetched) has no legacy frame.
Resolution ResolveLanzouToday(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options, std::string_view sharePage);

// For a share page with a frame the legacy pattern finds, which today's file
// pages have too: runs today's flow unless the page has none of today's
// shapes or its frame page has the legacy shape (its script posts to no
// numbered interface); then nullopt, and the legacy flow runs.
std::optional<Resolution> ResolveLanzouTodayUnlessLegacy(const ShareRequest& request,
                                                         const Settings& settings,
                                                         const ResolveOptions& options,
                                                         std::string_view sharePage);

}  // namespace morvane
