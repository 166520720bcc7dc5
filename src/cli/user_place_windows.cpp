#include "cli/options.h"
#include "text/wide_text.h"

namespace morvane::cli {

// The environment read as UTF-16: in the ANSI code page a user name in
// Chinese would not survive on a system set to another language.
ConfigPlace ConfigPlaceOfThisUser() {
  return {.xdgConfigHome = EnvironmentUtf8(L"APPDATA"),
          .home = EnvironmentUtf8(L"USERPROFILE"),
          .localAppData = EnvironmentUtf8(L"LOCALAPPDATA")};
}

// The window is not built for Windows, so nothing shares the file there.
std::string UsageForThisSystem(std::string_view usage) {
  static constexpr std::string_view kLinuxPlace =
      "$XDG_CONFIG_HOME/morvane/config (~/.config/morvane/config),\nshared with the window,";
  std::string text(usage);
  if (const auto at = text.find(kLinuxPlace); at != std::string::npos) {
    text.replace(at, kLinuxPlace.size(), "%APPDATA%\\morvane\\config,");
  }
  return text;
}

}  // namespace morvane::cli
