#pragma once
// One share's outcome as the JSON object the command line prints per share
// with --json, and the local link service answers for /list.

#include <functional>
#include <string>

#include "share/resolution.h"

namespace morvane {

// {"input","url","service","password","files":[{"name","path","size","link",
// "headers","expires"}],"link","error":{"kind","message"}} on one line;
// absent values are null, "error" only when something failed. When
// serveAddress is given, each file also gets "serve": what it returns for
// that file. Text that is not UTF-8 is replaced, never dropped.
std::string ShareJson(const ShareRequest& request, const Resolution& resolution,
                      const std::function<std::string(const SharedFile&)>& serveAddress = {});

}  // namespace morvane
