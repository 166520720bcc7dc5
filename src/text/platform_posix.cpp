/*
 * Byte search and local time come straight from POSIX memmem and localtime_r, the latter filling a
 * zeroed, caller-owned tm.
 */
#include <string.h>
#include <time.h>

#include "text/platform.h"

namespace morvane {

const void* SearchBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                        std::size_t needleSize) {
  return memmem(haystack, haystackSize, needle, needleSize);
}

std::tm LocalTimeOf(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace morvane
