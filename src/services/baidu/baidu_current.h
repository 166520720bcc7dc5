#pragma once
// Baidu: the flow of the service's current pages. Without an account it
// lists the share's files (Baidu gives links only to a signed-in account);
// with the person's cookie file (BDUSS for .baidu.com) it also asks for each
// file's link.

#include <chrono>
#include <cstddef>
#include <memory>

#include "http/transport.h"

#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

// How fast one share asks the link interface for its files' links: a few
// files a call, calls a gap apart, so that a folder of hundreds of files is
// not asked for at the rate the interface answers (Baidu restricts accounts
// whose use looks automated).
struct BaiduPacing {
  std::chrono::milliseconds betweenLinkRequests{1000};
  std::size_t filesPerLinkRequest = 5;
};

// Resolves a share whose share page is not of the legacy shape. The flow's
// exchanges use jar, and so the connections it holds (the legacy share
// page's, when that was fetched on a connection lent by it); without one, a
// jar of their own.
Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options);
Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options, const BaiduPacing& pacing,
                             std::shared_ptr<CookieJar> jar = nullptr);

}  // namespace morvane
