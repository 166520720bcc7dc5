/*
 * Shows one share resolution's files in a four-column dialog table and turns the chosen rows into
 * clipboard text or a hand-off to aria2. The constructor builds the table, the status label and
 * the buttons, and wires the copy buttons to Copy and the send button to the sendToAria2 callback.
 * SetResolution keeps its own copy of the resolution and refills the rows. ChosenFiles maps the
 * selected rows back to resolution_.files by index, so table rows and files must stay in the same
 * order. The status label reports the outcome of each action, or the resolution's failure.
 */
#include "app/files_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "app/window_text.h"
#include "handoff/handoff.h"
#include "resolve/share_words.h"

namespace morvane {
namespace {

// Converts with an explicit length, so a view that is not null-terminated still converts exactly
// its own bytes.
QString Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// What a file's link is good for, in the words of the state column.
QString LinkState(const SharedFile& file) {
  // Checked in this order, so a file with a failure shows that failure whatever its link, and the
  // header warning appears only for a file whose link is acceptable.
  if (file.failure) return WindowText("Failed: %1").arg(Utf8(ReasonInWords(*file.failure)));
  if (!IsAcceptableLink(file.link)) return WindowText("No link");
  if (NeedsHeaderLines(file)) return WindowText("Ready, needs header lines");
  return WindowText("Ready");
}

QPushButton* MakeButton(QWidget* parent, std::string_view name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(Name(name));
  // Push buttons in a QDialog are auto-default, so Enter would click one; turning this off keeps
  // Enter from setting off a copy or a send.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

FilesWindow::FilesWindow(QWidget* parent, const QString& title, std::string directory,
                         std::function<void(std::vector<SharedFile>)> sendToAria2)
    : QDialog(parent),
      directory_(std::move(directory)),
      sendToAria2_(std::move(sendToAria2)),
      table_(new QTableWidget(0, 4, this)),
      status_(new QLabel(this)) {
  setObjectName(Name(kFilesWindow));
  setWindowTitle(title);
  setSizeGripEnabled(true);
  resize(720, 420);
  table_->setObjectName(Name(kFilesTable));
  table_->setHorizontalHeaderLabels(
      {WindowText("Name"), WindowText("Folder"), WindowText("Size"), WindowText("Link")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  status_->setObjectName(Name(kFilesStatus));

  auto* copyLinks = MakeButton(this, kCopyLinksButton, WindowText("Copy links"));
  auto* copyAria2 = MakeButton(this, kCopyAria2Button, WindowText("Copy aria2 input lines"));
  auto* copyCurl = MakeButton(this, kCopyCurlButton, WindowText("Copy curl commands"));
  auto* send = MakeButton(this, kSendToAria2Button, WindowText("Send to aria2"));
  // The click handler below calls sendToAria2_ without checking it, so it relies on the button
  // staying hidden when no callback was given.
  send->setVisible(static_cast<bool>(sendToAria2_));
  connect(copyLinks, &QPushButton::clicked, this, [this] { Copy(Form::kLinks); });
  connect(copyAria2, &QPushButton::clicked, this, [this] { Copy(Form::kAria2); });
  connect(copyCurl, &QPushButton::clicked, this, [this] { Copy(Form::kCurl); });
  connect(send, &QPushButton::clicked, this, [this] {
    std::vector<SharedFile> files;
    // The files are copied out of resolution_, so the callback owns its vector even after a later
    // SetResolution replaces the stored files.
    for (const SharedFile* file : ChosenFiles()) files.push_back(*file);
    if (files.empty()) {
      status_->setText(WindowText("No file to send to aria2"));
      return;
    }
    // The status is set before the callback runs, because the callback reports the outcome itself
    // and this label shows only that sending began.
    status_->setText(
        CountedWindowText("Sending %1 file to aria2…", "Sending %1 files to aria2…", files.size()));
    sendToAria2_(std::move(files));
  });

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {copyLinks, copyAria2, copyCurl, send}) buttons->addWidget(button);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addWidget(status_);
  layout->addLayout(buttons);
}

void FilesWindow::SetResolution(const Resolution& resolution) {
  // The stored copy backs the pointers that ChosenFiles returns, so those pointers are invalid
  // after the next call to this method.
  resolution_ = resolution;
  table_->clearContents();
  table_->setRowCount(static_cast<int>(resolution_.files.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const SharedFile& file = resolution_.files[static_cast<std::size_t>(row)];
    const QString cells[] = {Utf8(file.name), Utf8(file.path), Utf8(SizeLabel(file)),
                             LinkState(file)};
    // Four columns, matching the column count given to the table in the constructor and the four
    // cells above.
    for (int column = 0; column < 4; ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      // The whole text, for a cell too narrow to hold it.
      item->setToolTip(cells[column]);
      table_->setItem(row, column, item);
    }
  }
  table_->resizeColumnsToContents();
  // A resolution failure replaces the count; otherwise three rows, for example, read "3 files".
  const Failure* failure = resolution_.failure ? &*resolution_.failure : nullptr;
  status_->setText(failure != nullptr
                       ? Utf8(ReasonInWords(*failure))
                       : CountedWindowText("%1 file", "%1 files",
                                           static_cast<std::uint64_t>(table_->rowCount())));
}

std::vector<const SharedFile*> FilesWindow::ChosenFiles() const {
  std::set<int> rows;
  // selectedRows can return a row once per selection range, so the std::set removes duplicates and
  // keeps rows in ascending order.
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    rows.insert(index.row());
  }
  std::vector<const SharedFile*> files;
  for (int row = 0; row < static_cast<int>(resolution_.files.size()); ++row) {
    // An empty selection stands for every row. With rows 0 and 2 of three selected, and row 2
    // failed, only file 0 is returned.
    if (!rows.empty() && !rows.contains(row)) continue;
    const SharedFile& file = resolution_.files[static_cast<std::size_t>(row)];
    // Files that failed or have no acceptable link are dropped silently, so a selection holding
    // only such rows reaches Copy as an empty list.
    if (!file.failure && IsAcceptableLink(file.link)) files.push_back(&file);
  }
  return files;
}

void FilesWindow::Copy(Form form) {
  const std::vector<const SharedFile*> files = ChosenFiles();
  if (files.empty()) {
    status_->setText(WindowText("The chosen files have no link to copy"));
    return;
  }
  std::string text;
  for (const SharedFile* file : files) {
    switch (form) {
      case Form::kLinks:
        text += file->link + "\n";
        break;
      case Form::kAria2:
        text += Aria2InputEntry(*file, directory_);
        break;
      case Form::kCurl:
        text += CurlCommand(*file, directory_) + "\n";
        break;
    }
  }
  // QGuiApplication::clipboard can return null, in which case nothing is copied but the status
  // still reports the count.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(QString::fromStdString(text));
  }
  // The count is of files copied, which can be fewer than the rows selected.
  const std::uint64_t count = files.size();
  switch (form) {
    case Form::kLinks:
      status_->setText(CountedWindowText("Copied %1 link", "Copied %1 links", count));
      break;
    case Form::kAria2:
      status_->setText(CountedWindowText("Copied the aria2 input lines of %1 file",
                                         "Copied the aria2 input lines of %1 files", count));
      break;
    case Form::kCurl:
      status_->setText(
          CountedWindowText("Copied %1 curl command", "Copied %1 curl commands", count));
      break;
  }
}

}  // namespace morvane
