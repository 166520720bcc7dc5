/*
 * Builds the main window from the kServicePages table: one tab per service, each with an address
 * box, the 解析, 复制, 下载 and 文件 buttons, a result box and a status label. Every control is registered
 * in controls_ under its object name, and the name-keyed accessors (ControlText, SetControlText,
 * the placeholders, SetStatus) reach controls only through that map. Each tab's state is stored
 * under the name of its result box: KeepResolution stores the share and its resolution, OnCopy,
 * OnDownload and OnFiles read them, and resolving_ counts the resolves in progress. Hand-offs to
 * aria2 run on detached threads, which report back only through the shared WindowBridge. The
 * window keeps a fixed outer size and, when a notification area exists, minimising moves it into a
 * tray icon.
 */
#include "app/main_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextOption>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/files_window.h"
#include "app/process_exit.h"
#include "app/settings_dialog.h"
#include "app/window_text.h"
#include "handoff/handoff.h"
#include "http/cookie_file.h"
#include "resolve/share_clicks.h"
#include "services/chengtong/chengtong.h"
#include "share/share_hosts.h"
#include "share/share_message.h"
#include "text/charset.h"
#include "version.h"

namespace morvane {
namespace {

// Converts with an explicit length, so views that are not null-terminated convert correctly. The
// Chinese literals used as names are UTF-8 bytes.
QString Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Tests and accessibility tools find a control by its own name; the three
// "解析" buttons would otherwise all be read out alike.
void Identify(QWidget* control, std::string_view name) {
  control->setObjectName(Name(name));
  control->setAccessibleName(Name(name));
}

// Creates a single-line box that is both named and identified, placed with absolute geometry
// inside its parent.
QLineEdit* MakeLineEdit(QWidget* parent, std::string_view name, QRect place, const QString& text) {
  auto* box = new QLineEdit(text, parent);
  Identify(box, name);
  box->setGeometry(place);
  // The boxes take any length a user or a service hands them.
  box->setMaxLength(std::numeric_limits<int>::max());
  box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return box;
}

QPlainTextEdit* MakeResultBox(QWidget* parent, std::string_view name, QRect place) {
  auto* box = new QPlainTextEdit(parent);
  Identify(box, name);
  box->setGeometry(place);
  // Download addresses have no spaces: wrap anywhere rather than run past the edge.
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With this, Tab moves focus to the next control instead of inserting a tab into the result.
  box->setTabChangesFocus(true);
  return box;
}

QLabel* MakeLabel(QWidget* parent, std::string_view name, QRect place, std::string_view text) {
  auto* label = new QLabel(Name(text), parent);
  Identify(label, name);
  label->setGeometry(place);
  label->setAutoFillBackground(false);
  // Together with the disabled auto-fill, this lets the parent's background show through the
  // label.
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

QPushButton* MakeButton(QWidget* parent, std::string_view name, QRect place,
                        std::string_view text) {
  auto* button = new QPushButton(Name(text), parent);
  Identify(button, name);
  button->setGeometry(place);
  return button;
}

// One service's tab: a caption-less group box holding the address box and its
// label, the "解析" button and the result box.
struct ServicePage {
  Service service;
  std::string_view caption;
  std::string_view groupBox;
  std::string_view result;
  std::string_view button;
  std::string_view label;
  std::string_view address;
  std::string_view copyButton;      // copies the result box's text
  std::string_view downloadButton;  // hands the result's files on
  std::string_view status;          // progress, then the outcome
  std::string_view filesButton;     // the files in a window of their own
};

// A page's position in this array is also its tab index, because CreateControls adds tabs in array
// order; ResolveInTabOf and OfferClipboard pass that index to setCurrentIndex.
constexpr ServicePage kServicePages[] = {
    {Service::kBaidu, "百度", "分组框1", controls::kBaiduResult, controls::kBaiduButton,
     "透明标签1", controls::kBaiduAddress, kBaiduCopyButton, kBaiduDownloadButton, kBaiduStatus,
     kBaiduFilesButton},
    {Service::kChengtong, "诚通", "分组框2", controls::kChengtongResult, controls::kChengtongButton,
     "透明标签2", controls::kChengtongAddress, kChengtongCopyButton, kChengtongDownloadButton,
     kChengtongStatus, kChengtongFilesButton},
    {Service::kLanzou, "蓝奏", "分组框3", controls::kLanzouResult, controls::kLanzouButton,
     "透明标签3", controls::kLanzouAddress, kLanzouCopyButton, kLanzouDownloadButton, kLanzouStatus,
     kLanzouFilesButton},
};

// Multi-line boxes speak CR LF to the core, as edit boxes of the original
// platform do, and LF to Qt.
QString ToDocumentLines(QString text) { return text.replace(QStringLiteral("\r\n"), "\n"); }
QString ToCoreLines(QString text) { return text.replace('\n', QStringLiteral("\r\n")); }

// Sends files to aria2 and tells the outcome in a message box; the body of
// the thread a "下载" click starts when aria2 is configured.
void SendToAria2(const std::shared_ptr<WindowBridge>& bridge, const Aria2Target& target,
                 const HttpSettings& http, const std::vector<SharedFile>& files) {
  // One client serves the whole batch. Check runs once first, and when it fails no file is added
  // and the message holds only that error.
  Aria2Client client(target, http);
  std::vector<std::string> gids;
  std::vector<std::string> errors;
  if (Aria2Outcome check = client.Check(); !check.ok()) {
    errors.push_back(std::move(check.error));
  } else {
    TargetPaths targets;
    for (const SharedFile& file : files) {
      // The same TargetPaths instance is passed every file of the batch, in order.
      Aria2Outcome added = client.Add(targets.Unique(file));
      if (added.ok()) {
        gids.push_back(std::move(added.gid));
        continue;
      }
      errors.push_back(std::move(added.error));
      // Only a failure marked aria2Failed stops the batch. With three files where only the second
      // fails without that mark, the first and third are still added and one error line is
      // reported.
      if (added.aria2Failed) break;
    }
  }
  std::string text;
  if (!gids.empty()) {
    std::string gidList;
    // The GIDs are joined with single spaces, so two added files read "gid1 gid2" in the summary.
    for (const std::string& gid : gids) gidList += (gidList.empty() ? "" : " ") + gid;
    text = FillIn(TranslatePlural("Handed {} file to aria2 (GID {}).",
                                  "Handed {} files to aria2 (GIDs {}).", gids.size()),
                  {std::to_string(gids.size()), gidList});
  }
  // Each error goes on its own line after the summary, or starts the text when nothing was added.
  for (const std::string& error : errors) text += (text.empty() ? "" : "\n") + error;
  // The text is built in UTF-8 and converted to GBK only here, because the message box takes GBK
  // text.
  bridge->ShowMessageBox(Utf8ToGbk(text), {});
}

// A message box's text, given in the person's language, as the box takes it.
void ShowWords(WindowBridge& bridge, std::string_view words) {
  bridge.ShowMessageBox(Utf8ToGbk(words), {});
}

// 下载 without aria2, for a link a browser cannot fetch on its own.
std::string NeedsHeaderLinesWords() {
  return std::string(Translate("This link downloads only with particular request headers (such "
                               "as User-Agent and Referer): a browser that opens it is refused.")) +
         "\n" +
         Translate(
             "Fill in aria2's address in 设置 and hand the file to aria2 with 下载, or get "
             "aria2 input lines or curl commands that carry the headers with 复制.");
}

std::string NoBrowserWords() {
  return std::string(Translate("No browser could be opened.")) + "\n" +
         Translate(
             "Get the link with 复制 and open it in a browser or a download tool, or fill in "
             "aria2's address in 设置 and hand the file to aria2 with 下载.");
}

// The question as a message box with one button per choice, on the window's
// thread.
int AskChoice(const QString& text, const QStringList& choices) {
  // The dialog is modal and blocks in exec, so this must run on the window's thread.
  QMessageBox box(QMessageBox::Question, QStringLiteral("复制"), text);
  QList<QAbstractButton*> buttons;
  for (const QString& choice : choices) {
    // Only the last choice gets the reject role, so Escape or closing the box counts as that
    // choice; every other choice accepts.
    buttons << box.addButton(choice, buttons.size() + 1 == choices.size()
                                         ? QMessageBox::RejectRole
                                         : QMessageBox::AcceptRole);
  }
  box.exec();
  // indexOf gives -1 when no button was clicked, and callers treat any index out of range as a
  // cancel.
  return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

}  // namespace

// The default actions open URLs through QDesktopServices and end the process through EndProcess;
// the Set… methods below replace them, for example in tests.
MainWindow::MainWindow(const Settings& settings, BaiduResolver& baiduResolver,
                       LanzouClickHandler& lanzouHandler, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      baiduResolver_(baiduResolver),
      lanzouHandler_(lanzouHandler),
      bridge_(std::make_shared<WindowBridge>(this)),
      updateActions_{.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); },
                     .exitProcess = [](int code) { EndProcess(code); }},
      trayAvailable_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      openLink_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      askChoice_(AskChoice) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/icons/morvane.png")));
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")});
  font.setPixelSize(12);
  setFont(font);
  // Until the platform reports a frame, the frame is taken to be empty.
  setFixedSize(kOuterSize);
  // BindHandlers looks up controls by name, so it must run after CreateControls; centring comes
  // last, once the size is fixed.
  CreateControls();
  BindHandlers();
  CentreOnScreen();
}

// Sending threads hold their own copies of bridge_, so the bridge can outlive the window; it is
// detached before the window goes away.
MainWindow::~MainWindow() { bridge_->Detach(); }

void MainWindow::CreateControls() {
  auto* tabs = new QTabWidget(this);
  Identify(tabs, "高级选择夹1");
  tabs->setGeometry(16, 16, 560, 304);
  for (const ServicePage& page : kServicePages) {
    auto* pageWidget = new QWidget();
    tabs->addTab(pageWidget, Name(page.caption));
    auto* group = new QGroupBox(pageWidget);
    Identify(group, page.groupBox);
    group->setGeometry(44, 32, 472, 240);
    // controls_ is keyed by object name alone, so every name in kServicePages must be unique
    // across the tabs.
    controls_.insert(Name(page.result), MakeResultBox(group, page.result, {72, 56, 288, 144}));
    controls_.insert(Name(page.button), MakeButton(group, page.button, {374, 13, 56, 32}, "解析"));
    controls_.insert(Name(page.copyButton),
                     MakeButton(group, page.copyButton, {374, 56, 56, 32}, "复制"));
    controls_.insert(Name(page.downloadButton),
                     MakeButton(group, page.downloadButton, {374, 99, 56, 32}, "下载"));
    controls_.insert(Name(page.filesButton),
                     MakeButton(group, page.filesButton, {374, 142, 56, 32}, "文件"));
    controls_.insert(Name(page.label),
                     MakeLabel(group, page.label, {11, 17, 56, 24}, "解析地址："));
    QLineEdit* address = MakeLineEdit(group, page.address, {66, 19, 304, 24}, QString());
    controls_.insert(Name(page.address), address);
    address->raise();  // its left edge overlaps the label's last pixel
    // Above the group box, where two lines of a reason fit in the page.
    auto* status = new QLabel(pageWidget);
    Identify(status, page.status);
    status->setGeometry(44, 1, 472, 30);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controls_.insert(Name(page.status), status);
  }
  controls_.insert(QStringLiteral("透明标签4"),
                   MakeLabel(this, "透明标签4", {368, 0, 48, 16}, "版本："));
  // The box holds kVersion, and OnCreated reads the version back from it through the bridge for
  // the update check.
  QLineEdit* version = MakeLineEdit(this, controls::kVersion, {400, 0, 56, 16}, Name(kVersion));
  controls_.insert(Name(controls::kVersion), version);
  controls_.insert(Name(kSettingsButton),
                   MakeButton(this, kSettingsButton, {312, 0, 48, 16}, "设置"));
  // Lies over the lower edge of the tab control, so it is stacked above it.
  controls_.insert(Name(controls::kClearAll),
                   MakeButton(this, controls::kClearAll, {152, 290, 280, 24}, controls::kClearAll));
}

void MainWindow::BindHandlers() {
  // The static_cast relies on every name passed here having been inserted by CreateControls as a
  // QPushButton.
  auto button = [this](std::string_view name) {
    return static_cast<QPushButton*>(controls_.value(Name(name)));
  };
  connect(button(controls::kClearAll), &QPushButton::clicked, this, &MainWindow::OnClearAll);
  connect(button(kSettingsButton), &QPushButton::clicked, this, &MainWindow::OnSettings);
  // The resolve handlers receive the shared bridge_ rather than the window, so their work reaches
  // the window only through the bridge.
  connect(button(controls::kBaiduButton), &QPushButton::clicked, this,
          [this] { OnResolveBaiduShare(bridge_, baiduResolver_); });
  connect(button(controls::kChengtongButton), &QPushButton::clicked, this,
          [this] { OnResolveChengtongShare(bridge_, settings_); });
  connect(button(controls::kLanzouButton), &QPushButton::clicked, this,
          [this] { OnResolveLanzouShare(lanzouHandler_, bridge_, settings_); });
  for (const ServicePage& page : kServicePages) {
    // Each lambda captures its tab's result box name by value; that name is the key for the tab's
    // resolution, share and files window.
    connect(button(page.copyButton), &QPushButton::clicked, this,
            [this, result = Name(page.result)] { OnCopy(result); });
    connect(button(page.downloadButton), &QPushButton::clicked, this,
            [this, result = Name(page.result)] { OnDownload(result); });
    connect(button(page.filesButton), &QPushButton::clicked, this,
            [this, result = Name(page.result)] { OnFiles(result); });
    // Enter in the address box resolves as a click would; a waiting button
    // ignores it as it ignores clicks.
    connect(static_cast<QLineEdit*>(controls_.value(Name(page.address))), &QLineEdit::returnPressed,
            button(page.button), &QPushButton::click);
  }
}

void MainWindow::OnCreated() {
  // The version text is read back from the control rather than from kVersion directly, so whatever
  // that box holds is what the check compares.
  const Text versionText = bridge_->ReadControlText(controls::kVersion);
  CheckForUpdate(versionText, settings_, *bridge_, updateActions_);
}

void MainWindow::OnPositionChanged() {
  // Runs queued after every window state change; only the minimised state leads to the tray.
  if (!(windowState() & Qt::WindowMinimized)) return;
  // Without a notification area the icon would be the only way back and it
  // cannot be shown: the window stays minimised in the ordinary way.
  if (!trayAvailable_()) return;
  // Any earlier icon is deleted before a new one is made, so repeated minimising leaves only one
  // icon.
  hide();
  delete trayIcon_;
  trayIcon_ = new QSystemTrayIcon(windowIcon(), this);
  trayIcon_->setToolTip(QString::fromUtf8(kTrayToolTip));
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
              case QSystemTrayIcon::Trigger:
                // The codes are 1 for a click, 2 for a double click and 3 for the context menu;
                // OnTrayIcon acts on code 1 alone.
                OnTrayIcon(1);
                break;
              case QSystemTrayIcon::DoubleClick:
                OnTrayIcon(2);
                break;
              case QSystemTrayIcon::Context:
                OnTrayIcon(3);
                break;
              default:
                break;  // middle clicks and the rest raise no event
            }
          });
  trayIcon_->show();
}

void MainWindow::OnTrayIcon(int code) {
  // Only a single click restores the window; a double click and the context menu do nothing here.
  if (code != 1) return;
  // The minimised bit is cleared before showing, otherwise show would bring the window back still
  // minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  CentreOnScreen();
  raise();
  activateWindow();
  if (trayIcon_ != nullptr) {
    trayIcon_->hide();
    // This may run inside the icon's own signal: let it finish first.
    trayIcon_->deleteLater();
    trayIcon_ = nullptr;
  }
}

void MainWindow::OnClearAll() {
  // A tab still resolving keeps its share and the box its result will fill.
  auto finished = [this](std::string_view box) { return !IsResolving(Name(box)); };
  // Each box is paired with the result box whose resolving count governs it, so a tab's address
  // box is kept as long as that tab is resolving.
  const std::pair<std::string_view, std::string_view> boxes[] = {
      {controls::kBaiduAddress, controls::kBaiduResult},
      {controls::kBaiduResult, controls::kBaiduResult},
      {controls::kChengtongResult, controls::kChengtongResult},
      {controls::kChengtongAddress, controls::kChengtongResult},
      {controls::kLanzouResult, controls::kLanzouResult},
      {controls::kLanzouAddress, controls::kLanzouResult}};
  for (const auto& [name, tabResult] : boxes) {
    if (finished(tabResult)) bridge_->WriteControlText(name, {});
  }
  for (std::string_view name :
       {controls::kBaiduResult, controls::kChengtongResult, controls::kLanzouResult}) {
    if (!finished(name)) continue;
    // Placeholder, status, stored resolution and share are all reset only for finished tabs, so
    // afterwards 复制, 下载 and 文件 find nothing to hand on.
    bridge_->ShowPlaceholder(name, {});
    SetStatus(Name(name), {});
    resolutions_.remove(Name(name));
    shares_.remove(Name(name));
  }
}

namespace {

// A linear search over the three pages; a name outside the table gives null, and callers then do
// nothing.
const ServicePage* PageOf(const QString& resultControl) {
  for (const ServicePage& page : kServicePages) {
    if (Name(page.result) == resultControl) return &page;
  }
  return nullptr;
}

}  // namespace

void MainWindow::SetStatus(const QString& resultControl, const QString& text) {
  const ServicePage* page = PageOf(resultControl);
  if (page == nullptr) return;
  if (auto* status = qobject_cast<QLabel*>(controls_.value(Name(page->status)))) {
    status->setText(text);
  }
}

void MainWindow::ShowResolving(const QString& resultControl, bool resolving) {
  const ServicePage* page = PageOf(resultControl);
  if (page == nullptr) return;
  // operator[] inserts 0 for a tab not yet seen. Clamping at zero means an extra end call cannot
  // push the count negative.
  int& count = resolving_[resultControl];
  count = std::max(0, count + (resolving ? 1 : -1));
  auto* button = qobject_cast<QPushButton*>(controls_.value(Name(page->button)));
  if (button == nullptr) return;
  // With two resolves running, one ending leaves the count at 1, so the button stays disabled
  // until the second ends too.
  button->setEnabled(count == 0);
  button->setText(count == 0 ? QStringLiteral("解析") : QString::fromUtf8(kResolvingCaption));
}

bool MainWindow::IsResolving(const QString& resultControl) const {
  return resolving_.value(resultControl) > 0;
}

void MainWindow::ResolveInTabOf(Service service, const QString& text) {
  auto* tabs = findChild<QTabWidget*>(QStringLiteral("高级选择夹1"));
  for (int index = 0; index < static_cast<int>(std::size(kServicePages)); ++index) {
    const ServicePage& page = kServicePages[index];
    auto* address = qobject_cast<QLineEdit*>(controls_.value(Name(page.address)));
    if (page.service != service) {
      // The text leaves the box it was pasted into.
      if (address != nullptr && address->text() == text) address->clear();
      continue;
    }
    if (tabs != nullptr) tabs->setCurrentIndex(index);
    if (address != nullptr) address->setText(text);
    auto* button = qobject_cast<QPushButton*>(controls_.value(Name(page.button)));
    // Clicked from the event loop, so the handler that found the text has
    // returned first; dropped with the button.
    if (button != nullptr) QTimer::singleShot(0, button, &QPushButton::click);
  }
}

void MainWindow::SetAria2(Aria2Target aria2) { aria2_ = std::move(aria2); }

void MainWindow::KeepResolution(const QString& resultControl, ShareRequest share,
                                Resolution resolution) {
  // The open files window is updated before the resolution is moved into the map, because the move
  // leaves the parameter empty.
  shares_.insert(resultControl, std::move(share));
  // An open files window follows its tab's latest resolve.
  if (FilesWindow* files = filesWindows_.value(resultControl)) files->SetResolution(resolution);
  resolutions_.insert(resultControl, std::move(resolution));
}

void MainWindow::OnDownload(const QString& resultControl) {
  std::vector<SharedFile> files;
  if (const auto kept = resolutions_.constFind(resultControl); kept != resolutions_.constEnd()) {
    for (const SharedFile* file : DownloadableFiles(*kept)) files.push_back(*file);
  }
  // Empty both when the tab has no stored resolution and when none of its files can be downloaded.
  if (files.empty()) {
    ShowWords(*bridge_, Translate("No file to download: resolve a share first."));
    return;
  }
  // Without aria2, only the first file is opened; the other files in the list are not handed on.
  if (aria2_.url.empty()) {
    // A browser sends no header lines of its own choosing: links that need
    // them download only through aria2, or with the lines 复制 offers.
    std::string link = files.front().link;
    if (NeedsHeaderLines(files.front())) {
      // The local link service sends the lines itself.
      if (linkService_.origin.empty()) {
        ShowWords(*bridge_, NeedsHeaderLinesWords());
        return;
      }
      // The share stored for this tab goes into the address, so the local service can serve the
      // same file.
      link = LinkServiceAddress(linkService_.origin, shares_.value(resultControl), files.front(),
                                linkService_.token);
    }
    // fromEncoded takes the link's bytes as an already encoded URL, so a percent-encoded link is
    // not encoded twice.
    if (!openLink_(QUrl::fromEncoded(QByteArray::fromStdString(link)))) {
      ShowWords(*bridge_, NoBrowserWords());
    }
    return;
  }
  SendFilesToAria2(std::move(files));
}

void MainWindow::SendFilesToAria2(std::vector<SharedFile> files) {
  try {
    // The thread captures copies of the bridge, the aria2 target and the HTTP settings, so it is
    // not affected by later settings changes or by the window closing.
    std::thread([bridge = bridge_, target = aria2_, http = settings_.http,
                 files = std::move(files)] {
      // Nothing may leave a thread's body.
      try {
        SendToAria2(bridge, target, http, files);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    ShowWords(*bridge_,
              Translate("The sending thread could not be started: close some programs and try "
                        "again."));
  }
}

void MainWindow::OnFiles(const QString& resultControl) {
  const auto kept = resolutions_.constFind(resultControl);
  if (kept == resolutions_.constEnd() || kept->files.empty()) {
    ShowWords(*bridge_, Translate("No files: resolve a share first."));
    return;
  }
  // QPointer becomes null once WA_DeleteOnClose deletes a closed window, so the next click builds
  // a new one; an open window is reused and brought to the front.
  QPointer<FilesWindow>& files = filesWindows_[resultControl];
  if (files.isNull()) {
    const ServicePage* page = PageOf(resultControl);
    std::function<void(std::vector<SharedFile>)> send;
    // The send callback and the directory are fixed when the window is built; a change in 设置
    // reaches a files window only after it is closed and opened again.
    if (!aria2_.url.empty()) {
      send = [this](std::vector<SharedFile> chosen) { SendFilesToAria2(std::move(chosen)); };
    }
    files = new FilesWindow(
        this, WindowText("Files of %1").arg(Name(page != nullptr ? page->caption : "")),
        aria2_.directory, std::move(send));
    files->setAttribute(Qt::WA_DeleteOnClose);
  }
  files->SetResolution(*kept);
  files->show();
  files->raise();
  files->activateWindow();
}

void MainWindow::OnCopy(const QString& resultControl) {
  // With no clipboard available, nothing is copied and the status is left unchanged.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  std::vector<const SharedFile*> files;
  const auto kept = resolutions_.constFind(resultControl);
  if (kept != resolutions_.constEnd()) files = DownloadableFiles(*kept);
  if (files.empty()) {
    // Nothing resolved to hand on: the box's text, as the person sees it.
    const QString text = ToDocumentLines(ControlText(resultControl));
    clipboard->setText(text);
    SetStatus(resultControl, text.isEmpty() ? WindowText("Nothing to copy")
                                            : WindowText("Copied the result box's text"));
    return;
  }
  const std::uint64_t count = files.size();
  enum Form { kLinks, kAria2, kCurl, kLocal };
  Form form = kLinks;
  // The person is asked only when at least one file needs header lines; otherwise plain links are
  // copied without a question.
  if (std::any_of(files.begin(), files.end(),
                  [](const SharedFile* file) { return NeedsHeaderLines(*file); })) {
    // The local link service's addresses work anywhere a plain link does,
    // so they come first when it runs.
    std::vector<Form> forms = {kAria2, kCurl, kLinks};
    QStringList choices = {WindowText("aria2 input lines"), WindowText("curl commands"),
                           WindowText("Links only")};
    if (!linkService_.origin.empty()) {
      forms.insert(forms.begin(), kLocal);
      choices.prepend(WindowText("Local link service addresses"));
    }
    choices << WindowText("Cancel");
    const int choice =
        askChoice_(WindowText("These links download only with particular request headers (such as "
                              "User-Agent and Referer): a link copied alone is refused (403) when "
                              "downloaded.") +
                       '\n' + WindowText("Which form should be copied?"),
                   choices);
    // Cancel is always the last choice and has no entry in forms. Without the link service, forms
    // holds three entries and Cancel is index 3, which is rejected here, as is -1 for a box closed
    // without a click.
    if (choice < 0 || choice >= static_cast<int>(forms.size())) return;
    form = forms[static_cast<std::size_t>(choice)];
  }
  const ShareRequest share = shares_.value(resultControl);
  std::string text;
  for (const SharedFile* file : files) {
    switch (form) {
      case kLinks:
        text += file->link + "\n";
        break;
      case kAria2:
        text += Aria2InputEntry(*file, aria2_.directory);
        break;
      case kCurl:
        text += CurlCommand(*file, aria2_.directory) + "\n";
        break;
      case kLocal:
        text += LinkServiceAddress(linkService_.origin, share, *file, linkService_.token) + "\n";
        break;
    }
  }
  clipboard->setText(QString::fromStdString(text));
  // What the window copied itself is no share to offer back.
  offered_ = clipboard->text().trimmed();
  switch (form) {
    case kLinks:
      SetStatus(resultControl, CountedWindowText("Copied %1 link", "Copied %1 links", count));
      break;
    case kAria2:
      SetStatus(resultControl,
                CountedWindowText("Copied the aria2 input lines of %1 file (download with "
                                  "aria2c -i FILE)",
                                  "Copied the aria2 input lines of %1 files (download with "
                                  "aria2c -i FILE)",
                                  count));
      break;
    case kCurl:
      SetStatus(resultControl,
                CountedWindowText("Copied %1 curl command", "Copied %1 curl commands", count));
      break;
    case kLocal:
      SetStatus(resultControl,
                CountedWindowText("Copied %1 local link service address (morvane-cli serve "
                                  "must be running)",
                                  "Copied %1 local link service addresses (morvane-cli serve "
                                  "must be running)",
                                  count));
      break;
  }
}

void MainWindow::OfferClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Offering can be turned off in 设置 through clipboardOffer_.
  if (!clipboardOffer_ || clipboard == nullptr) return;
  const QString text = clipboard->text().trimmed();
  // Each text is offered once: a person who emptied the box meant it.
  if (text.isEmpty() || text == offered_) return;
  // offered_ is set before the length and parse checks, so a text that is not a share is examined
  // only once and not on every activation.
  offered_ = text;
  // A share message is a few lines; a long text is something else.
  constexpr qsizetype kLongestOffer = 2000;
  // Texts over 2000 characters are skipped without being parsed.
  if (text.size() > kLongestOffer) return;
  const std::optional<ShareMessage> message = ReadShareMessage(text.toStdString());
  if (!message) return;
  // A message whose URL matches no service is ignored.
  const Route route = RouteShareUrl(message->url);
  if (!route.service) return;
  for (int index = 0; index < static_cast<int>(std::size(kServicePages)); ++index) {
    const ServicePage& page = kServicePages[index];
    if (page.service != *route.service) continue;
    auto* address = qobject_cast<QLineEdit*>(controls_.value(Name(page.address)));
    // It returns instead of moving on, so a busy tab or a box that already holds this text ends
    // the offer without filling anything in.
    if (address == nullptr || IsResolving(Name(page.result)) || address->text() == text) return;
    address->setText(text);
    if (auto* tabs = findChild<QTabWidget*>(QStringLiteral("高级选择夹1"))) {
      tabs->setCurrentIndex(index);
    }
    SetStatus(Name(page.result),
              WindowText("Filled in the share link from the clipboard: press 解析 or Enter to "
                         "resolve it"));
    return;
  }
}

void MainWindow::OnSettings() {
  const HttpSettings& http = settings_.http;
  EditableSettings current{
      .cookieFile = http.cookieFilePath,
      .cookiesFromBrowser = cookiesFromBrowser_.toStdString(),
      .browserCookies = http.browserCookies,
      .aria2Url = aria2_.url,
      .aria2Secret = aria2_.secret,
      .aria2Directory = aria2_.directory,
      .proxy = http.proxy.value_or(std::string()),
      .timeout = http.timeout ? std::optional(
                                    std::chrono::duration_cast<std::chrono::seconds>(*http.timeout))
                              : std::nullopt,
      .clipboardOffer = clipboardOffer_,
      .linkService = linkService_.listen};
  // The dialog deletes itself on close, so nothing here keeps a pointer to it.
  auto* dialog = new SettingsDialog(this, configPath_, current);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &SettingsDialog::saved, this, [this](const EditableSettings& saved) {
    // The cookie file is reloaded only when its path changed; an empty path clears the loaded
    // file.
    if (saved.cookieFile != settings_.http.cookieFilePath) {
      // Read once, as at the start; a file that cannot be read leaves the
      // cookies as they were and says why.
      CookieFileLoad loaded =
          saved.cookieFile.empty() ? CookieFileLoad{} : LoadCookieFile(saved.cookieFile);
      if (!saved.cookieFile.empty() && !loaded.file) {
        ShowWords(*bridge_,
                  FillIn(Translate("The cookie file cannot be read; the cookies stay as they "
                                   "were: {}"),
                         {loaded.error}));
      } else {
        settings_.http.cookieFile = std::move(loaded.file);
        settings_.http.cookieFilePath = saved.cookieFile;
      }
    }
    // Browser cookies are replaced only when the browser choice changed, so saving other settings
    // does not discard them.
    if (saved.cookiesFromBrowser != cookiesFromBrowser_.toStdString()) {
      settings_.http.browserCookies = saved.browserCookies;
      cookiesFromBrowser_ = QString::fromStdString(saved.cookiesFromBrowser);
    }
    if (saved.linkService != linkService_.listen) {
      linkService_.listen = saved.linkService;
      // The origin is worked out again only when the listen setting changed.
      linkService_.origin = LinkServiceOrigin(saved.linkService);
    }
    settings_.http.proxy = saved.proxy;
    settings_.http.timeout = saved.timeout;
    // The Baidu resolver keeps its own settings and is told of every save; the Chengtong and
    // Lanzou handlers are given settings_ on each click.
    baiduResolver_.SetSettings(settings_);
    // aria2_ is replaced as a whole; a files window already open keeps the send callback and the
    // directory it was built with.
    aria2_ = {saved.aria2Url, saved.aria2Secret, saved.aria2Directory};
    clipboardOffer_ = saved.clipboardOffer;
  });
  // Window-modal, and returns at once: the window's thread goes on serving
  // results that arrive meanwhile.
  dialog->open();
}

void MainWindow::CentreOnScreen() {
  // Falls back to the primary screen while the window has none, and does nothing when no screen
  // exists at all.
  QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (display == nullptr) return;
  const QRect area = display->availableGeometry();
  const QSize outer = frameGeometry().size();
  // On an available area of 1920×1040 at (0, 0) with a frame of 600×360, the window moves to (660,
  // 340).
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

// Looks the control up by name and reads it by its widget type; an unknown name gives an empty
// string.
QString MainWindow::ControlText(const QString& name) const {
  QWidget* control = controls_.value(name);
  if (auto* line = qobject_cast<QLineEdit*>(control)) return line->text();
  if (auto* lines = qobject_cast<QPlainTextEdit*>(control))
    return ToCoreLines(lines->toPlainText());
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  return {};
}

void MainWindow::SetControlText(const QString& name, const QString& text) {
  QWidget* control = controls_.value(name);
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    line->setText(text);
  } else if (auto* lines = qobject_cast<QPlainTextEdit*>(control)) {
    // Core text arrives with CR LF line ends and is turned into LF for the document.
    lines->setPlainText(ToDocumentLines(text));
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  }
}

void MainWindow::SetPlaceholder(const QString& name, const QString& text) {
  if (auto* lines = qobject_cast<QPlainTextEdit*>(controls_.value(name))) {
    lines->setPlaceholderText(text);
  }
}

QString MainWindow::Placeholder(const QString& name) const {
  auto* lines = qobject_cast<QPlainTextEdit*>(controls_.value(name));
  return lines != nullptr ? lines->placeholderText() : QString();
}

void MainWindow::SetUrlOpener(std::function<void(const QUrl&)> openUrl) {
  // Both the update actions and the link opener get this opener; the link opener built from it
  // always reports success.
  updateActions_.openUrl = openUrl;
  openLink_ = [openUrl = std::move(openUrl)](const QUrl& url) {
    openUrl(url);
    return true;
  };
}

void MainWindow::SetLinkOpener(std::function<bool(const QUrl&)> openLink) {
  openLink_ = std::move(openLink);
}

void MainWindow::SetChoiceAsker(ChoiceAsker askChoice) { askChoice_ = std::move(askChoice); }

void MainWindow::SetProcessExit(std::function<void(int)> exitProcess) {
  updateActions_.exitProcess = std::move(exitProcess);
}

void MainWindow::SetTrayAvailability(std::function<bool()> trayAvailable) {
  trayAvailable_ = std::move(trayAvailable);
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Hiding from inside the state change confuses some window managers; look
  // at the state once the change has settled.
  if (event->type() == QEvent::WindowStateChange) {
    // OnPositionChanged is queued, so it runs after the state change has been handled.
    QMetaObject::invokeMethod(this, &MainWindow::OnPositionChanged, Qt::QueuedConnection);
  }
  // Each time the window becomes active, the clipboard is checked for a share to offer.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) OfferClipboard();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // The closed signal is emitted after the base handler has run.
  emit closed();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The frame is known once the window is shown, so the client size is corrected and the clipboard
  // checked then.
  FitFrameToOuterSize();
  OfferClipboard();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Window managers report the frame only after mapping the window.
  FitFrameToOuterSize();
}

void MainWindow::FitFrameToOuterSize() {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  // For example, an outer rectangle of 610×400 around an inner one of 600×370 gives a frame of
  // 10×30, which is taken off kOuterSize.
  const QSize frame(outer.width() - inner.width(), outer.height() - inner.height());
  const QSize client = kOuterSize - frame;
  // Returns when the client size already fits, which stops the move that setFixedSize and centring
  // cause from resizing again; a frame as large as kOuterSize is ignored.
  if (client == size() || client.width() <= 0 || client.height() <= 0) return;
  setFixedSize(client);
  CentreOnScreen();
}

}  // namespace morvane
