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

#include "app/window_text.h"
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
  const char* caption;       // the whole caption, for none and the file
  std::string_view browser;  // empty: none or the file
  const char* browserName;   // as the browser calls itself
};
constexpr CookieSource kCookieSources[] = {
    {ForTranslation("No cookies"), "", nullptr},
    {ForTranslation("A cookies.txt file"), "", nullptr},
    {nullptr, "firefox", "Firefox"},
    {nullptr, "chromium", "Chromium"},
    {nullptr, "chrome", "Chrome"},
    {nullptr, "edge", "Edge"},
    {nullptr, "brave", "Brave"},
};

QString CaptionOf(const CookieSource& source) {
  if (source.caption != nullptr) return WindowText(source.caption);
  return WindowText("Read from %1").arg(QString::fromUtf8(source.browserName));
}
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
      cookieFile_(MakeField(
          this, kCookieFileField, current.cookieFile,
          WindowText("cookies.txt exported from the browser after logging in to the netdisk"))),
      browserProfile_(MakeField(this, kBrowserProfileField, {},
                                WindowText("Empty: the browser's default profile"))),
      aria2Url_(MakeField(this, kAria2UrlField, current.aria2Url,
                          QStringLiteral("http://127.0.0.1:6800/jsonrpc"))),
      aria2Secret_(MakeField(this, kAria2SecretField, current.aria2Secret,
                             WindowText("aria2's rpc-secret; empty when it has none"))),
      aria2Directory_(MakeField(this, kAria2FolderField, current.aria2Directory,
                                WindowText("Empty: aria2 decides"))),
      proxy_(MakeField(this, kProxyField, current.proxy,
                       WindowText("socks5h://127.0.0.1:1080; empty: connect directly"))),
      timeout_(new QSpinBox(this)),
      clipboardOffer_(
          new QCheckBox(WindowText("When the window opens or comes to the front, fill "
                                   "a share link on the clipboard into its address box"),
                        this)),
      linkService_(MakeField(this, kLinkServiceField, current.linkService,
                             WindowText("127.0.0.1:7420; empty: none"))),
      problem_(new QLabel(this)) {
  setObjectName(Name(kSettingsDialog));
  // Named after the window's 设置 button, whose text it repeats.
  setWindowTitle(QStringLiteral("设置"));
  aria2Secret_->setEchoMode(QLineEdit::Password);
  timeout_->setObjectName(Name(kTimeoutField));
  timeout_->setRange(0, 3600);
  timeout_->setSuffix(WindowText(" seconds"));
  timeout_->setSpecialValueText(WindowText("No limit"));
  timeout_->setValue(current.timeout ? static_cast<int>(current.timeout->count()) : 0);
  clipboardOffer_->setObjectName(Name(kClipboardOfferField));
  clipboardOffer_->setChecked(current.clipboardOffer);
  problem_->setObjectName(Name(kSettingsProblem));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000"));

  cookieSource_->setObjectName(Name(kCookieSourceField));
  for (const CookieSource& source : kCookieSources) {
    cookieSource_->addItem(CaptionOf(source));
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
  auto* browse = new QPushButton(WindowText("Choose…"), this);
  browseCookieFile_ = browse;
  connect(cookieSource_, &QComboBox::currentIndexChanged, this, [this] { ShowCookieSource(); });
  ShowCookieSource();
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(
        this, WindowText("Choose cookies.txt"), cookieFile_->text(),
        QStringLiteral("cookies.txt (*.txt);;") + WindowText("All files (*)"));
    if (!file.isEmpty()) cookieFile_->setText(file);
  });
  auto* cookieRow = new QHBoxLayout;
  cookieRow->addWidget(cookieFile_);
  cookieRow->addWidget(browse);

  auto* form = new QFormLayout;
  form->addRow(WindowText("Cookies:"), cookieSource_);
  form->addRow(WindowText("Cookie file:"), cookieRow);
  form->addRow(WindowText("Browser profile:"), browserProfile_);
  form->addRow(WindowText("aria2 address:"), aria2Url_);
  form->addRow(WindowText("aria2 secret:"), aria2Secret_);
  form->addRow(WindowText("Download to:"), aria2Directory_);
  form->addRow(WindowText("Proxy:"), proxy_);
  form->addRow(WindowText("Timeout:"), timeout_);
  form->addRow(WindowText("Clipboard:"), clipboardOffer_);
  form->addRow(WindowText("Local link service:"), linkService_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  QPushButton* save = buttons->button(QDialogButtonBox::Save);
  save->setObjectName(Name(kSaveSettingsButton));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Save()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* where = new QLabel(
      WindowText("Saves to %1 (the command line reads this file too)").arg(configPath_), this);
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
    problem_->setText(
        WindowText("Nowhere to keep the configuration file (no HOME): it cannot be saved."));
    return false;
  }
  const int source = cookieSource_->currentIndex();
  const std::optional<std::string> cookieFile =
      source == kCookieFile ? Given(cookieFile_) : std::nullopt;
  if (cookieFile && !QFileInfo(QString::fromStdString(*cookieFile)).isReadable()) {
    problem_->setText(WindowText("This cookie file cannot be read: check its path."));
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
      problem_->setText(WindowText("The browser's cookies cannot be read: %1")
                            .arg(QString::fromStdString(error->message)));
      return false;
    }
    browserCookies = std::get<std::shared_ptr<const CookieLines>>(read);
  }
  const std::string linkService = Given(linkService_).value_or(std::string());
  if (!linkService.empty() && LinkServiceOrigin(linkService).empty()) {
    problem_->setText(
        WindowText("Write the local link service as address:port, such as 127.0.0.1:7420."));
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
      problem_->setText(WindowText("The configuration file %1 cannot be read: nothing was saved.")
                            .arg(configPath_));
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
    problem_->setText(WindowText("The configuration file %1 cannot be written: nothing was saved.")
                          .arg(configPath_));
    return false;
  }
  // Private before the secret is in it.
  if (secret) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(after.data(), static_cast<qint64>(after.size()));
  if (!file.commit()) {
    problem_->setText(WindowText("The configuration file %1 cannot be written: nothing was saved.")
                          .arg(configPath_));
    return false;
  }
  emit saved(settings);
  return true;
}

}  // namespace morvane
