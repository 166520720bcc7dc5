// window_snapshot PREFIX: renders the window once per tab into PREFIX-N.png,
// and its other windows and message boxes into PREFIX-NAME.png, for looking
// at the layout, the fonts and the language without a desktop (run it with
// QT_QPA_PLATFORM=offscreen, in the locale to look at). Not a test: it
// checks nothing.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "app/command_line.h"
#include "app/files_window.h"
#include "app/settings_dialog.h"
#include "resolve/share_words.h"
#include "test_window.h"

namespace {

// Renders the main window and its other windows into PNG files, one per view. main grabs each tab
// at rest, while resolving and after a failure, then the clipboard offer, the files window, the
// copy status and a settings dialog built with fixed values. A second fixture leaves message boxes
// to the toolkit, and SaveModalBox captures each box an action raises. Each saved path is printed
// to standard output. A failed exposure, grab or save exits with 1, and a wrong argument count
// with 2.
QString PathOf(const char* prefix, const QString& name) {
  return QStringLiteral("%1-%2.png").arg(QString::fromLocal8Bit(prefix), name);
}

// The path is printed only when the write succeeds, so the output lists just the files written.
bool Save(QWidget& widget, const QString& path) {
  if (!widget.grab().save(path)) return false;
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Saves the modal box that action opens into path, then dismisses it.
bool SaveModalBox(const QString& path, const std::function<void()>& action) {
  // If the action blocks in a modal box, the timer fires inside that box's event loop every 20 ms.
  // It saves and rejects the box, which lets the action return. If no box appears, the action
  // returns and saved stays false.
  bool saved = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Waiting until the box is visible keeps the grab from capturing a window that has not been
    // shown.
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    saved = Save(*box, path);
    // Rejecting the box ends its event loop, so the action can return and SaveModalBox can report
    // the result.
    box->reject();
  });
  poll.start();
  action();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The count is checked after QApplication is built, because QApplication removes the options it
  // recognises from argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_snapshot PREFIX\n");
    return 2;
  }
  morvane::test::TestWindow fixture;
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return 1;
  auto* tabs = fixture.window->findChild<QTabWidget*>();
  for (int page = 0; page < tabs->count(); ++page) {
    tabs->setCurrentIndex(page);
    QCoreApplication::processEvents();
    const QString path = QStringLiteral("%1-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(page);
    if (!fixture.window->grab().save(path)) return 1;
    std::printf("%s\n", qPrintable(path));
  }
  // The same tabs while they resolve and once they have failed: the status
  // line's longest texts and the waiting button.
  const std::string_view results[] = {morvane::controls::kBaiduResult,
                                      morvane::controls::kChengtongResult,
                                      morvane::controls::kLanzouResult};
  // results[page] pairs each tab with its result name, in tab order.
  for (int page = 0; page < tabs->count(); ++page) {
    const QString result = morvane::test::Q(results[page]);
    tabs->setCurrentIndex(page);
    // Puts the tab in its waiting state, then shows a progress text for 12 of 103.
    fixture.window->ShowResolving(result, true);
    fixture.window->SetStatus(
        result, QString::fromStdString(morvane::ProgressInWords({.done = 12, .total = 103})));
    QCoreApplication::processEvents();
    QString path = QStringLiteral("%1-busy-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(page);
    if (!fixture.window->grab().save(path)) return 1;
    std::printf("%s\n", qPrintable(path));
    // Waiting is switched off before the failure text, so the second image shows the failed state
    // only.
    fixture.window->ShowResolving(result, false);
    morvane::Failure failure{morvane::FailureKind::kAccountRefused, {}, {}};
    fixture.window->SetStatus(result, QString::fromStdString(morvane::ReasonInWords(failure)));
    QCoreApplication::processEvents();
    path = QStringLiteral("%1-failed-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(page);
    if (!fixture.window->grab().save(path)) return 1;
    std::printf("%s\n", qPrintable(path));
  }
  // A share offered from the clipboard.
  for (const QString& result : {morvane::test::Q(morvane::controls::kLanzouResult),
                                morvane::test::Q(morvane::controls::kBaiduResult)}) {
    // Clears the failure texts left on these two tabs by the loop above.
    fixture.window->SetStatus(result, {});
  }
  QGuiApplication::clipboard()->setText(morvane::test::Q(
      "链接：https://pan.baidu.com/s/1AbCdEfGh 提取码：x1y2 --来自百度网盘超级会员的分享"));
  // Reads the share text just placed on the clipboard and offers it.
  fixture.window->OfferClipboard();
  QCoreApplication::processEvents();
  const QString offerPath = QStringLiteral("%1-offer.png").arg(QString::fromLocal8Bit(argv[1]));
  if (!fixture.window->grab().save(offerPath)) return 1;
  std::printf("%s\n", qPrintable(offerPath));

  // The files window with a ready file, one needing header lines and a
  // failed one.
  morvane::Resolution resolution;
  // The three files are one with a byte size, one with a folder path, a size text and a Referer
  // header, and one that failed because of the rate limit.
  resolution.files.resize(3);
  resolution.files[0].name = "安装程序 setup.zip";
  resolution.files[0].size = 5'300'000;
  resolution.files[0].link = "https://d.example/1";
  resolution.files[1].name = "第二章 讲义.pdf";
  resolution.files[1].path = "资料 Docs/2024";
  resolution.files[1].sizeText = "49.8 M";
  resolution.files[1].link = "https://d.example/2";
  resolution.files[1].headers = {{"Referer", "https://share.example/"}};
  resolution.files[2].name = "照片.jpg";
  resolution.files[2].failure = morvane::Failure{morvane::FailureKind::kRateLimited, {}, {}};
  const QString chengtong = morvane::test::Q(morvane::controls::kChengtongResult);
  // The resolution is stored under the result name, and OnFiles opens the files window for it.
  fixture.window->KeepResolution(chengtong, {}, resolution);
  fixture.window->OnFiles(chengtong);
  auto* files = fixture.window->findChild<morvane::FilesWindow*>();
  if (files == nullptr || !QTest::qWaitForWindowExposed(files)) return 1;
  if (!Save(*files, PathOf(argv[1], QStringLiteral("files")))) return 1;
  files->close();
  // 复制's status line, after the question its links' header lines raise.
  tabs->setCurrentIndex(1);
  // Every choice is answered with 0, so copying links with header lines asks nothing and returns
  // straight to the status line.
  fixture.window->SetChoiceAsker([](const QString&, const QStringList&) { return 0; });
  fixture.window->OnCopy(chengtong);
  QCoreApplication::processEvents();
  if (!Save(*fixture.window, PathOf(argv[1], QStringLiteral("copied")))) return 1;

  // Built directly with a parent and fixed values, so the image does not depend on any
  // configuration file.
  morvane::SettingsDialog settings(fixture.window.get(),
                                   QStringLiteral("/home/me/.config/morvane/config"),
                                   {.cookieFile = "/home/me/cookies.txt",
                                    .cookiesFromBrowser = "firefox",
                                    .browserCookies = {},
                                    .aria2Url = "http://127.0.0.1:6800/jsonrpc",
                                    .aria2Secret = "token",
                                    .aria2Directory = "/srv/下载",
                                    .proxy = {},
                                    .timeout = std::chrono::seconds(20),
                                    .clipboardOffer = true,
                                    .linkService = "127.0.0.1:7420"});
  settings.show();
  if (!QTest::qWaitForWindowExposed(&settings)) return 1;
  const QString settingsPath =
      QStringLiteral("%1-settings.png").arg(QString::fromLocal8Bit(argv[1]));
  if (!settings.grab().save(settingsPath)) return 1;
  std::printf("%s\n", qPrintable(settingsPath));
  settings.close();

  // The message boxes as the window shows them, with the toolkit's own
  // buttons.
  morvane::test::TestWindow boxes({}, /*answerMessageBoxes=*/false);
  boxes.window->show();
  if (!QTest::qWaitForWindowExposed(boxes.window.get())) return 1;
  boxes.window->KeepResolution(chengtong, {}, resolution);
  // The link opener reports failure, so a download raises the box for a missing browser.
  boxes.window->SetLinkOpener([](const QUrl&) { return false; });
  // The short-circuit stops at the first box that is not captured.
  if (!SaveModalBox(PathOf(argv[1], QStringLiteral("box-copy")),
                    [&] { boxes.window->OnCopy(chengtong); }) ||
      !SaveModalBox(PathOf(argv[1], QStringLiteral("box-no-browser")),
                    [&] { boxes.window->OnDownload(chengtong); })) {
    return 1;
  }
  // Only the file whose link needs header lines.
  resolution.files.erase(resolution.files.begin());
  // The shorter list is stored again, so the next download sees only the two remaining files.
  boxes.window->KeepResolution(chengtong, {}, resolution);
  if (!SaveModalBox(PathOf(argv[1], QStringLiteral("box-header-lines")),
                    [&] { boxes.window->OnDownload(chengtong); })) {
    return 1;
  }
  const QString baidu = morvane::test::Q(morvane::controls::kBaiduResult);
  // No resolution is kept for this result, so a download has nothing to hand over.
  if (!SaveModalBox(PathOf(argv[1], QStringLiteral("box-nothing")),
                    [&] { boxes.window->OnDownload(baidu); })) {
    return 1;
  }
  // A configuration file with a mistake, as the program meets it at start.
  QTemporaryDir folder;
  const QString config = folder.filePath(QStringLiteral("config"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  // The timeout value is not a number, so parsing the file fails.
  file.write("--timeout soon\n");
  file.close();
  const QStringList arguments = {QStringLiteral("morvane"), QStringLiteral("--config"), config};
  if (!SaveModalBox(PathOf(argv[1], QStringLiteral("box-config")), [&] {
        // Parses the arguments that point at the faulty file, and passes the result with the
        // asking function, whose box is captured and rejected.
        morvane::SettleConfigFileError(arguments, morvane::ParseCommandLine(arguments),
                                       morvane::AskToGoOnWithoutConfig);
      })) {
    return 1;
  }
  return 0;
}
