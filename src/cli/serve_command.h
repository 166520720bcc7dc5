#pragma once
// morvane-cli serve: the local link service until SIGINT or SIGTERM.

#include <iosfwd>

#include "cli/options.h"

namespace morvane::cli {

// Serves with the parsed options and returns the exit status: 0 after a
// clean stop, 2 for an unusable --listen or an unsafe address, 1 when the
// address cannot be taken. One line per request goes to err.
int RunServe(const Options& options, std::ostream& err);

}  // namespace morvane::cli
