/*
 * Tests the current Chengtong resolve flow against a local service emulator. Pasted text goes
 * through the share-message reader and then ResolveChengtongShare, and the emulator's recorded
 * requests are checked for path, query values, header order and count. The fixture owns one
 * emulator and builds settings that route the service host names to it over HTTPS. It also resets
 * the request pause reached through ChengtongRequestPause() before and after each test, because a
 * 429 seen in one test would otherwise leave later resolves failing without asking the interface.
 * The last test drives the listing name-cell reader directly, without the emulator.
 */
#include "services/chengtong/chengtong_current.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "http/web_session.h"
#include "script/json_answer.h"
#include "services/chengtong/chengtong.h"
#include "services/chengtong/chengtong_folder.h"
#include "services/chengtong/chengtong_listing.h"
#include "services/chengtong/chengtong_pause.h"
#include "services/chengtong/chengtong_webapi.h"
#include "services/service_test_support.h"
#include "share/share_message.h"

namespace morvane {
namespace {

using emulator::ChengtongToday;
using emulator::ChengtongTodayOptions;
using emulator::RecordedRequest;
using emulator::ServiceEmulator;
using testing::HasHeaderLinesInOrder;

// The default interface host. InterfaceRequestCount counts by this Host header, so calls sent to a
// host named in the settings are not counted.
constexpr std::string_view kApiHost = "webapi.ctfile.com";

std::string FileUrl(std::string_view host, std::string_view key, std::string_view kind = "f") {
  return "https://" + std::string(host) + "/" + std::string(kind) + "/" + std::string(key);
}

// The header lines of every interface call, in the order sent.
std::vector<std::string> InterfaceLines(const std::string& shareUrl, const std::string& origin) {
  // HasHeaderLinesInOrder checks these lines in this order. Referer is the full share address,
  // query included; Origin is only the scheme and the share's host.
  return {"User-Agent: " + std::string(chengtong::kBrowserAgent),
          "Accept: application/json, text/javascript, */*", "X-Requested-With: XMLHttpRequest",
          "Referer: " + shareUrl, "Origin: " + origin};
}

// Puts a backslash before each regex metacharacter so that keys and percent-encoded addresses
// match literally inside std::regex. For example, "a.b?" becomes "a\.b\?".
std::string RegexEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

class ChengtongCurrentTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body when the emulator did not start.
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    ChengtongRequestPause().Reset();
  }
  void TearDown() override {
    // The clock installed by PausesAfterTooManyRequests captures that test's locals. It is
    // replaced with an empty one here so that nothing refers to them after the test ends.
    ChengtongRequestPause().SetClock({});
    ChengtongRequestPause().Reset();
  }

  Settings TodaySettings() const {
    Settings settings;
    // The emulator's connect-to entries send the real service host names to the local emulator,
    // and its certificate file lets TLS verification accept the emulator's certificate.
    settings.http.connectTo = {emulator_.ConnectToHttps()};
    settings.http.caFile = ServiceEmulator::CertificateFile();
    return settings;
  }

  // What the share-message reader makes of pasted text, resolved as the
  // resolve entry does: share page first, then the flow it calls for.
  Resolution Resolve(std::string_view input, std::string_view code = {},
                     const ResolveOptions& options = {}) {
    return Resolve(input, code, TodaySettings(), options);
  }
  Resolution Resolve(std::string_view input, std::string_view code, const Settings& settings,
                     const ResolveOptions& options = {}) {
    ReadRequest read = MakeShareRequest(input, code);
    // The streamed message dereferences failure, but it is only built when the expectation fails,
    // which is exactly when failure holds a value. EXPECT rather than ASSERT lets the resolve
    // still run.
    EXPECT_FALSE(read.failure) << read.failure->message;
    EXPECT_EQ(read.request.service, Service::kChengtong);
    return ResolveChengtongShare(read.request, settings, options);
  }

  // The requests to one path of a host, in order of arrival.
  std::vector<RecordedRequest> RequestsTo(std::string_view host, std::string_view path) const {
    // Matches on the Host header and on path, which excludes the query. Callers that check query
    // values read target instead.
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : emulator_.Requests()) {
      if (request.Header("Host") == host && request.path == path) matching.push_back(request);
    }
    return matching;
  }
  std::size_t InterfaceRequestCount() const {
    // Counts every request to the default interface host, whatever its path.
    std::size_t count = 0;
    for (const RecordedRequest& request : emulator_.Requests()) {
      if (request.Header("Host") == kApiHost) ++count;
    }
    return count;
  }

  ServiceEmulator emulator_;
};

// The whole road of a file share with its code in the address: the shell
// page, getfile.php and get_down_url.php with exactly the values and header
// lines of the page script, and a link its file host serves with the headers
// handed back (and refuses without them).
TEST_F(ChengtongCurrentTest, ResolvesFileShareWithCodeInAddress) {
  // The code rides in the address as p=, so no code is passed separately.
  const std::string shareUrl = FileUrl("url86.ctfile.com", ChengtongToday::kFileKey) + "?p=1234";
  const Resolution resolution = Resolve(shareUrl);

  ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  ASSERT_EQ(resolution.files.size(), 1u);
  const SharedFile& file = resolution.files[0];
  EXPECT_EQ(file.name, "安装程序 setup.zip");
  // 14155776 bytes is 13.5 × 1048576, so sizeText shows binary megabytes with two decimals: "13.50
  // MB".
  EXPECT_EQ(file.size, 14155776u);
  EXPECT_EQ(file.sizeText, "13.50 MB");
  EXPECT_EQ(file.path, "");
  EXPECT_EQ(file.link, ChengtongToday::DownloadUrl(ChengtongToday::kFileKey));
  // The file host needs these two headers. The Referer is the share address with its ?p= query.
  EXPECT_EQ(file.headers,
            (std::vector<HeaderField>{{"Referer", shareUrl},
                                      {"User-Agent", std::string(chengtong::kBrowserAgent)}}));

  const auto pages = RequestsTo("url86.ctfile.com", "/f/" + std::string(ChengtongToday::kFileKey));
  ASSERT_EQ(pages.size(), 1u);
  const auto getfile = RequestsTo(kApiHost, "/getfile.php");
  ASSERT_EQ(getfile.size(), 1u);
  // r= is "0." followed by sixteen random digits, ref= is empty, and url= is the percent-encoded
  // share address.
  EXPECT_TRUE(std::regex_match(
      getfile[0].target,
      std::regex("/getfile\\.php\\?path=f&f=" + RegexEscape(ChengtongToday::kFileKey) +
                 "&passcode=1234&r=0\\.[0-9]{16}&ref=&url=" + RegexEscape(PercentEncode(shareUrl)) +
                 "")))
      << getfile[0].target;
  // Spelled out so that the encoding of ":" and "/" is checked while the dots stay as they are.
  EXPECT_NE(getfile[0].target.find("&url=https%3A%2F%2Furl86.ctfile.com%2Ff%2F"),
            std::string::npos);
  const auto down = RequestsTo(kApiHost, "/get_down_url.php");
  ASSERT_EQ(down.size(), 1u);
  // uid, fid and file_chk carry the values of the emulator's getfile answer. start_time may be any
  // number, and rd has the same random form as r=.
  EXPECT_TRUE(std::regex_match(down[0].target,
                               std::regex("/get_down_url\\.php\\?uid=12345678&fid=987654321&"
                                          "file_chk=abcdef&start_time=[0-9]+&wait_seconds=0&"
                                          "rd=0\\.[0-9]{16}")))
      << down[0].target;
  // Both calls go over HTTPS with exactly one User-Agent line and no cookies.
  for (const RecordedRequest& request : {getfile[0], down[0]}) {
    EXPECT_EQ(request.scheme, "https");
    EXPECT_TRUE(
        HasHeaderLinesInOrder(request, InterfaceLines(shareUrl, "https://url86.ctfile.com")));
    EXPECT_EQ(request.HeaderCount("User-Agent"), 1);
    EXPECT_FALSE(request.HasHeader("Cookie"));
  }

  const Settings settings = TodaySettings();
  WebSession session(settings.http);
  std::vector<std::string> lines;
  for (const auto& [name, value] : file.headers) lines.push_back(name + ": " + value);
  // The file host answers the 64-byte range 0-63 with 206 only when the handed-back headers come
  // with it. The plain request below, without them, gets 403.
  lines.push_back("Range: bytes=0-63");
  const WebResponse served = session.Get(file.link, lines);
  EXPECT_EQ(served.status, 206) << served.error;
  EXPECT_EQ(served.body, emulator::FileHost::Content("987654321", 0, 0, 64));
  EXPECT_EQ(session.Get(file.link, {}).status, 403);
}

// Every Chengtong domain reaches the flow, with its own origin on the calls
// and the address's first path segment as path=; the code comes from the
// request (a share message's label or -p) when the address has none.
TEST_F(ChengtongCurrentTest, ResolvesOnEveryDomainWithCodeFromRequest) {
  struct Case {
    std::string host, kind, input, code;
  };
  const std::string key(ChengtongToday::kFileKey);
  // An empty input stands for the bare address. Otherwise the input is a template whose {url} is
  // replaced, carrying the code in a share-message label or as ?password= / ?passcode=. An empty
  // code means the code must come from the input.
  const std::vector<Case> cases = {
      {"url86.ctfile.com", "f", "", "1234"},
      {"ctfile.com", "f", "", "1234"},
      {"www.ctfile.com", "f", "链接：{url} 访问密码：1234", ""},
      {"545c.com", "file", "", "1234"},
      {"u062.com", "f", "{url}?password=1234", ""},
      {"ghpym.com", "f", "", "1234"},
      {"474b.com", "f", "{url}?passcode=1234", ""},
      {"306t.com", "file", "", "1234"},
      {"400gb.com", "f", "", "1234"},
      {"pipipan.com", "f", "", "1234"},
      {"ctdisk.com", "f", "", "1234"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host);
    emulator_.ClearRequests();
    const std::string url = FileUrl(test.host, key, test.kind);
    std::string input = test.input.empty() ? url : test.input;
    // 5 is the length of "{url}".
    if (auto at = input.find("{url}"); at != std::string::npos) input.replace(at, 5, url);

    const Resolution resolution = Resolve(input, test.code);

    ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
    EXPECT_EQ(resolution.files[0].link, ChengtongToday::DownloadUrl(key));
    const auto getfile = RequestsTo(kApiHost, "/getfile.php");
    ASSERT_EQ(getfile.size(), 1u);
    // path= repeats the address's first segment, which is "file" on 545c.com and 306t.com and "f"
    // elsewhere.
    EXPECT_NE(getfile[0].target.find("?path=" + test.kind + "&f=" + key + "&passcode=1234&"),
              std::string::npos)
        << getfile[0].target;
    // Origin follows the share's own host, not the interface host.
    EXPECT_EQ(getfile[0].Header("Origin"), "https://" + test.host);
  }
}

// The interface host is a setting: every call goes there, none to the default.
TEST_F(ChengtongCurrentTest, AsksTheInterfaceHostOfTheSettings) {
  // The emulator must answer on the other host too, or the resolve would fail before the counts
  // are checked.
  emulator_.chengtongToday().SetOptions({.apiHost = "api.545c.com"});
  Settings settings = TodaySettings();
  settings.ctfileApiHost = "api.545c.com";

  const Resolution resolution =
      Resolve(FileUrl("url86.ctfile.com", ChengtongToday::kOpenFileKey), "", settings);

  ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  EXPECT_EQ(RequestsTo("api.545c.com", "/getfile.php").size(), 1u);
  EXPECT_EQ(RequestsTo("api.545c.com", "/get_down_url.php").size(), 1u);
  // Zero here means no call reached the default host at all.
  EXPECT_EQ(InterfaceRequestCount(), 0u);
}

// A folder: two listing pages, nested sub-folders with their paths, every
// file through the file flow with the folder's code. A hostile folder name
// cannot climb out of the share's path, and a listing that leads back up is
// not walked twice.
TEST_F(ChengtongCurrentTest, ResolvesFolderWithPagesAndSubFolders) {
  const std::string shareUrl =
      "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kFolderKey) + "?p=5678";
  // List-only mode walks the folders but skips each file's getfile and get_down_url, so links stay
  // empty.
  for (bool listOnly : {false, true}) {
    SCOPED_TRACE(listOnly ? "list only" : "links");
    emulator_.ClearRequests();

    const Resolution resolution = Resolve(shareUrl, "", {.listOnly = listOnly});

    ASSERT_TRUE(resolution.Succeeded(listOnly)) << resolution.FirstFailure()->message;
    const auto expected = ChengtongToday::FolderFiles();
    ASSERT_EQ(resolution.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const SharedFile& file = resolution.files[i];
      SCOPED_TRACE(expected[i]->name);
      EXPECT_EQ(file.name, expected[i]->name);
      EXPECT_EQ(file.path, expected[i]->path);
      EXPECT_EQ(file.sizeText, expected[i]->sizeText);
      if (listOnly) {
        EXPECT_EQ(file.link, "");
      } else {
        EXPECT_EQ(file.link, ChengtongToday::DownloadUrl(expected[i]->key));
        EXPECT_EQ(file.size, expected[i]->size);
        // Every file found in the folder is fetched with the folder's share address as Referer,
        // not with an address of its own.
        EXPECT_EQ(file.headers[0], (HeaderField{"Referer", shareUrl}));
      }
    }

    const auto getdir = RequestsTo(kApiHost, "/getdir.php");
    // One getdir per folder: the root with empty folder_id and fk, then three sub-folders with
    // their ids and keys in walk order. A listing that points back to a folder already seen adds
    // no fifth call.
    ASSERT_EQ(getdir.size(), 4u);
    const std::string folderIds[][2] = {
        {"", ""}, {"55500002", "9f3c2e"}, {"55500003", "77ab01"}, {"55500004", "5e5e5e"}};
    for (std::size_t i = 0; i < getdir.size(); ++i) {
      EXPECT_TRUE(std::regex_match(
          getdir[i].target,
          std::regex(
              "/getdir\\.php\\?path=d&d=" + RegexEscape(ChengtongToday::kFolderKey) +
              "&folder_id=" + folderIds[i][0] + "&fk=" + folderIds[i][1] +
              "&passcode=5678&r=0\\.[0-9]{16}&ref=&url=" + RegexEscape(PercentEncode(shareUrl)))))
          << getdir[i].target;
      EXPECT_TRUE(
          HasHeaderLinesInOrder(getdir[i], InterfaceLines(shareUrl, "https://url86.ctfile.com")));
    }
    const auto listing = RequestsTo(kApiHost, "/iajax_guest.php");
    std::vector<std::string> starts;
    for (const RecordedRequest& request : listing) {
      auto at = request.target.find("&iDisplayStart=");
      ASSERT_NE(at, std::string::npos) << request.target;
      starts.push_back(request.target.substr(at));
    }
    // Five listing pages: the root needs two, the second starting at offset 3 after the three rows
    // of the first, and each of the three sub-folders needs one.
    EXPECT_EQ(starts, (std::vector<std::string>{
                          "&iDisplayStart=0&iDisplayLength=100",
                          "&iDisplayStart=3&iDisplayLength=100",
                          "&iDisplayStart=0&iDisplayLength=100",
                          "&iDisplayStart=0&iDisplayLength=100",
                          "&iDisplayStart=0&iDisplayLength=100",
                      }));
    const auto getfile = RequestsTo(kApiHost, "/getfile.php");
    EXPECT_EQ(getfile.size(), listOnly ? 0u : expected.size());
    for (const RecordedRequest& request : getfile) {
      // Each file call uses the folder's code 5678, not a code of its own.
      EXPECT_NE(request.target.find("?path=f&f=12345678-98765000"), std::string::npos);
      EXPECT_NE(request.target.find("&passcode=5678&"), std::string::npos);
    }
    EXPECT_EQ(RequestsTo(kApiHost, "/get_down_url.php").size(), listOnly ? 0u : expected.size());
  }
}

// A share whose every folder lists a hundred new sub-folders is walked up
// to the folder bound, and ends saying it holds more than this version
// lists, with the files listed so far.
TEST_F(ChengtongCurrentTest, StopsAtTheFolderBound) {
  // Every listing adds a hundred folders never seen before, so the walk can only end at
  // chengtong::kMaxFolders.
  emulator_.chengtongToday().SetOptions({.newSubFoldersPerListing = 100});
  Settings settings = TodaySettings();
  // Without a folder bound the walk would run to this deadline.
  settings.http.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const std::string shareUrl =
      "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kFolderKey) + "?p=5678";

  const Resolution resolution = Resolve(shareUrl, "", settings, {.listOnly = true});

  // Hitting the bound is a failure of kind kFailed, yet the files listed so far are still
  // returned.
  ASSERT_TRUE(resolution.failure);
  EXPECT_EQ(resolution.failure->kind, FailureKind::kFailed) << resolution.failure->message;
  EXPECT_NE(resolution.failure->message.find("holds more than this version lists"),
            std::string::npos)
      << resolution.failure->message;
  // One getdir and one listing page per folder up to the bound, and as many files as folders.
  EXPECT_EQ(RequestsTo(kApiHost, "/getdir.php").size(), chengtong::kMaxFolders);
  EXPECT_EQ(RequestsTo(kApiHost, "/iajax_guest.php").size(), chengtong::kMaxFolders);
  EXPECT_EQ(resolution.files.size(), chengtong::kMaxFolders);
}

// Each failure the service can give, with its kind, step and the service's
// own words where it has some.
TEST_F(ChengtongCurrentTest, ReportsEachFailureKind) {
  struct Case {
    const char* name;
    std::string url;
    std::string code;
    ChengtongTodayOptions options;
    FailureKind kind;
    std::string step;
    // find("") returns 0, so an empty entry only checks the kind and the step.
    std::string words;  // in the sentence
  };
  const std::string file = FileUrl("url86.ctfile.com", ChengtongToday::kFileKey);
  const std::string open = FileUrl("url86.ctfile.com", ChengtongToday::kOpenFileKey);
  const std::string folder = FileUrl("url86.ctfile.com", ChengtongToday::kFolderKey, "d");
  const std::vector<Case> cases = {
      {"no code",
       file,
       "",
       {},
       FailureKind::kPasswordRequired,
       "file information",
       "请输入访问密码"},
      {"wrong code",
       file,
       "0000",
       {},
       FailureKind::kWrongPassword,
       "file information",
       "访问密码错误"},
      {"wrong folder code",
       folder,
       "0000",
       {},
       FailureKind::kWrongPassword,
       "folder information",
       "访问密码错误"},
      {"no such share",
       FileUrl("url86.ctfile.com", "12345678-111111111-000000"),
       "",
       {},
       FailureKind::kGone,
       "file information",
       "文件不存在或已被删除"},
      {"restricted",
       open,
       "",
       {.restricted = true},
       FailureKind::kGone,
       "file information",
       "该分享已被限制访问，仅会员可下载"},
      {"restricted folder",
       folder,
       "5678",
       {.restricted = true},
       FailureKind::kGone,
       "folder information",
       "该分享已被限制访问"},
      {"too many requests",
       open,
       "",
       {.rateLimited = true},
       FailureKind::kRateLimited,
       "file information",
       "429"},
      {"unknown file answer",
       open,
       "",
       {.unknownShapeOn = "/getfile.php"},
       FailureKind::kPageChanged,
       "file information",
       ""},
      {"unknown download answer",
       open,
       "",
       {.unknownShapeOn = "/get_down_url.php"},
       FailureKind::kPageChanged,
       "download address",
       ""},
      {"unknown folder answer",
       folder,
       "5678",
       {.unknownShapeOn = "/getdir.php"},
       FailureKind::kPageChanged,
       "folder information",
       ""},
      {"unknown listing",
       folder,
       "5678",
       {.unknownShapeOn = "/iajax_guest.php"},
       FailureKind::kPageChanged,
       "folder listing",
       ""},
      // One level deeper than any answer is read.
      {"file answer nested deep",
       open,
       "",
       {.extraMemberOn = "/getfile.php", .extraDepth = kMaxAnswerDepth},
       FailureKind::kPageChanged,
       "file information",
       "not of a known shape"},
      {"listing nested deep",
       folder,
       "5678",
       {.extraMemberOn = "/iajax_guest.php", .extraDepth = kMaxAnswerDepth},
       FailureKind::kPageChanged,
       "folder listing",
       "not of a known shape"},
      {"no share in the address",
       "https://url86.ctfile.com/about/us",
       "",
       {},
       FailureKind::kUnsupported,
       "share address",
       ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The "too many requests" case starts a pause. Without this reset, every later case would fail
    // as rate limited without reaching the interface.
    ChengtongRequestPause().Reset();
    emulator_.chengtongToday().SetOptions(test.options);

    const Resolution resolution = Resolve(test.url, test.code);

    ASSERT_TRUE(resolution.failure);
    EXPECT_EQ(resolution.failure->kind, test.kind) << resolution.failure->message;
    EXPECT_EQ(resolution.failure->step, test.step);
    EXPECT_NE(resolution.failure->message.find(test.words), std::string::npos)
        << resolution.failure->message;
    if (!test.code.empty()) {
      // When a code was given, the message must not contain it.
      EXPECT_EQ(resolution.failure->message.find(test.code), std::string::npos)
          << "the code is not repeated back";
    }
    // A failure carries no partial files.
    EXPECT_TRUE(resolution.files.empty());
  }
}

// An interface that cannot be reached is a network failure; the share page
// alone came through.
TEST_F(ChengtongCurrentTest, ReportsUnreachableInterface) {
  Settings settings = TodaySettings();
  // Put first so that this entry, which points the interface host at a port nobody listens on, is
  // the one that matches. The share page still reaches the emulator.
  settings.http.connectTo.insert(
      settings.http.connectTo.begin(),
      std::string(kApiHost) + ":443:127.0.0.1:" + std::to_string(testing::UnusedPort()));

  const Resolution resolution =
      Resolve(FileUrl("url86.ctfile.com", ChengtongToday::kOpenFileKey), "", settings);

  ASSERT_TRUE(resolution.failure);
  EXPECT_EQ(resolution.failure->kind, FailureKind::kNetwork) << resolution.failure->message;
  EXPECT_EQ(resolution.failure->step, "file information");
}

// After a 429 every resolve within the pause fails at once without asking
// the interface; once the pause has run out, resolves ask again.
TEST_F(ChengtongCurrentTest, PausesAfterTooManyRequests) {
  std::atomic<int> elapsedSeconds{0};
  const auto start = std::chrono::steady_clock::now();
  // The pause reads time from this clock, so the test moves time by setting elapsedSeconds instead
  // of sleeping.
  ChengtongRequestPause().SetClock(
      [&] { return start + std::chrono::seconds(elapsedSeconds.load()); });
  const std::string open = FileUrl("url86.ctfile.com", ChengtongToday::kOpenFileKey);
  const std::string folder =
      FileUrl("url86.ctfile.com", ChengtongToday::kFolderKey, "d") + "?p=5678";

  emulator_.chengtongToday().SetOptions({.rateLimited = true});
  Resolution first = Resolve(open);
  ASSERT_TRUE(first.failure);
  EXPECT_EQ(first.failure->kind, FailureKind::kRateLimited);
  EXPECT_NE(first.failure->message.find("60 seconds"), std::string::npos) << first.failure->message;
  // Only the failed getfile reached the interface.
  EXPECT_EQ(InterfaceRequestCount(), 1u);

  emulator_.chengtongToday().SetOptions({});
  // At 59 seconds into a 60-second pause, one second is left. Both a file share and a folder share
  // fail at once, and the count stays at 1.
  elapsedSeconds = 59;
  for (const std::string& url : {open, folder}) {
    const Resolution paused = Resolve(url);
    ASSERT_TRUE(paused.failure);
    EXPECT_EQ(paused.failure->kind, FailureKind::kRateLimited);
    EXPECT_NE(paused.failure->message.find("in 1 second"), std::string::npos)
        << paused.failure->message;
  }
  EXPECT_EQ(InterfaceRequestCount(), 1u);

  // At 60 seconds the pause is over. The open file costs a getfile and a get_down_url, which
  // brings the count from 1 to 3.
  elapsedSeconds = 60;
  const Resolution later = Resolve(open);
  EXPECT_TRUE(later.Succeeded()) << later.FirstFailure()->message;
  EXPECT_EQ(InterfaceRequestCount(), 3u);
}

// A legacy-shaped share page on a Chengtong host, today's or an older one,
// still takes the legacy flow on the share's own host and never asks today's
// interface.
TEST_F(ChengtongCurrentTest, LegacyPageOnChengtongHostTakesLegacyFlow) {
  for (std::string_view host : {"url86.ctfile.com", "306t.com"}) {
    SCOPED_TRACE(host);
    emulator_.ClearRequests();

    // The legacy key makes the emulator serve a legacy-shaped page, and the shell page alone
    // decides the flow.
    const Resolution resolution = Resolve(FileUrl(host, ChengtongToday::kLegacyKey));

    ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
    EXPECT_EQ(resolution.files[0].link, ChengtongToday::LegacyDownloadUrl());
    const auto legacy = RequestsTo(host, "/get_file_url.php");
    ASSERT_EQ(legacy.size(), 1u);
    // Legacy values go to the share's own host. The verifycode is sent empty.
    EXPECT_EQ(legacy[0].target,
              "/get_file_url.php?uid=12345678&fid=987600000&file_chk=1e9ac7&verifycode=");
    EXPECT_EQ(InterfaceRequestCount(), 0u);
  }
}

// The listing's name cells as the reader takes them apart, odd ones included.
TEST(ChengtongListingTest, ReadsNameCells) {
  struct Case {
    std::string cell;
    bool read = false, folder = false;
    // read false means ReadNameCell returns nothing, and then the other fields go unchecked.
    std::string name = {}, filePath = {}, fileKey = {}, folderId = {}, folderKey = {};
  };
  // Entities are decoded: &amp;, decimal and hex character references. <br> becomes a space, and
  // load_subdir takes spaces and either quote style. Invalid code points such as &#1; and &#xD800;
  // leave one space, while an unknown entity stays as written. A full address gives kind "file"
  // and key "1-2", with its query dropped. An empty key, a quote in a key, a missing folder id, a
  // cell without an anchor and an unclosed anchor are not read.
  const std::vector<Case> cases = {
      {R"c(<a href="#/f/1-2-ab" target="_blank">a &amp; b.zip</a>)c", true, false, "a & b.zip", "f",
       "1-2-ab"},
      {R"c(<a href='https://url86.ctfile.com/file/1-2?x=1'>&#20013;&#x6587;.txt</a>)c", true, false,
       "中文.txt", "file", "1-2"},
      {R"c(<a onclick="load_subdir( '77' , "k_1" )" href="javascript:void(0)">sub<br>dir</a>)c",
       true, true, "sub dir", "", "", "77", "k_1"},
      {R"c(<a onclick="load_subdir(77,'')">x&#1;&#xD800;&bogus;</a>)c", true, true, "x &bogus;", "",
       "", "77", ""},
      {R"c(<a href="#/f/">empty key</a>)c", false},
      {R"c(<a href="#/f/ab&quot;cd">quote in key</a>)c", false},
      {R"c(<a onclick="load_subdir(,'k')">no id</a>)c", false},
      {R"c(<span>plain text</span>)c", false},
      {R"c(<a href="#/f/1-2)c", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.cell);
    const auto row = chengtong::ReadNameCell(test.cell);
    ASSERT_EQ(row.has_value(), test.read);
    // Nothing else to compare for a cell that is not read.
    if (!row) continue;
    EXPECT_EQ(row->folder, test.folder);
    EXPECT_EQ(row->name, test.name);
    EXPECT_EQ(row->filePath, test.filePath);
    EXPECT_EQ(row->fileKey, test.fileKey);
    EXPECT_EQ(row->folderId, test.folderId);
    EXPECT_EQ(row->folderKey, test.folderKey);
  }
}

}  // namespace
}  // namespace morvane
