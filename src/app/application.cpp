#include "app/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/process_exit.h"
#include "app/window_text.h"
#include "http/pending_events.h"
#include "translation/translation.h"
#include "version.h"

namespace morvane {
namespace {

void RunExitRoutine() { OnProcessExit(); }

}  // namespace

void InstallPendingEventsHook() {
  const std::thread::id windowThread = std::this_thread::get_id();
  SetPendingEventsHook([windowThread] {
    if (std::this_thread::get_id() != windowThread) return;
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::processEvents();
  });
}

namespace {

// The options QGuiApplication and QApplication read themselves, with and
// without a value ("-style fusion", "-style=fusion", "--style fusion").
const QStringList& ToolkitOptionsWithValue() {
  static const QStringList names = {"platform",      "platformpluginpath",
                                    "platformtheme", "plugin",
                                    "qmljsdebugger", "qwindowgeometry",
                                    "qwindowicon",   "qwindowtitle",
                                    "session",       "display",
                                    "geometry",      "style",
                                    "stylesheet",    "title",
                                    "name",          "visual",
                                    "cmap",          "ncols"};
  return names;
}

const QStringList& ToolkitSwitches() {
  static const QStringList names = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
  return names;
}

// Prints what the options asked for, or what is wrong with them, and ends the
// process; returns only when the window is to run.
void HandleCommandLineAction(const CommandLine& commandLine) {
  switch (commandLine.action) {
    case CommandLine::Action::kRun:
      return;
    case CommandLine::Action::kShowHelp:
    case CommandLine::Action::kShowVersion:
      std::fputs(qPrintable(commandLine.message + '\n'), stdout);
      std::fflush(stdout);
      std::_Exit(0);
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "morvane: %s\n%s\n", qPrintable(commandLine.message),
                   Translate("Try 'morvane --help'."));
      std::fflush(stderr);
      std::_Exit(2);
  }
}

}  // namespace

QStringList WithoutToolkitOptions(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (i == 0 || !argument.startsWith('-') || argument == QStringLiteral("--")) {
      kept << argument;
      if (argument == QStringLiteral("--")) kept << arguments.mid(i + 1);
      if (argument == QStringLiteral("--")) break;
      continue;
    }
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const bool inlineValue = name.contains('=');
    name = name.section('=', 0, 0);
    if (ToolkitSwitches().contains(name)) continue;
    if (ToolkitOptionsWithValue().contains(name)) {
      if (!inlineValue) ++i;  // its value
      continue;
    }
    kept << argument;
  }
  return kept;
}

void InstallToolkitTranslation(QCoreApplication& application) {
  // Qt's own texts (the buttons of message boxes and file dialogs) come from
  // the translations the system's Qt ships, in the language of the locale.
  auto* translator = new QTranslator(&application);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  }
}

bool AskToGoOnWithoutConfig(const QString& text) {
  QMessageBox box(QMessageBox::Warning, WindowText("The configuration file has a mistake"), text);
  QAbstractButton* ignore = box.addButton(WindowText("Go on without it"), QMessageBox::AcceptRole);
  box.addButton(WindowText("Quit"), QMessageBox::RejectRole);
  box.exec();
  return box.clickedButton() == ignore;
}

void RunApplication(int argc, char** argv) {
  StartTranslation();
  // --help and --version need no display, so they are answered before the
  // toolkit connects to one.
  // A mistaken option is told before the toolkit looks for a display, which
  // may not exist; the toolkit's own options are left for it to read.
  QStringList rawArguments;
  for (int i = 0; i < argc; ++i) rawArguments << QString::fromLocal8Bit(argv[i]);
  // A bad configuration file is told in the window, where a person who
  // started the program from a desktop sees it.
  {
    // Qt's words in the help and in its own option errors need an
    // application object to be translated; one without a display will do.
    int earlyArgc = argc;
    QCoreApplication earlyApplication(earlyArgc, argv);
    InstallToolkitTranslation(earlyApplication);
    if (const CommandLine early = ParseCommandLine(WithoutToolkitOptions(rawArguments));
        early.action != CommandLine::Action::kRun && !early.configFileError) {
      HandleCommandLineAction(early);
    }
  }

  QApplication application(argc, argv);
  InstallToolkitTranslation(application);

  QApplication::setApplicationName(QStringLiteral("morvane"));
  QApplication::setApplicationVersion(QString::fromUtf8(kVersion.data(), kVersion.size()));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/morvane.png")));
  // Parsed again without the toolkit's own options (-platform, -style, ...).
  const CommandLine commandLine = SettleConfigFileError(
      QCoreApplication::arguments(), ParseCommandLine(QCoreApplication::arguments()),
      AskToGoOnWithoutConfig);
  HandleCommandLineAction(commandLine);
  for (const QString& warning : commandLine.warnings) {
    std::fprintf(stderr, "morvane: %s\n",
                 FillIn(Translate("warning: {}"), {warning.toStdString()}).c_str());
  }

  ProcessState& state = TheProcessState();
  state.settings = commandLine.settings;
  state.baiduResolver = std::make_unique<BaiduResolver>(state.settings);
  // Whatever ends the process through exit() still releases the state.
  std::atexit(RunExitRoutine);
  InstallPendingEventsHook();

  // A hidden window and a closed worker message box must not end the program:
  // only closing the window does.
  application.setQuitOnLastWindowClosed(false);
  auto window =
      std::make_unique<MainWindow>(state.settings, *state.baiduResolver, state.lanzouHandler);
  window->SetAria2(commandLine.aria2);
  window->SetConfigPath(commandLine.configPath);
  window->SetClipboardOffer(commandLine.clipboardOffer);
  window->SetLinkService(commandLine.linkService);
  window->SetCookiesFromBrowser(commandLine.cookiesFromBrowser);
  QObject::connect(window.get(), &MainWindow::closed, &application, &QCoreApplication::quit);
  // The created event: every control exists, nothing is shown yet, so the user
  // cannot act before the check has decided.
  window->OnCreated();
  window->show();
  window->CentreOnScreen();
  const int exitCode = QApplication::exec();
  // Lanzou threads may still be waiting on the network: from here on their
  // writes are dropped, and the process ends without tearing down globals.
  window.reset();
  EndProcess(exitCode);
}

}  // namespace morvane
