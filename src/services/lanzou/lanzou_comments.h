#pragma once
// Lanzou's pages carry commented-out decoys (frames, signs, addresses) beside
// the live ones, so every page is read only after its comments are gone.

#include <string>
#include <string_view>

namespace morvane::lanzou {

// The page without its HTML comments and, inside <script> elements, without
// its JavaScript comments. String literals, regular-expression literals and
// quoted attribute values stay as they are, whatever they hold ("//",
// "<!--"). A block comment in a script becomes one space, so that the tokens
// around it stay apart. One pass over the page.
std::string RemoveComments(std::string_view page);

}  // namespace morvane::lanzou
