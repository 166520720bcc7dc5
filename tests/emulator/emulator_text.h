#pragma once
// Small text helpers every emulated service uses: decoding what clients
// send, and the stable hash that derives a share's values from its id.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvane::emulator {

// The value of a hex digit, or -1.
int HexDigitValue(char c);

// "%XX" escapes undone; with plusIsSpace, "+" is a blank (form encoding).
// A "%" not followed by two hex digits stays as it is.
std::string PercentDecoded(std::string_view text, bool plusIsSpace);

// FNV-1a over the parts, one after the other.
std::uint64_t StableHash(std::initializer_list<std::string_view> parts);

}  // namespace morvane::emulator
