#pragma once
// A Lanzou folder: its listing, page by page, with the folders inside it,
// then every file through the file flow a few at a time.

#include <string_view>

#include "http/http_settings.h"
#include "services/lanzou/lanzou_exchange.h"
#include "services/lanzou/lanzou_file.h"
#include "share/resolution.h"

namespace morvane::lanzou {

// job.shareUrl is the folder's address, page its share page (comments
// removed) and asksForCode whether that page has a code form. Files are
// resolved on their own exchanges, which share exchanges' cookie jar.
Resolution ResolveFolder(Exchanges& exchanges, const HttpSettings& http, const FileJob& job,
                         std::string_view page, bool asksForCode);

}  // namespace morvane::lanzou
