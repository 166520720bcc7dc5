// Reading pasted share messages and code lines, and routing their links, over
// arbitrary text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "share/share_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = ReadShareMessage(text)) {
    // The link is the whole text, or a piece of it (with "https://" put in
    // front of one pasted without its scheme).
    if (message->url.empty()) std::abort();
    std::string_view piece = message->url;
    if (text.find(piece) == std::string_view::npos) {
      if (!piece.starts_with("https://")) std::abort();
      piece.remove_prefix(8);
      if (text.find(piece) == std::string_view::npos) std::abort();
    }
  }
  if (auto code = ReadCodeLine(text)) {
    if (code->empty() || text.find(*code) == std::string_view::npos) std::abort();
  }
  ReadRequest read = MakeShareRequest(text, "abcd");
  // Every request either routes to a service or says why it does not.
  if (!read.request.service && !read.failure) std::abort();
  if (read.failure && read.failure->message.empty()) std::abort();
  return 0;
}
