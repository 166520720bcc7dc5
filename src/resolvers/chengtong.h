#pragma once
// Chengtong netdisk: share address -> direct download address.

#include <string_view>

#include "resolvers/resolution.h"
#include "resolvers/settings.h"
#include "resolvers/window_operations.h"
#include "text/text.h"

namespace morvane {

// The download address, or the empty text when none was found.
Text ResolveChengtongLink(std::string_view shareUrl, const Settings& settings);
// True when the share page carries both values of the page-reading flow
// (the abuse link's uid and the free_down call).
bool IsLegacyChengtongPage(std::string_view page);

// The share in the result model: the flow above when the share page has
// its shape, otherwise today's flow.
Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options = {});

// Click handler of the Chengtong "解析" button: read the box, resolve, write the box.
void OnResolveChengtong(WindowOperations& window, const Settings& settings);

}  // namespace morvane
