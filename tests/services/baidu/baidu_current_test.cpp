#include "services/baidu/baidu_current.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/cookie_file.h"
#include "http/web_session.h"
#include "services/baidu/baidu.h"
#include "services/baidu/baidu_answers.h"
#include "services/baidu/baidu_listing.h"
#include "services/baidu/baidu_requests.h"
#include "services/baidu/baidu_share_page.h"
#include "services/service_test_support.h"
#include "share/bounded_work.h"

namespace morvane {
namespace {

using emulator::BaiduToday;
using emulator::BaiduTodayFile;
using emulator::BaiduTodayOptions;
using emulator::EmulatorOptions;
using emulator::RecordedRequest;
using emulator::ServiceEmulator;
using testing::HasHeaderLinesInOrder;

constexpr std::string_view kNetdiskAgent = "netdisk;P2SP;3.0.0.8";
constexpr std::string_view kStoken = "emuSTOKEN-4c1b9e0d7a2f8e6b3d5c";
constexpr std::string_view kForeignCookie = "emuFOREIGN-session-5d2e8a";
// A pacing that keeps the tests quick; grouping stays as in real use.
constexpr BaiduPacing kQuick{std::chrono::milliseconds(0), 5};

std::string ShareUrl(std::string_view surl, std::string_view host = "pan.baidu.com") {
  return "https://" + std::string(host) + "/s/1" + std::string(surl);
}

// The value of name in the query of target or in a form body, undecoded.
std::optional<std::string> FieldOf(std::string_view text, std::string_view name) {
  if (auto mark = text.find('?'); mark != std::string_view::npos) text.remove_prefix(mark + 1);
  while (!text.empty()) {
    auto end = text.find('&');
    std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (field.starts_with(name) && field.size() > name.size() && field[name.size()] == '=') {
      return std::string(field.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

class BaiduCurrentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    std::string pattern =
        (std::filesystem::temp_directory_path() / "baidu_current_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    settings_.http.connectTo = {emulator_.ConnectToHttps()};
    settings_.http.caFile = ServiceEmulator::CertificateFile();
  }
  void TearDown() override {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  // A cookies.txt as a browser extension exports it: the account's cookies
  // for .baidu.com (unless withoutBduss), a cookie of another site, and any
  // extra lines.
  void UseCookieFile(bool withoutBduss = false, const std::vector<std::string>& extraLines = {}) {
    const std::string path = (directory_ / "cookies.txt").string();
    {
      std::ofstream file(path);
      file << "# Netscape HTTP Cookie File\n";
      if (!withoutBduss) {
        file << ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\t" << BaiduToday::kBduss << "\n";
      }
      file << ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tSTOKEN\t" << kStoken << "\n";
      file << ".example.org\tTRUE\t/\tFALSE\t2147483647\tSESSION\t" << kForeignCookie << "\n";
      for (const std::string& line : extraLines) file << line << "\n";
    }
    settings_.http.cookieFile = LoadCookieFile(path).file;
  }

  ShareRequest Request(std::string_view surl, std::string_view code = {},
                       std::string_view host = "pan.baidu.com") const {
    return {ShareUrl(surl, host), ShareUrl(surl, host), Service::kBaidu, std::string(code)};
  }

  // Through the resolver's entry: the legacy visits of the share page first.
  Resolution ResolveShare(const ShareRequest& request, ResolveOptions options = {}) {
    BaiduResolver resolver(settings_);
    return resolver.ResolveShare(request, options);
  }

  std::vector<RecordedRequest> RequestsTo(std::string_view host, std::string_view path) const {
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : emulator_.Requests()) {
      if (request.Header("Host") == host && request.path == path) matching.push_back(request);
    }
    return matching;
  }

  // No secret of the cookie file or of the code check in a person's text.
  static void ExpectNoSecret(std::string_view text) {
    const std::string codeKey = BaiduToday::Randsk(BaiduToday::kCodedSurl);
    for (std::string_view secret :
         {BaiduToday::kBduss, kStoken, kForeignCookie, std::string_view(codeKey).substr(0, 20)}) {
      EXPECT_FALSE(Contains(text, secret)) << text;
    }
  }

  static void ExpectListed(const Resolution& resolution, std::string_view surl) {
    const std::vector<BaiduTodayFile> expected = BaiduToday::Files(surl);
    ASSERT_EQ(resolution.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(resolution.files[i].name, expected[i].name);
      EXPECT_EQ(resolution.files[i].path, expected[i].folder);
      EXPECT_EQ(resolution.files[i].size, expected[i].size);
    }
  }

  ServiceEmulator emulator_;
  std::filesystem::path directory_;
  Settings settings_;
};

// Without an account the share lists every file (a sub-folder, a folder of
// two pages, sizes beyond 32 bits) and then fails as login-required; a
// listing alone succeeds. Either page shape and either host works.
TEST_F(BaiduCurrentTest, ListsShareWithoutAccount) {
  struct Case {
    std::string_view host;
    bool dataInScript;
  };
  for (const Case& c : {Case{"pan.baidu.com", false}, Case{"yun.baidu.com", true}}) {
    SCOPED_TRACE(std::string(c.host));
    emulator_.ClearRequests();
    emulator_.baiduToday().SetOptions({.pageDataInScript = c.dataInScript});
    const ShareRequest request = Request(BaiduToday::kOpenSurl, {}, c.host);

    Resolution resolution = ResolveShare(request);

    ASSERT_TRUE(resolution.failure);
    EXPECT_EQ(resolution.failure->kind, FailureKind::kLoginRequired);
    EXPECT_TRUE(Contains(resolution.failure->message, "signed-in account"));
    EXPECT_TRUE(Contains(resolution.failure->message, "--cookies"));
    ExpectListed(resolution, BaiduToday::kOpenSurl);
    for (const SharedFile& file : resolution.files) EXPECT_TRUE(file.link.empty());

    // Legacy visits twice, today's flow once.
    EXPECT_EQ(RequestsTo(c.host, "/s/1" + std::string(BaiduToday::kOpenSurl)).size(), 3u);
    auto lists = RequestsTo(c.host, "/share/list");
    std::vector<std::string> asked;
    for (const RecordedRequest& list : lists) {
      EXPECT_TRUE(
          HasHeaderLinesInOrder(list, {"User-Agent: " + std::string(kBaiduBrowserAgent),
                                       "Referer: " + ShareUrl(BaiduToday::kOpenSurl, c.host)}));
      EXPECT_EQ(FieldOf(list.target, "shorturl"), std::string(BaiduToday::kOpenSurl));
      EXPECT_EQ(FieldOf(list.target, "num"), "100");
      EXPECT_EQ(FieldOf(list.target, "app_id"), "250528");
      asked.push_back(FieldOf(list.target, "root").value_or("") + " " +
                      FieldOf(list.target, "dir").value_or("") + " " +
                      FieldOf(list.target, "page").value_or(""));
    }
    std::multiset<std::string> expected = {
        "1  1",
        "0 " + PercentEncode("/我的分享/资料") + " 1",
        "0 " + PercentEncode("/我的分享/资料") + " 2",
        "0 " + PercentEncode("/我的分享/资料/图片") + " 1",
    };
    EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()), expected);
    EXPECT_TRUE(RequestsTo(c.host, "/share/verify").empty());
    EXPECT_TRUE(RequestsTo(c.host, "/share/tplconfig").empty());
    EXPECT_TRUE(RequestsTo(c.host, "/api/sharedownload").empty());

    Resolution listing = ResolveShare(request, {.listOnly = true});
    EXPECT_FALSE(listing.failure);
    EXPECT_TRUE(listing.Succeeded(true));
    ExpectListed(listing, BaiduToday::kOpenSurl);
  }
}

// A coded share: one code check with the key without its leading "1"; its
// BDCLND cookie opens the page and the listing. No code, or a wrong one,
// says so.
TEST_F(BaiduCurrentTest, ChecksCodeOncePerShare) {
  const std::string coded(BaiduToday::kCodedSurl);
  Resolution resolution = ResolveShare(Request(coded, BaiduToday::kCode), {.listOnly = true});
  EXPECT_TRUE(resolution.Succeeded(true)) << resolution.FirstFailure()->message;
  ExpectListed(resolution, coded);
  auto verifies = RequestsTo("pan.baidu.com", "/share/verify");
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].method, "POST");
  EXPECT_EQ(FieldOf(verifies[0].target, "surl"), coded);
  EXPECT_EQ(FieldOf(verifies[0].target, "channel"), "chunlei");
  EXPECT_EQ(verifies[0].body, "pwd=" + std::string(BaiduToday::kCode) + "&vcode=&vcode_str=");
  EXPECT_TRUE(HasHeaderLinesInOrder(
      verifies[0], {"Referer: " + ShareUrl(coded),
                    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8"}));
  auto pages = RequestsTo("pan.baidu.com", "/s/1" + coded);
  ASSERT_FALSE(pages.empty());
  EXPECT_TRUE(Contains(pages.back().Cookies(), "BDCLND=" + BaiduToday::Randsk(coded)));
  for (const RecordedRequest& list : RequestsTo("pan.baidu.com", "/share/list")) {
    EXPECT_TRUE(Contains(list.Cookies(), "BDCLND=" + BaiduToday::Randsk(coded)));
  }

  struct Case {
    std::string_view code;
    int verifyErrno;
    FailureKind kind;
    std::size_t verifies;
  };
  for (const Case& c : {Case{"", 0, FailureKind::kPasswordRequired, 0},
                        Case{"zzzz", 0, FailureKind::kWrongPassword, 1},
                        Case{"x1y2", -12, FailureKind::kPasswordRequired, 1},
                        Case{"x1y2", -62, FailureKind::kRateLimited, 1}}) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.verifyErrno));
    emulator_.ClearRequests();
    emulator_.baiduToday().SetOptions({.verifyErrno = c.verifyErrno});
    Resolution failed = ResolveShare(Request(coded, c.code));
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->kind, c.kind) << failed.failure->message;
    EXPECT_TRUE(failed.files.empty());
    EXPECT_EQ(RequestsTo("pan.baidu.com", "/share/verify").size(), c.verifies);
    EXPECT_TRUE(RequestsTo("pan.baidu.com", "/share/list").empty());
    // The redirect to the code page (whose page data is not the share's)
    // says the code is wanted; today's flow does not follow it, only the
    // older flow's look at the share page does.
    EXPECT_EQ(RequestsTo("pan.baidu.com", "/share/init").size(), 1u);
  }
}

// With the person's cookie file: one sign, the link interface with exactly
// its fields for a few files at a time, then each dlink asked with the
// netdisk User-Agent and without following its redirect. The account's
// cookies go to Baidu's hosts only; the link and its header line are enough
// to download.
TEST_F(BaiduCurrentTest, GivesEveryLinkWithCookie) {
  UseCookieFile();
  const std::string open(BaiduToday::kOpenSurl);

  Resolution resolution = ResolveBaiduToday(Request(open), settings_, {}, kQuick);

  ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  ExpectListed(resolution, open);
  const std::vector<BaiduTodayFile> expected = BaiduToday::Files(open);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(resolution.files[i].link, BaiduToday::FileLink(expected[i]));
    EXPECT_EQ(resolution.files[i].headers,
              (std::vector<HeaderField>{{"User-Agent", std::string(kNetdiskAgent)}}));
  }

  auto signs = RequestsTo("pan.baidu.com", "/share/tplconfig");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(FieldOf(signs[0].target, "surl"), "1" + open);
  EXPECT_EQ(FieldOf(signs[0].target, "fields"), "sign,timestamp");

  std::set<std::string> askedIds;
  auto interfaces = RequestsTo("pan.baidu.com", "/api/sharedownload");
  EXPECT_EQ(interfaces.size(), (expected.size() + 4) / 5);
  for (const RecordedRequest& interface : interfaces) {
    EXPECT_EQ(FieldOf(interface.target, "clienttype"), "12");
    EXPECT_TRUE(FieldOf(interface.target, "sign"));
    std::string ids = PercentDecode(FieldOf(interface.body, "fid_list").value_or(""));
    ASSERT_TRUE(ids.starts_with("[") && ids.ends_with("]")) << ids;
    std::string expectedBody =
        "encrypt=0&extra=" + PercentEncode(R"({"sekey":""})") + "&fid_list=" + PercentEncode(ids) +
        "&primaryid=" + BaiduToday::ShareId(open) + "&uk=" + std::string(BaiduToday::kShareUk) +
        "&product=share&type=nolimit";
    EXPECT_EQ(interface.body, expectedBody);
    std::string_view list = std::string_view(ids).substr(1, ids.size() - 2);
    std::size_t count = 0;
    while (!list.empty()) {
      auto comma = list.find(',');
      askedIds.insert(std::string(list.substr(0, comma)));
      ++count;
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    EXPECT_LE(count, 5u);
  }
  EXPECT_EQ(askedIds.size(), expected.size());

  std::size_t dlinkCount = 0;
  for (const RecordedRequest& request : emulator_.Requests()) {
    const std::string host = request.Header("Host");
    if (host == "d.pcs.baidu.com") {
      ++dlinkCount;
      EXPECT_EQ(request.Header("User-Agent"), kNetdiskAgent);
      EXPECT_TRUE(Contains(request.Cookies(), "BDUSS=" + std::string(BaiduToday::kBduss)));
    }
    if (host.ends_with("baidu.com") && host != "d.pcs.baidu.com") {
      EXPECT_TRUE(Contains(request.Cookies(), "BDUSS=")) << request.target;
    }
    // The other site's cookie never leaves; the redirect is not followed.
    EXPECT_FALSE(Contains(request.Cookies(), kForeignCookie)) << host;
    EXPECT_NE(host, BaiduToday::kFileHost);
  }
  EXPECT_EQ(dlinkCount, expected.size());

  // A downloader with the same settings and the file's header line: the file
  // host is not Baidu's cookie domain and gets no cookie.
  WebSession downloader(settings_.http);
  std::vector<std::string> lines;
  for (const auto& [name, value] : resolution.files[0].headers)
    lines.push_back(name + ": " + value);
  WebResponse file = downloader.Get(resolution.files[0].link, lines);
  EXPECT_EQ(file.status, 200);
  auto fetched = emulator_.Requests().back();
  EXPECT_EQ(fetched.Header("Host"), BaiduToday::kFileHost);
  EXPECT_FALSE(fetched.HasHeader("Cookie")) << fetched.Cookies();
}

// A coded share with the cookie, through the resolver's entry: the code
// check's key goes to the link interface as sekey, percent-decoded.
TEST_F(BaiduCurrentTest, PassesCodeKeyAsSekey) {
  UseCookieFile();
  const std::string coded(BaiduToday::kCodedSurl);

  Resolution resolution = ResolveShare(Request(coded, BaiduToday::kCode));

  ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  ExpectListed(resolution, coded);
  EXPECT_EQ(RequestsTo("pan.baidu.com", "/share/verify").size(), 1u);
  auto interfaces = RequestsTo("pan.baidu.com", "/api/sharedownload");
  ASSERT_EQ(interfaces.size(), 1u);
  const std::string sekey = PercentDecode(BaiduToday::Randsk(coded));
  ASSERT_TRUE(Contains(sekey, "+") && Contains(sekey, "/") && Contains(sekey, "="));
  EXPECT_EQ(FieldOf(interfaces[0].body, "extra"), PercentEncode(R"({"sekey":")" + sekey + R"("})"));
}

// A cookie file without the account's cookie still lists, and says which
// cookie is missing without showing any value.
TEST_F(BaiduCurrentTest, NamesMissingAccountCookie) {
  UseCookieFile(/*withoutBduss=*/true);
  Resolution resolution = ResolveBaiduToday(Request(BaiduToday::kOpenSurl), settings_, {}, kQuick);
  ASSERT_TRUE(resolution.failure);
  EXPECT_EQ(resolution.failure->kind, FailureKind::kLoginRequired);
  EXPECT_TRUE(Contains(resolution.failure->message, "BDUSS"));
  ExpectNoSecret(resolution.failure->message);
  ExpectListed(resolution, BaiduToday::kOpenSurl);
  EXPECT_TRUE(RequestsTo("pan.baidu.com", "/api/sharedownload").empty());
}

// A dlink on a host outside the cookie file's domains gets no account
// cookie (and so no link); listed for that host too, it does.
TEST_F(BaiduCurrentTest, SendsAccountCookieOnlyToItsDomains) {
  struct Case {
    std::vector<std::string> extraLines;
    bool linked;
  };
  const std::string dlinkHost = "d.baidupcs.com";
  for (const Case& c :
       {Case{{}, false}, Case{{".baidupcs.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\t" +
                               std::string(BaiduToday::kBduss)},
                              true}}) {
    SCOPED_TRACE(c.linked);
    emulator_.ClearRequests();
    emulator_.baiduToday().SetOptions({.dlinkHost = dlinkHost});
    UseCookieFile(false, c.extraLines);
    Resolution resolution = ResolveBaiduToday(Request(BaiduToday::kCodedSurl, BaiduToday::kCode),
                                              settings_, {}, kQuick);
    EXPECT_EQ(resolution.Succeeded(), c.linked);
    std::size_t asked = 0;
    for (const RecordedRequest& request : emulator_.Requests()) {
      if (request.Header("Host") != dlinkHost) continue;
      ++asked;
      EXPECT_EQ(Contains(request.Cookies(), "BDUSS="), c.linked);
      EXPECT_FALSE(Contains(request.Cookies(), kStoken));
      EXPECT_FALSE(Contains(request.Cookies(), kForeignCookie));
    }
    EXPECT_GE(asked, 1u);
    if (resolution.failure) ExpectNoSecret(resolution.failure->message);
  }
}

// Each failure Baidu answers becomes its kind, with what Baidu said in the
// sentence and no secret in it.
TEST_F(BaiduCurrentTest, TellsEachFailure) {
  struct Case {
    BaiduTodayOptions options;
    FailureKind kind;
    std::string_view step;
    std::string_view words;
  };
  const std::vector<Case> cases = {
      {{.pageErrorType = 0}, FailureKind::kGone, "share page", "deleted"},
      {{.pageErrorType = 1}, FailureKind::kGone, "share page", "cancelled"},
      {{.pageErrorType = 3}, FailureKind::kGone, "share page", "blocked"},
      {{.pageErrorType = 5}, FailureKind::kGone, "share page", "no such share"},
      {{.pageErrorType = 10}, FailureKind::kGone, "share page", "expired"},
      {{.pageErrorType = 11}, FailureKind::kGone, "share page", "too many visits"},
      {{.pageErrorType = 123}, FailureKind::kGone, "share page", "visitor limit"},
      {{.pageErrorType = 124}, FailureKind::kGone, "share page", "froze"},
      {{.pageErrorType = 77}, FailureKind::kPageChanged, "share page", "error type 77"},
      {{.pageWithoutData = true}, FailureKind::kPageChanged, "share page", "page data"},
      {{.listErrno = -9}, FailureKind::kGone, "listing", "no longer exists"},
      {{.listErrno = 116}, FailureKind::kGone, "listing", "no longer exists"},
      {{.listErrno = 31}, FailureKind::kFailed, "listing", "error 31"},
      {{.tplconfigErrno = -6}, FailureKind::kAccountRefused, "signature", "not signed in"},
      {{.shareDownloadErrno = 9019}, FailureKind::kAccountRefused, "interface", "verified"},
      {{.shareDownloadErrno = -6}, FailureKind::kAccountRefused, "interface", "expired"},
      {{.shareDownloadErrno = 110}, FailureKind::kAccountRefused, "interface", "restricted"},
      {{.shareDownloadErrno = 8001}, FailureKind::kAccountRefused, "interface", "restricted"},
      {{.shareDownloadErrno = 9013}, FailureKind::kAccountRefused, "interface", "restricted"},
      {{.shareDownloadErrno = -9}, FailureKind::kGone, "interface", "no longer exists"},
      {{.shareDownloadErrno = 116}, FailureKind::kGone, "interface", "no longer exists"},
      {{.shareDownloadErrno = 118}, FailureKind::kFailed, "interface", "code"},
      {{.shareDownloadErrno = -20}, FailureKind::kRateLimited, "interface", "picture check"},
      {{.downloadHostError = 31326}, FailureKind::kFailed, "download host", "User-Agent"},
  };
  UseCookieFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::string(c.words));
    emulator_.baiduToday().SetOptions(c.options);
    Resolution resolution = ResolveShare(Request(BaiduToday::kCodedSurl, BaiduToday::kCode));
    ASSERT_TRUE(resolution.failure);
    EXPECT_EQ(resolution.failure->kind, c.kind) << resolution.failure->message;
    EXPECT_EQ(resolution.failure->step, c.step);
    EXPECT_TRUE(Contains(resolution.failure->message, c.words)) << resolution.failure->message;
    ExpectNoSecret(resolution.failure->message);
    EXPECT_FALSE(resolution.Succeeded());
  }
}

// An expired sign (112) is fetched again once, and the files get their links.
TEST_F(BaiduCurrentTest, RefreshesExpiredSignOnce) {
  UseCookieFile();
  emulator_.baiduToday().SetOptions({.signExpiresOnce = true});
  Resolution resolution =
      ResolveBaiduToday(Request(BaiduToday::kCodedSurl, BaiduToday::kCode), settings_, {}, kQuick);
  ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  EXPECT_EQ(RequestsTo("pan.baidu.com", "/share/tplconfig").size(), 2u);
  auto interfaces = RequestsTo("pan.baidu.com", "/api/sharedownload");
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_NE(FieldOf(interfaces[0].target, "sign"), FieldOf(interfaces[1].target, "sign"));
}

// A share asks for its files' links a gap apart, while another share
// resolved at the same time asks beside it rather than after it; the gaps
// are not counted against the share's time limit.
TEST_F(BaiduCurrentTest, AShareAsksForLinksAGapApartBesideOtherShares) {
  UseCookieFile();
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  const BaiduPacing pacing{milliseconds(800), 25};  // 100 files: 4 asks, 3 gaps
  const std::string folderId = BaiduToday::ShareId(BaiduToday::kHundredSurl);
  std::mutex mutex;
  std::vector<steady_clock::time_point> folderAsks, otherAsks;
  emulator_.SetObserver([&](const RecordedRequest& request) {
    if (request.path != "/api/sharedownload") return;
    std::lock_guard lock(mutex);
    (Contains(request.body, "primaryid=" + folderId + "&") ? folderAsks : otherAsks)
        .push_back(steady_clock::now());
  });
  Settings folderSettings = settings_;
  // Less than the gaps alone: the limit holds only when they are not counted.
  folderSettings.http.deadline = steady_clock::now() + milliseconds(2200);
  folderSettings.http.waited = std::make_shared<WaitedTime>();
  Resolution folder, other;
  {
    WorkerPool workers(4);
    std::jthread asker([&] {
      folder = ResolveBaiduToday(Request(BaiduToday::kHundredSurl), folderSettings,
                                 {.workers = &workers}, pacing);
    });
    std::this_thread::sleep_for(milliseconds(100));
    other = ResolveBaiduToday(Request(BaiduToday::kCodedSurl, BaiduToday::kCode), settings_, {},
                              pacing);
  }
  emulator_.SetObserver({});
  ASSERT_TRUE(folder.Succeeded()) << folder.FirstFailure()->message;
  ASSERT_TRUE(other.Succeeded()) << other.FirstFailure()->message;
  std::lock_guard lock(mutex);
  ASSERT_EQ(folderAsks.size(), 4u);
  ASSERT_EQ(otherAsks.size(), 1u);
  for (std::size_t i = 1; i < folderAsks.size(); ++i) {
    // Counted from one ask's start to the next's: an arrival may trail its
    // start by a little.
    EXPECT_GE(folderAsks[i] - folderAsks[i - 1], milliseconds(500)) << i;
  }
  EXPECT_LT(otherAsks.front(), folderAsks.back());
}

// A listing beyond its bounds is a failure, never a short success.
TEST_F(BaiduCurrentTest, BoundsTheListing) {
  const std::optional<BaiduShareAddress> address =
      ReadBaiduShareAddress(ShareUrl(BaiduToday::kOpenSurl));
  ASSERT_TRUE(address);
  struct Case {
    BaiduListingBounds bounds;
    std::string_view words;
  };
  for (const Case& c : {Case{{.maxPagesPerFolder = 1}, "pages"}, Case{{.maxDepth = 1}, "levels"},
                        Case{{.maxFolders = 2}, "folders"}, Case{{.maxFiles = 50}, "files"}}) {
    SCOPED_TRACE(std::string(c.words));
    BaiduListing listing =
        ListBaiduShare(settings_.http, std::make_shared<CookieJar>(), *address, c.bounds);
    ASSERT_TRUE(listing.failure);
    EXPECT_EQ(listing.failure->kind, FailureKind::kFailed);
    EXPECT_TRUE(Contains(listing.failure->message, c.words)) << listing.failure->message;
    // Trying again would change nothing: the message says the listing is too large.
    EXPECT_TRUE(Contains(listing.failure->message, "larger than this version lists"))
        << listing.failure->message;
    EXPECT_FALSE(Contains(listing.failure->message, "try again")) << listing.failure->message;
    EXPECT_LT(listing.files.size(), BaiduToday::Files(BaiduToday::kOpenSurl).size());
  }
  BaiduListing whole = ListBaiduShare(settings_.http, std::make_shared<CookieJar>(), *address);
  EXPECT_FALSE(whole.failure);
  EXPECT_EQ(whole.files.size(), BaiduToday::Files(BaiduToday::kOpenSurl).size());
}

// Given the run's workers, a level of many folders is listed on them and
// the calling thread only, not on threads of the listing's own, so a run's
// threads stay bounded however wide its shares' folders are.
TEST_F(BaiduCurrentTest, ListsWideFoldersOnTheRunsWorkers) {
  EmulatorOptions slow = emulator_.Options();
  slow.delay = std::chrono::milliseconds(30);  // folders overlap, as on a network
  emulator_.SetOptions(slow);
  const std::optional<BaiduShareAddress> address =
      ReadBaiduShareAddress(ShareUrl(BaiduToday::kWideSurl));
  ASSERT_TRUE(address);
  std::mutex mutex;
  std::set<std::thread::id> listingThreads;
  HttpSettings http = settings_.http;
  http.onExchange = [&](const ExchangeSummary& exchange) {
    if (!Contains(exchange.url, "/share/list")) return;
    std::lock_guard lock(mutex);
    listingThreads.insert(std::this_thread::get_id());
  };
  WorkerPool workers(2);
  BaiduListing listing =
      ListBaiduShare(http, std::make_shared<CookieJar>(), *address, {}, &workers);
  ASSERT_FALSE(listing.failure) << listing.failure->message;
  EXPECT_EQ(listing.files.size(), 2 * BaiduToday::kWideFolders);
  std::lock_guard lock(mutex);
  EXPECT_LE(listingThreads.size(), workers.Threads() + 1);
}

TEST(BaiduShareAddressTest, ReadsTheShareKey) {
  struct Case {
    std::string_view url;
    std::string_view host;  // empty: no share
    std::string_view surl;
  };
  for (const Case& c : {
           Case{"https://pan.baidu.com/s/1AbC-d_9?pwd=x1y2", "pan.baidu.com", "AbC-d_9"},
           Case{"http://yun.baidu.com/s/1AbC/", "yun.baidu.com", "AbC"},
           Case{"https://pan.baidu.com/share/init?surl=AbC&pwd=x1y2", "pan.baidu.com", "AbC"},
           Case{"https://PAN.baidu.com/s/1AbC#list/path=%2F", "pan.baidu.com", "AbC"},
           Case{"https://pan.baidu.com/s/AbC", "", ""},
           Case{"https://pan.baidu.com/s/1", "", ""},
           Case{"https://pan.baidu.com/s/1Ab%22C", "", ""},
           Case{"https://pan.baidu.com/disk/home", "", ""},
           Case{"https://pan.baidu.com.example.org/s/1AbC", "", ""},
       }) {
    SCOPED_TRACE(std::string(c.url));
    auto address = ReadBaiduShareAddress(c.url);
    ASSERT_EQ(address.has_value(), !c.host.empty());
    if (!address) continue;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->surl, c.surl);
  }
}

// Hostile and odd pages are read without harm: unclosed or endlessly nested
// data, braces and "});" inside texts, numbers written as texts.
TEST(BaiduSharePageTest, ReadsPageDataSafely) {
  struct Case {
    std::string page;
    bool hasData;
    bool wantsCode;
    std::optional<std::int64_t> errorType;
    std::string_view shareId;
  };
  const std::vector<Case> cases = {
      {R"(<script>locals.mset({"shareid":12,"share_uk":"34","title":"a});{b"});</script>)", true,
       false, std::nullopt, "12"},
      {R"(locals.mset( {"shareid":"12","share_uk":34} ); locals.mset({"errortype":"10"});)", true,
       false, 10, "12"},
      {R"(locals.mset({"shareid":12,"errortype":-1,"share_uk":"34"});)", true, false, std::nullopt,
       "12"},
      {"locals.mset({\"shareid\":12", false, false, std::nullopt, ""},
      {"locals.mset(" + std::string(100000, '{'), false, false, std::nullopt, ""},
      {R"(locals.mset(window.data);<script id="locals-data" type="application/json">)"
       R"({"shareid":5,"share_uk":"6"}</script>)",
       true, false, std::nullopt, "5"},
      {R"(<form class="verify-form"></form>)", false, true, std::nullopt, ""},
      {R"(locals.mset({"shareid":-3,"share_uk":[1]});)", true, false, std::nullopt, ""},
      {"", false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.substr(0, 80));
    BaiduSharePage page = ReadBaiduSharePage(c.page);
    EXPECT_EQ(page.hasData, c.hasData);
    EXPECT_EQ(page.wantsCode, c.wantsCode);
    EXPECT_EQ(page.errorType, c.errorType);
    EXPECT_EQ(page.shareId, c.shareId);
  }
}

// Answers of shapes this version does not read say so; a failed exchange
// is a network failure with its words.
TEST(BaiduAnswersTest, TellsUnreadableAnswers) {
  struct Case {
    WebResponse response;
    FailureKind kind;
  };
  auto answer = [](long status, std::string body) {
    WebResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
  };
  WebResponse unreachable;
  unreachable.error = "the connection was refused";
  const std::vector<Case> cases = {
      {answer(200, "<html>登录</html>"), FailureKind::kPageChanged},
      {answer(502, "<html>Bad Gateway</html>"), FailureKind::kFailed},
      {answer(200, R"({"errno":0})"), FailureKind::kPageChanged},
      {answer(200, R"({"errno":0,"list":[{"isdir":0,"server_filename":"a"}]})"),
       FailureKind::kPageChanged},
      {answer(200, R"({"errno":"x","list":[]})"), FailureKind::kPageChanged},
      {answer(200, R"([1,2])"), FailureKind::kPageChanged},
      {unreachable, FailureKind::kNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.body);
    BaiduListAnswer list = ReadBaiduListAnswer(c.response);
    ASSERT_TRUE(list.failure);
    EXPECT_EQ(list.failure->kind, c.kind) << list.failure->message;
    EXPECT_TRUE(list.entries.empty());
  }
  BaiduListAnswer numbers = ReadBaiduListAnswer(
      answer(200, R"({"errno":0,"list":[{"fs_id":"9007199254740993","isdir":"0","path":"/a",)"
                  R"("server_filename":"a","size":"5368709120"}]})"));
  ASSERT_FALSE(numbers.failure);
  ASSERT_EQ(numbers.entries.size(), 1u);
  EXPECT_EQ(numbers.entries[0].fsId, "9007199254740993");
  EXPECT_EQ(numbers.entries[0].size, 5368709120u);

  WebResponse noLocation = answer(302, "");
  noLocation.headerBlock = "HTTP/1.1 302 Found\r\nLocation: /relative\r\n\r\n";
  EXPECT_EQ(ReadBaiduDownloadHostAnswer(noLocation).failure->kind, FailureKind::kFailed);
  EXPECT_EQ(ReadBaiduDownloadHostAnswer(answer(200, "PK\x03\x04")).failure->kind,
            FailureKind::kPageChanged);
}

}  // namespace
}  // namespace morvane
