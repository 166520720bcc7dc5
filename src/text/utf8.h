#pragma once
// Reading UTF-8 one character at a time, strictly: overlong forms,
// surrogates and points beyond U+10FFFF are not UTF-8.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

struct Utf8Character {
  std::size_t length = 0;  // bytes; 0 when the bytes at the place are not UTF-8
  std::uint32_t point = 0;
};

// The character that starts at text[at] (at < text.size()).
Utf8Character ReadUtf8Character(std::string_view text, std::size_t at);

// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of point; nothing for a surrogate or a number
// beyond U+10FFFF, which UTF-8 cannot hold.
void AppendUtf8(std::string& out, std::uint32_t point);

// A file name a person gave (UTF-8, as every text inside the program) as a
// path the system opens: the same bytes where names are bytes, the same
// characters where they are UTF-16 (Windows), so "分享.txt" opens there too.
std::filesystem::path PathFromUtf8(std::string_view utf8);

}  // namespace morvane
