#pragma once
// One entry for every share: routes a request to its service's resolver and
// always hands back an outcome, whatever happens inside.

#include "services/baidu/baidu.h"
#include "share/resolution.h"
#include "share/settings.h"

namespace morvane {

class ShareResolver {
 public:
  // The resolves of one resolver are a run: unless settings.http names
  // others, they share its connection caches (connections, name lookups;
  // never cookies) and one pace towards each service.
  explicit ShareResolver(Settings settings);

  // Safe from several threads at once. A request without a service fails as
  // unsupported; running out of memory or threads gives a failed outcome.
  Resolution Resolve(const ShareRequest& request, const ResolveOptions& options = {});

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  // Runs the older Baidu flow, which keeps the service's cookies from one
  // resolve to the next, one resolve at a time.
  BaiduResolver baidu_;
};

}  // namespace morvane
