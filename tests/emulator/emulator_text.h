#pragma once
// Small text helpers every emulated service uses: reading what clients send,
// filling page templates, and the stable hash that derives a share's values
// from its id.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::emulator {

// The value of a hex digit, or -1.
int HexDigitValue(char c);

// "%XX" escapes undone; with plusIsSpace, "+" is a blank (form encoding).
// A "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(std::string_view text, bool plusIsSpace);

// FNV-1a over the parts, one after the other.
std::uint64_t StableHash(std::initializer_list<std::string_view> parts);

// "{{name}}" in a page template replaced by its value; an unknown name by
// nothing.
std::string Fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=2" as pairs in the order sent, undecoded: what the client sent is
// what the tests see. A field without "=" has an empty value.
FormFields SplitForm(std::string_view text);

}  // namespace morvane::emulator
