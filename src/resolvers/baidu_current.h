#pragma once
// Baidu: the flow of the service's current pages. Without an account it
// lists the share's files (Baidu gives links only to a signed-in account);
// with the person's cookie file (BDUSS for .baidu.com) it also asks for each
// file's link.

#include <chrono>
#include <cstddef>

#include "resolvers/resolution.h"
#include "resolvers/settings.h"

namespace morvane {

// How fast the link interface is asked: Baidu refuses accounts that ask too
// quickly.
struct BaiduPacing {
  std::chrono::milliseconds betweenLinkRequests{1000};
  std::size_t filesPerLinkRequest = 5;
};

// Resolves a share whose share page is not of the legacy shape.
Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options);
Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options, const BaiduPacing& pacing);

}  // namespace morvane
