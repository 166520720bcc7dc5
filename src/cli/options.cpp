#include "cli/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <istream>
#include <ostream>
#include <utility>

#include "browser_cookies/browser_cookies.h"
#include "cli/terminal_text.h"
#include "config/config_file.h"
#include "config/local_file.h"
#include "http/cookie_file.h"
#include "share/share_message.h"
#include "text/utf8.h"
#include "translation/translation.h"
#include "version.h"

namespace morvane::cli {
namespace {

// --help, one catalog entry per section, so that a translation can reflow
// each paragraph. Option names, their values, JSON keys and failure kinds
// stay English in every translation: they are typed and read by scripts.
constexpr std::array<const char*, 6> kHelpSections = {
    ForTranslation(
        "Usage: morvane-cli [OPTIONS] [SHARE]...\n"
        "       morvane-cli serve [--listen HOST:PORT] [--serve-token TOKEN] [OPTIONS]\n"
        "Turns shares of Baidu netdisk, Chengtong netdisk and Lanzou cloud into direct\n"
        "download links, one per line on standard output. A SHARE is a link or a whole\n"
        "pasted share message (with its 提取码); \"-\" reads shares from standard input\n"
        "as \"-a -\" does."),
    ForTranslation(
        "  -p, --password CODE      code for shares that carry none\n"
        "  -a, --batch-file FILE    shares from FILE, one per line (\"-\" = stdin; \"#\" starts a "
        "comment;\n"
        "                           a line holding a code but no URL, such as \"提取码：abcd\" or "
        "\"abcd\",\n"
        "                           belongs to the share above it)\n"
        "  -j, --jobs N             shares resolved at once, and files of a folder share\n"
        "                           (default 4); output stays in input order\n"
        "      --list               list each share's files (name, size) without asking for links\n"
        "      --cookies FILE       Netscape cookies.txt (at most 16 MiB, read once); each "
        "request\n"
        "                           carries the cookies matching it\n"
        "      --cookies-from-browser BROWSER[:PROFILE]  the services' cookies straight from the\n"
        "                           browser you signed in with: firefox, chromium, chrome, edge "
        "or\n"
        "                           brave; PROFILE is a profile's name or folder (default: the "
        "default\n"
        "                           profile). They are held in memory only\n"
        "      --connect-to H1:P1:H2:P2  as curl's option, repeatable; an empty H1 or P1 matches "
        "any\n"
        "      --proxy URL          http://, https:// or socks5h:// proxy; without it the usual "
        "proxy\n"
        "                           environment variables apply as in curl; --proxy \"\" is "
        "direct\n"
        "      --timeout SECONDS    connect and idle time-out of every exchange (with aria2, the\n"
        "                           time-out of its whole answer)\n"
        "      --max-time SECONDS   the longest one share's whole resolve may take (default 600),\n"
        "                           counted from when its own work starts\n"
        "      --format FORMAT      what is printed for the files: url (default) one link per "
        "line;\n"
        "                           aria2 an aria2 input file (name, folder, header lines), as in\n"
        "                           \"morvane-cli --format aria2 SHARE | aria2c -i -\"; curl one "
        "curl\n"
        "                           command line per file; json one object per SHARE and line:\n"
        "                           "
        "{\"input\",\"url\",\"service\",\"password\",\"files\":[{\"name\",\"path\",\"size\",\n"
        "                           "
        "\"link\",\"headers\",\"expires\"}],\"link\",\"error\":{\"kind\",\"message\"}}\n"
        "      --json               the same as --format json\n"
        "      --aria2 URL          send every file to a running aria2 through its JSON-RPC "
        "address\n"
        "                           (such as http://127.0.0.1:6800/jsonrpc) and print the GIDs\n"
        "      --aria2-secret TOKEN aria2's --rpc-secret (best kept in the configuration file)\n"
        "      --dir DIR            folder the files go to with --aria2, --format aria2 and "
        "--format curl\n"
        "      --add-host SERVICE=DOMAIN  take links of DOMAIN and its sub-domains as the "
        "service's\n"
        "                           (baidu, chengtong or lanzou), repeatable\n"
        "  -s, --service baidu|chengtong|lanzou   service of every share (default: told from the "
        "host)\n"
        "      --lanzou-host HOST[:PORT]          Lanzou web host of the older pages (frame and "
        "/ajaxm.php)\n"
        "      --baidu-host HOST[:PORT]           Baidu web host of the older pages "
        "(/api/sharedownload)\n"
        "      --ctfile-api-host HOST[:PORT]      Chengtong web interface host (default "
        "webapi.ctfile.com)\n"
        "      --cacert FILE        also trust the CA certificates in FILE\n"
        "      --insecure           do not verify certificates\n"
        "      --config FILE        read the options of FILE instead of the configuration file\n"
        "      --ignore-config      read no configuration file\n"
        "  -v, --verbose            describe each HTTP exchange on stderr (method, URL, status, "
        "sizes)\n"
        "  -h, --help               show this help and exit\n"
        "      --version            show the version and exit"),
    ForTranslation(
        "morvane-cli serve runs the local link service until Ctrl+C or SIGTERM: every\n"
        "file of a share gets one address that keeps working after the service's own\n"
        "link has expired (the options above that concern the network apply to it).\n"
        "  GET /d?url=SHARE[&pwd=CODE][&file=PATH/NAME][&mode=redirect|proxy]\n"
        "                           the file: a redirect to a fresh link, or its bytes (with\n"
        "                           ranges) when the link needs header lines\n"
        "  GET /list?url=SHARE[&pwd=CODE]   the share as --json prints it, with each file's\n"
        "                           \"serve\" address\n"
        "      --listen HOST:PORT   where to listen (default 127.0.0.1:7420)\n"
        "      --serve-token TOKEN  a token every request must carry (token= or\n"
        "                           \"Authorization: Bearer\"); needed for any address but "
        "loopback"),
    ForTranslation(
        "Configuration file: $XDG_CONFIG_HOME/morvane/config (~/.config/morvane/config),\n"
        "shared with the window, holds options as typed here, one per line, such as\n"
        "\"--proxy socks5h://127.0.0.1:1080\" or \"--aria2-secret=TOKEN\"; \"#\" starts a\n"
        "comment. It is read first, so options on the command line win. It cannot hold\n"
        "shares, --password, --batch-file, --service or --list. A bad line stops the\n"
        "run with status 2."),
    ForTranslation(
        "Failures are printed as \"morvane-cli: SHARE: what happened and what to do\" on\n"
        "standard error. Failure kinds (in --json): unsupported, password-required,\n"
        "wrong-password, gone, login-required, account-refused, rate-limited,\n"
        "challenge-failed, page-changed, network, failed."),
    ForTranslation(
        "Exit status: 0 when every share gave every link (or --list listed it); 2 for a\n"
        "usage error; otherwise, when every failure is of one kind: 3 password-required\n"
        "or wrong-password, 4 gone, 5 login-required or account-refused, 6 rate-limited\n"
        "or challenge-failed, 7 page-changed, 8 network; else 1 (also when aria2 cannot\n"
        "be reached, refuses the secret or refuses a file)."),
};

// A batch is read whole before any resolve starts; these bound what a
// hostile or mistaken input can make the program hold.
constexpr int kMaxJobs = 64;

// One argument and where it came from: "FILE:LINE" for the configuration
// file's, empty for the command line's.
struct Argument {
  std::string text;
  std::string origin;
};

// The options that take a value, by their long names.
constexpr std::array<std::string_view, 19> kOptionsWithValue = {
    "--password", "--batch-file", "--jobs",        "--cookies",    "--connect-to",      "--proxy",
    "--timeout",  "--max-time",   "--format",      "--aria2",      "--aria2-secret",    "--dir",
    "--add-host", "--service",    "--lanzou-host", "--baidu-host", "--ctfile-api-host", "--cacert",
    "--config",
};

// The option whose value an unknown word runs on into ("--aria2-secretTOKEN"),
// the longest that fits; empty when none does.
std::string_view OptionGluedToValue(std::string_view word) {
  std::string_view glued;
  for (std::string_view name : kOptionsWithValue) {
    if (word.size() > name.size() && word.starts_with(name) && name.size() > glued.size()) {
      glued = name;
    }
  }
  return glued;
}

// Why the file an option names cannot be read, or empty when it can.
std::string LocalFileTrouble(const std::string& path, const std::string& option) {
  switch (CheckLocalFile(path)) {
    case LocalFileProblem::kNone:
      return {};
    case LocalFileProblem::kNotRegular:
      return FillIn(Translate("the file \"{}\" of {} is not a regular file (a folder, FIFO or "
                              "device)"),
                    {TerminalSafe(path), option});
    default:
      return FillIn(Translate("cannot read the file \"{}\" of {}"), {TerminalSafe(path), option});
  }
}

std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 24 * 3600) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

std::optional<int> ParseJobs(const std::string& text) {
  int jobs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1) return std::nullopt;
  return std::min(jobs, kMaxJobs);
}

std::optional<OutputFormat> ParseFormat(std::string_view text) {
  if (text == "url") return OutputFormat::kUrl;
  if (text == "aria2") return OutputFormat::kAria2;
  if (text == "curl") return OutputFormat::kCurl;
  if (text == "json") return OutputFormat::kJson;
  return std::nullopt;
}

// "lanzou=example.com": the domain in small letters, without a leading "*."
// or trailing dot; nullopt when it is not a service and a host name.
std::optional<ShareDomain> ParseAddHost(std::string_view text) {
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::optional<Service> service = ParseServiceName(text.substr(0, equals));
  if (!service) return std::nullopt;
  std::string domain(text.substr(equals + 1));
  std::transform(domain.begin(), domain.end(), domain.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (domain.starts_with("*.")) domain.erase(0, 2);
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  if (domain.empty() || domain.front() == '.' || domain.front() == '-' ||
      domain.find("..") != std::string::npos) {
    return std::nullopt;
  }
  for (char c : domain) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
      return std::nullopt;
    }
  }
  return ShareDomain{std::move(domain), *service};
}

// What the command line says about the configuration file, read before
// anything else; a value of another option that looks like one of these is
// taken as one, as in other programs that read a configuration file early.
struct ConfigChoice {
  std::optional<std::string> file;  // --config FILE
  bool ignore = false;              // --ignore-config
  bool skip = false;                // --help or --version: no file needed
};

std::variant<ConfigChoice, UsageError> ReadConfigChoice(const std::vector<std::string>& args) {
  ConfigChoice choice;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--") break;
    if (argument == "--ignore-config") {
      choice.ignore = true;
    } else if (argument == "--config") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return UsageError{FillIn(Translate("option {} needs a value"), {"--config"})};
      }
      choice.file = args[++i];
    } else if (argument.starts_with("--config=")) {
      choice.file = argument.substr(9);
      if (choice.file->empty())
        return UsageError{FillIn(Translate("option {} needs a value"), {"--config"})};
    } else if (argument == "-h" || argument == "--help" || argument == "--version") {
      choice.skip = true;
    }
  }
  return choice;
}

// The arguments a configuration file gives the command line, each with its
// file and line; the window's own options are left to the window.
std::variant<std::vector<Argument>, UsageError> ConfigArguments(const std::string& path, bool named,
                                                                std::string_view home,
                                                                std::ostream& err) {
  std::vector<Argument> arguments;
  ConfigFileRead read = ReadConfigFile(path, named, home);
  if (!read.error.empty()) return UsageError{std::move(read.error)};
  if (read.secretOthersCanRead) {
    err << "morvane-cli: "
        << FillIn(Translate("warning: {} holds a secret and other users can read it; make it "
                            "private with: chmod 600 {}"),
                  {TerminalSafe(path), TerminalSafe(path)})
        << '\n';
  }
  for (const ConfigOption& option : read.options) {
    if (option.known->use == ConfigUse::kWindow) continue;
    std::string argument(option.known->name);
    if (option.value) argument += "=" + *option.value;
    arguments.push_back({std::move(argument), path + ":" + std::to_string(option.line)});
  }
  return arguments;
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args, std::istream& in,
                           std::ostream& out, std::ostream& err, const ConfigPlace& place) {
  auto choice = ReadConfigChoice(args);
  if (auto* usage = std::get_if<UsageError>(&choice)) return *usage;
  const ConfigChoice& config = std::get<ConfigChoice>(choice);
  std::vector<Argument> arguments;
  if (!config.ignore && !config.skip) {
    const std::string path =
        config.file ? *config.file : DefaultConfigPath(place.xdgConfigHome, place.home);
    if (!path.empty()) {
      auto read = ConfigArguments(path, config.file.has_value(), place.home, err);
      if (auto* usage = std::get_if<UsageError>(&read)) {
        return UsageError{TerminalSafe(usage->message)};
      }
      arguments = std::move(std::get<std::vector<Argument>>(read));
    }
  }
  // "serve" as the first word runs the link service.
  const bool serve = args.size() > 1 && args[1] == "serve";
  for (std::size_t i = serve ? 2 : 1; i < args.size(); ++i) arguments.push_back({args[i], {}});

  Options options;
  options.serve = serve;
  // Until --proxy says otherwise, the environment's proxy variables apply.
  options.settings.http.proxy.reset();
  // Shares and batch files in the order given; "-" is standard input.
  struct Source {
    bool batchFile = false;
    std::string text;
  };
  std::vector<Source> sources;
  bool onlyShares = false;
  // The last --cookies-from-browser wins; its store is read once, after
  // every option (--add-host adds domains whose cookies it keeps).
  std::optional<BrowserChoice> browser;
  std::string browserText, browserOrigin;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i].text;
    const std::string& origin = arguments[i].origin;
    if (onlyShares || argument == "-" || argument.empty() || argument[0] != '-') {
      sources.push_back({argument == "-" && !onlyShares, argument});
      continue;
    }
    if (argument == "--") {
      onlyShares = true;
      continue;
    }
    // "--name=value" carries its value inline.
    std::optional<std::string> inlineValue;
    if (argument.starts_with("--")) {
      if (auto equals = argument.find('='); equals != std::string::npos) {
        inlineValue = argument.substr(equals + 1);
        argument.resize(equals);
      }
    } else if (argument.size() > 2) {
      // "-sbaidu" is "-s baidu".
      inlineValue = argument.substr(2);
      argument.resize(2);
    }
    auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return std::exchange(inlineValue, std::nullopt);
      if (origin.empty() && i + 1 < arguments.size()) return arguments[++i].text;
      return std::nullopt;
    };
    // A mistake in the configuration file names its file and line.
    auto usage = [&origin](std::string message) {
      return UsageError{origin.empty() ? std::move(message) : origin + ": " + message};
    };
    auto needsValue = [&](const std::string& name) {
      return usage(FillIn(Translate("option {} needs a value"), {name}));
    };

    if (argument == "-h" || argument == "--help") {
      std::string help;
      for (std::size_t section = 0; section < kHelpSections.size(); ++section) {
        help += Translate(kHelpSections[section]);
        help += section + 1 < kHelpSections.size() ? "\n\n" : "\n";
      }
      out << UsageForThisSystem(help);
      return ExitNow{0};
    }
    if (argument == "--version") {
      out << "morvane-cli " << kVersion << '\n';
      return ExitNow{0};
    }
    if (argument == "--ignore-config") {
      // Acted on before the loop.
    } else if (argument == "--config") {
      if (!takeValue()) return needsValue(argument);
    } else if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--json") {
      options.format = OutputFormat::kJson;
    } else if (argument == "--list") {
      options.listOnly = true;
    } else if (argument == "--insecure") {
      options.settings.http.insecure = true;
    } else if (argument == "--format") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto format = ParseFormat(*value);
      if (!format) {
        return usage(FillIn(Translate("unknown format \"{}\" (use url, aria2, curl or json)"),
                            {TerminalSafe(*value)}));
      }
      options.format = *format;
    } else if (argument == "-s" || argument == "--service") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      options.service = ParseServiceName(*value);
      if (!options.service) {
        return usage(FillIn(Translate("unknown service \"{}\" (use baidu, chengtong or lanzou)"),
                            {TerminalSafe(*value)}));
      }
    } else if (argument == "-p" || argument == "--password") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      options.password = *value;
    } else if (argument == "-j" || argument == "--jobs") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto jobs = ParseJobs(*value);
      if (!jobs) {
        return usage(FillIn(Translate("option {} needs a whole number of 1 or more"), {argument}));
      }
      options.jobs = *jobs;
    } else if (argument == "--timeout") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto timeout = ParseSeconds(*value);
      if (!timeout) {
        return usage(FillIn(Translate("option {} needs a number of seconds above 0"), {argument}));
      }
      options.settings.http.timeout = timeout;
    } else if (argument == "--max-time") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto limit = ParseSeconds(*value);
      if (!limit) {
        return usage(FillIn(Translate("option {} needs a number of seconds above 0"), {argument}));
      }
      options.settings.resolveTimeLimit = *limit;
    } else if (argument == "--proxy" || argument == "--aria2" || argument == "--aria2-secret" ||
               argument == "--dir") {
      // An empty value is meaningful here: a direct connection, no aria2
      // (over one the configuration file names), no secret, aria2's folder.
      auto value = takeValue();
      if (!value) return needsValue(argument);
      if (argument == "--proxy") options.settings.http.proxy = *value;
      if (argument == "--aria2") options.aria2.url = *value;
      if (argument == "--aria2-secret") options.aria2.secret = *value;
      if (argument == "--dir") options.aria2.directory = *value;
    } else if (argument == "--cookies-from-browser") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      browser = ParseBrowserChoice(*value);
      if (!browser) {
        return usage(
            FillIn(Translate("unknown browser \"{}\" of --cookies-from-browser (use {})"),
                   {TerminalSafe(value->substr(0, value->find(':'))), KnownBrowserNames()}));
      }
      browserText = *value;
      browserOrigin = origin;
    } else if (argument == "--listen" || argument == "--serve-token") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      // The configuration file may hold them for serve, whatever runs.
      if (!serve && origin.empty()) {
        return usage(FillIn(Translate("option {} belongs to serve"), {argument}));
      }
      (argument == "--listen" ? options.listen : options.serveToken) = *value;
    } else if (argument == "--add-host") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto domain = ParseAddHost(*value);
      if (!domain) {
        return usage(
            Translate("option --add-host needs SERVICE=DOMAIN, such as lanzou=example.com "
                      "(services: baidu, chengtong, lanzou)"));
      }
      options.extraDomains.push_back(std::move(*domain));
    } else if (argument == "--connect-to") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      if (std::count(value->begin(), value->end(), ':') < 3) {
        return usage(Translate("option --connect-to needs HOST1:PORT1:HOST2:PORT2"));
      }
      options.settings.http.connectTo.push_back(*value);
    } else if (argument == "-a" || argument == "--batch-file") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      sources.push_back({true, *value});
    } else if (argument == "--lanzou-host" || argument == "--baidu-host" ||
               argument == "--ctfile-api-host" || argument == "--cacert" ||
               argument == "--cookies") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      if (argument == "--lanzou-host") options.settings.lanzouHost = *value;
      if (argument == "--baidu-host") options.settings.baiduHost = *value;
      if (argument == "--ctfile-api-host") options.settings.ctfileApiHost = *value;
      if (argument == "--cacert" || argument == "--cookies") {
        if (std::string trouble = LocalFileTrouble(*value, argument); !trouble.empty()) {
          return usage(std::move(trouble));
        }
        if (argument == "--cacert") options.settings.http.caFile = *value;
        if (argument == "--cookies") {
          CookieFileLoad cookies = LoadCookieFile(*value);
          if (!cookies.file) return usage(TerminalSafe(cookies.error));
          options.settings.http.cookieFile = std::move(cookies.file);
        }
      }
    } else if (const std::string_view glued = OptionGluedToValue(argument); !glued.empty()) {
      // The rest of the word is a value, perhaps a secret: it is not repeated.
      return usage(FillIn(Translate("write \"{} VALUE\" or \"{}=VALUE\""), {glued, glued}));
    } else {
      return usage(FillIn(Translate("unknown option {}"), {TerminalSafe(argument)}));
    }
    if (inlineValue) return usage(FillIn(Translate("option {} takes no value"), {argument}));
  }

  if (browser) {
    auto read = ReadBrowserCookies(*browser,
                                   {.home = place.home,
                                    .xdgConfigHome = place.xdgConfigHome,
                                    .localAppData = place.localAppData},
                                   options.extraDomains);
    if (auto* error = std::get_if<BrowserCookiesError>(&read)) {
      std::string message = FillIn(Translate("cannot take cookies from {}: {}"),
                                   {TerminalSafe(browserText), TerminalSafe(error->message)});
      return UsageError{browserOrigin.empty() ? message : browserOrigin + ": " + message};
    }
    options.settings.http.browserCookies = std::get<std::shared_ptr<const CookieLines>>(read);
  }

  if (serve) {
    if (!sources.empty()) {
      return UsageError{Translate("serve takes no shares: ask it for them over HTTP")};
    }
    return options;
  }
  bool readStandardInput = false;
  std::vector<std::string> chatter;
  for (const Source& source : sources) {
    if (!source.batchFile) {
      options.shares.push_back({source.text, {}, {}});
    } else if (source.text == "-") {
      // Standard input is read once, wherever it is named first.
      if (readStandardInput) continue;
      readStandardInput = true;
      for (ShareInput& share : ReadBatch(in, &chatter)) options.shares.push_back(std::move(share));
    } else {
      std::ifstream file(PathFromUtf8(source.text), std::ios::binary);
      if (!file) {
        return UsageError{
            FillIn(Translate("cannot read the batch file \"{}\""), {TerminalSafe(source.text)})};
      }
      for (ShareInput& share : ReadBatch(file, &chatter)) {
        options.shares.push_back(std::move(share));
      }
    }
  }
  if (options.verbose) {
    for (const std::string& line : chatter) {
      err << "morvane-cli: "
          << FillIn(Translate("skipped a line without a share link or code: {}"),
                    {TerminalSafe(line)})
          << '\n';
    }
  }
  if (options.shares.empty() && !readStandardInput) {
    return UsageError{Translate("no share given")};
  }
  return options;
}

}  // namespace morvane::cli
