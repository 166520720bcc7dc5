#pragma once
// Small pieces the fetchers share when they turn their header text into the
// lines an exchange sends.

#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace morvane {

// The text up to its first CR or LF: a cookie text or header value taken from
// a response never adds a header line of its own.
std::string_view CutAtLineBreak(std::string_view text);

// Header names compare in any letter case (ASCII only, as HTTP has them).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Sets "name: value" in lines. A name already present (in any letter case)
// keeps its place and takes the new value.
void SetHeaderLine(std::vector<std::string>& lines, std::string_view name, std::string_view value);

ByteView BytesOf(std::string_view text);

// The value of the first line named name (any letter case) in a header
// block. Lines end at LF, with or without CR; a lone CR inside a line ends
// its value too, so that no value carries a line break on. Blanks and tabs
// around the value are not part of it.
std::string HeaderValue(std::string_view headerBlock, std::string_view name);

}  // namespace morvane
