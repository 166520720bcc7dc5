// The window's command-line options.

#include <QDir>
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
  void initTestCase();
  void withoutOptionsTheDefaultsHold();
  void optionsSetTheSettings();
  void rejectsWhatItDoesNotKnow_data();
  void rejectsWhatItDoesNotKnow();
  void helpAndVersion();
  void networkOptionsSetTheSettings();
  void toolkitOptionsAreLeftToTheToolkit();
  void configFileComesFirstAndTheCommandLineWins();
  void badConfigLineLetsTheWindowOpenWithoutTheFile();
  void badConfigLineNamesFileAndLine_data();
  void badConfigLineNamesFileAndLine();
  void secretInAReadableConfigIsWarnedAbout();

 private:
  // Writes the configuration file the window reads by default.
  void WriteConfig(const QByteArray& text,
                   QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner);
  QString ConfigPath() const { return configHome_.filePath("morvane/config"); }

  // $XDG_CONFIG_HOME for the whole test, so a developer's own file never
  // leaks in.
  QTemporaryDir configHome_;
};

void CommandLineTest::initTestCase() {
  QVERIFY(configHome_.isValid());
  QVERIFY(QDir(configHome_.path()).mkpath("morvane"));
  qputenv("XDG_CONFIG_HOME", configHome_.path().toUtf8());
}

void CommandLineTest::WriteConfig(const QByteArray& text, QFileDevice::Permissions permissions) {
  QFile file(ConfigPath());
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  QVERIFY(file.setPermissions(permissions));
}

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

void CommandLineTest::configFileComesFirstAndTheCommandLineWins() {
  // The command line's own options (--jobs, --format) are left to it.
  WriteConfig(
      "# shared with morvane-cli\n"
      "--lanzou-host from-file.example:8443\n"
      "--jobs 8\n"
      "--format aria2\n"
      "--connect-to ::127.0.0.1:1\n"
      "--aria2 http://127.0.0.1:6800/jsonrpc\n"
      "--aria2-secret 's3 cret'\n"
      "--dir /srv/下载\n"
      "--add-host lanzou=example.com\n");
  const CommandLine fromFile = ParseCommandLine({"morvane"});
  QCOMPARE(fromFile.action, CommandLine::Action::kRun);
  QCOMPARE(fromFile.settings.lanzouHost, std::string("from-file.example:8443"));
  QCOMPARE(fromFile.aria2.url, std::string("http://127.0.0.1:6800/jsonrpc"));
  QCOMPARE(fromFile.aria2.secret, std::string("s3 cret"));
  QCOMPARE(fromFile.aria2.directory, std::string("/srv/下载"));
  QVERIFY(fromFile.warnings.isEmpty());

  const CommandLine overridden = ParseCommandLine(
      {"morvane", "--lanzou-host", "127.0.0.1:9", "--aria2=", "--connect-to", "::127.0.0.1:2"});
  QCOMPARE(overridden.settings.lanzouHost, std::string("127.0.0.1:9"));
  QCOMPARE(overridden.aria2.url, std::string());
  QCOMPARE(overridden.settings.http.connectTo,
           (std::vector<std::string>{"::127.0.0.1:1", "::127.0.0.1:2"}));

  const CommandLine ignored = ParseCommandLine({"morvane", "--ignore-config"});
  QCOMPARE(ignored.settings.lanzouHost, Settings().lanzouHost);
  QVERIFY(ignored.aria2.url.empty());

  QTemporaryDir other;
  const QString otherFile = other.filePath("window.conf");
  QFile file(otherFile);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("--baidu-host=127.0.0.1:7\n");
  file.close();
  const CommandLine named = ParseCommandLine({"morvane", "--config", otherFile});
  QCOMPARE(named.settings.baiduHost, std::string("127.0.0.1:7"));
  QCOMPARE(named.settings.lanzouHost, Settings().lanzouHost);
  QCOMPARE(ParseCommandLine({"morvane", "--config", other.filePath("none")}).action,
           CommandLine::Action::kUsageError);
  QFile::remove(ConfigPath());
}

void CommandLineTest::badConfigLineNamesFileAndLine_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("where");
  QTest::newRow("not an option") << QByteArray("--insecure\nhttps://pan.baidu.com/s/1\n") << ":2: ";
  QTest::newRow("unknown option") << QByteArray("--frobnicate\n") << ":1: ";
  QTest::newRow("bad value") << QByteArray("# time-out\n\n--timeout soon\n") << ":3: ";
  QTest::newRow("unreadable file") << QByteArray("--cookies /no/such/file\n") << ":1: ";
  QTest::newRow("bad add-host") << QByteArray("--add-host lanzou\n") << ":1: ";
}

void CommandLineTest::badConfigLineNamesFileAndLine() {
  QFETCH(QByteArray, text);
  QFETCH(QString, where);
  WriteConfig(text);
  const CommandLine parsed = ParseCommandLine({"morvane"});
  QCOMPARE(parsed.action, CommandLine::Action::kUsageError);
  QVERIFY2(parsed.message.startsWith(ConfigPath() + where), qPrintable(parsed.message));
  // Help, version and --ignore-config need no configuration file.
  QCOMPARE(ParseCommandLine({"morvane", "--help"}).action, CommandLine::Action::kShowHelp);
  QCOMPARE(ParseCommandLine({"morvane", "--ignore-config"}).action, CommandLine::Action::kRun);
  QFile::remove(ConfigPath());
}

// The window opens anyway when the person says so, without the file; the
// question names the file, the line and the mistake.
void CommandLineTest::badConfigLineLetsTheWindowOpenWithoutTheFile() {
  WriteConfig("--timeout 20\n--timeout soon\n");
  const CommandLine parsed = ParseCommandLine({"morvane"});
  QVERIFY(parsed.configFileError);
  QString asked;
  const CommandLine ignored =
      morvane::SettleConfigFileError({"morvane"}, parsed, [&](const QString& text) {
        asked = text;
        return true;
      });
  QCOMPARE(ignored.action, CommandLine::Action::kRun);
  // The file's good line is not read either.
  QVERIFY(!ignored.settings.http.timeout.has_value());
  QVERIFY2(asked.contains(ConfigPath() + ":2: "), qPrintable(asked));
  QVERIFY2(asked.contains(QString::fromUtf8("不用配置文件")), qPrintable(asked));

  const CommandLine refused =
      morvane::SettleConfigFileError({"morvane"}, parsed, [](const QString&) { return false; });
  QCOMPARE(refused.action, CommandLine::Action::kUsageError);
  // A mistake on the command line itself is no question for the window.
  const CommandLine typed = ParseCommandLine({"morvane", "--ignore-config", "--timeout", "soon"});
  QVERIFY(!typed.configFileError);
  QCOMPARE(morvane::SettleConfigFileError({"morvane"}, typed, [](const QString&) { return true; })
               .action,
           CommandLine::Action::kUsageError);
  QFile::remove(ConfigPath());
}

void CommandLineTest::secretInAReadableConfigIsWarnedAbout() {
  WriteConfig("--aria2-secret hidden-token\n");
  QVERIFY(ParseCommandLine({"morvane"}).warnings.isEmpty());
  WriteConfig("--aria2-secret hidden-token\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const CommandLine parsed = ParseCommandLine({"morvane"});
  QCOMPARE(parsed.warnings.size(), 1);
  QVERIFY(parsed.warnings.first().contains("chmod 600"));
  QVERIFY(!parsed.warnings.first().contains("hidden-token"));
  QFile::remove(ConfigPath());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
