/*
 * Byte search built on std::string_view::find, and local time via localtime_s, whose arguments
 * come reversed from localtime_r's.
 */
#include <string_view>

#include "text/platform.h"

namespace morvane {

// The C runtime of Windows has no memmem.
const void* SearchBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                        std::size_t needleSize) {
  const std::string_view text(static_cast<const char*>(haystack), haystackSize);
  // An empty needle is found at offset zero, returning haystack.
  const std::size_t found =
      text.find(std::string_view(static_cast<const char*>(needle), needleSize));
  return found == std::string_view::npos ? nullptr : text.data() + found;
}

std::tm LocalTimeOf(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace morvane
