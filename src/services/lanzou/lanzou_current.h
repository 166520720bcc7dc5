#pragma once
// Lanzou: the flow of the service's current pages.

#include <memory>
#include <optional>
#include <string_view>

#include "http/transport.h"

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

// Resolves a share whose share page (sharePage, the bytes the legacy flow's
// first step fetched) has no legacy frame. The flow's exchanges use jar, and
// so the connections it holds (the share page's, when that was fetched on a
// connection lent by it); without one, a jar of their own.
Resolution ResolveLanzouToday(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options, std::string_view sharePage,
                              std::shared_ptr<CookieJar> jar = nullptr);

// For a share page with a frame the legacy pattern finds, which today's file
// pages have too: runs today's flow unless the page has none of today's
// shapes or its frame page has the legacy shape (its script posts to no
// numbered interface); then nullopt, and the legacy flow runs.
std::optional<Resolution> ResolveLanzouTodayUnlessLegacy(const ShareRequest& request,
                                                         const Settings& settings,
                                                         const ResolveOptions& options,
                                                         std::string_view sharePage,
                                                         std::shared_ptr<CookieJar> jar = nullptr);

}  // namespace morvane
