// The "设置" button: the dialog shows the settings in effect and writes them
// to the configuration file, keeping what it does not own, privately when it
// holds a secret; the window uses them from then on.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/command_line.h"
#include "app/settings_dialog.h"
#include "browser_stores.h"
#include "test_window.h"

using morvane::test::Q;
using morvane::test::TestWindow;

// Drives the settings dialog through the main window's button and checks what it writes to the
// configuration file. Open points the window at a config path, shows it, clicks the button and
// finds the dialog by object name, returning null if any step fails. Each test works in a fresh
// temporary directory, so the file starts either absent or hand-written. A save that is accepted
// removes the dialog. A refused save keeps the dialog open with the reason in the problem label
// and creates no file. Reopening the dialog on the same window shows the values that were saved.
class SettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void savingKeepsTheRestOfTheFile();
  void anUnreadableCookieFileIsNotSaved();
  void aBrowserStoreAndTheLinkServiceAreSaved();

 private:
  // Opens the dialog through the window's button.
  morvane::SettingsDialog* Open(TestWindow& fixture, const QString& configPath);
};

morvane::SettingsDialog* SettingsDialogTest::Open(TestWindow& fixture, const QString& configPath) {
  fixture.window->SetConfigPath(configPath);
  fixture.window->show();
  // The click needs an exposed window, and returning null lets each caller fail through QVERIFY
  // instead of dereferencing a missing widget.
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return nullptr;
  auto* button = fixture.Find<QPushButton>(morvane::kSettingsButton);
  // Comparing the label also fails the test when the button does not carry this exact text, so the
  // dialog is reached only through the labelled button.
  if (button == nullptr || button->text() != Q("设置")) return nullptr;
  QTest::mouseClick(button, Qt::LeftButton);
  return fixture.window->findChild<morvane::SettingsDialog*>(Q(morvane::kSettingsDialog));
}

void SettingsDialogTest::savingKeepsTheRestOfTheFile() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const QString path = home.filePath("morvane/config");
  QVERIFY(QDir(home.path()).mkpath("morvane"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The hand-written file has a comment line, an --add-host line with a trailing comment and a
    // --proxy line. The expected output keeps the first two verbatim and drops the proxy line,
    // because the proxy field is cleared below.
    file.write("# mine\n--add-host lanzou=lanzoun.com  # a new sister\n--proxy http://old:8080\n");
    // Group and others may read the file before the save, so the later permission check shows that
    // the save removes those bits.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
  }
  TestWindow fixture;
  // The URL is set on the window and not in the file, yet the field shows it and the save writes
  // it, so the dialog starts from the settings in effect.
  fixture.window->SetAria2({"http://127.0.0.1:6800/jsonrpc", {}, {}});
  morvane::SettingsDialog* dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  QTRY_VERIFY(dialog->isVisible());
  auto field = [&](std::string_view name) { return dialog->findChild<QLineEdit*>(Q(name)); };
  // The settings in effect.
  QCOMPARE(field(morvane::kAria2UrlField)->text(), QStringLiteral("http://127.0.0.1:6800/jsonrpc"));
  QCOMPARE(field(morvane::kAria2SecretField)->echoMode(), QLineEdit::Password);

  // The secret has a space. The expected file quotes both it and the folder, as 's3cret token' and
  // '/srv/下载'.
  field(morvane::kAria2SecretField)->setText("s3cret token");
  field(morvane::kAria2FolderField)->setText(Q("/srv/下载"));
  field(morvane::kProxyField)->clear();
  dialog->findChild<QSpinBox*>(Q(morvane::kTimeoutField))->setValue(25);
  dialog->findChild<QCheckBox*>(Q(morvane::kClipboardOfferField))->setChecked(false);
  QTest::mouseClick(dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton)),
                    Qt::LeftButton);
  // The dialog is destroyed, not just hidden, after an accepted save, so waiting for findChild to
  // return null also waits for the write.
  QTRY_VERIFY(fixture.window->findChild<morvane::SettingsDialog*>() == nullptr);

  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The kept lines come first, then the dialog's options in this order: URL, secret, folder,
  // timeout, and the unchecked box written as a negative switch. The cleared proxy writes nothing.
  QCOMPARE(QString::fromUtf8(file.readAll()),
           Q("# mine\n--add-host lanzou=lanzoun.com  # a new sister\n"
             "--aria2 http://127.0.0.1:6800/jsonrpc\n--aria2-secret 's3cret token'\n"
             "--dir '/srv/下载'\n--timeout 25\n--no-clipboard-offer\n"));
  // The window reads the switch back at its next start.
  QVERIFY(!morvane::ParseCommandLine({"morvane", "--config", path}).clipboardOffer);
  // Because the file now holds a secret, every group and other bit must be clear, not only the
  // ones that were set before.
  QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                 QFileDevice::WriteGroup | QFileDevice::WriteOther),
           QFileDevice::Permissions());

  // The window takes them: the dialog opens again with them.
  dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  // The field is masked, but its value comes back as the plain secret saved above.
  QCOMPARE(dialog->findChild<QLineEdit*>(Q(morvane::kAria2SecretField))->text(),
           QStringLiteral("s3cret token"));
  QCOMPARE(dialog->findChild<QSpinBox*>(Q(morvane::kTimeoutField))->value(), 25);
  QVERIFY(!dialog->findChild<QCheckBox*>(Q(morvane::kClipboardOfferField))->isChecked());
  // Rejecting closes the dialog without writing, so the file stays as checked.
  dialog->reject();
}

void SettingsDialogTest::anUnreadableCookieFileIsNotSaved() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  // Neither the file nor its folder exists, so the final check sees whether a refused save created
  // anything.
  const QString path = home.filePath("morvane/config");
  TestWindow fixture;
  morvane::SettingsDialog* dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  auto* source = dialog->findChild<QComboBox*>(Q(morvane::kCookieSourceField));
  auto* cookieFile = dialog->findChild<QLineEdit*>(Q(morvane::kCookieFileField));
  // The file's field counts only with the file picked as the source.
  QVERIFY(!cookieFile->isEnabled());
  source->setCurrentIndex(source->findText(Q("cookies.txt 文件")));
  QVERIFY(cookieFile->isEnabled());
  // This path does not exist in the temporary directory, so the cookie file cannot be read.
  cookieFile->setText(home.filePath("none.txt"));
  QTest::mouseClick(dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton)),
                    Qt::LeftButton);
  // A refused save leaves the dialog open instead of removing it.
  QVERIFY(dialog->isVisible());
  QVERIFY2(dialog->findChild<QLabel*>(Q(morvane::kSettingsProblem))->text().contains(Q("Cookie")),
           "the reason is shown");
  QVERIFY(!QFile::exists(path));
}

// A browser's store is read when saved, so that one that cannot be read is
// told in the dialog; the choice and the link service's address are
// written as the command line reads them, and shown again.
void SettingsDialogTest::aBrowserStoreAndTheLinkServiceAreSaved() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const QString path = home.filePath("morvane/config");
  TestWindow fixture;
  morvane::SettingsDialog* dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  auto* source = dialog->findChild<QComboBox*>(Q(morvane::kCookieSourceField));
  auto* profile = dialog->findChild<QLineEdit*>(Q(morvane::kBrowserProfileField));
  auto* linkService = dialog->findChild<QLineEdit*>(Q(morvane::kLinkServiceField));
  auto* problem = dialog->findChild<QLabel*>(Q(morvane::kSettingsProblem));
  auto* save = dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton));
  source->setCurrentIndex(source->findText(Q("从 Firefox 读取")));
  QVERIFY(profile->isEnabled());

  // Each case pairs a profile path and a link-service text with a fragment that the problem label
  // must contain.
  struct Refusal {
    QString profile;
    QString linkService;
    QString says;
  };
  const QString store = home.filePath("ff");
  // The first case fails on a profile folder that does not exist. The second has a readable store,
  // so only the link service without a port is left to refuse.
  for (const Refusal& refusal :
       {Refusal{home.filePath("no-such-profile"), QString(), Q("读不了浏览器的 Cookie")},
        Refusal{store, Q("localhost"), Q("地址:端口")}}) {
    // The store is created only before the second case, so the first case is refused for the
    // profile alone.
    if (refusal.profile == store) {
      QVERIFY(QDir().mkpath(store));
      // Writes a cookies database holding one cookie into the profile folder that the dialog will
      // read.
      morvane::testing::FirefoxStore((store + "/cookies.sqlite").toStdString(),
                                     {{".baidu.com", "BDUSS", "from-firefox"}})
          .Close();
    }
    profile->setText(refusal.profile);
    linkService->setText(refusal.linkService);
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY2(problem->text().contains(refusal.says), qPrintable(problem->text()));
    // No refusal may create the file.
    QVERIFY(!QFile::exists(path));
  }

  // The profile still holds the readable store from the last case, so only the address changes.
  linkService->setText("127.0.0.1:7420");
  QTest::mouseClick(save, Qt::LeftButton);
  QTRY_VERIFY(fixture.window->findChild<morvane::SettingsDialog*>() == nullptr);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The browser choice is written as name:profile, and the link service as --listen. The window's
  // default settings add no other lines.
  QCOMPARE(QString::fromUtf8(file.readAll()),
           "--cookies-from-browser firefox:" + store + "\n--listen 127.0.0.1:7420\n");

  dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  // The combo box's choice is restored from the saved option, not just the profile text.
  QCOMPARE(dialog->findChild<QComboBox*>(Q(morvane::kCookieSourceField))->currentText(),
           Q("从 Firefox 读取"));
  QCOMPARE(dialog->findChild<QLineEdit*>(Q(morvane::kBrowserProfileField))->text(), store);
  QCOMPARE(dialog->findChild<QLineEdit*>(Q(morvane::kLinkServiceField))->text(),
           Q("127.0.0.1:7420"));
  dialog->reject();
}

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
