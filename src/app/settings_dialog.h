#pragma once
// The settings a person sets once, written to the configuration file that
// the window and the command line both read: where the cookies come from (a
// cookies.txt or a browser's own store), aria2's address, secret and folder,
// the proxy, the time-out and the local link service.

#include <QDialog>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser_cookies/browser_cookies.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace morvane {

// Object names of the dialog and its fields.
inline constexpr std::string_view kSettingsDialog = "设置";
inline constexpr std::string_view kCookieSourceField = "Cookie来源";
inline constexpr std::string_view kCookieFileField = "Cookie文件";
inline constexpr std::string_view kBrowserProfileField = "浏览器配置";
inline constexpr std::string_view kLinkServiceField = "本地链接服务";
inline constexpr std::string_view kAria2UrlField = "aria2地址";
inline constexpr std::string_view kAria2SecretField = "aria2密钥";
inline constexpr std::string_view kAria2FolderField = "下载文件夹";
inline constexpr std::string_view kProxyField = "代理";
inline constexpr std::string_view kTimeoutField = "超时秒数";
inline constexpr std::string_view kClipboardOfferField = "剪贴板填入";
inline constexpr std::string_view kSaveSettingsButton = "保存设置按钮";
inline constexpr std::string_view kSettingsProblem = "设置问题";

struct EditableSettings {
  std::string cookieFile;
  // BROWSER[:PROFILE] whose cookie store is read instead of a file; empty
  // for none.
  std::string cookiesFromBrowser;
  // The cookies read from that store when the dialog saved it.
  std::shared_ptr<const CookieLines> browserCookies;
  std::string aria2Url;
  std::string aria2Secret;
  std::string aria2Directory;
  std::string proxy;  // empty: no proxy of the file's own
  std::optional<std::chrono::seconds> timeout;
  // A share on the clipboard goes into its tab's address box.
  bool clipboardOffer = true;
  // HOST:PORT of the local link service; empty for none.
  std::string linkService;
};

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, QString configPath, const EditableSettings& current);

 signals:
  // The file holds these now.
  void saved(const EditableSettings& settings);

 private:
  // Writes the file; false, with the reason shown, when it cannot.
  bool Save();

  // Enables the fields of the cookie source picked.
  void ShowCookieSource();

  QString configPath_;
  QComboBox* cookieSource_;
  QLineEdit* cookieFile_;
  QPushButton* browseCookieFile_ = nullptr;
  QLineEdit* browserProfile_;
  QLineEdit* aria2Url_;
  QLineEdit* aria2Secret_;
  QLineEdit* aria2Directory_;
  QLineEdit* proxy_;
  QSpinBox* timeout_;
  QCheckBox* clipboardOffer_;
  QLineEdit* linkService_;
  QLabel* problem_;
};

}  // namespace morvane
