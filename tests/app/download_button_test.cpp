// The "下载" buttons: a resolved share's files go to a real aria2 with their
// names and header lines, or, without aria2, the first link opens in the
// browser. Today's Chengtong is reached under its own host names.

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"
#include "aria2_process.h"
#include "chengtong_today.h"
#include "connect_tunnel.h"
#include "http/pending_events.h"
#include "service_emulator.h"
#include "test_window.h"

using morvane::Aria2Target;
using morvane::Settings;
using morvane::emulator::ChengtongToday;
using morvane::emulator::ServiceEmulator;
using morvane::test::Aria2Process;
using morvane::test::ConnectTunnel;
using morvane::test::Q;
using morvane::test::TestWindow;

namespace {

Settings TodaySettings(const ServiceEmulator& emulator) {
  Settings settings;
  settings.http.caFile = ServiceEmulator::CertificateFile();
  settings.http.proxy = std::string();
  settings.http.connectTo = {emulator.ConnectToHttps()};
  return settings;
}

QString FileShare() {
  return Q("https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
           "?p=" + std::string(ChengtongToday::kFileCode));
}

}  // namespace

class DownloadButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { morvane::InstallPendingEventsHook(); }
  void cleanupTestCase() { morvane::SetPendingEventsHook({}); }
  void nothingToDownloadBeforeAResolve();
  void withoutAria2TheFirstLinkOpens();
  void withAria2TheFilesGoThereUnderTheirNames();

 private:
  // Resolves the Chengtong file share in the window and waits for its link.
  bool Resolve(TestWindow& fixture);
  void ClickDownload(TestWindow& fixture);
};

bool DownloadButtonTest::Resolve(TestWindow& fixture) {
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return false;
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(1);
  fixture.Find<QLineEdit>(morvane::controls::kChengtongAddress)->setText(FileShare());
  QTest::mouseClick(fixture.Find<QPushButton>(morvane::controls::kChengtongButton), Qt::LeftButton);
  const QString link = Q(ChengtongToday::DownloadUrl(ChengtongToday::kFileKey));
  auto* result = fixture.Find<QPlainTextEdit>(morvane::controls::kChengtongResult);
  for (int attempt = 0; attempt < 100 && result->toPlainText() != link; ++attempt) {
    QTest::qWait(50);
  }
  return result->toPlainText() == link;
}

void DownloadButtonTest::ClickDownload(TestWindow& fixture) {
  auto* button = fixture.Find<QPushButton>(morvane::kChengtongDownloadButton);
  QVERIFY(button != nullptr);
  QCOMPARE(button->text(), Q("下载"));
  QTest::mouseClick(button, Qt::LeftButton);
}

void DownloadButtonTest::nothingToDownloadBeforeAResolve() {
  TestWindow fixture;
  fixture.window->SetAria2({"http://127.0.0.1:9/jsonrpc", {}, {}});
  ClickDownload(fixture);
  QCOMPARE(fixture.events, QStringList{Q("box:信息：:没有可下载的文件：请先解析一个分享。")});
}

void DownloadButtonTest::withoutAria2TheFirstLinkOpens() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettings(emulator));
  QVERIFY(Resolve(fixture));
  ClickDownload(fixture);
  QCOMPARE(fixture.events,
           QStringList{"open:" + Q(ChengtongToday::DownloadUrl(ChengtongToday::kFileKey))});

  // Clear-all forgets the result.
  fixture.events.clear();
  fixture.window->OnClearAll();
  ClickDownload(fixture);
  QCOMPARE(fixture.events, QStringList{Q("box:信息：:没有可下载的文件：请先解析一个分享。")});
}

void DownloadButtonTest::withAria2TheFilesGoThereUnderTheirNames() {
  if (!Aria2Process::Installed()) QSKIP("aria2c is not installed");
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  ConnectTunnel tunnel(emulator.HttpsPort());
  QVERIFY(tunnel.Running());
  QTemporaryDir downloads;
  QVERIFY(downloads.isValid());
  const std::string secret = "window-secret-31";
  Aria2Process aria2({"--rpc-secret=" + secret, "--all-proxy=" + tunnel.Url(),
                      "--ca-certificate=" + ServiceEmulator::CertificateFile(),
                      "--auto-file-renaming=false", "--max-tries=1"});
  QVERIFY(aria2.Running());

  TestWindow fixture(TodaySettings(emulator));
  QVERIFY(Resolve(fixture));

  // A wrong secret is told, and nothing is sent.
  fixture.window->SetAria2({aria2.RpcUrl(), "not-the-secret", downloads.path().toStdString()});
  ClickDownload(fixture);
  QTRY_COMPARE_WITH_TIMEOUT(fixture.events.size(), 1, 10000);
  QVERIFY2(fixture.events.first().contains("refused the secret"),
           qPrintable(fixture.events.first()));
  QVERIFY(!fixture.events.first().contains("not-the-secret"));

  fixture.events.clear();
  fixture.window->SetAria2({aria2.RpcUrl(), secret, downloads.path().toStdString()});
  ClickDownload(fixture);
  QTRY_COMPARE_WITH_TIMEOUT(fixture.events.size(), 1, 10000);
  QVERIFY2(fixture.events.first().startsWith(Q("box:信息：:已交给 aria2 1 个文件（GID ")),
           qPrintable(fixture.events.first()));

  // aria2 fetched the file under its own name: the file host answers only a
  // client that brings the share's Referer and User-Agent.
  const auto* served = ChengtongToday::File(ChengtongToday::kFileKey);
  const std::string expected =
      morvane::emulator::FileHost::ContentSha256("987654321", 0, served->size);
  const QString path = downloads.filePath(Q("安装程序 setup.zip"));
  // aria2 may make the file at its full size first; done once its control
  // file is gone.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path) && !QFile::exists(path + Q(".aria2")), 20000);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  QCOMPARE(morvane::emulator::FileHost::Sha256(std::string_view(bytes.constData(), bytes.size())),
           expected);
}

QTEST_MAIN(DownloadButtonTest)
#include "download_button_test.moc"
