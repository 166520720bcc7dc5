#pragma once
// The files of one tab's share, one row each: name, folder inside the share,
// size and the state of its link. The selected rows' links, aria2 input
// lines or curl commands are copied from here, or the rows sent to aria2.

#include <QDialog>
#include <functional>
#include <string_view>
#include <vector>

#include "share/resolution.h"

class QLabel;
class QTableWidget;

namespace morvane {

// Object names of the window and its controls.
inline constexpr std::string_view kFilesWindow = "文件列表";
inline constexpr std::string_view kFilesTable = "文件表格";
inline constexpr std::string_view kCopyLinksButton = "复制链接按钮";
inline constexpr std::string_view kCopyAria2Button = "复制aria2按钮";
inline constexpr std::string_view kCopyCurlButton = "复制curl按钮";
inline constexpr std::string_view kSendToAria2Button = "发送aria2按钮";
inline constexpr std::string_view kFilesStatus = "文件状态";

class FilesWindow : public QDialog {
  Q_OBJECT

 public:
  // sendToAria2 hands files to aria2 and tells the outcome itself; without
  // one the button is hidden. directory is where the copied lines put files.
  FilesWindow(QWidget* parent, const QString& title, std::string directory,
              std::function<void(std::vector<SharedFile>)> sendToAria2);

  // Shows these files, replacing the ones before.
  void SetResolution(const Resolution& resolution);

 private:
  enum class Form { kLinks, kAria2, kCurl };
  // The selected rows' files that have a link; every such file when no row
  // is selected.
  std::vector<const SharedFile*> ChosenFiles() const;
  void Copy(Form form);

  std::string directory_;
  std::function<void(std::vector<SharedFile>)> sendToAria2_;
  Resolution resolution_;
  QTableWidget* table_;
  QLabel* status_;
};

}  // namespace morvane
