#pragma once
// Chengtong as it answers today (see today_service.h): share pages on
// ctfile.com (url86.ctfile.com, ...) and the other Chengtong domains are an
// empty shell; webapi.ctfile.com answers getfile.php, get_down_url.php,
// getdir.php and the folder listing, and checks the header lines and values
// a page script would send; dl-emulated.ctfile.com serves the files to a
// client that brings the share's Referer and the interface's User-Agent.
//
// Shares: kFileKey (code kFileCode), kOpenFileKey (no code), the folder
// kFolderKey (code kFolderCode: three files and a sub-folder on two listing
// pages; the sub-folder holds a file and a further sub-folder, which holds a
// file and a folder with a hostile name ("../上级") whose listing leads back
// up to the first sub-folder and to the share's own folder), and kLegacyKey,
// whose share page still has the legacy shape. Any other key is a share that
// does not exist.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_host.h"
#include "today_service.h"

namespace morvane::emulator {

struct ChengtongTodayOptions {
  // The host that answers the interface.
  std::string apiHost = "webapi.ctfile.com";
  // Every interface call answers HTTP 429 with an empty body.
  bool rateLimited = false;
  // getfile.php and getdir.php answer code 403 with the service's message.
  bool restricted = false;
  // This interface path ("/getfile.php", "/get_down_url.php", "/getdir.php",
  // "/iajax_guest.php") answers a shape no client knows.
  std::string unknownShapeOn = {};
  // When set, the folder share is one that never ends: every folder of it
  // lists a file and this many sub-folders no listing named before.
  std::size_t newSubFoldersPerListing = 0;
  // The answers of this interface path carry one more member, nested
  // extraDepth deep.
  std::string extraMemberOn = {};
  std::size_t extraDepth = 0;
};

struct ChengtongTodayFile {
  std::string key;  // "<uid>-<fid>-<chk>"
  std::string name;
  std::uint64_t size = 0;
  std::string sizeText;
  std::string passcode;  // empty: no code
  std::string path;      // the folders inside the folder share, "/" separated
};

class ChengtongToday final : public TodayService {
 public:
  static constexpr std::string_view kDownloadHost = "dl-emulated.ctfile.com";
  static constexpr std::string_view kFileKey = "12345678-987654321-abcdef";
  static constexpr std::string_view kFileCode = "1234";
  static constexpr std::string_view kOpenFileKey = "12345678-987654322-0a1b2c";
  static constexpr std::string_view kFolderKey = "12345678-55500001-f0f0f0";
  static constexpr std::string_view kFolderCode = "5678";
  static constexpr std::string_view kLegacyKey = "12345678-987600000-1e9ac7";
  // A folder share of kHundredFiles files, listed kListingRowsPerPage rows a
  // page like the others.
  static constexpr std::string_view kHundredFolderKey = "12345678-55500100-b0b0b0";
  static constexpr std::string_view kHundredFolderCode = "9100";
  static constexpr std::size_t kHundredFiles = 100;
  // Rows of one listing page, whatever the client asks for.
  static constexpr std::size_t kListingRowsPerPage = 3;

  // The file of a key (also the folder's files), or null.
  static const ChengtongTodayFile* File(std::string_view key);
  // The folder share's files, in the order a walk meets them (with
  // kHundredFolderKey: that share's).
  static std::vector<const ChengtongTodayFile*> FolderFiles(
      std::string_view folderKey = kFolderKey);
  // Where get_down_url.php sends the file of key.
  static std::string DownloadUrl(std::string_view key);
  // Where the legacy interface sends the legacy share.
  static std::string LegacyDownloadUrl();

  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  ChengtongTodayOptions Options() const;
  FileHost& fileHost() { return fileHost_; }
  void SetOptions(ChengtongTodayOptions options);

 private:
  void Interface(const httplib::Request& request, httplib::Response& response,
                 const ChengtongTodayOptions& options);
  void GetFile(const httplib::Request& request, httplib::Response& response,
               const ChengtongTodayOptions& options);
  void GetDownUrl(const httplib::Request& request, httplib::Response& response);
  void GetDir(const httplib::Request& request, httplib::Response& response,
              const ChengtongTodayOptions& options);
  void Listing(const httplib::Request& request, httplib::Response& response);
  void Download(const httplib::Request& request, httplib::Response& response);
  void SharePage(const httplib::Request& request, httplib::Response& response);

  mutable std::mutex mutex_;
  ChengtongTodayOptions options_;
  // Per file id: the Referer and User-Agent its get_down_url.php call brought,
  // which its file host then expects.
  std::map<std::string, std::pair<std::string, std::string>> downloadCallers_;
  FileHost fileHost_;
};

}  // namespace morvane::emulator
