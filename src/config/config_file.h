#pragma once
// The configuration file that the window and the command line share: the
// options a person sets once, one per line, as they would be typed on the
// command line ("--proxy socks5h://127.0.0.1:1080", "--jobs=8"), "#"
// starting a comment. The front ends read the file; this reads its text.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane {

// Where the file is: $XDG_CONFIG_HOME/morvane/config, or
// ~/.config/morvane/config when XDG_CONFIG_HOME is unset, empty or relative
// (as the XDG base directory rules say). Empty when neither gives a place.
// On Windows the arguments are %APPDATA% and %USERPROFILE%, and the file is
// %APPDATA%\morvane\config.
std::string DefaultConfigPath(std::string_view xdgConfigHome, std::string_view home);

// Which program an option of the file is for.
enum class ConfigUse { kBoth, kCommandLine, kWindow };

struct KnownConfigOption {
  std::string_view name;  // "--proxy"
  bool takesValue;
  ConfigUse use;
};

// The option a file line may name ("--jobs", or its short form "-j"), or null
// when it cannot be set in a configuration file.
const KnownConfigOption* FindConfigOption(std::string_view name);

struct ConfigOption {
  int line = 0;  // counted from 1
  const KnownConfigOption* known = nullptr;
  std::optional<std::string> value;  // set exactly when known->takesValue
};

struct ConfigError {
  int line = 0;
  std::string message;
};

// The options of a file's text, in order. Words are split at blanks as a
// shell would: '...' keeps everything, "..." and a backslash keep blanks; a
// word starting with "#" starts a comment. Each line holds one option and
// its value (separate or after "="). A line that is not that, or names an
// option no program takes, is an error with its line number.
// home, when given, stands for a leading "~/" in the values of the options
// that name a file or folder (--cookies, --cacert, --dir): the file is written
// by hand, as a shell line would be.
std::variant<std::vector<ConfigOption>, ConfigError> ReadConfigText(std::string_view text,
                                                                    std::string_view home = {});

// The configuration file at path, read (without ever blocking on a FIFO) and
// checked. A file that is not there is no file, with no options, unless the
// person named it (named). error, when not empty, says why the file cannot
// be used, "PATH:LINE: what" for a bad line; secretOthersCanRead asks for a
// warning.
struct ConfigFileRead {
  std::vector<ConfigOption> options;
  std::string error;
  bool secretOthersCanRead = false;
};
ConfigFileRead ReadConfigFile(const std::string& path, bool named, std::string_view home);

// True when an option carries something to keep from other users: the aria2
// secret, or a proxy or aria2 address with a password in it.
bool HoldsSecret(const std::vector<ConfigOption>& options);

// value as one word of a line, which ReadConfigText reads back unchanged:
// as it is when it holds nothing a shell would split or expand, else in
// single quotes.
std::string ConfigWord(std::string_view value);

// An option a settings editor owns: its name ("--proxy") and its new value,
// or nullopt to take it out of the file (an option without a value: any
// value puts it in).
struct ConfigSetting {
  std::string_view name;
  std::optional<std::string> value;
};

// text with each owned option set to its new value: the first line naming
// it is rewritten in place, further lines naming it are dropped, and an
// option no line names yet is added at the end. Every other line, comments
// and lines this reader cannot take included, stays as it was.
std::string UpdateConfigText(std::string_view text, const std::vector<ConfigSetting>& settings);

}  // namespace morvane
