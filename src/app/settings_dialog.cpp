#include "app/settings_dialog.h"

#include <QCheckBox>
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

std::optional<std::string> Given(const QLineEdit* field) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, QString configPath, const EditableSettings& current)
    : QDialog(parent),
      configPath_(std::move(configPath)),
      cookieFile_(MakeField(this, kCookieFileField, current.cookieFile,
                            QStringLiteral("登录网盘后从浏览器导出的 cookies.txt"))),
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

  auto* browse = new QPushButton(QStringLiteral("选择…"), this);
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
  form->addRow(QStringLiteral("Cookie 文件："), cookieRow);
  form->addRow(QStringLiteral("aria2 地址："), aria2Url_);
  form->addRow(QStringLiteral("aria2 密钥："), aria2Secret_);
  form->addRow(QStringLiteral("下载到："), aria2Directory_);
  form->addRow(QStringLiteral("代理："), proxy_);
  form->addRow(QStringLiteral("超时："), timeout_);
  form->addRow(QStringLiteral("剪贴板："), clipboardOffer_);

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

bool SettingsDialog::Save() {
  problem_->clear();
  if (configPath_.isEmpty()) {
    problem_->setText(QStringLiteral("不知道配置文件该放在哪里（没有 HOME）：无法保存。"));
    return false;
  }
  const std::optional<std::string> cookieFile = Given(cookieFile_);
  if (cookieFile && !QFileInfo(QString::fromStdString(*cookieFile)).isReadable()) {
    problem_->setText(QStringLiteral("读不了这个 Cookie 文件：请检查路径。"));
    return false;
  }
  EditableSettings settings{.cookieFile = cookieFile.value_or(std::string()),
                            .aria2Url = Given(aria2Url_).value_or(std::string()),
                            .aria2Secret = aria2Secret_->text().toStdString(),
                            .aria2Directory = Given(aria2Directory_).value_or(std::string()),
                            .proxy = Given(proxy_).value_or(std::string()),
                            .timeout = timeout_->value() > 0
                                           ? std::optional(std::chrono::seconds(timeout_->value()))
                                           : std::nullopt,
                            .clipboardOffer = clipboardOffer_->isChecked()};
  auto optional = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional(value);
  };
  const std::vector<ConfigSetting> owned = {
      {"--cookies", optional(settings.cookieFile)},
      {"--aria2", optional(settings.aria2Url)},
      {"--aria2-secret", optional(settings.aria2Secret)},
      {"--dir", optional(settings.aria2Directory)},
      {"--proxy", optional(settings.proxy)},
      {"--timeout",
       settings.timeout ? std::optional(std::to_string(settings.timeout->count())) : std::nullopt},
      {"--no-clipboard-offer",
       settings.clipboardOffer ? std::nullopt : std::optional(std::string())}};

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
