#pragma once
// Reading a service's JSON answer with its nesting bounded. A parsed value
// costs some forty times the bytes of its brackets, so an answer of a few
// megabytes of "[[[[" would take hundreds; no answer a service gives nests
// more than a few levels.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane {

inline constexpr std::size_t kMaxAnswerDepth = 64;

// Whether the brackets of text, outside its strings, never nest deeper than
// maxDepth. For JSON text this is the depth of its value; it reads any text
// in one pass and keeps nothing.
bool NestsWithin(std::string_view text, std::size_t maxDepth = kMaxAnswerDepth);

// The value of a JSON answer, or nullopt when it is not JSON or nests deeper
// than kMaxAnswerDepth. Depth is checked before anything is built.
template <typename Json = nlohmann::json>
std::optional<Json> ParseJsonAnswer(std::string_view text) {
  if (!NestsWithin(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace morvane
