#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "version.h"

namespace morvane {

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Turns share links of Baidu netdisk, Chengtong netdisk and Lanzou cloud into direct "
      "download addresses."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption lanzouHost(
      QStringLiteral("lanzou-host"),
      QStringLiteral("Lanzou web host (frame page and /ajaxm.php, over https)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption baiduHost(
      QStringLiteral("baidu-host"),
      QStringLiteral("Baidu netdisk web host (/api/sharedownload, over http)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption caFile(QStringLiteral("cacert"),
                                  QStringLiteral("Also trust the CA certificates in FILE."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption insecure(QStringLiteral("insecure"),
                                    QStringLiteral("Do not verify certificates."));
  const QCommandLineOption updateUrl(QStringLiteral("update-url"),
                                     QStringLiteral("Page that announces the latest version."),
                                     QStringLiteral("URL"));
  const QCommandLineOption downloadUrl(
      QStringLiteral("download-url"),
      QStringLiteral("Page opened when a newer version is announced."), QStringLiteral("URL"));
  const QCommandLineOption ctfileApiHost(
      QStringLiteral("ctfile-api-host"),
      QStringLiteral("Chengtong web interface host (default webapi.ctfile.com)."),
      QStringLiteral("HOST[:PORT]"));
  const QCommandLineOption cookies(
      QStringLiteral("cookies"),
      QStringLiteral("Netscape cookies.txt; each request carries the cookies matching it."),
      QStringLiteral("FILE"));
  const QCommandLineOption proxy(
      QStringLiteral("proxy"),
      QStringLiteral("http://, https:// or socks5h:// proxy; without it the usual proxy "
                     "environment variables apply as in curl; \"\" is direct."),
      QStringLiteral("URL"));
  const QCommandLineOption connectTo(
      QStringLiteral("connect-to"),
      QStringLiteral("As curl's option, repeatable: requests for HOST1:PORT1 go to HOST2:PORT2."),
      QStringLiteral("HOST1:PORT1:HOST2:PORT2"));
  const QCommandLineOption timeout(QStringLiteral("timeout"),
                                   QStringLiteral("Connect and idle time-out of every exchange."),
                                   QStringLiteral("SECONDS"));
  parser.addOptions({help, version, lanzouHost, baiduHost, ctfileApiHost, caFile, insecure, cookies,
                     proxy, connectTo, timeout, updateUrl, downloadUrl});

  CommandLine result;
  if (!parser.parse(arguments)) {
    result.action = CommandLine::Action::kUsageError;
    result.message = parser.errorText();
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.action = CommandLine::Action::kUsageError;
    result.message = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
    return result;
  }
  if (parser.isSet(help)) {
    result.action = CommandLine::Action::kShowHelp;
    // The program is "morvane" whatever its file is called, and Qt cannot
    // name it at all before the application object exists.
    result.message = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype nameEnd = result.message.indexOf(QStringLiteral(" [options]"));
    if (result.message.startsWith(usage) && nameEnd > usage.size()) {
      result.message.replace(usage.size(), nameEnd - usage.size(), QStringLiteral("morvane"));
    }
    return result;
  }
  if (parser.isSet(version)) {
    result.action = CommandLine::Action::kShowVersion;
    result.message =
        QStringLiteral("morvane ") + QString::fromUtf8(kVersion.data(), kVersion.size());
    return result;
  }
  Settings& settings = result.settings;
  // Qt has decoded the arguments from the locale; the core takes UTF-8.
  if (parser.isSet(lanzouHost)) settings.lanzouHost = parser.value(lanzouHost).toStdString();
  if (parser.isSet(baiduHost)) settings.baiduHost = parser.value(baiduHost).toStdString();
  if (parser.isSet(ctfileApiHost)) {
    settings.ctfileApiHost = parser.value(ctfileApiHost).toStdString();
  }
  auto readableFile = [&result](const QCommandLineOption& option, const QString& path) {
    if (QFileInfo(path).isReadable() && QFileInfo(path).isFile()) return true;
    result.action = CommandLine::Action::kUsageError;
    result.message = QStringLiteral("cannot read the file \"%1\" of --%2")
                         .arg(path, option.names().constFirst());
    return false;
  };
  if (parser.isSet(caFile)) {
    if (!readableFile(caFile, parser.value(caFile))) return result;
    settings.http.caFile = parser.value(caFile).toStdString();
  }
  if (parser.isSet(cookies)) {
    if (!readableFile(cookies, parser.value(cookies))) return result;
    settings.http.cookieFile = parser.value(cookies).toStdString();
  }
  // Until --proxy says otherwise, the environment's proxy variables apply.
  settings.http.proxy.reset();
  if (parser.isSet(proxy)) settings.http.proxy = parser.value(proxy).toStdString();
  for (const QString& entry : parser.values(connectTo)) {
    if (entry.count(':') < 3) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QStringLiteral("--connect-to needs HOST1:PORT1:HOST2:PORT2");
      return result;
    }
    settings.http.connectTo.push_back(entry.toStdString());
  }
  if (parser.isSet(timeout)) {
    bool ok = false;
    const double seconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !(seconds > 0) || seconds > 24 * 3600) {
      result.action = CommandLine::Action::kUsageError;
      result.message = QStringLiteral("--timeout needs a number of seconds above 0");
      return result;
    }
    settings.http.timeout =
        std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
  }
  if (parser.isSet(insecure)) settings.http.insecure = true;
  if (parser.isSet(updateUrl)) settings.updateUrl = parser.value(updateUrl).toStdString();
  if (parser.isSet(downloadUrl)) settings.downloadUrl = parser.value(downloadUrl).toStdString();
  return result;
}

}  // namespace morvane
