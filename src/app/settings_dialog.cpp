#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QVBoxLayout>
#include <variant>
#include <vector>

#include "config/config_file.h"
#include "handoff/link_service_address.h"

namespace morvane {
namespace {

QString Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QLineEdit* MakeField(QWidget* parent, std::string_view name, const std::string& value,
                     const QString& hint) {
  auto* field = new QLineEdit(QString::fromStdString(value), parent);
  field->setObjectName(Name(name));
  field->setPlaceholderText(hint);
  field->setMinimumWidth(320);
  return field;
}

// The cookie sources in the order offered: none, a file, then each browser
// as --cookies-from-browser names it.
struct CookieSource {
  const char* caption;
  std::string_view browser;  // empty: none or the file
};
constexpr CookieSource kCookieSources[] = {
    {"不用 Cookie", ""},
    {"cookies.txt 文件", ""},
    {"从 Firefox 读取", "firefox"},
    {"从 Chromium 读取", "chromium"},
    {"从 Chrome 读取", "chrome"},
    {"从 Edge 读取", "edge"},
    {"从 Brave 读取", "brave"},
};
constexpr int kNoCookies = 0;
constexpr int kCookieFile = 1;

std::optional<std::string> Given(const QLineEdit* field) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, QString configPath, const EditableSettings& current)
    : QDialog(parent),
      configPath_(std::move(configPath)),
      cookieSource_(new QComboBox(this)),
      cookieFile_(MakeField(this, kCookieFileField, current.cookieFile,
                            QStringLiteral("登录网盘后从浏览器导出的 cookies.txt"))),
      browserProfile_(
          MakeField(this, kBrowserProfileField, {}, QStringLiteral("空着：浏览器的默认配置"))),
      aria2Url_(MakeField(this, kAria2UrlField, current.aria2Url,
                          QStringLiteral("http://127.0.0.1:6800/jsonrpc"))),
      aria2Secret_(MakeField(this, kAria2SecretField, current.aria2Secret,
                             QStringLiteral("aria2 的 rpc-secret，没有就空着"))),
      aria2Directory_(MakeField(this, kAria2FolderField, current.aria2Directory,
                                QStringLiteral("空着：由 aria2 自己决定"))),
      proxy_(MakeField(this, kProxyField, current.proxy,
                       QStringLiteral("socks5h://127.0.0.1:1080，空着：直接连接"))),
      timeout_(new QSpinBox(this)),
      clipboardOffer_(new QCheckBox(
          QStringLiteral("窗口打开或回到前面时，把剪贴板里的分享链接填进它的地址栏"), this)),
      linkService_(MakeField(this, kLinkServiceField, current.linkService,
                             QStringLiteral("127.0.0.1:7420，空着：不用"))),
      problem_(new QLabel(this)) {
  setObjectName(Name(kSettingsDialog));
  setWindowTitle(QStringLiteral("设置"));
  aria2Secret_->setEchoMode(QLineEdit::Password);
  timeout_->setObjectName(Name(kTimeoutField));
  timeout_->setRange(0, 3600);
  timeout_->setSuffix(QStringLiteral(" 秒"));
  timeout_->setSpecialValueText(QStringLiteral("不限"));
  timeout_->setValue(current.timeout ? static_cast<int>(current.timeout->count()) : 0);
  clipboardOffer_->setObjectName(Name(kClipboardOfferField));
  clipboardOffer_->setChecked(current.clipboardOffer);
  problem_->setObjectName(Name(kSettingsProblem));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000"));

  cookieSource_->setObjectName(Name(kCookieSourceField));
  for (const CookieSource& source : kCookieSources) {
    cookieSource_->addItem(QString::fromUtf8(source.caption));
  }
  int picked = current.cookieFile.empty() ? kNoCookies : kCookieFile;
  if (!current.cookiesFromBrowser.empty()) {
    const std::string& choice = current.cookiesFromBrowser;
    const auto colon = choice.find(':');
    const std::string_view browser = std::string_view(choice).substr(0, colon);
    for (int index = 0; index < static_cast<int>(std::size(kCookieSources)); ++index) {
      if (!browser.empty() && kCookieSources[index].browser == browser) picked = index;
    }
    if (colon != std::string::npos) {
      browserProfile_->setText(QString::fromStdString(choice.substr(colon + 1)));
    }
  }
  cookieSource_->setCurrentIndex(picked);
  auto* browse = new QPushButton(QStringLiteral("选择…"), this);
  browseCookieFile_ = browse;
  connect(cookieSource_, &QComboBox::currentIndexChanged, this, [this] { ShowCookieSource(); });
  ShowCookieSource();
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("选择 cookies.txt"), cookieFile_->text(),
                                     QStringLiteral("cookies.txt (*.txt);;所有文件 (*)"));
    if (!file.isEmpty()) cookieFile_->setText(file);
  });
  auto* cookieRow = new QHBoxLayout;
  cookieRow->addWidget(cookieFile_);
  cookieRow->addWidget(browse);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Cookie："), cookieSource_);
  form->addRow(QStringLiteral("Cookie 文件："), cookieRow);
  form->addRow(QStringLiteral("浏览器配置："), browserProfile_);
  form->addRow(QStringLiteral("aria2 地址："), aria2Url_);
  form->addRow(QStringLiteral("aria2 密钥："), aria2Secret_);
  form->addRow(QStringLiteral("下载到："), aria2Directory_);
  form->addRow(QStringLiteral("代理："), proxy_);
  form->addRow(QStringLiteral("超时："), timeout_);
  form->addRow(QStringLiteral("剪贴板："), clipboardOffer_);
  form->addRow(QStringLiteral("本地链接服务："), linkService_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  QPushButton* save = buttons->button(QDialogButtonBox::Save);
  save->setObjectName(Name(kSaveSettingsButton));
  save->setText(QStringLiteral("保存"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Save()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* where =
      new QLabel(QStringLiteral("保存到 %1（命令行也读这个文件）").arg(configPath_), this);
  where->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(where);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
}

void SettingsDialog::ShowCookieSource() {
  const int source = cookieSource_->currentIndex();
  cookieFile_->setEnabled(source == kCookieFile);
  browseCookieFile_->setEnabled(source == kCookieFile);
  browserProfile_->setEnabled(source > kCookieFile);
}

bool SettingsDialog::Save() {
  problem_->clear();
  if (configPath_.isEmpty()) {
    problem_->setText(QStringLiteral("不知道配置文件该放在哪里（没有 HOME）：无法保存。"));
    return false;
  }
  const int source = cookieSource_->currentIndex();
  const std::optional<std::string> cookieFile =
      source == kCookieFile ? Given(cookieFile_) : std::nullopt;
  if (cookieFile && !QFileInfo(QString::fromStdString(*cookieFile)).isReadable()) {
    problem_->setText(QStringLiteral("读不了这个 Cookie 文件：请检查路径。"));
    return false;
  }
  std::string browserChoice;
  std::shared_ptr<const CookieLines> browserCookies;
  if (source > kCookieFile && source < static_cast<int>(std::size(kCookieSources))) {
    browserChoice = std::string(kCookieSources[source].browser);
    if (auto profile = Given(browserProfile_)) browserChoice += ":" + *profile;
    // Read now, so that a store that cannot be read is told here and not at
    // the next resolve.
    auto read = ReadBrowserCookies(
        *ParseBrowserChoice(browserChoice),
        {.home = qEnvironmentVariable("HOME").toStdString(),
         .xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()});
    if (auto* error = std::get_if<BrowserCookiesError>(&read)) {
      problem_->setText(
          QStringLiteral("读不了浏览器的 Cookie：%1").arg(QString::fromStdString(error->message)));
      return false;
    }
    browserCookies = std::get<std::shared_ptr<const CookieLines>>(read);
  }
  const std::string linkService = Given(linkService_).value_or(std::string());
  if (!linkService.empty() && LinkServiceOrigin(linkService).empty()) {
    problem_->setText(QStringLiteral("本地链接服务要写成 地址:端口，例如 127.0.0.1:7420。"));
    return false;
  }
  EditableSettings settings{.cookieFile = cookieFile.value_or(std::string()),
                            .cookiesFromBrowser = browserChoice,
                            .browserCookies = browserCookies,
                            .aria2Url = Given(aria2Url_).value_or(std::string()),
                            .aria2Secret = aria2Secret_->text().toStdString(),
                            .aria2Directory = Given(aria2Directory_).value_or(std::string()),
                            .proxy = Given(proxy_).value_or(std::string()),
                            .timeout = timeout_->value() > 0
                                           ? std::optional(std::chrono::seconds(timeout_->value()))
                                           : std::nullopt,
                            .clipboardOffer = clipboardOffer_->isChecked(),
                            .linkService = linkService};
  auto optional = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional(value);
  };
  const std::vector<ConfigSetting> owned = {
      {"--cookies", optional(settings.cookieFile)},
      {"--cookies-from-browser", optional(settings.cookiesFromBrowser)},
      {"--aria2", optional(settings.aria2Url)},
      {"--aria2-secret", optional(settings.aria2Secret)},
      {"--dir", optional(settings.aria2Directory)},
      {"--proxy", optional(settings.proxy)},
      {"--timeout",
       settings.timeout ? std::optional(std::to_string(settings.timeout->count())) : std::nullopt},
      {"--no-clipboard-offer",
       settings.clipboardOffer ? std::nullopt : std::optional(std::string())},
      {"--listen", optional(settings.linkService)}};

  QFile existing(configPath_);
  QByteArray before;
  if (existing.exists()) {
    if (!existing.open(QIODevice::ReadOnly)) {
      problem_->setText(QStringLiteral("读不了配置文件 %1：无法保存。").arg(configPath_));
      return false;
    }
    before = existing.readAll();
    existing.close();
  }
  const std::string after = UpdateConfigText(
      std::string_view(before.constData(), static_cast<std::size_t>(before.size())), owned);
  const auto read = ReadConfigText(after);
  const auto* options = std::get_if<std::vector<ConfigOption>>(&read);
  const bool secret = options != nullptr && HoldsSecret(*options);

  QDir().mkpath(QFileInfo(configPath_).absolutePath());
  QSaveFile file(configPath_);
  if (!file.open(QIODevice::WriteOnly)) {
    problem_->setText(QStringLiteral("写不了配置文件 %1：无法保存。").arg(configPath_));
    return false;
  }
  // Private before the secret is in it.
  if (secret) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(after.data(), static_cast<qint64>(after.size()));
  if (!file.commit()) {
    problem_->setText(QStringLiteral("写不了配置文件 %1：无法保存。").arg(configPath_));
    return false;
  }
  emit saved(settings);
  return true;
}

}  // namespace morvane
