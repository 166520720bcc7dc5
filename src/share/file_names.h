#pragma once
// Names for files the service leaves unnamed: the older flows give a link
// and nothing else, and a downloader left to itself would call every such
// file "download".

#include <string>
#include <string_view>

#include "share/resolution.h"

namespace morvane {

// The last path segment of link, percent-decoded, when that is UTF-8 with no
// control character; empty otherwise ("https://host/dir/%E5%AE%89.zip?x=1"
// gives "安.zip").
std::string NameFromLink(std::string_view link);

// Gives every unnamed file of resolution a name: the one its link ends in,
// else the share's key, the last path segment of shareUrl (with the number of
// the file after it when the share holds several).
void NameUnnamedFiles(Resolution& resolution, std::string_view shareUrl);

}  // namespace morvane
