#include "config/config_file.h"

namespace morvane {

// On Windows the file is %APPDATA%\morvane\config: the first argument is
// %APPDATA%, the second %USERPROFILE%, whose roaming folder stands in when
// APPDATA is unset.
std::string DefaultConfigPath(std::string_view appData, std::string_view home) {
  std::string base;
  if (!appData.empty()) {
    base = appData;
  } else if (!home.empty()) {
    base = std::string(home) + "\\AppData\\Roaming";
  } else {
    return {};
  }
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\morvane\\config";
}

}  // namespace morvane
