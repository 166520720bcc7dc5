#pragma once
// The command line's options: from the configuration file first, then from
// the command line, whose options win.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "handoff/aria2_rpc.h"
#include "share/settings.h"
#include "share/share_hosts.h"

namespace morvane::cli {

enum class OutputFormat { kUrl, kAria2, kCurl, kJson };

struct Options {
  std::optional<Service> service;
  Settings settings;
  std::string password;
  OutputFormat format = OutputFormat::kUrl;
  bool verbose = false;
  bool listOnly = false;
  int jobs = 4;
  // Where --aria2 sends the files; url empty without --aria2.
  Aria2Target aria2;
  // Share domains of --add-host, tried before the known ones.
  std::vector<ShareDomain> extraDomains;
  std::vector<ShareInput> shares;
  // "morvane-cli serve": run the local link service instead of resolving.
  bool serve = false;
  std::string listen;      // --listen HOST:PORT; empty for the default
  std::string serveToken;  // --serve-token
};

struct UsageError {
  std::string message;
};

// What parsing decided: run with options, or exit at once with a status
// after printing (help, version).
struct ExitNow {
  int status;
};

using ParseResult = std::variant<Options, UsageError, ExitNow>;

// Where the configuration file is looked for when --config names none.
struct ConfigPlace {
  std::string xdgConfigHome;      // $XDG_CONFIG_HOME; on Windows %APPDATA%
  std::string home;               // $HOME; on Windows %USERPROFILE%
  std::string localAppData = {};  // Windows only: %LOCALAPPDATA%
};

// This user's places, from the environment (one file per platform).
ConfigPlace ConfigPlaceOfThisUser();

// The help text with the configuration file's place as this system has it.
std::string UsageForThisSystem(std::string_view usage);

// Parses args (args[0] is the program); reads batch files and, for "-",
// standard input. Help and version go to out, warnings (a configuration file
// that others can read holding a secret) to err.
ParseResult ParseArguments(const std::vector<std::string>& args, std::istream& in,
                           std::ostream& out, std::ostream& err, const ConfigPlace& place);

}  // namespace morvane::cli
