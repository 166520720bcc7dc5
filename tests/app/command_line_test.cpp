// The window's command-line options.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include "app/application.h"

#include "app/command_line.h"
#include "browser_stores.h"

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
  void cookiesFromBrowserComeFromEitherPlace();
  void toolkitOptionsAreLeftToTheToolkit();
  void configFileComesFirstAndTheCommandLineWins();
  void badConfigLineLetsTheWindowOpenWithoutTheFile();
  void badConfigLineNamesFileAndLine_data();
  void badConfigLineNamesFileAndLine();
  void secretInAReadableConfigIsWarnedAbout();
  void fileThatIsNotRegularIsRefused();
  void secretsAreNeverRepeated();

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
  QTest::newRow("unknown browser") << QStringList{"morvane", "--cookies-from-browser", "opera"};
  QTest::newRow("missing browser profile")
      << QStringList{"morvane", "--cookies-from-browser=firefox:/no/such/profile"};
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
  QVERIFY(parsed.settings.http.cookieFile != nullptr);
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

// The store is read after the options, from the command line or from the
// configuration file, and its cookies land in the settings.
void CommandLineTest::cookiesFromBrowserComeFromEitherPlace() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString profile = dir.filePath("Profile 1");
  morvane::testing::WriteChromiumStore(
      (profile + "/Cookies").toStdString(),
      {{".baidu.com", "BDUSS", "window-bduss", "/", 0}, {".example.com", "SID", "foreign", "/", 0}},
      {.metaVersion = 24, .scheme = "v10"});
  const QString choice = "chromium:" + profile;
  const CommandLine fromArguments =
      ParseCommandLine({"morvane", "--ignore-config", "--cookies-from-browser", choice});
  WriteConfig(("--cookies-from-browser '" + choice + "'\n").toUtf8());
  const CommandLine fromFile = ParseCommandLine({"morvane"});
  QFile::remove(ConfigPath());
  for (const CommandLine& parsed : {fromArguments, fromFile}) {
    QCOMPARE(parsed.action, CommandLine::Action::kRun);
    QVERIFY(parsed.settings.http.browserCookies != nullptr);
    QCOMPARE(*parsed.settings.http.browserCookies,
             std::vector<std::string>{".baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\twindow-bduss"});
  }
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
  QVERIFY2(asked.contains(QStringLiteral("Go on without it")), qPrintable(asked));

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

// A FIFO where a file is read would hold open() until someone writes to it;
// it is refused at once, as a folder is.
void CommandLineTest::fileThatIsNotRegularIsRefused() {
  QTemporaryDir scratch;
  QVERIFY(scratch.isValid());
  const QString fifo = scratch.filePath("fifo");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QVERIFY(::mkfifo(QFile::encodeName(ConfigPath()).constData(), 0600) == 0);
  const QList<QStringList> cases = {
      {"morvane"},
      {"morvane", "--config", fifo},
      {"morvane", "--ignore-config", "--cookies", fifo},
      {"morvane", "--ignore-config", "--cacert", fifo},
      {"morvane", "--ignore-config", "--cookies", scratch.path()},
  };
  for (const QStringList& arguments : cases) {
    auto parsing = std::async(std::launch::async, [&] { return ParseCommandLine(arguments); });
    if (parsing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let the stuck reader go before failing.
      for (const QString& path : {fifo, ConfigPath()}) {
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
      QFAIL(qPrintable("blocked on " + arguments.join(' ')));
    }
    const CommandLine parsed = parsing.get();
    QCOMPARE(parsed.action, CommandLine::Action::kUsageError);
    QVERIFY2(parsed.message.contains("is not a regular file"), qPrintable(parsed.message));
  }
  QFile::remove(ConfigPath());
}

// A secret glued to its option, or left on a configuration line of its own,
// stays out of the message that says what is wrong.
void CommandLineTest::secretsAreNeverRepeated() {
  const CommandLine glued =
      ParseCommandLine({"morvane", "--ignore-config", "--aria2-secretTOPSECRET3"});
  QCOMPARE(glued.action, CommandLine::Action::kUsageError);
  QVERIFY2(glued.message.contains("--aria2-secret=VALUE"), qPrintable(glued.message));
  QVERIFY(!glued.message.contains("SECRET3"));

  for (const QByteArray& line :
       {QByteArray("aria2-secret=TOPSECRET3\n"), QByteArray("--aria2-secret TOP SECRET3\n")}) {
    WriteConfig(line);
    const CommandLine parsed = ParseCommandLine({"morvane"});
    QCOMPARE(parsed.action, CommandLine::Action::kUsageError);
    QVERIFY2(!parsed.message.contains("SECRET3"), qPrintable(parsed.message));
  }
  QFile::remove(ConfigPath());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
