// The window's controls, clear-all, the frame, and hiding behind the
// notification-area icon.

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "test_window.h"

using morvane::MainWindow;
using morvane::test::Q;
using morvane::test::TestWindow;
namespace controls = morvane::controls;

namespace {

// A widget's parent as the control table names it: a control's own name, or
// "高级选择夹1/<caption>" for a page of the tab control.
QString ParentName(const QWidget* widget) {
  // The table gives a control's parent by name. A tab page, though, is an unnamed widget inside
  // the tab control's internal stack, so this walks up past it to find the caption.
  const QWidget* parent = widget->parentWidget();
  if (parent == nullptr) return {};
  // A named parent is reported as it stands. The exception is the internal stack, whose Qt-given
  // name would otherwise stand in for a tab caption. An unnamed parent is treated as a tab page.
  if (!parent->objectName().isEmpty() && parent->objectName() != "qt_tabwidget_stackedwidget") {
    return parent->objectName();
  }
  // A page's parent is the QTabWidget's internal QStackedWidget, and that stack's parent is the
  // tab control. For the group box on the second page this yields "高级选择夹1/诚通".
  const auto* stack = qobject_cast<const QStackedWidget*>(parent->parentWidget());
  const auto* tabs =
      stack != nullptr ? qobject_cast<const QTabWidget*>(stack->parentWidget()) : nullptr;
  // Any other unnamed parent gives "?", which no row of the table expects, so the comparison in
  // controlsMatchTheTable fails.
  if (tabs == nullptr) return QStringLiteral("?");
  // QTabWidget::indexOf takes a non-const QWidget*, hence the const_cast. The page is only read.
  return tabs->objectName() + '/' + tabs->tabText(tabs->indexOf(const_cast<QWidget*>(parent)));
}

// Tries each widget kind in turn and returns the text a user sees on it. A tab control gives its
// captions in tab order joined by commas, for example "百度,诚通,蓝奏". A kind not listed gives "?".
QString ShownText(const QWidget* widget) {
  if (auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
  if (auto* lines = qobject_cast<const QPlainTextEdit*>(widget)) return lines->toPlainText();
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  if (auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
    QStringList captions;
    for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
    return captions.join(',');
  }
  return QStringLiteral("?");
}

// These are the six boxes clear-all must empty, in the order their textChanged signals must
// arrive. The version box is not among them and must keep "1.0".
const std::string_view kClearedBoxes[] = {controls::kBaiduAddress,    controls::kBaiduResult,
                                          controls::kChengtongResult, controls::kChengtongAddress,
                                          controls::kLanzouResult,    controls::kLanzouAddress};

}  // namespace

// QtTest runs each private slot as a test function. The _data slot feeds controlsMatchTheTable one
// row per control, and each row's tag is the control's object name.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void controlsMatchTheTable_data();
  void controlsMatchTheTable();
  void editBoxesBehaveAsSpecified();
  void windowHasFixedFrameTitleIconAndCentre();
  void clearAllEmptiesSixBoxesInOrder();
  void minimisingHidesBehindTheIconAndCodeOneRestores();
  void movingWithoutMinimisingShowsNoIcon();
  void withoutNotificationAreaMinimisingKeepsTheWindow();
  void realNotificationAreaShowsTheIcon();
  void closingTheWindowAsksToEndTheProcess();
  void aShareOnTheClipboardIsOfferedOnce();
};

// The columns are the class name, the parent as ParentName reports it, the geometry in the
// parent's coordinates, and the text as ShownText reports it.
void MainWindowTest::controlsMatchTheTable_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("place");
  QTest::addColumn<QString>("text");

  auto row = [](const char* name, const char* kind, const char* parent, QRect place,
                const char* text) {
    // The names, parents and texts hold Chinese, so they are read as UTF-8. The class names are
    // plain ASCII.
    QTest::newRow(name) << QString(kind) << QString::fromUtf8(parent) << place
                        << QString::fromUtf8(text);
  };
  // The version box at x 400 overlaps its 48-pixel-wide label, which starts at 368 and so ends at
  // 416.
  row("版本", "QLineEdit", "MainWindow", {400, 0, 56, 16}, "1.0");
  row("透明标签4", "QLabel", "MainWindow", {368, 0, 48, 16}, "版本：");
  row("一键清空所有解析数据", "QPushButton", "MainWindow", {152, 290, 280, 24},
      "一键清空所有解析数据");
  row("高级选择夹1", "QTabWidget", "MainWindow", {16, 16, 560, 304}, "百度,诚通,蓝奏");
  // The three group boxes share one rectangle because each sits on its own page. Their children
  // repeat the same offsets inside them.
  row("分组框1", "QGroupBox", "高级选择夹1/百度", {44, 32, 472, 240}, "");
  row("百度云解析数据", "QPlainTextEdit", "分组框1", {72, 56, 288, 144}, "");
  row("百度云解析按钮", "QPushButton", "分组框1", {374, 13, 56, 32}, "解析");
  row("透明标签1", "QLabel", "分组框1", {11, 17, 56, 24}, "解析地址：");
  row("百度云解析地址", "QLineEdit", "分组框1", {66, 19, 304, 24}, "");
  row("分组框2", "QGroupBox", "高级选择夹1/诚通", {44, 32, 472, 240}, "");
  row("诚通网盘解析数据", "QPlainTextEdit", "分组框2", {72, 56, 288, 144}, "");
  row("诚通网盘解析按钮", "QPushButton", "分组框2", {374, 13, 56, 32}, "解析");
  row("透明标签2", "QLabel", "分组框2", {11, 17, 56, 24}, "解析地址：");
  row("诚通网盘解析地址", "QLineEdit", "分组框2", {66, 19, 304, 24}, "");
  row("分组框3", "QGroupBox", "高级选择夹1/蓝奏", {44, 32, 472, 240}, "");
  row("蓝奏解析数据", "QPlainTextEdit", "分组框3", {72, 56, 288, 144}, "");
  row("蓝奏解析数据按钮", "QPushButton", "分组框3", {374, 13, 56, 32}, "解析");
  row("透明标签3", "QLabel", "分组框3", {11, 17, 56, 24}, "解析地址：");
  row("蓝奏解析地址", "QLineEdit", "分组框3", {66, 19, 304, 24}, "");
}

void MainWindowTest::controlsMatchTheTable() {
  QFETCH(QString, kind);
  QFETCH(QString, parent);
  QFETCH(QRect, place);
  QFETCH(QString, text);
  TestWindow fixture;
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));

  // The row tag is the lookup key, so renaming a control fails here rather than passing silently.
  const QString name = QString::fromUtf8(QTest::currentDataTag());
  // findChildren searches the whole tree, so a second widget with the same name anywhere under the
  // window makes the count 2.
  const QList<QWidget*> found = fixture.window->findChildren<QWidget*>(name);
  QCOMPARE(found.size(), 1);
  QWidget* control = found.first();
  QCOMPARE(control->metaObject()->className(), kind);
  // The accessible name must equal the object name, not just be present.
  QCOMPARE(control->accessibleName(), name);
  QCOMPARE(ParentName(control), parent);
  QCOMPARE(control->geometry(), place);
  QCOMPARE(ShownText(control), text);
  // Labels must not paint their own background, so the page shows through them.
  if (auto* label = qobject_cast<QLabel*>(control)) QVERIFY(!label->autoFillBackground());
}

void MainWindowTest::editBoxesBehaveAsSpecified() {
  TestWindow fixture;
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));

  const QList<QLineEdit*> lines = fixture.window->findChildren<QLineEdit*>();
  // Four line edits: the version box and the three address boxes.
  QCOMPARE(lines.size(), 4);
  for (QLineEdit* line : lines) {
    QVERIFY2(!line->isReadOnly(), qPrintable(line->objectName()));
    QVERIFY(line->alignment() & Qt::AlignLeft);
    // QLineEdit's default maxLength is 32767, so this requires the limit to have been raised to
    // INT_MAX. Long pasted text is then not cut.
    QCOMPARE(line->maxLength(), std::numeric_limits<int>::max());
  }

  // The three result boxes stay editable and never show scroll bars.
  for (std::string_view name :
       {controls::kBaiduResult, controls::kChengtongResult, controls::kLanzouResult}) {
    auto* box = fixture.Find<QPlainTextEdit>(name);
    QVERIFY(box != nullptr);
    QVERIFY(!box->isReadOnly());
    QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  // Long addresses wrap at the box's width although they hold no space, and
  // Enter starts a new line.
  fixture.window->findChild<QTabWidget*>()->setCurrentIndex(2);
  auto* box = fixture.Find<QPlainTextEdit>(controls::kLanzouResult);
  // Three hundred 'x's hold no space, so only wrapping at any character can break the line. A
  // first block with more than one line proves that wrap mode.
  box->setPlainText("https://example.com/" + QString(300, 'x'));
  // Layout happens after the text is set, so this waits rather than checking at once.
  QTRY_VERIFY(box->document()->firstBlock().layout()->lineCount() > 1);
  box->setFocus();
  box->moveCursor(QTextCursor::End);
  // Return in a QPlainTextEdit starts a new block. The single long block plus "next" therefore
  // makes exactly two blocks.
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClicks(box, "next");
  QCOMPARE(box->document()->blockCount(), 2);
  QVERIFY(box->toPlainText().endsWith("\nnext"));
}

void MainWindowTest::windowHasFixedFrameTitleIconAndCentre() {
  TestWindow fixture;
  MainWindow& window = *fixture.window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  QCOMPARE(window.windowTitle(), Q("Morvane云解析工具Ver1.0"));
  // This is the frame size, title bar and borders included, not the client area.
  QCOMPARE(window.frameGeometry().size(), QSize(599, 356));
  // Equal minimum and maximum sizes keep the frame from being resized by dragging.
  QCOMPARE(window.minimumSize(), window.maximumSize());
  const Qt::WindowFlags flags = window.windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(!window.windowIcon().isNull());
  // A non-null pixmap at 32×32 shows the icon holds real image data, not just a non-null handle.
  QVERIFY(!window.windowIcon().pixmap(32, 32).isNull());

  const QRect area = window.screen()->availableGeometry();
  // The 599-pixel width cannot be split evenly, so the frame's centre may sit half a pixel off.
  // Rounding leaves up to 1 pixel of tolerance on each axis.
  const QPoint offset = window.frameGeometry().center() - area.center();
  QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
           qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
}

void MainWindowTest::clearAllEmptiesSixBoxesInOrder() {
  TestWindow fixture;
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));

  // Each box appends its name here when its text changes, so both the order and the count of
  // writes are checked.
  QStringList writes;
  for (std::string_view name : kClearedBoxes) {
    const QString boxName = Q(name);
    // Find gives null when the named control is not of the requested type. Each name is therefore
    // tried as a QLineEdit first, then as a QPlainTextEdit.
    if (auto* line = fixture.Find<QLineEdit>(name)) {
      // Filling before connecting keeps the fill out of the record. Clearing an already-empty box
      // would emit nothing, so the fill is what makes clear-all observable.
      line->setText("filled");
      connect(line, &QLineEdit::textChanged, this, [&writes, boxName] { writes << boxName; });
    } else {
      auto* lines = fixture.Find<QPlainTextEdit>(name);
      QVERIFY(lines != nullptr);
      lines->setPlainText("filled\nfilled");
      connect(lines, &QPlainTextEdit::textChanged, this, [&writes, boxName] { writes << boxName; });
    }
  }

  auto* clearAll = fixture.Find<QPushButton>(controls::kClearAll);
  QTest::mouseClick(clearAll, Qt::LeftButton);

  QStringList expected;
  for (std::string_view name : kClearedBoxes) expected << Q(name);
  // One write per box, in kClearedBoxes order. A box cleared twice, skipped or taken out of turn
  // changes the list.
  QCOMPARE(writes, expected);
  for (std::string_view name : kClearedBoxes) {
    QCOMPARE(fixture.window->ControlText(Q(name)), QString());
  }
  // The version line edit is outside the cleared set and keeps its text.
  QCOMPARE(fixture.Find<QLineEdit>(controls::kVersion)->text(), QStringLiteral("1.0"));
}

void MainWindowTest::minimisingHidesBehindTheIconAndCodeOneRestores() {
  TestWindow fixture;
  MainWindow& window = *fixture.window;
  // The availability check is replaced, so the test does not depend on the desktop having a
  // notification area.
  window.SetTrayAvailability([] { return true; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The window is moved off centre so that the re-centring on restore can be observed later.
  window.move(3, 5);

  window.setWindowState(Qt::WindowMinimized);
  // Hiding follows the state change through the event loop, hence the retrying wait.
  QTRY_VERIFY(!window.isVisible());
  QSystemTrayIcon* icon = window.trayIcon();
  QVERIFY(icon != nullptr);
  QVERIFY(icon->isVisible());
  QCOMPARE(icon->toolTip(), Q("双击图标打开软件"));
  // An equal cache key shows the tray icon uses the window's own icon.
  QCOMPARE(icon->icon().cacheKey(), window.windowIcon().cacheKey());

  // Minimising again while hidden replaces the icon rather than adding one.
  window.setWindowState(Qt::WindowMinimized);
  // After events run, the second minimise must leave exactly one QSystemTrayIcon child, the
  // replacement. The pointer is fetched again because the old one was replaced.
  QCoreApplication::processEvents();
  QCOMPARE(window.findChildren<QSystemTrayIcon*>().size(), 1);
  icon = window.trayIcon();

  // Right clicks, double clicks and middle clicks leave the window hidden.
  window.OnTrayIcon(3);
  window.OnTrayIcon(2);
  emit icon->activated(QSystemTrayIcon::Context);
  emit icon->activated(QSystemTrayIcon::MiddleClick);
  QCoreApplication::processEvents();
  QVERIFY(!window.isVisible());
  QVERIFY(window.trayIcon() == icon);

  // A left click on the icon (code 1) restores, centres and removes the icon.
  emit icon->activated(QSystemTrayIcon::Trigger);
  // Only the trigger reason brings the window back.
  QTRY_VERIFY(window.isVisible());
  QVERIFY(!window.isMinimized());
  QVERIFY(window.trayIcon() == nullptr);
  // trayIcon() is null at once, but the child object may go only after later events, hence the
  // wait.
  QTRY_VERIFY(window.findChildren<QSystemTrayIcon*>().isEmpty());
  const QRect area = window.screen()->availableGeometry();
  const QPoint offset = window.frameGeometry().center() - area.center();
  // The window was moved to 3,5 before hiding, so passing here proves restore re-centred it.
  QVERIFY(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1);
}

void MainWindowTest::movingWithoutMinimisingShowsNoIcon() {
  TestWindow fixture;
  MainWindow& window = *fixture.window;
  window.SetTrayAvailability([] { return true; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.move(40, 30);
  window.activateWindow();
  // The handler runs directly after a move of an active, unminimised window, and it must not hide
  // the window or create an icon.
  window.OnPositionChanged();
  QCoreApplication::processEvents();
  QVERIFY(window.isVisible());
  QVERIFY(window.trayIcon() == nullptr);
}

void MainWindowTest::withoutNotificationAreaMinimisingKeepsTheWindow() {
  TestWindow fixture;
  MainWindow& window = *fixture.window;
  // Here the notification area is reported missing.
  window.SetTrayAvailability([] { return false; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  window.setWindowState(Qt::WindowMinimized);
  // Two rounds of events give any deferred hide a chance to happen before the checks.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // Hidden without an icon it could never be brought back.
  QVERIFY(window.isVisible());
  QVERIFY(window.isMinimized());
  QVERIFY(window.trayIcon() == nullptr);
}

void MainWindowTest::realNotificationAreaShowsTheIcon() {
  // This test uses the real desktop, so it only runs where a notification area exists.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    QSKIP("this desktop has no notification area");
  }
  TestWindow fixture;
  MainWindow& window = *fixture.window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.setWindowState(Qt::WindowMinimized);
  QTRY_VERIFY(!window.isVisible());
  QVERIFY(window.trayIcon() != nullptr && window.trayIcon()->isVisible());
  // Code 1 is the restoring code, as in the simulated test.
  window.OnTrayIcon(1);
  QTRY_VERIFY(window.isVisible());
}

void MainWindowTest::closingTheWindowAsksToEndTheProcess() {
  TestWindow fixture;
  QSignalSpy closed(fixture.window.get(), &MainWindow::closed);
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
  // close() returns true only when the close event is accepted. The closed signal must then fire
  // exactly once.
  QVERIFY(fixture.window->close());
  QCOMPARE(closed.count(), 1);
}

// A share on the clipboard goes into its service's box when the window
// opens or comes to the front, once, without being resolved; other text, or
// the setting turned off, leaves the boxes alone.
void MainWindowTest::aShareOnTheClipboardIsOfferedOnce() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  QVERIFY(clipboard != nullptr);
  const QString lanzou = Q("链接：https://wwx.lanzouw.com/iAbC12dEf 密码:ab12");
  // The clipboard is filled before the window exists, so the offer made on opening finds it.
  clipboard->setText(lanzou);
  TestWindow fixture;
  fixture.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(fixture.window.get()));
  auto* tabs = fixture.window->findChild<QTabWidget*>();
  auto* address = fixture.Find<QLineEdit>(morvane::controls::kLanzouAddress);
  QCOMPARE(address->text(), lanzou);
  // The share belongs to the third tab, which is brought to the front.
  QCOMPARE(tabs->currentIndex(), 2);
  QCOMPARE(fixture.Find<QLabel>(morvane::kLanzouStatus)->text(),
           Q("已从剪贴板填入分享链接：按 解析 或回车开始解析"));
  // Not resolved: the button never waited, the box was never written.
  QVERIFY(fixture.Find<QPushButton>(morvane::controls::kLanzouButton)->isEnabled());
  // The result box stays empty because offering only fills the address.
  QCOMPARE(fixture.Find<QPlainTextEdit>(morvane::controls::kLanzouResult)->toPlainText(),
           QString());

  // Offered once: an emptied box stays empty.
  address->clear();
  // The same clipboard text offered again is not refilled, even though the box was emptied.
  fixture.window->OfferClipboard();
  QCOMPARE(address->text(), QString());

  const QString baidu = Q("https://pan.baidu.com/s/1AbCdEf?pwd=x1y2");
  // Each case must leave its box empty: plain text with offering on, a valid share with offering
  // off, and a link of a service the window does not handle.
  const struct {
    QString text;
    bool offer;
    std::string_view box;
  } cases[] = {
      {Q("今天天气不错"), true, morvane::controls::kBaiduAddress},
      {baidu, false, morvane::controls::kBaiduAddress},
      {Q("https://www.ilanzou.com/s/abc"), true, morvane::controls::kLanzouAddress},
  };
  for (const auto& c : cases) {
    fixture.window->SetClipboardOffer(c.offer);
    clipboard->setText(c.text);
    fixture.window->OfferClipboard();
    QCOMPARE(fixture.Find<QLineEdit>(c.box)->text(), QString());
  }
  fixture.window->SetClipboardOffer(true);
  // A trailing blank is still recognised. The box gets the share without the blank, and the first
  // tab comes forward.
  clipboard->setText(baidu + " ");
  fixture.window->OfferClipboard();
  QCOMPARE(fixture.Find<QLineEdit>(morvane::controls::kBaiduAddress)->text(), baidu);
  QCOMPARE(tabs->currentIndex(), 0);
  // Clearing the clipboard keeps the share from reaching other tests.
  clipboard->clear();
}

// QTEST_MAIN creates the application object that widgets and the clipboard need, then runs the
// slots.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
