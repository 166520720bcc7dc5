/*
 * Builds the default configuration path from XDG_CONFIG_HOME when it is absolute, else from HOME
 * plus "/.config", and trims trailing slashes except a lone "/", so "/x/" gives /x/morvane/config.
 */
#include "config/config_file.h"

namespace morvane {

std::string DefaultConfigPath(std::string_view xdgConfigHome, std::string_view home) {
  std::string base;
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
    base = xdgConfigHome;
  } else if (!home.empty()) {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/morvane/config";
}

}  // namespace morvane
