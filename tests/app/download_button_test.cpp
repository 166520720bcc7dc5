// The "下载" and "复制" buttons: a resolved share's files go to a real aria2
// with their names and header lines, or, without aria2, the first link opens
// in the browser when it needs no header lines; 复制 offers the aria2 or curl
// lines when the links need them, and the local link service's addresses
// when one runs. Today's Chengtong is reached under its own host names.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "app/application.h"
#include "aria2_process.h"
#include "chengtong_today.h"
#include "connect_tunnel.h"
#include "file_host.h"
#include "handoff/link_service_address.h"
#include "http/pending_events.h"
#include "serve/link_service.h"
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

// A share of the older pages under today's host: its link needs no header
// lines.
QString OlderShare() {
  return Q("https://url86.ctfile.com/f/" + std::string(ChengtongToday::kLegacyKey));
}

}  // namespace

class DownloadButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { morvane::InstallPendingEventsHook(); }
  void cleanupTestCase() { morvane::SetPendingEventsHook({}); }
  void nothingToDownloadBeforeAResolve();
  void withoutAria2OnlyALinkWithoutHeaderLinesOpens();
  void copySaysWhatItCopied();
  void theLocalLinkServiceStandsInForHeaderLines();
  void withAria2TheFilesGoThereUnderTheirNames();

 private:
  // Resolves the Chengtong share in the window and waits for its link.
  bool Resolve(TestWindow& fixture, const QString& share = FileShare(),
               const QString& link = Q(ChengtongToday::DownloadUrl(ChengtongToday::kFileKey)));
  void ClickDownload(TestWindow& fixture);
};

bool DownloadButtonTest::Resolve(TestWindow& fixture, const QString& share, const QString& link) {
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return false;
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(1);
  fixture.Find<QLineEdit>(morvane::controls::kChengtongAddress)->setText(share);
  QTest::mouseClick(fixture.Find<QPushButton>(morvane::controls::kChengtongButton), Qt::LeftButton);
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

void DownloadButtonTest::withoutAria2OnlyALinkWithoutHeaderLinesOpens() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettings(emulator));
  const QString olderLink = Q(ChengtongToday::LegacyDownloadUrl());
  QVERIFY(Resolve(fixture, OlderShare(), olderLink));
  ClickDownload(fixture);
  QCOMPARE(fixture.events, QStringList{"open:" + olderLink});

  // No browser starts: the box says what to do instead.
  fixture.events.clear();
  fixture.window->SetLinkOpener([](const QUrl&) { return false; });
  ClickDownload(fixture);
  QCOMPARE(fixture.events.size(), 1);
  QVERIFY2(fixture.events[0].startsWith(Q("box:信息：:无法打开浏览器。")),
           qPrintable(fixture.events[0]));
  QVERIFY(fixture.events[0].contains(Q("复制")));

  // A link that needs header lines is not opened: a browser would be refused.
  fixture.events.clear();
  fixture.window->SetUrlOpener(
      [&](const QUrl& url) { fixture.events << "open:" + url.toString(); });
  QVERIFY(Resolve(fixture));
  ClickDownload(fixture);
  QCOMPARE(fixture.events.size(), 1);
  QVERIFY2(fixture.events[0].startsWith(Q("box:信息：:这个链接要带上特定的请求头")),
           qPrintable(fixture.events[0]));
  QVERIFY(fixture.events[0].contains(Q("aria2")));

  // Clear-all forgets the result.
  fixture.events.clear();
  fixture.window->OnClearAll();
  ClickDownload(fixture);
  QCOMPARE(fixture.events, QStringList{Q("box:信息：:没有可下载的文件：请先解析一个分享。")});
}

// 复制 copies the links and says so; links that need header lines make it
// ask first, and it copies the form the person picks.
void DownloadButtonTest::copySaysWhatItCopied() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettings(emulator));
  QStringList asked;
  int answer = -1;
  fixture.window->SetChoiceAsker([&](const QString& text, const QStringList& choices) {
    asked << text + " [" + choices.join('|') + "]";
    return answer;
  });
  QClipboard* clipboard = QGuiApplication::clipboard();
  auto* copy = fixture.Find<QPushButton>(morvane::kChengtongCopyButton);
  auto* status = fixture.Find<QLabel>(morvane::kChengtongStatus);

  const QString olderLink = Q(ChengtongToday::LegacyDownloadUrl());
  QVERIFY(Resolve(fixture, OlderShare(), olderLink));
  QTest::mouseClick(copy, Qt::LeftButton);
  QCOMPARE(clipboard->text(), olderLink + "\n");
  QCOMPARE(status->text(), Q("已复制 1 个链接"));
  QVERIFY(asked.isEmpty());

  QVERIFY(Resolve(fixture));
  const std::string link = ChengtongToday::DownloadUrl(ChengtongToday::kFileKey);
  clipboard->clear();
  QTest::mouseClick(copy, Qt::LeftButton);  // dismissed: nothing copied
  QCOMPARE(asked.size(), 1);
  QVERIFY2(asked[0].contains(Q("请求头")) && asked[0].contains(Q("[aria2 输入行|curl 命令|")),
           qPrintable(asked[0]));
  QCOMPARE(clipboard->text(), QString());

  answer = 1;
  QTest::mouseClick(copy, Qt::LeftButton);
  QCOMPARE(status->text(), Q("已复制 1 条 curl 命令"));
  const QString curl = clipboard->text();
  QVERIFY2(curl.startsWith("curl ") && curl.contains(Q(link)) && curl.contains("-H 'Referer: "),
           qPrintable(curl));

  answer = 0;
  QTest::mouseClick(copy, Qt::LeftButton);
  QVERIFY2(clipboard->text().startsWith(Q(link) + "\n") &&
               clipboard->text().contains("header=Referer: "),
           qPrintable(clipboard->text()));
  QVERIFY(status->text().startsWith(Q("已复制 1 个文件的 aria2 输入行")));
}

// With a local link service, 复制 offers its addresses first and 下载 opens
// one in the browser; the copied address serves the file's bytes.
void DownloadButtonTest::theLocalLinkServiceStandsInForHeaderLines() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  morvane::serve::ServeOptions options;
  options.port = 0;
  morvane::serve::LinkService service(TodaySettings(emulator), options);
  std::string error;
  QVERIFY2(service.Bind(&error), error.c_str());
  std::thread runner([&service] { service.Run(); });
  struct Stop {
    morvane::serve::LinkService& service;
    std::thread& runner;
    ~Stop() {
      service.Stop();
      runner.join();
    }
  } stop{service, runner};

  TestWindow fixture(TodaySettings(emulator));
  const std::string listen = "127.0.0.1:" + std::to_string(service.Port());
  fixture.window->SetLinkService({listen, morvane::LinkServiceOrigin(listen), {}});
  QStringList asked;
  fixture.window->SetChoiceAsker([&](const QString& text, const QStringList& choices) {
    asked << text + " [" + choices.join('|') + "]";
    return 0;
  });
  QVERIFY(Resolve(fixture));
  QTest::mouseClick(fixture.Find<QPushButton>(morvane::kChengtongCopyButton), Qt::LeftButton);
  QCOMPARE(asked.size(), 1);
  QVERIFY2(asked[0].contains(Q("[本地链接服务地址|aria2 输入行|curl 命令|只复制链接|取消]")),
           qPrintable(asked[0]));
  const auto* file = ChengtongToday::File(ChengtongToday::kFileKey);
  const QString address = QGuiApplication::clipboard()->text().trimmed();
  const QString expected =
      Q("http://" + listen + "/d?url=") + QUrl::toPercentEncoding(FileShare()) + Q("&pwd=") +
      Q(ChengtongToday::kFileCode) + Q("&file=") + QUrl::toPercentEncoding(Q(file->name));
  QCOMPARE(address, expected);
  QVERIFY(fixture.Find<QLabel>(morvane::kChengtongStatus)
              ->text()
              .startsWith(Q("已复制 1 个本地链接服务地址")));

  // The address answers with the file itself, header lines sent by the
  // service.
  httplib::Client client("127.0.0.1", service.Port());
  const auto answer = client.Get(address.mid(address.indexOf("/d?")).toStdString());
  QVERIFY(answer);
  QCOMPARE(answer->status, 200);
  QCOMPARE(morvane::emulator::FileHost::Sha256(answer->body),
           morvane::emulator::FileHost::ContentSha256("987654321", 0, file->size));

  // 下载 without aria2 opens the service's address, which any browser can.
  ClickDownload(fixture);
  QCOMPARE(fixture.events, QStringList{"open:" + QUrl::fromEncoded(expected.toUtf8()).toString()});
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
  QVERIFY2(fixture.events.first().contains(QString::fromUtf8("拒绝了密钥")),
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
