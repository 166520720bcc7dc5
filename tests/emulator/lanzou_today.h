#pragma once
// Lanzou as it answers today (see today_service.h): share pages on the
// service's sister domains and any sub-domain of them, the /fn? frame, the
// numbered interface, the code form, folder listings, the bot check, and the
// download host with its redirect or its verify page. Values a client must
// send back (frame tokens, signs, file numbers) are handed out by the pages
// and checked when they return.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "file_host.h"
#include "today_service.h"

namespace morvane::emulator {

enum class LanzouChallengeMode {
  kNone,
  kCookie,         // acw_sc__v2: passed by the cookie computed from arg1
  kCookieRepeats,  // acw_sc__v2 that answers even the right cookie again
  kSlider,         // acw_sc__v3: only a person passes it
};

struct LanzouTodayOptions {
  LanzouChallengeMode challenge = LanzouChallengeMode::kNone;
  // Only requests whose path starts with this are challenged ("" for all).
  std::string challengePath = {};
  std::string challengeArg1 = "3E40CCD6747C0E55B0531DB86380DDA1D08CE247";
  // The download host answers its verify page instead of a redirect.
  bool verifyPage = false;
  // Verify POSTs answered SignError first, whatever their timing.
  int signErrors = 0;
  // Interface answers 已超时 first (the frame's signs expired).
  int expiredAnswers = 0;
  // When set, the interface refuses every file with this message.
  std::string interfaceRefusal = {};
  // Listings of kFolderKey's page 2 answered busy (zt 4) first.
  int busyListings = 1;
  // Every listing answers busy.
  bool alwaysBusy = false;
  // kFolderKey's page also lists itself as a folder inside it.
  bool folderListsItself = false;
  // kSubfolderKey's page lists a folder "b0chain1", whose page lists
  // "b0chain2", and so on up to this number; each holds one file.
  int folderChain = 0;
  // Every listing page of kFolderKey answers its first page of files again.
  bool listingRepeats = false;
  // The interface's answers carry one more member, nested this deep.
  std::size_t interfaceExtraDepth = 0;
};

// What the emulator knows about one file.
struct LanzouTodayFile {
  std::string key;  // the share's path segment
  std::string name;
  std::string sizeText;
  std::string fileNumber;  // ajaxm.php?file=<number>
  std::string frameToken;  // /fn?<token>
  std::string wpSign, ajaxdata, websign;
  std::string downloadToken;  // the interface's url: "?…"
  std::string link;           // the direct link the download host gives
  std::string codeSign;       // the code form's sign (protected files)
};

class LanzouToday final : public TodayService {
 public:
  // Share keys with a fixed meaning; any other "i…" key is a healthy file.
  static constexpr std::string_view kFileKey = "iAbC12dEf";
  static constexpr std::string_view kPasswordKey = "iPwd9Xk2";
  static constexpr std::string_view kPassword = "ab12";
  static constexpr std::string_view kGoneKey = "iGone0001";
  static constexpr std::string_view kUnknownKey = "iOddLayout";
  // Two pages of files (the second busy once) and a folder inside.
  static constexpr std::string_view kFolderKey = "b0fOldEr1";
  static constexpr std::string_view kSubfolderKey = "b0subFold";
  static constexpr std::string_view kSubfolderName = "资料 Docs";
  static constexpr std::string_view kPasswordFolderKey = "b0pWdFold";
  static constexpr std::string_view kFolderPassword = "fd34";
  // A folder of kHundredFiles files, kHundredPerPage to a listing page as
  // the service pages its own folders.
  static constexpr std::string_view kHundredFolderKey = "b0hUndred";
  static constexpr std::size_t kHundredFiles = 100;
  static constexpr std::size_t kHundredPerPage = 50;
  static constexpr std::string_view kDownloadHost = "developer-oss.lanzouc.com";
  // Where the links lead: the file's bytes, kFileBytes of them.
  static constexpr std::string_view kFileHost = "i-020.lanzoug.com";
  static constexpr std::uint64_t kFileBytes = 5 * 1024 * 1024 + 4321;

  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  LanzouTodayOptions Options() const;
  void SetOptions(LanzouTodayOptions options);

  static LanzouTodayFile File(std::string_view key);
  FileHost& fileHost() { return fileHost_; }
  // The files each folder lists, in order: name, size text, key.
  static std::vector<LanzouTodayFile> FolderFiles(std::string_view folderKey);
  // The acw_sc__v2 value the bot check accepts for arg1.
  static std::string AcwScV2(std::string_view arg1);

 private:
  struct Exchange;
  bool Challenged(Exchange& exchange, const LanzouTodayOptions& options);
  void SharePage(Exchange& exchange);
  void FolderPage(Exchange& exchange, std::string_view key);
  void FramePage(Exchange& exchange);
  void Interface(Exchange& exchange, const LanzouTodayOptions& options);
  void CodeForm(Exchange& exchange, const LanzouTodayFile& file);
  void FolderListing(Exchange& exchange, const LanzouTodayOptions& options);
  void DownloadHost(Exchange& exchange, const LanzouTodayOptions& options);
  void VerifyPost(Exchange& exchange, const LanzouTodayOptions& options);
  void FileData(Exchange& exchange);
  // The file's link as handed out now: with a live expiry when links are set
  // to expire.
  std::string LinkNow(const LanzouTodayFile& file) const;
  std::string Page(std::string_view name) const;

  mutable std::mutex mutex_;
  LanzouTodayOptions options_;
  // Values handed out by pages, keyed by what the client sends back.
  std::map<std::string, std::string> keyByFrameToken_, keyByFileNumber_, keyByDownloadToken_,
      folderByNumber_;
  struct ServedVerifyPage {
    std::string key;
    std::chrono::steady_clock::time_point servedAt;
  };
  std::map<std::string, ServedVerifyPage> verifyBySign_;
  int verifyPages_ = 0;
  int signErrorsGiven_ = 0;
  int expiredGiven_ = 0;
  int busyGiven_ = 0;
  mutable std::map<std::string, std::string> pages_;
  FileHost fileHost_;
};

}  // namespace morvane::emulator
