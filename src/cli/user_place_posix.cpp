/*
 * Fills ConfigPlace from XDG_CONFIG_HOME and HOME, leaving a field at its default when its
 * variable is unset; the usage text is returned unchanged.
 */
#include <cstdlib>

#include "cli/options.h"

namespace morvane::cli {

ConfigPlace ConfigPlaceOfThisUser() {
  ConfigPlace place;
  if (const char* value = std::getenv("XDG_CONFIG_HOME")) place.xdgConfigHome = value;
  if (const char* value = std::getenv("HOME")) place.home = value;
  return place;
}

std::string UsageForThisSystem(std::string_view usage) { return std::string(usage); }

}  // namespace morvane::cli
