// ParseJsonAnswer over arbitrary text and over text buried deep: it gives a
// value exactly for the JSON texts within the depth bound, never one nested
// deeper, and refuses a deep text without building it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/json_answer.h"

namespace {

std::size_t DepthOf(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending = {{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const nlohmann::json& child : *value) pending.push_back({&child, depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool within = NestsWithin(text);
  const std::optional<nlohmann::json> value = ParseJsonAnswer(text);
  if (value && (!within || DepthOf(*value) > kMaxAnswerDepth)) std::abort();
  if (!value && within && nlohmann::json::accept(text)) std::abort();

  // The same text inside one array more than the bound allows, as a hostile
  // answer would wrap a harmless one.
  std::string buried(kMaxAnswerDepth + 1, '[');
  buried += text;
  buried.append(kMaxAnswerDepth + 1, ']');
  if (ParseJsonAnswer(buried)) std::abort();

  // Within the bound, one level of wrapping keeps what the text was. (The
  // parser takes a zero byte for the end of the text, so what follows one
  // never comes to be read, and a wrapped text would lose its bracket.)
  if (value && text.find('\0') == std::string_view::npos &&
      NestsWithin(text, kMaxAnswerDepth - 1)) {
    const std::optional<nlohmann::json> inArray = ParseJsonAnswer("[" + std::string(text) + "]");
    if (!inArray || (*inArray)[0] != *value) std::abort();
  }
  return 0;
}
