#pragma once
// Baidu as it answers today (see today_service.h): the share page without
// yunData, the code check, the paged listing, the signature, the link
// interface for signed-in accounts and the download hosts.
//
// Shares: an open one whose folder 资料 has a sub-folder and more rows
// than one listing page holds, one protected by a code, and the generated
// ones below.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_host.h"
#include "today_service.h"

namespace morvane::emulator {

// Failure shapes; every switch is off in a healthy emulator.
struct BaiduTodayOptions {
  std::optional<int> pageErrorType = {};  // every share page carries this errortype
  bool pageDataInScript = false;          // page data in the locals-data script, not locals.mset
  bool pageWithoutData = false;           // share pages of a shape without any page data
  int verifyErrno = 0;                    // share/verify answers this error, whatever the code
  int listErrno = 0;                      // share/list answers this error
  int tplconfigErrno = 0;                 // share/tplconfig answers this error
  int shareDownloadErrno = 0;    // api/sharedownload answers this error to a signed-in account
  bool signExpiresOnce = false;  // the first sign used at api/sharedownload has expired (112)
  int downloadHostError = 0;     // the dlink host answers this error_code to every client
  std::string dlinkHost = "d.pcs.baidu.com";  // where the dlinks point
};

struct BaiduTodayFile {
  std::string name;
  std::string folder;  // inside the share, "/" separated; empty at the top
  std::uint64_t size = 0;
  std::string fsId;
};

class BaiduToday final : public TodayService {
 public:
  static constexpr std::string_view kOpenSurl = "OpenAbCd2025";
  static constexpr std::string_view kCodedSurl = "CodeXyZw2025";
  static constexpr std::string_view kCode = "x1y2";
  // Open shares made by a generator: kHundredSurl's top holds the folder
  // 百个文件 of kHundredFiles files (one list page of them, then an empty
  // one), kOneFileSurl's top one file, kWideSurl's top kWideFolders folders
  // of two files each.
  static constexpr std::string_view kHundredSurl = "HundredF2025";
  static constexpr std::size_t kHundredFiles = 100;
  static constexpr std::string_view kOneFileSurl = "OneFileX2025";
  static constexpr std::string_view kWideSurl = "WideFold2025";
  static constexpr std::size_t kWideFolders = 8;
  static constexpr std::string_view kShareUk = "1102937465";
  // The account cookie the service accepts.
  static constexpr std::string_view kBduss = "emuBDUSS-Zk9QmR2vXw7LpN4sTb8YcH1jFd6Ue3Ga5Ko0Ii";
  // The host of the redirects the dlinks answer with.
  static constexpr std::string_view kFileHost = "allall01.baidupcs.com";

  BaiduToday();

  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  BaiduTodayOptions Options() const;
  FileHost& fileHost() { return fileHost_; }
  void SetOptions(BaiduTodayOptions options);

  // Every file of a share, folder by folder as the service lists them.
  static std::vector<BaiduTodayFile> Files(std::string_view surl);
  static std::string ShareId(std::string_view surl);
  // What a passed code check sets as BDCLND (percent-encoded, as sent).
  static std::string Randsk(std::string_view surl);
  // Where the dlink of a file redirects to.
  static std::string FileLink(const BaiduTodayFile& file);

 private:
  void SharePage(const httplib::Request& request, httplib::Response& response,
                 const BaiduTodayOptions& options, std::string_view surl);
  void InitPage(const httplib::Request& request, httplib::Response& response,
                const BaiduTodayOptions& options);
  void Verify(const httplib::Request& request, httplib::Response& response,
              const BaiduTodayOptions& options);
  void List(const httplib::Request& request, httplib::Response& response,
            const BaiduTodayOptions& options);
  void Tplconfig(const httplib::Request& request, httplib::Response& response,
                 const BaiduTodayOptions& options);
  void ShareDownload(const httplib::Request& request, httplib::Response& response,
                     const BaiduTodayOptions& options);
  void Dlink(const httplib::Request& request, httplib::Response& response,
             const BaiduTodayOptions& options);
  void FileData(const httplib::Request& request, httplib::Response& response);

  std::string Page(std::string_view name) const;

  mutable std::mutex mutex_;
  BaiduTodayOptions options_;
  std::map<std::string, std::string> pages_;
  // Signs handed out by tplconfig and still valid, with their timestamps.
  std::map<std::string, std::string> signs_;
  int signCount_ = 0;
  bool signExpired_ = false;
  FileHost fileHost_;
};

}  // namespace morvane::emulator
