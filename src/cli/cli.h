#pragma once
// The command line: shares (links or pasted share messages) in, download
// links out.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/resolution.h"

namespace morvane::cli {

using morvane::ParseServiceName;
using morvane::Service;
using morvane::ServiceName;

// The service a share address belongs to, told from its host (an address
// without a scheme is taken as http); nullopt when no service owns it.
std::optional<Service> DetectService(std::string_view url);

// One share of a batch: its text and the code a following line gave it.
struct ShareInput {
  std::string text;
  std::string code;
  // Why the text cannot be read as a share (a line too long, a NUL in it);
  // empty when it can. text then holds only the line's start.
  std::string unreadable;
};

// The shares of a batch file: one per line, "#" lines are comments, blank
// lines are skipped, and a line with a code but no link ("提取码：abcd",
// "abcd") gives its code to the share above it. A line with neither a link
// nor a code is the chatter of a pasted share message around its link
// ("通过百度网盘分享的文件：…", "--来自百度网盘超级会员V5的分享"): it is
// skipped too, and added to chatter when given.
std::vector<ShareInput> ReadBatch(std::istream& in, std::vector<std::string>* chatter = nullptr);

// Runs morvane-cli with its arguments (argv[0] is the program name) and
// returns the exit status (see the usage text). errIsTerminal: err is a
// terminal, where the progress of long resolves is shown on one line.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool errIsTerminal = false);

}  // namespace morvane::cli
