#pragma once
// The one window: three service tabs, the version box, the clear-all button,
// the notification-area icon while minimised, and the window operations.

#include <QHash>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

#include "app/update_check.h"
#include "app/window_bridge.h"
#include "handoff/aria2_rpc.h"
#include "handoff/link_service_address.h"
#include "services/baidu/baidu.h"
#include "services/lanzou/lanzou_legacy.h"
#include "share/resolution.h"
#include "share/settings.h"

class QSystemTrayIcon;

namespace morvane {

class FilesWindow;

inline constexpr char kWindowTitle[] = "Morvane云解析工具Ver1.0";
// The size of the whole window, frame included.
inline constexpr QSize kOuterSize(599, 356);
inline constexpr char kTrayToolTip[] = "双击图标打开软件";
// The "复制" button beside each tab's result box.
inline constexpr std::string_view kBaiduCopyButton = "百度云复制按钮";
inline constexpr std::string_view kChengtongCopyButton = "诚通网盘复制按钮";
inline constexpr std::string_view kLanzouCopyButton = "蓝奏复制按钮";
// The "下载" button below each tab's "复制": hands the tab's files to aria2,
// or opens the first link in the browser.
inline constexpr std::string_view kBaiduDownloadButton = "百度云下载按钮";
inline constexpr std::string_view kChengtongDownloadButton = "诚通网盘下载按钮";
inline constexpr std::string_view kLanzouDownloadButton = "蓝奏下载按钮";
// The "文件" button below each tab's "下载": the tab's files in a window.
inline constexpr std::string_view kBaiduFilesButton = "百度云文件按钮";
inline constexpr std::string_view kChengtongFilesButton = "诚通网盘文件按钮";
inline constexpr std::string_view kLanzouFilesButton = "蓝奏文件按钮";
// The line above each tab's box: progress while the tab resolves, then what
// came of it, until the next resolve.
inline constexpr std::string_view kBaiduStatus = "百度云解析状态";
inline constexpr std::string_view kChengtongStatus = "诚通网盘解析状态";
inline constexpr std::string_view kLanzouStatus = "蓝奏解析状态";
// Opens the settings dialog; in the free strip left of 版本.
inline constexpr std::string_view kSettingsButton = "设置按钮";
// What a "解析" button reads while its tab resolves off the window's thread.
inline constexpr char kResolvingCaption[] = "解析中…";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The handlers bound to the "解析" buttons use these; all three must outlive
  // the window.
  MainWindow(const Settings& settings, BaiduResolver& baiduResolver,
             LanzouClickHandler& lanzouHandler, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shared with Lanzou threads; stays safe to call after the window is gone.
  std::shared_ptr<WindowBridge> windowOperations() const { return bridge_; }

  // The created event: runs the update check once all controls exist.
  void OnCreated();
  // Hides the window behind the notification-area icon when it is minimised.
  void OnPositionChanged();
  // 1 restores the window from the icon; 2 and 3 do nothing.
  void OnTrayIcon(int code);
  void OnClearAll();
  // Places the frame in the middle of the available area of the window's screen.
  void CentreOnScreen();

  // Texts of controls by name, on the window's thread. Unknown names read as
  // empty and ignore writes.
  QString ControlText(const QString& name) const;
  void SetControlText(const QString& name, const QString& text);
  // The placeholder of a result box: the plain reason of its last failure.
  void SetPlaceholder(const QString& name, const QString& text);
  QString Placeholder(const QString& name) const;
  // The status line of the tab whose result box is resultControl.
  void SetStatus(const QString& resultControl, const QString& text);
  // A resolve of the tab has gone off the window's thread (true) or come
  // back (false): its "解析" waits, disabled, until every one is back.
  void ShowResolving(const QString& resultControl, bool resolving);
  bool IsResolving(const QString& resultControl) const;
  // Text pasted into another tab holds a share of service: shows that
  // service's tab, moves the text into its address box and resolves it
  // there, once the handler that found it has returned.
  void ResolveInTabOf(Service service, const QString& text);

  // Where "下载" sends the files; without an address it opens the browser.
  void SetAria2(Aria2Target aria2);
  // The last resolution behind the result box named resultControl, and the
  // share it came from, kept for "下载", "复制" and "文件"; on the window's
  // thread.
  void KeepResolution(const QString& resultControl, ShareRequest share, Resolution resolution);
  // The local link service the person runs: "复制" offers its addresses, and
  // "下载" opens them, for links that need header lines.
  void SetLinkService(LinkServiceTarget linkService) { linkService_ = std::move(linkService); }
  // BROWSER[:PROFILE] whose cookies the settings hold, for the settings
  // dialog to show; empty for none.
  void SetCookiesFromBrowser(QString choice) { cookiesFromBrowser_ = std::move(choice); }
  // "下载" of the tab whose result box is resultControl: sends its files to
  // aria2 on a thread of their own (the window goes on), or opens the first
  // link; the outcome shows in a message box.
  void OnDownload(const QString& resultControl);
  // "复制" of the tab whose result box is resultControl: the links of its
  // files, or, when they need header lines, the aria2 or curl lines the
  // person picks; the box's own text before any resolve. Says what it
  // copied in the tab's status line.
  void OnCopy(const QString& resultControl);
  // "文件" of the tab: opens (or raises) the window of its files.
  void OnFiles(const QString& resultControl);
  // The configuration file the settings dialog writes.
  void SetConfigPath(QString path) { configPath_ = std::move(path); }
  // "设置": the dialog of the settings a person sets once; what it saves
  // takes effect from the next resolve on.
  void OnSettings();
  // Whether a share on the clipboard is offered when the window opens or
  // comes to the front.
  void SetClipboardOffer(bool offer) { clipboardOffer_ = offer; }
  // Puts a share link or message found on the clipboard, not offered
  // before, into its service's address box, without resolving it.
  void OfferClipboard();

  // The icon shown while the window is hidden; null otherwise.
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }

  // Seams: what the update check does instead of opening the browser and
  // ending the process, and whether the desktop has a notification area.
  // Also opens 下载's links, as if every browser started.
  void SetUrlOpener(std::function<void(const QUrl&)> openUrl);
  // Opens 下载's link; false when no browser could be started.
  void SetLinkOpener(std::function<bool(const QUrl&)> openLink);
  // Asks the person to pick one of choices: the index picked, or -1 when the
  // question was dismissed. Tests answer it themselves.
  using ChoiceAsker = std::function<int(const QString& text, const QStringList& choices)>;
  void SetChoiceAsker(ChoiceAsker askChoice);
  void SetProcessExit(std::function<void(int)> exitProcess);
  void SetTrayAvailability(std::function<bool()> trayAvailable);

 signals:
  // The user closed the window; the process should end.
  void closed();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void CreateControls();
  void BindHandlers();
  // Keeps frame plus client at kOuterSize once the platform reports its frame.
  void FitFrameToOuterSize();

  Settings settings_;
  BaiduResolver& baiduResolver_;
  LanzouClickHandler& lanzouHandler_;
  std::shared_ptr<WindowBridge> bridge_;
  QHash<QString, QWidget*> controls_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  UpdateCheckActions updateActions_;
  std::function<bool()> trayAvailable_;
  std::function<bool(const QUrl&)> openLink_;
  ChoiceAsker askChoice_;
  Aria2Target aria2_;
  QHash<QString, Resolution> resolutions_;  // by result box
  QHash<QString, ShareRequest> shares_;     // by result box: where each resolution came from
  LinkServiceTarget linkService_;
  QString cookiesFromBrowser_;
  // Sends files to aria2 on a thread of their own; the outcome shows in a
  // message box.
  void SendFilesToAria2(std::vector<SharedFile> files);

  QHash<QString, QPointer<FilesWindow>> filesWindows_;  // by result box
  QString configPath_;
  bool clipboardOffer_ = true;
  QString offered_;                // the clipboard text offered (or copied) last
  QHash<QString, int> resolving_;  // resolves off the thread, by result box
};

}  // namespace morvane
