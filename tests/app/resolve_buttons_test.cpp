// The three "解析" buttons against the loopback service emulator: each click
// reaches its handler and the handler's result reaches the window.

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include <QComboBox>

#include "app/application.h"
#include "app/settings_dialog.h"
#include "browser_stores.h"
#include "http/cookie_file.h"
#include "http/pending_events.h"
#include "service_emulator.h"
#include "test_window.h"

using morvane::Settings;
using morvane::emulator::EmulatorOptions;
using morvane::emulator::ServiceEmulator;
using morvane::test::Q;
using morvane::test::TestWindow;
namespace controls = morvane::controls;

namespace {

// Stands for the three tabs, in page order.
enum class Service { kBaidu, kChengtong, kLanzou };

// Holds a tab's page index and the object names of its address box, button and result box.
struct Tab {
  int page;
  std::string_view address, button, result;
};

// Maps a service to its page and control names. kLanzou breaks out to the final return, so every
// path returns a value, and any other value also maps to the third tab.
Tab TabOf(Service service) {
  switch (service) {
    case Service::kBaidu:
      return {0, controls::kBaiduAddress, controls::kBaiduButton, controls::kBaiduResult};
    case Service::kChengtong:
      return {1, controls::kChengtongAddress, controls::kChengtongButton,
              controls::kChengtongResult};
    case Service::kLanzou:
      break;
  }
  return {2, controls::kLanzouAddress, controls::kLanzouButton, controls::kLanzouResult};
}

// The emulator's share of the service, and the address it resolves to.
std::pair<std::string, std::string> ShareOf(const ServiceEmulator& emulator, Service service) {
  switch (service) {
    case Service::kBaidu:
      return {emulator.BaiduShareUrl(), emulator.Baidu().downloadUrl};
    case Service::kChengtong:
      return {emulator.ChengtongShareUrl(), emulator.Chengtong().downloadUrl};
    case Service::kLanzou:
      break;
  }
  // The first element is the share address to paste. The second is what the emulator answers as
  // the download address for that share.
  return {emulator.LanzouShareUrl(), emulator.Lanzou().downloadUrl};
}

// Points two service hosts at the emulator and trusts the emulator's certificate, so HTTPS
// requests to it can succeed.
Settings SettingsFor(const ServiceEmulator& emulator) {
  Settings settings;
  settings.lanzouHost = emulator.HttpsHost();
  settings.baiduHost = emulator.HttpHost();
  settings.http.caFile = ServiceEmulator::CertificateFile();
  return settings;
}

}  // namespace

// Registering the metatypes lets the enum and the options struct be used as QTest data columns and
// read back through QFETCH.
Q_DECLARE_METATYPE(Service)
Q_DECLARE_METATYPE(EmulatorOptions)

class ResolveButtonsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  // Resets the hook installed in initTestCase to empty once every test has run.
  void cleanupTestCase() { morvane::SetPendingEventsHook({}); }
  void clickFillsTheResultBox_data();
  void clickFillsTheResultBox();
  void windowIsServedWhileABaiduFetchWaits();
  void pastedShareMessageResolves_data();
  void pastedShareMessageResolves();
  void failureShowsItsReasonUntilTheNextResolve();
  void copyButtonCopiesTheResult();
  void todaysSharesResolveInEveryTab();
  void baiduListsWithoutAnAccountAndLinksWithOne();
  void todaysFolderResolvesWhileTheWindowServes();
  void todaysLanzouFileShowsItselfResolving();
  void failuresAreToldInChinese_data();
  void failuresAreToldInChinese();
  void shareOfAnotherServiceMovesToItsTab_data();
  void shareOfAnotherServiceMovesToItsTab();
  void textWithoutAKnownShareSaysWhy_data();
  void textWithoutAKnownShareSaysWhy();

 private:
  // Shows the tab with its address box holding the share address and its
  // result box an earlier result; returns the tab's button.
  QPushButton* Prepare(TestWindow& fixture, Service service, const QString& shareUrl);
};

// The hook is installed once for the whole class, not per test.
void ResolveButtonsTest::initTestCase() {
  // As in the program: a Baidu fetch serves the window's events while it waits.
  morvane::InstallPendingEventsHook();
}

// Returns nullptr when the window is never exposed or the button is not visible. Each caller
// checks that with QVERIFY before clicking.
QPushButton* ResolveButtonsTest::Prepare(TestWindow& fixture, Service service,
                                         const QString& shareUrl) {
  const Tab tab = TabOf(service);
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return nullptr;
  // Widgets on a hidden tab page are not visible, so the page must be shown before the visibility
  // check at the end.
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(tab.page);
  fixture.Find<QLineEdit>(tab.address)->setText(shareUrl);
  // The placeholder result lets a row tell an emptied box ("") from one left alone ("unchanged").
  fixture.Find<QPlainTextEdit>(tab.result)->setPlainText("earlier result");
  auto* button = fixture.Find<QPushButton>(tab.button);
  return button != nullptr && button->isVisible() ? button : nullptr;
}

void ResolveButtonsTest::clickFillsTheResultBox_data() {
  QTest::addColumn<Service>("service");
  QTest::addColumn<EmulatorOptions>("options");
  // "address" for the share's download address, "" for an emptied box,
  // "unchanged" when the box keeps the earlier result.
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QStringList>("messages");

  const QStringList none;
  // This is the fixture's record of a message box, compared against fixture.events.
  const QStringList failed{Q("box:信息：:解析失败")};
  // Each options value breaks one step of one service's answers. The default-constructed value
  // answers everything fully.
  EmulatorOptions healthy;
  EmulatorOptions withoutDownurl;
  withoutDownurl.chengtongAnswerWithoutDownurl = true;
  EmulatorOptions withoutLocation;
  withoutLocation.lanzouFileWithoutLocation = true;
  EmulatorOptions withoutFrame;
  withoutFrame.lanzouPageWithoutFrame = true;
  EmulatorOptions withoutDlink;
  withoutDlink.baiduAnswerWithoutDlink = true;
  EmulatorOptions withoutData;
  withoutData.baiduPageWithoutData = true;

  QTest::newRow("baidu") << Service::kBaidu << healthy << "address" << none;
  QTest::newRow("chengtong") << Service::kChengtong << healthy << "address" << none;
  QTest::newRow("lanzou") << Service::kLanzou << healthy << "address" << none;
  // A missing final field empties the box and shows no message box. A missing page-data or frame
  // step shows the failure message instead. Without the frame the earlier result is kept.
  QTest::newRow("baidu without dlink") << Service::kBaidu << withoutDlink << "" << none;
  QTest::newRow("chengtong without downurl") << Service::kChengtong << withoutDownurl << "" << none;
  QTest::newRow("lanzou without location") << Service::kLanzou << withoutLocation << "" << none;
  QTest::newRow("baidu without page data") << Service::kBaidu << withoutData << "" << failed;
  QTest::newRow("lanzou without frame")
      << Service::kLanzou << withoutFrame << "unchanged" << failed;
}

void ResolveButtonsTest::clickFillsTheResultBox() {
  QFETCH(Service, service);
  QFETCH(EmulatorOptions, options);
  QFETCH(QString, expected);
  QFETCH(QStringList, messages);
  ServiceEmulator emulator(options);
  QVERIFY(emulator.Running());
  TestWindow fixture(SettingsFor(emulator));

  const auto [shareUrl, downloadUrl] = ShareOf(emulator, service);
  // The placeholder words are replaced with concrete text before comparing. The download address
  // comes from the emulator; "unchanged" becomes Prepare's text.
  if (expected == "address") expected = QString::fromStdString(downloadUrl);
  if (expected == "unchanged") expected = "earlier result";

  QPushButton* button = Prepare(fixture, service, QString::fromStdString(shareUrl));
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  auto* result = fixture.Find<QPlainTextEdit>(TabOf(service).result);
  // The click returns before the threaded handler finishes, so its outcome has to be waited for.
  // The other two handlers finish inside the click, so their results are compared at once.
  if (service == Service::kLanzou) {
    // The Lanzou handler returns at once; its thread delivers the outcome.
    if (messages.isEmpty()) {
      QTRY_COMPARE(result->toPlainText(), expected);
    } else {
      // A kept result cannot be waited for, so the wait is on the recorded message instead.
      QTRY_COMPARE(fixture.events, messages);
      QCOMPARE(result->toPlainText(), expected);
    }
  } else {
    QCOMPARE(result->toPlainText(), expected);
    QCOMPARE(fixture.events, messages);
  }
}

void ResolveButtonsTest::windowIsServedWhileABaiduFetchWaits() {
  EmulatorOptions slow;
  // Each answer is delayed by 300 ms, so the click blocks far longer than the 50 ms timer below.
  slow.delay = std::chrono::milliseconds(300);
  ServiceEmulator emulator(slow);
  QVERIFY(emulator.Running());
  TestWindow fixture(SettingsFor(emulator));

  QPushButton* button =
      Prepare(fixture, Service::kBaidu, QString::fromStdString(emulator.BaiduShareUrl()));
  QVERIFY(button != nullptr);
  bool clickReturned = false;
  bool servedDuringFetch = false;
  // The timer can only fire during the click if events are served while the fetch waits. Otherwise
  // it fires only after this test returns, and the flag stays false.
  QTimer::singleShot(50, this, [&] { servedDuringFetch = !clickReturned; });
  QTest::mouseClick(button, Qt::LeftButton);
  clickReturned = true;
  QVERIFY(servedDuringFetch);
  QCOMPARE(fixture.Find<QPlainTextEdit>(controls::kBaiduResult)->toPlainText(),
           QString::fromStdString(emulator.Baidu().downloadUrl));
}

void ResolveButtonsTest::pastedShareMessageResolves_data() {
  QTest::addColumn<Service>("service");
  QTest::newRow("baidu") << Service::kBaidu;
  QTest::newRow("chengtong") << Service::kChengtong;
  QTest::newRow("lanzou") << Service::kLanzou;
}

// A whole share message, or a link with blanks around it, resolves as the
// bare link does.
void ResolveButtonsTest::pastedShareMessageResolves() {
  QFETCH(Service, service);
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(SettingsFor(emulator));
  const auto [shareUrl, downloadUrl] = ShareOf(emulator, service);
  // The share is tried twice: once as a full message with prefix, code and suffix, once padded
  // with blanks. Both must resolve like the bare link.
  for (const QString& pasted :
       {Q("链接：") + QString::fromStdString(shareUrl) + Q(" 提取码：ab12 --来自分享"),
        "  " + QString::fromStdString(shareUrl) + "  "}) {
    // Clearing the request log keeps the first pass's requests from counting in the second.
    emulator.ClearRequests();
    QPushButton* button = Prepare(fixture, service, pasted);
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* result = fixture.Find<QPlainTextEdit>(TabOf(service).result);
    QTRY_COMPARE(result->toPlainText(), QString::fromStdString(downloadUrl));
    QCOMPARE(result->placeholderText(), QString());
    // The share page was asked for by the link alone.
    const auto requests = emulator.Requests();
    QVERIFY(!requests.empty());
    QCOMPARE(QString::fromStdString(requests.front().target),
             QString::fromStdString(shareUrl.substr(shareUrl.find('/', 8))));
  }
  // No pass may have raised a message box.
  QCOMPARE(fixture.events, QStringList());
}

void ResolveButtonsTest::failureShowsItsReasonUntilTheNextResolve() {
  EmulatorOptions withoutDownurl;
  withoutDownurl.chengtongAnswerWithoutDownurl = true;
  ServiceEmulator emulator(withoutDownurl);
  QVERIFY(emulator.Running());
  TestWindow fixture(SettingsFor(emulator));
  auto* result = fixture.Find<QPlainTextEdit>(controls::kChengtongResult);

  QPushButton* button =
      Prepare(fixture, Service::kChengtong, QString::fromStdString(emulator.ChengtongShareUrl()));
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // On failure the text is emptied and the reason moves into the placeholder.
  QCOMPARE(result->toPlainText(), QString());
  // In the window's language (the tests run in zh_CN).
  QVERIFY2(result->placeholderText().contains(QString::fromUtf8("没有给出下载地址")),
           qPrintable(result->placeholderText()));

  // The next resolve that succeeds takes the reason away.
  emulator.SetOptions({});
  // Default options restore the full answer, and this click runs with them.
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(result->toPlainText(), QString::fromStdString(emulator.Chengtong().downloadUrl));
  QCOMPARE(result->placeholderText(), QString());

  // A box holding no link at all says so; clear-all removes what it said.
  fixture.Find<QLineEdit>(controls::kChengtongAddress)->setText(Q("提取码：abcd"));
  // Text holding only a code and no link must still leave a reason in the placeholder.
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(!result->placeholderText().isEmpty());
  fixture.window->OnClearAll();
  // Clear-all removes the reason too, possibly after later events, hence the wait.
  QTRY_COMPARE(result->placeholderText(), QString());
}

void ResolveButtonsTest::copyButtonCopiesTheResult() {
  TestWindow fixture;
  QClipboard* clipboard = QGuiApplication::clipboard();
  QVERIFY(clipboard != nullptr);
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(2);
  fixture.Find<QPlainTextEdit>(controls::kLanzouResult)
      ->setPlainText("https://a.example/1\nhttps://a.example/2");
  auto* copy = fixture.Find<QPushButton>(morvane::kLanzouCopyButton);
  QVERIFY(copy != nullptr && copy->isVisible());
  QCOMPARE(copy->text(), Q("复制"));
  // Both lines must be copied, joined by a newline.
  QTest::mouseClick(copy, Qt::LeftButton);
  QCOMPARE(clipboard->text(), QStringLiteral("https://a.example/1\nhttps://a.example/2"));
}

namespace {

// The window reaching today's services under their real names.
Settings TodaySettingsFor(const ServiceEmulator& emulator) {
  // Adds a connect-to entry so requests made under the services' real host names reach the
  // emulator's HTTPS endpoint.
  Settings settings = SettingsFor(emulator);
  settings.http.connectTo = {emulator.ConnectToHttps()};
  return settings;
}

// Joins the links one per line, the form a multi-file result takes. An empty list gives an empty
// string.
QString Lines(const std::vector<std::string>& links) {
  QStringList lines;
  for (const auto& link : links) lines << QString::fromStdString(link);
  return lines.join('\n');
}

}  // namespace

// Today's pages: a Lanzou message with its code, a Chengtong folder (one link
// per line), and a failure whose reason shows as the placeholder.
void ResolveButtonsTest::todaysSharesResolveInEveryTab() {
  using morvane::emulator::ChengtongToday;
  using morvane::emulator::LanzouToday;
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));

  // The Lanzou share is given as a message with its password after the link.
  QPushButton* button = Prepare(fixture, Service::kLanzou,
                                Q("https://abc.lanzouw.com/") + Q(LanzouToday::kPasswordKey) +
                                    Q(" 密码:") + Q(LanzouToday::kPassword));
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  auto* lanzou = fixture.Find<QPlainTextEdit>(controls::kLanzouResult);
  QTRY_COMPARE(lanzou->toPlainText(),
               QString::fromStdString(LanzouToday::File(LanzouToday::kPasswordKey).link));

  button = Prepare(fixture, Service::kChengtong,
                   Q("https://url86.ctfile.com/d/") + Q(ChengtongToday::kFolderKey) +
                       Q(" 访问码：") + Q(ChengtongToday::kFolderCode));
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  std::vector<std::string> links;
  // The expected links follow the emulator's folder order, one per line.
  for (const auto* file : ChengtongToday::FolderFiles()) {
    links.push_back(ChengtongToday::DownloadUrl(file->key));
  }
  auto* chengtong = fixture.Find<QPlainTextEdit>(controls::kChengtongResult);
  QTRY_COMPARE(chengtong->toPlainText(), Lines(links));
  // The count in the status line must equal the number of links.
  QCOMPARE(fixture.Find<QLabel>(morvane::kChengtongStatus)->text(),
           Q("已解析 ") + QString::number(links.size()) + Q(" 个文件：点 文件 查看名称和大小"));

  // A gone Lanzou share: the older handler's box, and the reason in words
  // in the tab's status line.
  button =
      Prepare(fixture, Service::kLanzou, Q("https://abc.lanzouw.com/") + Q(LanzouToday::kGoneKey));
  // The next share is one the emulator treats as gone.
  QTest::mouseClick(button, Qt::LeftButton);
  auto* status = fixture.Find<QLabel>(morvane::kLanzouStatus);
  // The status line must start with "分享已失效", a reason the user can read.
  QTRY_VERIFY2(status->text().startsWith(Q("分享已失效")), qPrintable(status->text()));
  QCOMPARE(lanzou->placeholderText(), QString());
  // The failure also raised exactly one message box.
  QCOMPARE(fixture.events, QStringList{Q("box:信息：:解析失败")});
}

void ResolveButtonsTest::baiduListsWithoutAnAccountAndLinksWithOne() {
  using morvane::emulator::BaiduToday;
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  const QString share = Q("https://pan.baidu.com/s/1") + Q(BaiduToday::kCodedSurl) +
                        Q(" 提取码：") + Q(BaiduToday::kCode);
  // These are the files the emulator lists for the coded share, used by all three windows below.
  const auto files = BaiduToday::Files(BaiduToday::kCodedSurl);
  {
    TestWindow fixture(TodaySettingsFor(emulator));
    QPushButton* button = Prepare(fixture, Service::kBaidu, share);
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* result = fixture.Find<QPlainTextEdit>(controls::kBaiduResult);
    auto* status = fixture.Find<QLabel>(morvane::kBaiduStatus);
    // Without an account the status line points to a logged-in account, and the result box lists
    // the file names.
    QTRY_VERIFY2(status->text().contains(Q("已登录的账号")), qPrintable(status->text()));
    for (const auto& file : files) {
      QVERIFY2(result->toPlainText().contains(QString::fromStdString(file.name)),
               qPrintable(result->toPlainText()));
    }
    // The status line says it, and stays: no box to dismiss.
    QCOMPARE(fixture.events, QStringList());
  }
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString cookies = dir.filePath("cookies.txt");
  {
    QFile file(cookies);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes one line in the tab-separated Netscape cookie format. The fields are domain,
    // subdomain flag, path, secure flag, expiry 0, name and value.
    file.write(
        QByteArray(".baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\t") +
        QByteArray(BaiduToday::kBduss.data(), static_cast<qsizetype>(BaiduToday::kBduss.size())) +
        "\n");
  }
  Settings settings = TodaySettingsFor(emulator);
  // The loaded file reaches the window through its settings, so a fresh window is built for this
  // second pass.
  settings.http.cookieFile = morvane::LoadCookieFile(cookies.toStdString()).file;
  std::vector<std::string> links;
  for (const auto& file : files) links.push_back(BaiduToday::FileLink(file));
  {
    TestWindow fixture(settings);
    QPushButton* button = Prepare(fixture, Service::kBaidu, share);
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // With the account's cookie the result holds one download link per file, in the listed order.
    QTRY_COMPARE(fixture.Find<QPlainTextEdit>(controls::kBaiduResult)->toPlainText(), Lines(links));
  }

  // The account's cookies straight from Firefox, picked in 设置, serve the
  // next resolve.
  const QString profile = dir.filePath("firefox-profile");
  QVERIFY(QDir().mkpath(profile));
  // Builds a browser-profile cookie store holding the same single cookie.
  morvane::testing::FirefoxStore store((profile + "/cookies.sqlite").toStdString(),
                                       {{".baidu.com", "BDUSS", std::string(BaiduToday::kBduss)}});
  // The store is closed before the window reads it, so its contents are complete on disk.
  store.Close();
  TestWindow fixture(TodaySettingsFor(emulator));
  // Saved settings go into the temporary directory.
  fixture.window->SetConfigPath(dir.filePath("config"));
  // Opens the settings dialog as a child of the window.
  fixture.window->OnSettings();
  auto* dialog = fixture.window->findChild<morvane::SettingsDialog*>();
  QVERIFY(dialog != nullptr);
  auto* source = dialog->findChild<QComboBox*>(Q(morvane::kCookieSourceField));
  // The cookie source is picked by its visible caption, as a user would pick it.
  source->setCurrentIndex(source->findText(Q("从 Firefox 读取")));
  dialog->findChild<QLineEdit*>(Q(morvane::kBrowserProfileField))->setText(profile);
  QTest::mouseClick(dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton)),
                    Qt::LeftButton);
  // Saving closes the dialog. Its removal may come after later events, hence the wait.
  QTRY_VERIFY(fixture.window->findChild<morvane::SettingsDialog*>() == nullptr);
  QPushButton* button = Prepare(fixture, Service::kBaidu, share);
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // The new settings apply to the next resolve without rebuilding the window.
  QTRY_COMPARE(fixture.Find<QPlainTextEdit>(controls::kBaiduResult)->toPlainText(), Lines(links));
}

namespace {

// Holds back the emulator's answers to the requests it is set on until the
// test opens it (always, at the latest as it goes out of scope).
class Gate {
 public:
  // Opening on destruction releases any emulator thread still waiting when a test ends early
  // through a failed check.
  ~Gate() { Open(); }
  // The flag is set under the lock and waiters are notified after it is released. A waiter then
  // sees the flag as soon as it wakes.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wakeups and an Open that comes before Wait.
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace

// A folder of today's Chengtong pages waits for its links off the window's
// thread: the tab shows it resolving, with progress, while another tab
// resolves through Enter, and clear-all leaves the unfinished tab alone.
void ResolveButtonsTest::todaysFolderResolvesWhileTheWindowServes() {
  using morvane::emulator::ChengtongToday;
  Gate gate;
  EmulatorOptions options;
  // Only the download-address requests wait on the gate. Every other request is answered at once.
  options.delayOf = [&gate](const morvane::emulator::RecordedRequest& request) {
    if (request.target.starts_with("/get_down_url.php")) gate.Wait();
    return std::chrono::milliseconds(0);
  };
  ServiceEmulator emulator(options);
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));

  const QString folder = Q("https://url86.ctfile.com/d/") + Q(ChengtongToday::kFolderKey) +
                         Q(" 访问码：") + Q(ChengtongToday::kFolderCode);
  QPushButton* chengtong = Prepare(fixture, Service::kChengtong, folder);
  QVERIFY(chengtong != nullptr);
  // The click returns while the folder's links are still held back.
  QTest::mouseClick(chengtong, Qt::LeftButton);
  // The click has returned; the folder's links are still held back.
  const auto files = ChengtongToday::FolderFiles();
  auto* status = fixture.Find<QLabel>(morvane::kChengtongStatus);
  // Progress reads "正在解析 0/N", with N the folder's file count, while no link has come back.
  QTRY_COMPARE(status->text(), Q("正在解析 0/") + QString::number(files.size()));
  // The busy tab's button is disabled and relabelled until the folder finishes.
  QVERIFY(!chengtong->isEnabled());
  QCOMPARE(chengtong->text(), Q("解析中…"));

  // Enter in another tab's address box resolves there in the meantime.
  const auto [lanzouShare, lanzouLink] = ShareOf(emulator, Service::kLanzou);
  // Prepare switches to the third tab, so the busy tab is no longer on screen.
  QVERIFY(Prepare(fixture, Service::kLanzou, QString::fromStdString(lanzouShare)) != nullptr);
  auto* lanzouAddress = fixture.Find<QLineEdit>(controls::kLanzouAddress);
  lanzouAddress->setFocus();
  // Enter in the address box starts a resolve just as the button does.
  QTest::keyClick(lanzouAddress, Qt::Key_Return);
  auto* lanzouResult = fixture.Find<QPlainTextEdit>(controls::kLanzouResult);
  QTRY_COMPARE(lanzouResult->toPlainText(), QString::fromStdString(lanzouLink));
  auto* chengtongResult = fixture.Find<QPlainTextEdit>(controls::kChengtongResult);
  // The busy tab's result box still holds Prepare's text.
  QCOMPARE(chengtongResult->toPlainText(), QStringLiteral("earlier result"));
  QVERIFY(!chengtong->isEnabled());

  // Clear-all takes the finished tab's boxes, not the resolving tab's.
  fixture.window->OnClearAll();
  // The finished tab's result box was emptied by clear-all.
  QCOMPARE(lanzouResult->toPlainText(), QString());
  // The busy tab's address box was not emptied.
  QCOMPARE(fixture.Find<QLineEdit>(controls::kChengtongAddress)->text(), folder);

  // Releases the held download-address answers.
  gate.Open();
  std::vector<std::string> links;
  for (const auto* file : files) links.push_back(ChengtongToday::DownloadUrl(file->key));
  QTRY_COMPARE(chengtongResult->toPlainText(), Lines(links));
  // The button comes back only after the links are in.
  QTRY_VERIFY(chengtong->isEnabled());
  QCOMPARE(chengtong->text(), Q("解析"));
  QCOMPARE(status->text(),
           Q("已解析 ") + QString::number(files.size()) + Q(" 个文件：点 文件 查看名称和大小"));
  // The folder resolved without any message box.
  QCOMPARE(fixture.events, QStringList());
}

// A single file of today's Lanzou pages: once the frame page has shown it
// is not the older flow's, the tab says it is resolving until the link is in.
void ResolveButtonsTest::todaysLanzouFileShowsItselfResolving() {
  using morvane::emulator::LanzouToday;
  Gate gate;
  EmulatorOptions options;
  options.delayOf = [&gate](const morvane::emulator::RecordedRequest& request) {
    // Holds back the answers to the ajaxm.php requests, so the tab stays in its resolving state.
    if (request.target.starts_with("/ajaxm.php")) gate.Wait();
    return std::chrono::milliseconds(0);
  };
  ServiceEmulator emulator(options);
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));
  QPushButton* lanzou =
      Prepare(fixture, Service::kLanzou, Q("https://wwx.lanzouw.com/") + Q(LanzouToday::kFileKey));
  QVERIFY(lanzou != nullptr);
  QTest::mouseClick(lanzou, Qt::LeftButton);
  auto* status = fixture.Find<QLabel>(morvane::kLanzouStatus);
  // Both the status text and the button caption change, possibly after later events, hence the
  // waits.
  QTRY_COMPARE(status->text(), Q("正在解析…"));
  QTRY_COMPARE(lanzou->text(), Q("解析中…"));
  QVERIFY(!lanzou->isEnabled());

  gate.Open();
  auto* result = fixture.Find<QPlainTextEdit>(controls::kLanzouResult);
  QTRY_COMPARE(result->toPlainText(), Q(LanzouToday::File(LanzouToday::kFileKey).link));
  QTRY_VERIFY(lanzou->isEnabled());
  QCOMPARE(lanzou->text(), Q("解析"));
  // Once released, the single file is counted in the status line.
  QCOMPARE(status->text(), Q("已解析 1 个文件"));
}

void ResolveButtonsTest::failuresAreToldInChinese_data() {
  using morvane::emulator::BaiduToday;
  using morvane::emulator::ChengtongToday;
  using morvane::emulator::LanzouToday;
  QTest::addColumn<Service>("service");
  QTest::addColumn<QString>("share");
  QTest::addColumn<QString>("reason");  // how the status line starts
  const QString lanzou = Q("https://wwx.lanzouw.com/");
  QTest::newRow("lanzou without its code")
      << Service::kLanzou << lanzou + Q(LanzouToday::kPasswordKey) << Q("需要提取码：");
  QTest::newRow("lanzou with a wrong code")
      << Service::kLanzou << lanzou + Q(LanzouToday::kPasswordKey) + Q("?pwd=zz99")
      << Q("提取码不对");
  QTest::newRow("lanzou of no known shape")
      << Service::kLanzou << lanzou + Q(LanzouToday::kUnknownKey) << Q("网盘的网页已经改版");
  QTest::newRow("chengtong without its code")
      << Service::kChengtong << Q("https://url86.ctfile.com/f/") + Q(ChengtongToday::kFileKey)
      << Q("需要提取码：");
  QTest::newRow("baidu without its code")
      << Service::kBaidu << Q("https://pan.baidu.com/s/1") + Q(BaiduToday::kCodedSurl)
      << Q("需要提取码：");
  // Nobody listens on port 9 of the loopback address.
  QTest::newRow("chengtong unreachable")
      << Service::kChengtong << Q("http://127.0.0.1:9/f/") + Q(ChengtongToday::kFileKey)
      << Q("连不上网盘");
}

// Each failure's reason is said in Chinese in the tab's status line, and stays
// there until the next resolve; none of today's leaves the command line's
// English advice as the box's placeholder.
void ResolveButtonsTest::failuresAreToldInChinese() {
  QFETCH(Service, service);
  QFETCH(QString, share);
  QFETCH(QString, reason);
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));
  QPushButton* button = Prepare(fixture, service, share);
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  // Picks the status label of the tab the share was pasted into.
  const std::string_view statusName = service == Service::kBaidu       ? morvane::kBaiduStatus
                                      : service == Service::kChengtong ? morvane::kChengtongStatus
                                                                       : morvane::kLanzouStatus;
  auto* status = fixture.Find<QLabel>(statusName);
  QTRY_VERIFY2(status->text().startsWith(reason), qPrintable(status->text()));
  // After any failure the button comes back, ready for the next try.
  QTRY_VERIFY(button->isEnabled());
  // Neither the status line nor the placeholder may carry "-p".
  QVERIFY2(!status->text().contains(Q("-p")), qPrintable(status->text()));
  auto* result = fixture.Find<QPlainTextEdit>(TabOf(service).result);
  QVERIFY2(!result->placeholderText().contains(Q("-p")), qPrintable(result->placeholderText()));
}

void ResolveButtonsTest::shareOfAnotherServiceMovesToItsTab_data() {
  using morvane::emulator::ChengtongToday;
  using morvane::emulator::LanzouToday;
  QTest::addColumn<Service>("pastedIn");
  QTest::addColumn<Service>("service");
  QTest::addColumn<QString>("share");
  QTest::addColumn<QString>("link");
  // Each row pastes a share into a tab of a different service.
  QTest::newRow("lanzou in chengtong")
      << Service::kChengtong << Service::kLanzou
      << Q("https://wwx.lanzouw.com/") + Q(LanzouToday::kFileKey)
      << QString::fromStdString(LanzouToday::File(LanzouToday::kFileKey).link);
  QTest::newRow("chengtong message in lanzou")
      << Service::kLanzou << Service::kChengtong
      << Q("文件：报告.pdf 链接：https://url86.ctfile.com/f/") + Q(ChengtongToday::kFileKey) +
             Q(" 访问码：") + Q(ChengtongToday::kFileCode)
      << QString::fromStdString(ChengtongToday::DownloadUrl(ChengtongToday::kFileKey));
  QTest::newRow("chengtong in baidu")
      << Service::kBaidu << Service::kChengtong
      << Q("https://url86.ctfile.com/f/") + Q(ChengtongToday::kOpenFileKey)
      << QString::fromStdString(ChengtongToday::DownloadUrl(ChengtongToday::kOpenFileKey));
}

// A share pasted into another service's tab moves to its own tab and
// resolves there; the tab it was pasted into asks nothing of anyone.
void ResolveButtonsTest::shareOfAnotherServiceMovesToItsTab() {
  QFETCH(Service, pastedIn);
  QFETCH(Service, service);
  QFETCH(QString, share);
  QFETCH(QString, link);
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));
  auto* pastedResult = fixture.Find<QPlainTextEdit>(TabOf(pastedIn).result);
  QPushButton* button = Prepare(fixture, pastedIn, share);
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);

  auto* tabs = fixture.window->findChild<QTabWidget*>();
  // The window switches to the share's own tab, possibly after later events.
  QTRY_COMPARE(tabs->currentIndex(), TabOf(service).page);
  QCOMPARE(fixture.Find<QLineEdit>(TabOf(service).address)->text(), share);
  // The share moves to its own tab's address box and leaves the pasted-into box empty.
  QCOMPARE(fixture.Find<QLineEdit>(TabOf(pastedIn).address)->text(), QString());
  QTRY_COMPARE(fixture.Find<QPlainTextEdit>(TabOf(service).result)->toPlainText(), link);
  // The pasted-into tab's result keeps Prepare's text: nothing was resolved there.
  QCOMPARE(pastedResult->toPlainText(), QStringLiteral("earlier result"));
  // The move raised no message box.
  QCOMPARE(fixture.events, QStringList());
}

void ResolveButtonsTest::textWithoutAKnownShareSaysWhy_data() {
  QTest::addColumn<Service>("service");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("reason");
  QTest::newRow("ilanzou in lanzou") << Service::kLanzou << Q("https://www.ilanzou.com/s/abc")
                                     << Q("ilanzou.com 是另一个网盘的分享");
  QTest::newRow("no link in chengtong")
      << Service::kChengtong << Q("提取码：abcd") << Q("地址栏里没有分享链接");
  // An empty box gets the same reason as text holding no link.
  QTest::newRow("empty baidu box") << Service::kBaidu << QString() << Q("地址栏里没有分享链接");
}

// Text without a share of the three services gets a plain reason in the
// status line, and no request goes out.
void ResolveButtonsTest::textWithoutAKnownShareSaysWhy() {
  QFETCH(Service, service);
  QFETCH(QString, text);
  QFETCH(QString, reason);
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettingsFor(emulator));
  QPushButton* button = Prepare(fixture, service, text);
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  const std::string_view statusName = service == Service::kBaidu       ? morvane::kBaiduStatus
                                      : service == Service::kChengtong ? morvane::kChengtongStatus
                                                                       : morvane::kLanzouStatus;
  auto* status = fixture.Find<QLabel>(statusName);
  QTRY_VERIFY2(status->text().startsWith(reason), qPrintable(status->text()));
  // The window stays on the pasted-into tab rather than moving.
  QCOMPARE(fixture.window->findChild<QTabWidget*>()->currentIndex(), TabOf(service).page);
  // The emulator's log stays empty, so no request went out.
  QVERIFY(emulator.Requests().empty());
}

// Creates the application object and runs every slot in declaration order.
QTEST_MAIN(ResolveButtonsTest)
#include "resolve_buttons_test.moc"
