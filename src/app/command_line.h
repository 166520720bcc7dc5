#pragma once
// The window's command-line options: the fixed addresses and certificate
// settings, named as morvane-cli names them where the two overlap.

#include <QString>
#include <QStringList>

#include "handoff/aria2_rpc.h"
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
};

// arguments[0] is the program. The options of the configuration file that
// morvane-cli shares ($XDG_CONFIG_HOME/morvane/config, or --config FILE; none
// with --ignore-config) come first, so the command line's win; a bad line
// there is a usage error naming the file and line. Without options the
// settings are the defaults.
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace morvane
