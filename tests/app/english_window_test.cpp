// Under an English locale the window's own texts (status lines, 复制's
// question, message boxes, the settings dialog) read in English, while the
// texts its design fixes stay as they are: a text written past the catalog
// shows up here in Chinese. The other window tests run in Chinese.

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>

#include "app/files_window.h"
#include "app/settings_dialog.h"
#include "test_window.h"

using morvane::test::Q;
using morvane::test::TestWindow;

namespace {

// English, apart from the window's button texts that English sentences
// name as they are.
bool ReadsInEnglish(QString text) {
  for (const char* button : {"解析", "复制", "下载", "设置"}) text.remove(Q(button));
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return c.script() == QChar::Script_Han; });
}

}  // namespace

class EnglishWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void statusLinesQuestionAndBoxesReadInEnglish();
  void theSettingsDialogReadsInEnglish();
};

void EnglishWindowTest::statusLinesQuestionAndBoxesReadInEnglish() {
  TestWindow fixture;
  const QString result = Q(morvane::controls::kBaiduResult);
  auto* status = fixture.Find<QLabel>(morvane::kBaiduStatus);
  QVERIFY(status != nullptr);
  // The texts the window's design fixes do not follow the locale.
  QCOMPARE(fixture.window->windowTitle(), Q(morvane::kWindowTitle));
  QCOMPARE(fixture.Find<QPushButton>(morvane::kBaiduCopyButton)->text(), Q("复制"));
  QCOMPARE(fixture.Find<QLabel>("透明标签1")->text(), Q("解析地址："));

  fixture.window->OnCopy(result);
  QCOMPARE(status->text(), Q("Nothing to copy"));
  fixture.window->OnDownload(result);
  fixture.window->OnFiles(result);
  QCOMPARE(fixture.events, QStringList({Q("box:信息：:No file to download: resolve a share first."),
                                        Q("box:信息：:No files: resolve a share first.")}));

  // A file whose link needs header lines: 复制 asks which form, 下载
  // without aria2 says why it cannot open it.
  morvane::Resolution resolution;
  morvane::SharedFile file;
  file.name = "setup.zip";
  file.link = "https://d.example/1";
  file.headers = {{"Referer", "https://share.example/"}};
  resolution.files.push_back(file);
  fixture.window->KeepResolution(result, {}, resolution);
  QStringList asked;
  fixture.window->SetChoiceAsker([&asked](const QString& text, const QStringList& choices) {
    asked << text << choices.join('|');
    return 1;
  });
  fixture.window->OnCopy(result);
  QCOMPARE(asked.size(), 2);
  QCOMPARE(asked[1], Q("aria2 input lines|curl commands|Links only|Cancel"));
  QVERIFY2(ReadsInEnglish(asked[0]) && asked[0].endsWith(Q("Which form should be copied?")),
           qPrintable(asked[0]));
  QCOMPARE(status->text(), Q("Copied 1 curl command"));
  fixture.events.clear();
  fixture.window->OnDownload(result);
  QCOMPARE(fixture.events.size(), 1);
  QVERIFY2(fixture.events[0].startsWith(Q("box:信息：:This link downloads only")) &&
               ReadsInEnglish(fixture.events[0].mid(QStringLiteral("box:信息：:").size())),
           qPrintable(fixture.events[0]));
  fixture.window->OnFiles(result);
  auto* files = fixture.window->findChild<morvane::FilesWindow*>();
  QVERIFY(files != nullptr);
  // The tab's caption stays as it is inside the English title.
  QCOMPARE(files->windowTitle(), Q("Files of 百度"));

  // A share offered from the clipboard.
  QGuiApplication::clipboard()->setText(Q("https://pan.baidu.com/s/1AbCdEfGh 提取码：x1y2"));
  fixture.window->OfferClipboard();
  QCOMPARE(status->text(),
           Q("Filled in the share link from the clipboard: press 解析 or Enter to resolve it"));
}

void EnglishWindowTest::theSettingsDialogReadsInEnglish() {
  TestWindow fixture;
  // No HOME: nowhere to save, which the dialog says when asked to.
  fixture.window->SetConfigPath({});
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
  fixture.window->OnSettings();
  auto* dialog = fixture.window->findChild<morvane::SettingsDialog*>(Q(morvane::kSettingsDialog));
  QVERIFY(dialog != nullptr);
  // Named after the 设置 button.
  QCOMPARE(dialog->windowTitle(), Q("设置"));
  auto* source = dialog->findChild<QComboBox*>(Q(morvane::kCookieSourceField));
  QVERIFY(source != nullptr);
  auto* label = qobject_cast<QLabel*>(dialog->findChild<QFormLayout*>()->labelForField(source));
  QVERIFY(label != nullptr);
  QCOMPARE(label->text(), Q("Cookies:"));
  QCOMPARE(source->itemText(2), Q("Read from Firefox"));
  auto* save = dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton));
  QVERIFY(save != nullptr);
  QCOMPARE(save->text().remove('&'), Q("Save"));
  QTest::mouseClick(save, Qt::LeftButton);
  QCOMPARE(dialog->findChild<QLabel*>(Q(morvane::kSettingsProblem))->text(),
           Q("Nowhere to keep the configuration file (no HOME): it cannot be saved."));

  // Whatever else the dialog shows: labels, buttons, hints, choices.
  QStringList texts;
  for (const QLabel* each : dialog->findChildren<QLabel*>()) texts << each->text();
  for (const QAbstractButton* each : dialog->findChildren<QAbstractButton*>()) {
    texts << each->text();
  }
  for (const QLineEdit* each : dialog->findChildren<QLineEdit*>()) {
    texts << each->placeholderText();
  }
  for (int index = 0; index < source->count(); ++index) texts << source->itemText(index);
  auto* timeout = dialog->findChild<QSpinBox*>(Q(morvane::kTimeoutField));
  texts << timeout->suffix() << timeout->specialValueText();
  for (const QString& text : texts) QVERIFY2(ReadsInEnglish(text), qPrintable(text));
}

QTEST_MAIN(EnglishWindowTest)
#include "english_window_test.moc"
