#pragma once
// The few C library calls the text layer needs that the systems spell
// differently. One file per platform.

#include <cstddef>
#include <ctime>

namespace morvane {

// The first place needle occurs in haystack (memmem), or null.
const void* SearchBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                        std::size_t needleSize);

// seconds as the local clock shows them (localtime_r).
std::tm LocalTimeOf(std::time_t seconds);

}  // namespace morvane
