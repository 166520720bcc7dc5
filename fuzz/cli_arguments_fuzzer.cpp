// The command line's arguments (one per input line), and the terminal's view
// of arbitrary text.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/terminal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::cli;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string safe = TerminalSafe(text);
  for (std::size_t i = 0; i < safe.size(); ++i) {
    auto c = static_cast<unsigned char>(safe[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == 0xC2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) < 0xA0) {
      std::abort();
    }
  }
  if (!IsValidUtf8(safe)) std::abort();

  std::vector<std::string> args = {"morvane-cli"};
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && args.size() < 64;) {
    // Files named by the arguments are not the fuzzer's to read.
    if (line.starts_with("/") || line.find("..") != std::string::npos) continue;
    args.push_back(line);
  }
  std::istringstream in("https://pan.baidu.com/s/1AbC 提取码：x1y2\n");
  std::ostringstream out, err;
  const ConfigPlace nowhere{"/nonexistent-morvane-fuzz", "/nonexistent-morvane-fuzz"};
  ParseResult parsed = ParseArguments(args, in, out, err, nowhere);
  if (auto* options = std::get_if<Options>(&parsed)) {
    if (options->jobs < 1) std::abort();
  }
  return 0;
}
