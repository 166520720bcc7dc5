/*
 * Header-line helpers for the fetchers: ASCII case-blind name comparison, cutting text at its
 * first line break, add-or-replace of "name: value" lines, a byte view over text, and lookup of
 * one value in a response header block. SetHeaderLine builds on CutAtLineBreak and
 * EqualsIgnoringCase.
 */
#include "http/header_lines.h"

#include <algorithm>

namespace morvane {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Adding 32 maps only 'A' to 'Z' onto lower case; other bytes compare as they are. Texts of
    // different lengths never match.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view CutAtLineBreak(std::string_view text) {
  // With no CR or LF, find_first_of gives npos and min keeps the whole text.
  return text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
}

void SetHeaderLine(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": " + std::string(CutAtLineBreak(value));
  for (std::string& existing : lines) {
    // A line without a colon compares as a whole.
    std::string_view existingName = std::string_view(existing).substr(0, existing.find(':'));
    if (EqualsIgnoringCase(existingName, name)) {
      // Only the first match changes, so a duplicate stays.
      existing = std::move(line);
      return;
    }
  }
  lines.push_back(std::move(line));
}

ByteView BytesOf(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string HeaderValue(std::string_view headerBlock, std::string_view name) {
  std::string_view block = headerBlock;
  while (!block.empty()) {
    auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // Without LF this is the last line, and the loop ends after it.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    line = line.substr(0, line.find('\r'));
    auto colon = line.find(':');
    // Lines without a colon, such as "HTTP/1.1 200 OK", are passed over.
    if (colon == std::string_view::npos || !EqualsIgnoringCase(line.substr(0, colon), name)) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

}  // namespace morvane
