#pragma once
// Text from the network on a terminal: nothing a page or a link carries may
// move the cursor, set the title, clear the screen or split a line.

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace morvane::cli {

// text with every C0 and C1 control character, DEL and every byte that is
// not part of valid UTF-8 written as a visible escape (\n, \t, \xNN, \u009B),
// so that it prints on one line as plain characters.
std::string TerminalSafe(std::string_view text);

// A JSON text as nlohmann's dump writes it, with the C1 control characters
// and DEL that JSON lets through raw escaped as \u00NN as well.
std::string JsonTerminalSafe(std::string_view json);

using morvane::IsValidUtf8;

}  // namespace morvane::cli
