// The "文件" buttons: a resolved share's files in a window of their own, one
// row each with its folder, size and link state; the selected rows' links
// and lines are copied from there.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "app/files_window.h"
#include "baidu_today.h"
#include "chengtong_today.h"
#include "service_emulator.h"
#include "test_window.h"

using morvane::Settings;
using morvane::emulator::BaiduToday;
using morvane::emulator::ChengtongToday;
using morvane::emulator::ServiceEmulator;
using morvane::test::Q;
using morvane::test::TestWindow;
namespace controls = morvane::controls;

namespace {

// Trusting the emulator's certificate, setting an empty proxy string and giving the emulator's
// single connectTo entry let the window reach the emulator under the services' own host names.
Settings TodaySettings(const ServiceEmulator& emulator) {
  Settings settings;
  settings.http.caFile = ServiceEmulator::CertificateFile();
  settings.http.proxy = std::string();
  settings.http.connectTo = {emulator.ConnectToHttps()};
  return settings;
}

}  // namespace

// Each test slot builds its own emulator and window, so no state carries from one test to the
// next.
class FilesWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void folderFilesAreRowsToCopyFrom();
  void listedFilesShowWhyTheyHaveNoLink();
  void nothingResolvedSaysSo();

 private:
  // Resolves share in the tab (0 百度, 1 诚通) and opens its files window
  // once the status line shows the resolve has ended.
  morvane::FilesWindow* OpenFiles(TestWindow& fixture, int page, const QString& share);
};

// The page number indexes four parallel arrays of control names, so only 0 and 1 are valid. The
// method returns nullptr when the window is never exposed or when the resolve does not end within
// qWaitFor's default wait.
morvane::FilesWindow* FilesWindowTest::OpenFiles(TestWindow& fixture, int page,
                                                 const QString& share) {
  const std::string_view address[] = {controls::kBaiduAddress, controls::kChengtongAddress};
  const std::string_view button[] = {controls::kBaiduButton, controls::kChengtongButton};
  const std::string_view files[] = {morvane::kBaiduFilesButton, morvane::kChengtongFilesButton};
  const std::string_view status[] = {morvane::kBaiduStatus, morvane::kChengtongStatus};
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return nullptr;
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(page);
  fixture.Find<QLineEdit>(address[page])->setText(share);
  auto* resolve = fixture.Find<QPushButton>(button[page]);
  QTest::mouseClick(resolve, Qt::LeftButton);
  auto* line = fixture.Find<QLabel>(status[page]);
  // The resolve counts as ended only when three things hold: the resolve button is enabled again,
  // the status line is not empty, and the status line no longer begins with 正在. A status beginning
  // with 正在 means the resolve is still running.
  const bool ended = QTest::qWaitFor([&] {
    return resolve->isEnabled() && !line->text().isEmpty() && !line->text().startsWith(Q("正在"));
  });
  if (!ended) return nullptr;
  QTest::mouseClick(fixture.Find<QPushButton>(files[page]), Qt::LeftButton);
  // The files window is looked up by object name among the main window's children. The result is
  // null if clicking the 文件 button created no window.
  return fixture.window->findChild<morvane::FilesWindow*>(Q(morvane::kFilesWindow));
}

// The folder share carries its access code after 访问码：. Every file in the folder has a link that
// needs header lines, so every row's state reads 就绪，需要请求头.
void FilesWindowTest::folderFilesAreRowsToCopyFrom() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettings(emulator));
  morvane::FilesWindow* window =
      OpenFiles(fixture, 1,
                Q("https://url86.ctfile.com/d/") + Q(ChengtongToday::kFolderKey) + Q(" 访问码：") +
                    Q(ChengtongToday::kFolderCode));
  QVERIFY(window != nullptr);
  QVERIFY(window->isVisible());
  // A person may make it as large as a long list needs.
  QVERIFY(window->minimumSize() != window->maximumSize());

  // The table's columns are 0 name, 1 folder path, 2 size and 3 link state. Only the size column
  // is checked for being non-empty, since its exact text is not compared.
  auto* table = window->findChild<QTableWidget*>(Q(morvane::kFilesTable));
  const auto files = ChengtongToday::FolderFiles();
  QCOMPARE(table->rowCount(), static_cast<int>(files.size()));
  for (int row = 0; row < table->rowCount(); ++row) {
    const auto* file = files[static_cast<std::size_t>(row)];
    QCOMPARE(table->item(row, 0)->text(), Q(file->name));
    QCOMPARE(table->item(row, 1)->text(), Q(file->path));
    QVERIFY(!table->item(row, 2)->text().isEmpty());
    QCOMPARE(table->item(row, 3)->text(), Q("就绪，需要请求头"));
  }

  // The selected rows only.
  table->selectRow(0);
  // Select adds row 2 without clearing row 0, so rows 0 and 2 are selected and row 1 is skipped.
  // The copied text holds those two links in row order, each ending in a newline.
  table->selectionModel()->select(table->model()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::mouseClick(window->findChild<QPushButton*>(Q(morvane::kCopyLinksButton)), Qt::LeftButton);
  QClipboard* clipboard = QGuiApplication::clipboard();
  QCOMPARE(clipboard->text(), Q(ChengtongToday::DownloadUrl(files[0]->key) + "\n" +
                                ChengtongToday::DownloadUrl(files[2]->key) + "\n"));
  auto* status = window->findChild<QLabel*>(Q(morvane::kFilesStatus));
  QCOMPARE(status->text(), Q("已复制 2 个链接"));

  QTest::mouseClick(window->findChild<QPushButton*>(Q(morvane::kCopyCurlButton)), Qt::LeftButton);
  // SkipEmptyParts drops the empty piece after the final newline, leaving one command per selected
  // row. The second command therefore belongs to files[2].
  const QStringList commands = clipboard->text().split('\n', Qt::SkipEmptyParts);
  QCOMPARE(commands.size(), 2);
  QVERIFY2(commands[1].contains(Q(files[2]->name)) && commands[1].contains("-H 'Referer: "),
           qPrintable(commands[1]));
  QCOMPARE(status->text(), Q("已复制 2 条 curl 命令"));

  // Without aria2 there is nothing to send to.
  QVERIFY(window->findChild<QPushButton*>(Q(morvane::kSendToAria2Button))->isHidden());
}

// The Baidu share key is the coded surl with a leading "1". Its files are listed, but the first
// row shows 没有链接. The status line mentions a signed-in account (已登录的账号).
void FilesWindowTest::listedFilesShowWhyTheyHaveNoLink() {
  ServiceEmulator emulator;
  QVERIFY(emulator.Running());
  TestWindow fixture(TodaySettings(emulator));
  morvane::FilesWindow* window =
      OpenFiles(fixture, 0,
                Q("https://pan.baidu.com/s/1") + Q(BaiduToday::kCodedSurl) + Q(" 提取码：") +
                    Q(BaiduToday::kCode));
  QVERIFY(window != nullptr);
  auto* table = window->findChild<QTableWidget*>(Q(morvane::kFilesTable));
  const auto files = BaiduToday::Files(BaiduToday::kCodedSurl);
  QCOMPARE(table->rowCount(), static_cast<int>(files.size()));
  QCOMPARE(table->item(0, 0)->text(), Q(files[0].name));
  QCOMPARE(table->item(0, 3)->text(), Q("没有链接"));
  auto* status = window->findChild<QLabel*>(Q(morvane::kFilesStatus));
  QVERIFY2(status->text().contains(Q("已登录的账号")), qPrintable(status->text()));
}

// With nothing resolved, the Lanzou tab's 文件 button only records a message box in the fixture's
// events. No files window is created.
void FilesWindowTest::nothingResolvedSaysSo() {
  TestWindow fixture;
  QTest::mouseClick(fixture.Find<QPushButton>(morvane::kLanzouFilesButton), Qt::LeftButton);
  QCOMPARE(fixture.events, QStringList{Q("box:信息：:没有文件：请先解析一个分享。")});
  QVERIFY(fixture.window->findChild<morvane::FilesWindow*>() == nullptr);
}

// QTEST_MAIN supplies main, which creates the application and runs each private slot in turn.
QTEST_MAIN(FilesWindowTest)
#include "files_window_test.moc"
