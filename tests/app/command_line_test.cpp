// The window's command-line options.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"

#include "app/command_line.h"

using morvane::CommandLine;
using morvane::ParseCommandLine;
using morvane::Settings;

Q_DECLARE_METATYPE(CommandLine::Action)

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutOptionsTheDefaultsHold();
  void optionsSetTheSettings();
  void rejectsWhatItDoesNotKnow_data();
  void rejectsWhatItDoesNotKnow();
  void helpAndVersion();
  void networkOptionsSetTheSettings();
  void toolkitOptionsAreLeftToTheToolkit();
};

void CommandLineTest::withoutOptionsTheDefaultsHold() {
  const CommandLine parsed = ParseCommandLine({"morvane"});
  QCOMPARE(parsed.action, CommandLine::Action::kRun);
  const Settings defaults;
  QCOMPARE(parsed.settings.lanzouHost, defaults.lanzouHost);
  QCOMPARE(parsed.settings.baiduHost, defaults.baiduHost);
  QCOMPARE(parsed.settings.updateUrl, defaults.updateUrl);
  QCOMPARE(parsed.settings.downloadUrl, defaults.downloadUrl);
  QCOMPARE(parsed.settings.http.caFile, defaults.http.caFile);
  QCOMPARE(parsed.settings.http.insecure, false);
}

void CommandLineTest::optionsSetTheSettings() {
  // A certificate file must exist to be named; its name may be Chinese.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString certificate = dir.filePath("证书.pem");
  QFile(certificate).open(QIODevice::WriteOnly);
  const CommandLine parsed = ParseCommandLine(
      {"morvane", "--lanzou-host", "127.0.0.1:8443", "--baidu-host=127.0.0.1:8080", "--cacert",
       certificate, "--insecure", "--update-url", "http://127.0.0.1:9/notice", "--download-url",
       "http://127.0.0.1:9/download"});
  QCOMPARE(parsed.action, CommandLine::Action::kRun);
  QCOMPARE(parsed.settings.lanzouHost, std::string("127.0.0.1:8443"));
  QCOMPARE(parsed.settings.baiduHost, std::string("127.0.0.1:8080"));
  QCOMPARE(parsed.settings.http.caFile, certificate.toStdString());  // UTF-8 for the core
  QVERIFY(parsed.settings.http.caFile.find("证书.pem") != std::string::npos);
  QVERIFY(parsed.settings.http.insecure);
  QCOMPARE(parsed.settings.updateUrl, std::string("http://127.0.0.1:9/notice"));
  QCOMPARE(parsed.settings.downloadUrl, std::string("http://127.0.0.1:9/download"));
}

void CommandLineTest::rejectsWhatItDoesNotKnow_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("unknown option") << QStringList{"morvane", "--verbose"};
  QTest::newRow("missing value") << QStringList{"morvane", "--lanzou-host"};
  QTest::newRow("stray argument") << QStringList{"morvane", "https://pan.example/s/1"};
  QTest::newRow("unreadable cookies") << QStringList{"morvane", "--cookies", "/no/such/file"};
  QTest::newRow("unreadable certificate") << QStringList{"morvane", "--cacert", "/no/such/file"};
  QTest::newRow("bad time-out") << QStringList{"morvane", "--timeout", "soon"};
  QTest::newRow("zero time-out") << QStringList{"morvane", "--timeout=0"};
  QTest::newRow("short connect-to") << QStringList{"morvane", "--connect-to", "a:1"};
}

void CommandLineTest::rejectsWhatItDoesNotKnow() {
  QFETCH(QStringList, arguments);
  const CommandLine parsed = ParseCommandLine(arguments);
  QCOMPARE(parsed.action, CommandLine::Action::kUsageError);
  QVERIFY(!parsed.message.isEmpty());
}

void CommandLineTest::helpAndVersion() {
  const CommandLine help = ParseCommandLine({"morvane", "--help"});
  QCOMPARE(help.action, CommandLine::Action::kShowHelp);
  for (const char* option : {"--lanzou-host", "--baidu-host", "--cacert", "--insecure",
                             "--update-url", "--download-url"}) {
    QVERIFY2(help.message.contains(option), option);
  }
  QVERIFY2(help.message.contains("Usage: morvane "), qPrintable(help.message));
  QVERIFY(!help.message.contains("<executable_name>"));
  const CommandLine version = ParseCommandLine({"morvane", "--version"});
  QCOMPARE(version.action, CommandLine::Action::kShowVersion);
  QCOMPARE(version.message, QStringLiteral("morvane 1.0"));
}

void CommandLineTest::networkOptionsSetTheSettings() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString cookies = dir.filePath("cookies.txt");
  QFile(cookies).open(QIODevice::WriteOnly);

  const CommandLine none = ParseCommandLine({"morvane"});
  // Without --proxy, the environment's proxy variables apply as in curl.
  QVERIFY(!none.settings.http.proxy.has_value());

  const CommandLine parsed =
      ParseCommandLine({"morvane", "--cookies", cookies, "--proxy", "", "--connect-to",
                        "::127.0.0.1:8443", "--connect-to=pan.baidu.com:443:127.0.0.1:9443",
                        "--timeout", "2.5", "--ctfile-api-host", "127.0.0.1:7443"});
  QCOMPARE(parsed.action, CommandLine::Action::kRun);
  QCOMPARE(parsed.settings.http.cookieFile, cookies.toStdString());
  QVERIFY(parsed.settings.http.proxy.has_value());
  QCOMPARE(*parsed.settings.http.proxy, std::string());
  QCOMPARE(parsed.settings.http.connectTo,
           (std::vector<std::string>{"::127.0.0.1:8443", "pan.baidu.com:443:127.0.0.1:9443"}));
  QVERIFY(parsed.settings.http.timeout.has_value());
  QCOMPARE(parsed.settings.http.timeout->count(), 2500);
  QCOMPARE(parsed.settings.ctfileApiHost, std::string("127.0.0.1:7443"));

  const CommandLine socks = ParseCommandLine({"morvane", "--proxy=socks5h://127.0.0.1:1080"});
  QCOMPARE(*socks.settings.http.proxy, std::string("socks5h://127.0.0.1:1080"));
}

void CommandLineTest::toolkitOptionsAreLeftToTheToolkit() {
  const QStringList arguments = {"morvane",   "-platform", "offscreen", "-style=fusion",
                                 "--reverse", "--cacert",  "x.pem",     "--frobnicate"};
  QCOMPARE(morvane::WithoutToolkitOptions(arguments),
           (QStringList{"morvane", "--cacert", "x.pem", "--frobnicate"}));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
