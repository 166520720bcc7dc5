// Safe file names and folders, the aria2 and curl hand-off lines and the
// configuration file's reader, over arbitrary names and texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/config_file.h"
#include "handoff/handoff.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane;
  FuzzedDataProvider provider(data, size);
  SharedFile file;
  file.name = provider.ConsumeRandomLengthString(300);
  file.path = provider.ConsumeRandomLengthString(300);
  file.link = "https://d.example/" + provider.ConsumeRandomLengthString(64);
  file.headers.push_back(
      {provider.ConsumeRandomLengthString(32), provider.ConsumeRandomLengthString(64)});
  const std::string config = provider.ConsumeRemainingBytesAsString();

  const std::string name = SafeFileName(file.name);
  // A name stays one name inside its folder: no separator, no way up, no
  // control character, valid UTF-8, within the file system's bound.
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == ".." ||
      name.starts_with("..") || !IsValidUtf8(name)) {
    std::abort();
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  // No part of a folder climbs, stays put or is empty.
  const std::string folder = SafeFolderPath(file.path);
  for (std::size_t at = 0; !folder.empty() && at <= folder.size();) {
    const std::size_t end = std::min(folder.find('/', at), folder.size());
    const std::string part = folder.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") std::abort();
    at = end + 1;
  }
  // One entry of an acceptable link never spills into another: its lines
  // hold no stray breaks, and every line but the link's is indented.
  const std::string entry = Aria2InputEntry(file, "downloads");
  if (IsAcceptableLink(file.link)) {
    if (entry.find('\r') != std::string::npos) std::abort();
    for (std::size_t at = entry.find('\n'); at + 1 < entry.size(); at = entry.find('\n', at + 1)) {
      if (entry.compare(at + 1, 2, "  ") != 0) std::abort();
    }
  }
  // Only acceptable links are handed on; for them a curl command is one line.
  const std::string command = CurlCommand(file, "downloads");
  if (IsAcceptableLink(file.link) && command.find_first_of("\r\n") != std::string::npos) {
    std::abort();
  }
  (void)ReadConfigText(config);
  return 0;
}
