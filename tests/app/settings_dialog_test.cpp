// The "设置" button: the dialog shows the settings in effect and writes them
// to the configuration file, keeping what it does not own, privately when it
// holds a secret; the window uses them from then on.

#include <QCheckBox>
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
#include "test_window.h"

using morvane::test::Q;
using morvane::test::TestWindow;

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void savingKeepsTheRestOfTheFile();
  void anUnreadableCookieFileIsNotSaved();

 private:
  // Opens the dialog through the window's button.
  morvane::SettingsDialog* Open(TestWindow& fixture, const QString& configPath);
};

morvane::SettingsDialog* SettingsDialogTest::Open(TestWindow& fixture, const QString& configPath) {
  fixture.window->SetConfigPath(configPath);
  fixture.window->show();
  if (!QTest::qWaitForWindowExposed(fixture.window.get())) return nullptr;
  auto* button = fixture.Find<QPushButton>(morvane::kSettingsButton);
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
    file.write("# mine\n--add-host lanzou=lanzoun.com  # a new sister\n--proxy http://old:8080\n");
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
  }
  TestWindow fixture;
  fixture.window->SetAria2({"http://127.0.0.1:6800/jsonrpc", {}, {}});
  morvane::SettingsDialog* dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  QTRY_VERIFY(dialog->isVisible());
  auto field = [&](std::string_view name) { return dialog->findChild<QLineEdit*>(Q(name)); };
  // The settings in effect.
  QCOMPARE(field(morvane::kAria2UrlField)->text(), QStringLiteral("http://127.0.0.1:6800/jsonrpc"));
  QCOMPARE(field(morvane::kAria2SecretField)->echoMode(), QLineEdit::Password);

  field(morvane::kAria2SecretField)->setText("s3cret token");
  field(morvane::kAria2FolderField)->setText(Q("/srv/下载"));
  field(morvane::kProxyField)->clear();
  dialog->findChild<QSpinBox*>(Q(morvane::kTimeoutField))->setValue(25);
  dialog->findChild<QCheckBox*>(Q(morvane::kClipboardOfferField))->setChecked(false);
  QTest::mouseClick(dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton)),
                    Qt::LeftButton);
  QTRY_VERIFY(fixture.window->findChild<morvane::SettingsDialog*>() == nullptr);

  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(QString::fromUtf8(file.readAll()),
           Q("# mine\n--add-host lanzou=lanzoun.com  # a new sister\n"
             "--aria2 http://127.0.0.1:6800/jsonrpc\n--aria2-secret 's3cret token'\n"
             "--dir '/srv/下载'\n--timeout 25\n--no-clipboard-offer\n"));
  // The window reads the switch back at its next start.
  QVERIFY(!morvane::ParseCommandLine({"morvane", "--config", path}).clipboardOffer);
  QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                 QFileDevice::WriteGroup | QFileDevice::WriteOther),
           QFileDevice::Permissions());

  // The window takes them: the dialog opens again with them.
  dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  QCOMPARE(dialog->findChild<QLineEdit*>(Q(morvane::kAria2SecretField))->text(),
           QStringLiteral("s3cret token"));
  QCOMPARE(dialog->findChild<QSpinBox*>(Q(morvane::kTimeoutField))->value(), 25);
  QVERIFY(!dialog->findChild<QCheckBox*>(Q(morvane::kClipboardOfferField))->isChecked());
  dialog->reject();
}

void SettingsDialogTest::anUnreadableCookieFileIsNotSaved() {
  QTemporaryDir home;
  QVERIFY(home.isValid());
  const QString path = home.filePath("morvane/config");
  TestWindow fixture;
  morvane::SettingsDialog* dialog = Open(fixture, path);
  QVERIFY(dialog != nullptr);
  dialog->findChild<QLineEdit*>(Q(morvane::kCookieFileField))->setText(home.filePath("none.txt"));
  QTest::mouseClick(dialog->findChild<QPushButton*>(Q(morvane::kSaveSettingsButton)),
                    Qt::LeftButton);
  QVERIFY(dialog->isVisible());
  QVERIFY2(dialog->findChild<QLabel*>(Q(morvane::kSettingsProblem))->text().contains(Q("Cookie")),
           "the reason is shown");
  QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
