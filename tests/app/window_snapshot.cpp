// window_snapshot PREFIX: renders the window once per tab into PREFIX-N.png,
// for looking at the layout and the fonts without a desktop (run it with
// QT_QPA_PLATFORM=offscreen). Not a test: it checks nothing.

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <cstdio>

#include "app/files_window.h"
#include "app/settings_dialog.h"
#include "resolve/share_words.h"
#include "test_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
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
  for (int page = 0; page < tabs->count(); ++page) {
    const QString result = morvane::test::Q(results[page]);
    tabs->setCurrentIndex(page);
    fixture.window->ShowResolving(result, true);
    fixture.window->SetStatus(result, morvane::test::Q("正在解析 12/103"));
    QCoreApplication::processEvents();
    QString path = QStringLiteral("%1-busy-%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(page);
    if (!fixture.window->grab().save(path)) return 1;
    std::printf("%s\n", qPrintable(path));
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
    fixture.window->SetStatus(result, {});
  }
  QGuiApplication::clipboard()->setText(morvane::test::Q(
      "链接：https://pan.baidu.com/s/1AbCdEfGh 提取码：x1y2 --来自百度网盘超级会员的分享"));
  fixture.window->OfferClipboard();
  QCoreApplication::processEvents();
  const QString offerPath = QStringLiteral("%1-offer.png").arg(QString::fromLocal8Bit(argv[1]));
  if (!fixture.window->grab().save(offerPath)) return 1;
  std::printf("%s\n", qPrintable(offerPath));

  // The files window with a ready file, one needing header lines and a
  // failed one.
  morvane::Resolution resolution;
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
  morvane::FilesWindow files(fixture.window.get(), morvane::test::Q("诚通 的文件"), {}, {});
  files.SetResolution(resolution);
  files.show();
  if (!QTest::qWaitForWindowExposed(&files)) return 1;
  const QString path = QStringLiteral("%1-files.png").arg(QString::fromLocal8Bit(argv[1]));
  if (!files.grab().save(path)) return 1;
  std::printf("%s\n", qPrintable(path));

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
  return 0;
}
