#pragma once
// The window's command-line options: the fixed addresses and certificate
// settings, named as morvane-cli names them where the two overlap.

#include <QString>
#include <QStringList>
#include <functional>

#include "handoff/aria2_rpc.h"
#include "handoff/link_service_address.h"
#include "share/settings.h"

namespace morvane {

struct CommandLine {
  enum class Action { kRun, kShowHelp, kShowVersion, kUsageError };
  Action action = Action::kRun;
  Settings settings;
  Aria2Target aria2;  // where "下载" sends files; no address: the browser
  // BROWSER[:PROFILE] of --cookies-from-browser, whose cookies the settings
  // then hold; empty without it.
  QString cookiesFromBrowser;
  QString message;       // help or version text, or what is wrong with the options
  QStringList warnings;  // to print before the window opens
  // The usage error is the configuration file's: the window can still open
  // without the file.
  bool configFileError = false;
  // The configuration file the window's settings are written to: the one
  // named, else the usual place (also when it was not read this time).
  QString configPath;
  // A share on the clipboard is put into its tab when the window opens or
  // comes to the front.
  bool clipboardOffer = true;
  // The local link service the person runs, when --listen names it.
  LinkServiceTarget linkService;
};

// arguments[0] is the program. The options of the configuration file that
// morvane-cli shares ($XDG_CONFIG_HOME/morvane/config, or --config FILE; none
// with --ignore-config) come first, so the command line's win; a bad line
// there is a usage error naming the file and line. Without options the
// settings are the defaults.
CommandLine ParseCommandLine(const QStringList& arguments);

// A bad configuration file does not keep the window from opening:
// askToIgnore shows the person what is wrong (the file, the line, the
// mistake) and answers whether to go on without the file for this run.
// Returns the command line to run with: parsed itself unless its
// configuration file was bad, else the arguments without the file, or the
// usage error when the person would rather not go on.
CommandLine SettleConfigFileError(const QStringList& arguments, const CommandLine& parsed,
                                  const std::function<bool(const QString& text)>& askToIgnore);

}  // namespace morvane
