/*
 * Turns the program's arguments, together with options read from a configuration file, into a
 * CommandLine that says whether to run, show help or the version, or report a usage error, and
 * with which settings. ParseCommandLine first scans the raw arguments for --config,
 * --ignore-config, --help and --version. It then reads the file's options, checking each one alone
 * with ParseOptions so that a mistake can name its file and line, and places them ahead of the
 * command line's own before one full ParseOptions pass. Browser cookies named by
 * --cookies-from-browser are read only after that pass ends in a run. A configuration mistake is
 * flagged, so that SettleConfigFileError can ask through its callback whether to parse again with
 * --ignore-config appended, keeping the mistake as a warning.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <variant>

#include "app/window_text.h"
#include "browser_cookies/browser_cookies.h"
#include "config/config_file.h"
#include "config/local_file.h"
#include "handoff/link_service_address.h"
#include "http/cookie_file.h"
#include "version.h"

namespace morvane {
namespace {

// The options of arguments alone, without a configuration file.
CommandLine ParseOptions(const QStringList& arguments) {
  // A fresh parser on each call: ParseOptions runs once for each configuration line and again for
  // the whole list, so nothing carries over from one parse to the next.
  QCommandLineParser parser;
  parser.setApplicationDescription(WindowText(
      "Turns share links of Baidu netdisk, Chengtong netdisk and Lanzou cloud into direct "
      "download addresses."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                WindowText("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   WindowText("Show the version and exit."));
  const QCommandLineOption lanzouHost(
      QStringLiteral("lanzou-host"),
      WindowText("Lanzou web host (frame page and /ajaxm.php, over https)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption baiduHost(
      QStringLiteral("baidu-host"),
      WindowText("Baidu netdisk web host (/api/sharedownload, over http)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption caFile(QStringLiteral("cacert"),
                                  WindowText("Also trust the CA certificates in FILE."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption insecure(QStringLiteral("insecure"),
                                    WindowText("Do not verify certificates."));
  const QCommandLineOption updateUrl(QStringLiteral("update-url"),
                                     WindowText("Page that announces the latest version."),
                                     QStringLiteral("URL"));
  const QCommandLineOption downloadUrl(QStringLiteral("download-url"),
                                       WindowText("Page opened when a newer version is announced."),
                                       QStringLiteral("URL"));
  const QCommandLineOption ctfileApiHost(
      QStringLiteral("ctfile-api-host"),
      WindowText("Chengtong web interface host (default webapi.ctfile.com)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption cookies(
      QStringLiteral("cookies"),
      WindowText("Netscape cookies.txt (at most 16 MiB, read once); each request carries "
                 "the cookies matching it."),
      QStringLiteral("FILE"));
  const QCommandLineOption cookiesFromBrowser(
      QStringLiteral("cookies-from-browser"),
      WindowText("The services' cookies straight from the browser's own store: firefox, "
                 "chromium, chrome, edge or brave; PROFILE is a profile's name or folder "
                 "(default: the default profile). Held in memory only."),
      QStringLiteral("BROWSER[:PROFILE]"));
  const QCommandLineOption proxy(
      QStringLiteral("proxy"),
      WindowText("http://, https:// or socks5h:// proxy; without it the usual proxy "
                 "environment variables apply as in curl; \"\" is direct."),
      QStringLiteral("URL"));
  const QCommandLineOption connectTo(
      QStringLiteral("connect-to"),
      WindowText("As curl's option, repeatable: requests for HOST1:PORT1 go to HOST2:PORT2."),
      QStringLiteral("HOST1:PORT1:HOST2:PORT2"));
  const QCommandLineOption timeout(
      QStringLiteral("timeout"),
      WindowText("Connect and idle time-out of every exchange (with aria2, the "
                 "time-out of its whole answer)."),
      QStringLiteral("SECONDS"));
  const QCommandLineOption aria2(
      QStringLiteral("aria2"),
      WindowText("aria2's JSON-RPC address (such as http://127.0.0.1:6800/jsonrpc): 下载 "
                 "sends a tab's files there instead of opening the browser."),
      QStringLiteral("URL"));
  const QCommandLineOption aria2Secret(
      QStringLiteral("aria2-secret"), WindowText("aria2's --rpc-secret."), QStringLiteral("TOKEN"));
  const QCommandLineOption directory(
      QStringLiteral("dir"), WindowText("Folder aria2 puts the files in."), QStringLiteral("DIR"));
  const QCommandLineOption addHost(
      QStringLiteral("add-host"),
      WindowText("Takes DOMAIN as a share domain of SERVICE (for morvane-cli; each tab "
                 "of the window already names its service)."),
      QStringLiteral("SERVICE=DOMAIN"));
  const QCommandLineOption config(
      QStringLiteral("config"),
      WindowText("Read the options of FILE instead of ~/.config/morvane/config."),
      QStringLiteral("FILE"));
  const QCommandLineOption ignoreConfig(QStringLiteral("ignore-config"),
                                        WindowText("Read no configuration file."));
  const QCommandLineOption noClipboardOffer(
      QStringLiteral("no-clipboard-offer"),
      WindowText("Do not put a share found on the clipboard into its tab's address box."));
  const QCommandLineOption listen(
      QStringLiteral("listen"),
      WindowText("Where the local link service (morvane-cli serve) listens: 复制 can then "
                 "copy its addresses for links that need header lines."),
      QStringLiteral("HOST:PORT"));
  const QCommandLineOption serveToken(QStringLiteral("serve-token"),
                                      WindowText("The local link service's token."),
                                      QStringLiteral("TOKEN"));
  // This order is the order of the help text, and the same list is searched below for the option
  // that an unknown name ran into.
  const QList<QCommandLineOption> options = {
      help,      version,     lanzouHost,         baiduHost, ctfileApiHost, caFile,
      insecure,  cookies,     cookiesFromBrowser, proxy,     connectTo,     timeout,
      aria2,     aria2Secret, directory,          addHost,   config,        ignoreConfig,
      updateUrl, downloadUrl, noClipboardOffer,   listen,    serveToken};
  parser.addOptions(options);

  CommandLine result;
  // On failure the message is Qt's own error text, unless the search below replaces it with a
  // hint.
  if (!parser.parse(arguments)) {
    result.action = CommandLine::Action::kUsageError;
    result.message = parser.errorText();
    // Qt repeats an unknown option whole; one that runs on into its value
    // ("--aria2-secretTOKEN") would repeat the value, perhaps a secret.
    for (const QString& unknown : parser.unknownOptionNames()) {
      QString glued;
      for (const QCommandLineOption& option : options) {
        const QString name = option.names().constLast();
        // The longest value-taking name that is a strict prefix of the unknown one wins. For
        // "aria2-secretTOKEN", both "aria2" and "aria2-secret" match and "aria2-secret" is kept,
        // so the message names the option and never the glued value. With several unknown names,
        // the last one that finds a match sets the message.
        if (!option.valueName().isEmpty() && unknown.size() > name.size() &&
            unknown.startsWith(name) && name.size() > glued.size()) {
          glued = name;
        }
      }
      if (!glued.isEmpty()) {
        result.message = QString::fromStdString(
            FillIn(Translate("write \"{} VALUE\" or \"{}=VALUE\""),
                   {"--" + glued.toStdString(), "--" + glued.toStdString()}));
      }
    }
    return result;
  }
  // No positional arguments are taken at all; the error names only the first one.
  if (!parser.positionalArguments().isEmpty()) {
    result.action = CommandLine::Action::kUsageError;
    result.message =
        WindowText("unexpected argument: %1").arg(parser.positionalArguments().first());
    return result;
  }
  // Help is checked before version and before any value is validated, so "--help --timeout x"
  // still shows help.
  if (parser.isSet(help)) {
    result.action = CommandLine::Action::kShowHelp;
    // The program is "morvane" whatever its file is called, and Qt cannot
    // name it at all before the application object exists.
    result.message = parser.helpText();
    // Qt names the program by the path it was started with, in its own
    // words for "Usage", which follow the language.
    const qsizetype lineEnd = result.message.indexOf('\n');
    const QString started = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::arguments().value(0)
                                : QString();
    const qsizetype at = started.isEmpty() ? -1 : result.message.indexOf(started);
    // Example: with a first line of "Usage: /opt/bin/morvane [options]", started is
    // "/opt/bin/morvane", found at 7 before the first newline, giving "Usage: morvane [options]".
    // Otherwise, and only while the usage word is the untranslated English one, whatever sits
    // between "Usage: " and " [options]" is replaced.
    if (at >= 0 && at < lineEnd) {
      result.message.replace(at, started.size(), QStringLiteral("morvane"));
    } else if (const QString usage = QStringLiteral("Usage: ");
               result.message.startsWith(usage) &&
               result.message.indexOf(QStringLiteral(" [options]")) > usage.size()) {
      const qsizetype nameEnd = result.message.indexOf(QStringLiteral(" [options]"));
      result.message.replace(usage.size(), nameEnd - usage.size(), QStringLiteral("morvane"));
    }
    return result;
  }
  // Reached only without --help; the text is built from kVersion rather than from Qt.
  if (parser.isSet(version)) {
    result.action = CommandLine::Action::kShowVersion;
    result.message =
        QStringLiteral("morvane ") + QString::fromUtf8(kVersion.data(), kVersion.size());
    return result;
  }
  Settings& settings = result.settings;
  // Qt has decoded the arguments from the locale; the core takes UTF-8.
  if (parser.isSet(lanzouHost)) settings.lanzouHost = parser.value(lanzouHost).toStdString();
  if (parser.isSet(baiduHost)) settings.baiduHost = parser.value(baiduHost).toStdString();
  if (parser.isSet(ctfileApiHost)) {
    settings.ctfileApiHost = parser.value(ctfileApiHost).toStdString();
  }
  // On a problem this turns result into a usage error naming the path and the option's first name
  // (such as "--cacert") and returns false, so the caller returns result as it stands.
  auto readableFile = [&result](const QCommandLineOption& option, const QString& path) {
    const LocalFileProblem problem = CheckLocalFile(path.toStdString());
    if (problem == LocalFileProblem::kNone) return true;
    result.action = CommandLine::Action::kUsageError;
    result.message = problem == LocalFileProblem::kNotRegular
                         ? Translate(
                               "the file \"{}\" of {} is not a regular file (a folder, FIFO or "
                               "device)")
                         : Translate("cannot read the file \"{}\" of {}");
    result.message = QString::fromStdString(
        FillIn(result.message.toStdString(),
               {path.toStdString(), "--" + option.names().constFirst().toStdString()}));
    return false;
  };
  if (parser.isSet(caFile)) {
    if (!readableFile(caFile, parser.value(caFile))) return result;
    settings.http.caFile = parser.value(caFile).toStdString();
  }
  if (parser.isSet(cookies)) {
    if (!readableFile(cookies, parser.value(cookies))) return result;
    // The readability check runs first, so that a folder or an unreadable path gets that message
    // rather than whatever LoadCookieFile would report.
    CookieFileLoad loaded = LoadCookieFile(parser.value(cookies).toStdString());
    if (!loaded.file) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QString::fromStdString(loaded.error);
      return result;
    }
    settings.http.cookieFile = std::move(loaded.file);
    settings.http.cookieFilePath = parser.value(cookies).toStdString();
  }
  if (parser.isSet(cookiesFromBrowser)) {
    // The store itself is read once every option is known.
    const QString choice = parser.value(cookiesFromBrowser);
    // The error repeats only the part before the first colon, so a profile name or folder is never
    // echoed.
    if (!ParseBrowserChoice(choice.toStdString())) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QString::fromStdString(
          FillIn(Translate("unknown browser \"{}\" of --cookies-from-browser (use {})"),
                 {choice.section(':', 0, 0).toStdString(), KnownBrowserNames()}));
      return result;
    }
    result.cookiesFromBrowser = choice;
  }
  // Until --proxy says otherwise, the environment's proxy variables apply.
  settings.http.proxy.reset();
  // An empty value is stored as an empty string, which stays distinct from the reset, unset state
  // that leaves the environment's variables in charge.
  if (parser.isSet(proxy)) settings.http.proxy = parser.value(proxy).toStdString();
  for (const QString& entry : parser.values(connectTo)) {
    if (entry.count(':') < 3) {
      result.action = CommandLine::Action::kUsageError;
      result.message = WindowText("option --connect-to needs HOST1:PORT1:HOST2:PORT2");
      return result;
    }
    settings.http.connectTo.push_back(entry.toStdString());
  }
  if (parser.isSet(timeout)) {
    bool ok = false;
    const double seconds = parser.value(timeout).toDouble(&ok);
    // !(seconds > 0) also refuses NaN, which fails every comparison; the upper bound is one day.
    if (!ok || !(seconds > 0) || seconds > 24 * 3600) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QString::fromStdString(
          FillIn(Translate("option {} needs a number of seconds above 0"), {"--timeout"}));
      return result;
    }
    // Example: 2.5 gives 2500 ms, while 0.0004 rounds to 0 and is raised to the 1 ms floor.
    settings.http.timeout =
        std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
  }
  if (parser.isSet(insecure)) settings.http.insecure = true;
  result.clipboardOffer = !parser.isSet(noClipboardOffer);
  if (parser.isSet(updateUrl)) settings.updateUrl = parser.value(updateUrl).toStdString();
  if (parser.isSet(downloadUrl)) settings.downloadUrl = parser.value(downloadUrl).toStdString();
  // Empty values are meaningful: no aria2 (over one the file names), no
  // secret, aria2's own folder.
  if (parser.isSet(aria2)) result.aria2.url = parser.value(aria2).toStdString();
  if (parser.isSet(aria2Secret)) result.aria2.secret = parser.value(aria2Secret).toStdString();
  if (parser.isSet(directory)) result.aria2.directory = parser.value(directory).toStdString();
  if (parser.isSet(listen)) {
    result.linkService.listen = parser.value(listen).toStdString();
    result.linkService.origin = LinkServiceOrigin(result.linkService.listen);
    // An empty --listen is accepted and leaves the origin empty; only a non-empty value that
    // LinkServiceOrigin cannot turn into an origin is refused.
    if (result.linkService.origin.empty() && !parser.value(listen).isEmpty()) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QString::fromStdString(
          FillIn(Translate("--listen needs HOST:PORT, such as 127.0.0.1:{}"), {"7420"}));
      return result;
    }
  }
  if (parser.isSet(serveToken)) result.linkService.token = parser.value(serveToken).toStdString();
  for (const QString& entry : parser.values(addHost)) {
    const qsizetype equals = entry.indexOf('=');
    // equals > 0 demands a service name and equals + 1 < size demands a domain:
    // "lanzou=example.com" passes with equals at 6, while "=example.com" and "lanzou=" fail.
    if (equals <= 0 || equals + 1 >= entry.size() ||
        !ParseServiceName(entry.left(equals).toStdString())) {
      result.action = CommandLine::Action::kUsageError;
      result.message = WindowText(
          "option --add-host needs SERVICE=DOMAIN, such as lanzou=example.com (services: baidu, "
          "chengtong, lanzou)");
      return result;
    }
  }
  return result;
}

// What the command line says about the configuration file.
struct ConfigChoice {
  // Set by each --config in turn, so the last one wins; "--config=" engages it with an empty path,
  // and ParseCommandLine then reads no file.
  std::optional<QString> file;
  bool ignore = false;
  bool skip = false;  // --help or --version need none
};

ConfigChoice ReadConfigChoice(const QStringList& arguments) {
  ConfigChoice choice;
  // Starts at 1 to pass over the program name and stops at "--". Only exact spellings count, so a
  // trailing "--config" with no value leaves file unset and is left for the full parse to report.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--")) break;
    if (argument == QStringLiteral("--ignore-config")) {
      choice.ignore = true;
    } else if (argument == QStringLiteral("--config") && i + 1 < arguments.size()) {
      choice.file = arguments[++i];
    } else if (argument.startsWith(QStringLiteral("--config="))) {
      choice.file = argument.mid(9);
    } else if (argument == QStringLiteral("-h") || argument == QStringLiteral("--help") ||
               argument == QStringLiteral("--version")) {
      choice.skip = true;
    }
  }
  return choice;
}

// A result with default settings whose only content is the error message.
CommandLine UsageError(const QString& message) {
  CommandLine result;
  result.action = CommandLine::Action::kUsageError;
  result.message = message;
  return result;
}

// Reads the configuration file into arguments, each checked on its own so
// that a mistake names its line; the command line's own options are left to
// morvane-cli.
CommandLine ConfigFileError(const QString& message) {
  // The flag marks a mistake of the file rather than of the command line: RunApplication's early
  // pass does not exit on it, and SettleConfigFileError offers to go on without the file.
  CommandLine result = UsageError(message);
  result.configFileError = true;
  return result;
}

std::variant<QStringList, CommandLine> ConfigArguments(const QString& program, const QString& path,
                                                       bool named, QStringList& warnings) {
  QStringList arguments;
  // named tells ReadConfigFile whether the path came from --config rather than being the default;
  // HOME is passed from the environment.
  const ConfigFileRead read =
      ReadConfigFile(path.toStdString(), named, qEnvironmentVariable("HOME").toStdString());
  if (!read.error.empty()) return ConfigFileError(QString::fromStdString(read.error));
  if (read.secretOthersCanRead) {
    warnings << QString::fromStdString(
        FillIn(Translate("{} holds a secret and other users can read it; make it private with: "
                         "chmod 600 {}"),
               {path.toStdString(), path.toStdString()}));
  }
  for (const ConfigOption& option : read.options) {
    if (option.known->use == ConfigUse::kCommandLine) continue;
    QString argument = QString::fromUtf8(option.known->name.data(),
                                         static_cast<qsizetype>(option.known->name.size()));
    if (option.value) argument += '=' + QString::fromStdString(*option.value);
    // Each option is parsed alone behind the program name, so that an error can carry option.line,
    // as "FILE:12: message". On success this result is discarded; the gathered arguments are
    // parsed again together in ParseCommandLine.
    const CommandLine alone = ParseOptions({program, argument});
    if (alone.action == CommandLine::Action::kUsageError) {
      return ConfigFileError(
          QStringLiteral("%1:%2: %3").arg(path).arg(option.line).arg(alone.message));
    }
    arguments << argument;
  }
  return arguments;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  // An empty argument list falls back to "morvane" as the program name.
  const QString program = arguments.isEmpty() ? QStringLiteral("morvane") : arguments.first();
  const ConfigChoice choice = ReadConfigChoice(arguments);
  QStringList all{program};
  QStringList warnings;
  // With no --config, the default path is built from XDG_CONFIG_HOME and HOME; an empty path means
  // no file is read.
  const QString path = choice.file ? *choice.file
                                   : QString::fromStdString(DefaultConfigPath(
                                         qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                                         qEnvironmentVariable("HOME").toStdString()));
  // --help and --version skip the file, so a broken file cannot keep them from answering.
  if (!choice.ignore && !choice.skip && !path.isEmpty()) {
    auto read = ConfigArguments(program, path, choice.file.has_value(), warnings);
    if (auto* failed = std::get_if<CommandLine>(&read)) {
      // The failure carries the path of the file that was read, as a successful result does.
      failed->configPath = path;
      return *failed;
    }
    all << std::get<QStringList>(read);
  }
  // The file's arguments come first, so for a single-value option QCommandLineParser::value
  // returns the command line's value, while repeatable ones such as --connect-to gather entries
  // from both.
  all << arguments.mid(1);
  CommandLine result = ParseOptions(all);
  result.warnings = warnings;
  // The browser store is read only for a run, after every option is known, so help, version or a
  // usage error never touch it.
  if (result.action == CommandLine::Action::kRun && !result.cookiesFromBrowser.isEmpty()) {
    // ParseOptions already refused any choice that ParseBrowserChoice rejects, so the optional is
    // engaged whenever this line is reached.
    auto read = ReadBrowserCookies(
        *ParseBrowserChoice(result.cookiesFromBrowser.toStdString()),
        {.home = qEnvironmentVariable("HOME").toStdString(),
         .xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()});
    if (auto* error = std::get_if<BrowserCookiesError>(&read)) {
      // This returns a fresh UsageError, so the warnings, configPath and configFileError of result
      // are not carried into it.
      return UsageError(QString::fromStdString(
          FillIn(Translate("cannot take cookies from {}: {}"),
                 {result.cookiesFromBrowser.toStdString(), error->message})));
    }
    result.settings.http.browserCookies = std::get<std::shared_ptr<const CookieLines>>(read);
  }
  result.configPath = path;
  return result;
}

CommandLine SettleConfigFileError(const QStringList& arguments, const CommandLine& parsed,
                                  const std::function<bool(const QString& text)>& askToIgnore) {
  // Anything but a configuration mistake, a run included, passes through unchanged.
  if (!parsed.configFileError) return parsed;
  const QString text = WindowText(
                           "A line of the configuration file cannot be read (file:line: what is "
                           "wrong):\n\n%1\n\nChoose \"Go on without it\" to run "
                           "this once without the file, the window opens as usual; choose "
                           "\"Quit\" to mend the line first.")
                           .arg(parsed.message);
  // On "Quit" the parsed error is returned as it is, still a usage error, so the caller ends the
  // process with status 2.
  if (!askToIgnore(text)) return parsed;
  QStringList without = arguments;
  without << QStringLiteral("--ignore-config");
  // A full new parse: the appended --ignore-config makes ReadConfigChoice set ignore, so no file
  // is read this time.
  CommandLine result = ParseCommandLine(without);
  // The mistake goes first among the warnings, which RunApplication prints to stderr.
  result.warnings.prepend(parsed.message);
  return result;
}

}  // namespace morvane
