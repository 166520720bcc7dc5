#pragma once
// Start-up and the message loop of the window program.

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace morvane {

// arguments without the options the toolkit reads itself (-platform NAME,
// -style=NAME, -reverse, ...), for parsing the program's own options before
// the toolkit starts.
QStringList WithoutToolkitOptions(const QStringList& arguments);

// Loads Qt's own translations for the locale's language into application,
// so that Qt's dialogs and buttons speak it too.
void InstallToolkitTranslation(QCoreApplication& application);

// Shows a mistake of the configuration file (text) and asks whether to go
// on without the file: true to go on, false to quit.
bool AskToGoOnWithoutConfig(const QString& text);

// Lets a fetch on the window's thread serve the window's pending events while
// it waits; calls from other threads do nothing.
void InstallPendingEventsHook();

// The whole program: options, process state, window, update check, message
// loop. Does not return; the process ends with the loop's exit code.
[[noreturn]] void RunApplication(int argc, char** argv);

}  // namespace morvane
