#pragma once
// Reading Baidu's JSON without trusting its types: the service writes the same
// field as a number in one answer and as a text of digits in the next.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "script/json_answer.h"

namespace morvane::baidu_json {

// The object of text, or nullopt when text is not a JSON object or nests
// deeper than any answer of the service.
inline std::optional<nlohmann::json> ParseObject(std::string_view text) {
  std::optional<nlohmann::json> value = ParseJsonAnswer(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// The member name of object, or null when object is none or lacks it.
inline const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A whole number written as a JSON number or as a text of digits (with an
// optional minus sign); nullopt for anything else.
inline std::optional<std::int64_t> IntegerOf(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  }
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

// A whole number of zero or more, as a number or a text of digits.
inline std::optional<std::uint64_t> UnsignedOf(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) return std::nullopt;  // negative
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

// The digits of a whole number of zero or more (ids keep every digit), or
// empty.
inline std::string DigitsOf(const nlohmann::json* value) {
  auto number = UnsignedOf(value);
  return number ? std::to_string(*number) : std::string();
}

// A text member, or empty.
inline std::string TextOf(const nlohmann::json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace morvane::baidu_json
