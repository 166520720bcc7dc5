// The command line against today's pages of Lanzou and Baidu under their real
// host names, mapped to the emulator with --connect-to: what a person pastes
// resolves, every failure has its kind and exit status, and no secret is
// ever printed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "browser_stores.h"
#include "cli/cli.h"
#include "service_emulator.h"

namespace morvane::cli {
namespace {

using emulator::BaiduToday;
using emulator::ChengtongToday;
using emulator::LanzouToday;

// The exit status RunCli returned and everything it wrote to its output and error streams, kept
// separately so tests can check that the error stream stays empty.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Each test gets a fresh emulator_, and its Requests() keeps every request from every Run within
// that test, so the checks on sent cookies and codes also cover the earlier runs of the same test.
class TodaysServices : public ::testing::Test {
 protected:
  // Puts fixed options ahead of the caller's: --ignore-config, an empty --proxy value,
  // --connect-to mapping the services' real host names onto the emulator, and --cacert naming the
  // emulator's certificate. The input string becomes standard input. errIsTerminal makes RunCli
  // act as if standard error were a terminal, which is the only way the progress tests below get
  // progress lines.
  RunResult Run(std::vector<std::string> args, const std::string& input = {},
                bool errIsTerminal = false) {
    std::vector<std::string> all = {"morvane-cli",  "--ignore-config",
                                    "--proxy",      "",
                                    "--connect-to", emulator_.ConnectToHttps(),
                                    "--cacert",     emulator::ServiceEmulator::CertificateFile()};
    // The caller's arguments come last, after every fixed option.
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunCli(all, in, out, err, errIsTerminal);
    return {status, out.str(), err.str()};
  }

  // Parses one whole JSON document without throwing. On bad text the EXPECT fails the test but the
  // discarded value is still returned, so the indexing that follows goes on without a crash.
  // Output holding two JSON lines would not parse, so multi-share runs are split into lines first.
  static nlohmann::json Line(const std::string& out) {
    nlohmann::json value = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << out;
    return value;
  }

  // Writes a Netscape cookie file into gtest's temporary folder and returns its path, overwriting
  // any earlier file of that name. Callers give tab-separated rows: domain, subdomain flag, path,
  // secure flag, expiry (0 in the tests), name, value.
  std::string CookieFile(const std::string& name, const std::string& lines) {
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream file(path);
    file << "# Netscape HTTP Cookie File\n" << lines;
    return path;
  }

  emulator::ServiceEmulator emulator_;
};

// Share messages as the services' own share buttons write them, pasted whole
// on standard input: the lines around the link are chatter, not failed
// shares (with -v they are said to be skipped).
TEST_F(TodaysServices, WholeShareMessagesOnStandardInputList) {
  // Stops the test at once if the emulator did not start, since every later run would fail for
  // that reason alone.
  ASSERT_TRUE(emulator_.Running());
  // One message per service, each with lines around the link and, for Baidu and Chengtong, the
  // code on the same line or inside brackets.
  const std::string messages[] = {
      "通过百度网盘分享的文件：安装包\n链接：https://pan.baidu.com/s/1" +
          std::string(BaiduToday::kCodedSurl) + " \n提取码：" + std::string(BaiduToday::kCode) +
          " \n--来自百度网盘超级会员V5的分享\n",
      "应用安装包.apk\nhttps://abc.lanzouw.com/" + std::string(LanzouToday::kPasswordKey) +
          "\n密码:" + std::string(LanzouToday::kPassword) + "\n",
      "我分享了文件：\nhttps://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
          " (访问密码: " + std::string(ChengtongToday::kFileCode) + ")\n[文件] 来自诚通网盘\n",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    // The argument "-" makes the command line read its shares from the input string.
    RunResult result = Run({"--list", "-"}, message);
    EXPECT_EQ(result.status, 0) << result.err;
    // Without -v the chatter lines are skipped silently, so nothing at all reaches standard error.
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.out.empty());
    // Sizes in one style: Baidu gives bytes, shown in binary units; the
    // others give their own text, shown as it is, never a bare byte count.
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      // The size is the last tab-separated field. When a line has no tab, rfind gives npos, and
      // npos + 1 wraps round to 0, so the whole line is taken.
      const std::string size = line.substr(line.rfind('\t') + 1);
      // The space separates number and unit. For example "1.5 MiB" passes and a bare "1572864"
      // fails.
      EXPECT_NE(size.find(' '), std::string::npos) << line;
      if (message.find("pan.baidu.com") != std::string::npos) {
        // Baidu sizes end in " B" below one KiB and in "iB" (KiB, MiB, …) above it.
        EXPECT_TRUE(size.ends_with(" B") || size.ends_with("iB")) << line;
      }
    }
    // The same message again with -v. This time each skipped chatter line must be reported on
    // standard error.
    RunResult verbose = Run({"--list", "-v", "-"}, message);
    EXPECT_NE(verbose.err.find("skipped a line without a share link or code"), std::string::npos);
  }
}

TEST_F(TodaysServices, LanzouShareMessageWithItsCodeResolves) {
  ASSERT_TRUE(emulator_.Running());
  const std::string share = "https://abc.lanzouw.com/" + std::string(LanzouToday::kPasswordKey);
  // The link and its code go in one argument, the way a person pastes them.
  RunResult result = Run({"--json", share + " 密码:" + std::string(LanzouToday::kPassword)});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  nlohmann::json line = Line(result.out);
  // "url" holds just the link, without the code text that followed it in the argument.
  EXPECT_EQ(line["url"], share);
  EXPECT_EQ(line["service"], "lanzou");
  EXPECT_EQ(line["password"], LanzouToday::kPassword);
  ASSERT_EQ(line["files"].size(), 1u);
  // For a single-file share the top-level "link" is that file's link.
  EXPECT_EQ(line["link"], LanzouToday::File(LanzouToday::kPasswordKey).link);
  EXPECT_TRUE(line["files"][0]["headers"].contains("User-Agent"));
  // The code went to the service in the code form's POST.
  bool codeSent = false;
  // The code counts as sent only if some POST to the share's own host carries it as the p form
  // field. The loop ORs over every request the emulator recorded.
  for (const auto& request : emulator_.Requests()) {
    codeSent = codeSent || (request.method == "POST" &&
                            request.body.find("p=" + std::string(LanzouToday::kPassword)) !=
                                std::string::npos &&
                            request.Header("Host") == "abc.lanzouw.com");
  }
  // Fails if no recorded request matched.
  EXPECT_TRUE(codeSent);
}

TEST_F(TodaysServices, LanzouFolderGivesEveryFileInOrder) {
  ASSERT_TRUE(emulator_.Running());
  const std::string folder = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFolderKey);
  // Without --json or --list the output is one link per line.
  RunResult result = Run({folder});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected;
  // Expected order is the folder's files first, then its subfolder's, each in the emulator's own
  // order. The comparison is on the whole output, so any reordering fails.
  for (auto key : {LanzouToday::kFolderKey, LanzouToday::kSubfolderKey}) {
    for (const auto& file : LanzouToday::FolderFiles(key)) expected += file.link + "\n";
  }
  EXPECT_EQ(result.out, expected);
}

// A terminal watching standard error sees one line rewritten as the folder
// goes on, wiped at the end; a pipe or a log sees nothing of it.
TEST_F(TodaysServices, FolderProgressShowsOnlyOnATerminal) {
  ASSERT_TRUE(emulator_.Running());
  const std::string folder = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFolderKey);
  std::size_t total = 0;
  for (auto key : {LanzouToday::kFolderKey, LanzouToday::kSubfolderKey}) {
    total += LanzouToday::FolderFiles(key).size();
  }
  // "\r\x1b[K" returns to the start of the line and erases it (ANSI), so each update overwrites
  // the previous one on the same terminal line.
  const std::string prefix = "\r\x1b[Kmorvane-cli: " + folder + ": ";

  RunResult terminal = Run({folder}, {}, true);
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_NE(terminal.err.find(prefix + "reading the file list"), std::string::npos) << terminal.err;
  // The final update counts every file, for example "resolving 5/5" when the folder and subfolder
  // hold 5 together. It is followed by a bare wipe that leaves the line empty.
  const std::string last =
      prefix + "resolving " + std::to_string(total) + "/" + std::to_string(total) + "\r\x1b[K";
  EXPECT_TRUE(terminal.err.ends_with(last)) << terminal.err;
  // No newline at all: the progress never scrolls the terminal.
  EXPECT_EQ(terminal.err.find('\n'), std::string::npos) << terminal.err;

  RunResult piped = Run({folder});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  // Progress changes only standard error, never the links printed.
  EXPECT_EQ(piped.out, terminal.out);
}

// A batch shows one line for all its shares: how many are done, and the
// files of every share together; a pipe sees none of it.
TEST_F(TodaysServices, BatchProgressCountsSharesAndTheirFiles) {
  ASSERT_TRUE(emulator_.Running());
  const std::string folder = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kSubfolderKey);
  const std::string file = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey);
  // The folder's files and the share of one file.
  const std::size_t files = LanzouToday::FolderFiles(LanzouToday::kSubfolderKey).size() + 1;
  const std::string batch = folder + "\n" + file + "\n";

  // Two shares read from standard input. errIsTerminal is set so the batch progress line is
  // produced.
  RunResult terminal = Run({"-j", "2", "-a", "-"}, batch, true);
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  // For example, a subfolder of 3 files plus the single file gives "files 4/4" at the end of
  // "resolving 2/2 shares".
  const std::string last = "\r\x1b[Kmorvane-cli: resolving 2/2 shares, files " +
                           std::to_string(files) + "/" + std::to_string(files) + "\r\x1b[K";
  EXPECT_TRUE(terminal.err.ends_with(last)) << terminal.err;
  // A state after the first share finished must also have been shown.
  EXPECT_NE(terminal.err.find("morvane-cli: resolving 1/2 shares"), std::string::npos)
      << terminal.err;
  EXPECT_EQ(terminal.err.find('\n'), std::string::npos) << terminal.err;

  RunResult piped = Run({"-j", "2", "-a", "-"}, batch);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, terminal.out);
}

TEST_F(TodaysServices, LanzouFailuresGiveTheirKindAndStatus) {
  ASSERT_TRUE(emulator_.Running());
  const std::string base = "https://wwx.lanzouw.com/";
  // Each failure kind has its own exit status: 3 for a missing or wrong code, 4 for a removed
  // share, 7 for a page the program cannot read, 1 for a host it does not handle.
  const struct {
    std::string share;
    int status;
    const char* kind;
  } cases[] = {
      {base + std::string(LanzouToday::kPasswordKey), 3, "password-required"},
      {base + std::string(LanzouToday::kPasswordKey) + "?pwd=zz99", 3, "wrong-password"},
      {base + std::string(LanzouToday::kGoneKey), 4, "gone"},
      {base + std::string(LanzouToday::kUnknownKey), 7, "page-changed"},
      {"https://www.ilanzou.com/s/abc", 1, "unsupported"},
  };
  for (const auto& c : cases) {
    RunResult result = Run({"--json", c.share});
    EXPECT_EQ(result.status, c.status) << c.share << result.out;
    // Even on failure, --json prints a line on standard output, with the kind under error.kind.
    EXPECT_EQ(Line(result.out)["error"]["kind"], c.kind) << c.share;
  }
}

// Without an account Baidu lists; with the person's cookie file every link
// comes, and the account's cookie value is never printed.
TEST_F(TodaysServices, BaiduListsWithoutAnAccountAndLinksWithOne) {
  ASSERT_TRUE(emulator_.Running());
  const std::string share = "链接：https://pan.baidu.com/s/1" +
                            std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                            std::string(BaiduToday::kCode) + " --来自百度网盘超级会员的分享";
  const auto files = BaiduToday::Files(BaiduToday::kCodedSurl);

  RunResult anonymous = Run({"--json", share});
  // Status 5 marks a missing login. The JSON line still carries every file's name and size, with
  // null links.
  EXPECT_EQ(anonymous.status, 5) << anonymous.out << anonymous.err;
  nlohmann::json line = Line(anonymous.out);
  EXPECT_EQ(line["error"]["kind"], "login-required");
  // The message says both ways to sign in and which cookies matter.
  const std::string message = line["error"]["message"];
  for (const char* part : {"--cookies-from-browser firefox", "--cookies FILE", "BDUSS", "STOKEN"}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }
  ASSERT_EQ(line["files"].size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(line["files"][i]["name"], files[i].name);
    EXPECT_EQ(line["files"][i]["size"], files[i].size);
    EXPECT_TRUE(line["files"][i]["link"].is_null());
  }
  // Listing needs no links, so --list without an account ends with status 0.
  RunResult listed = Run({"--list", share});
  EXPECT_EQ(listed.status, 0) << listed.err;

  // Only BDUSS is given here, with expiry 0, and it is enough for the signed-in run below to get
  // every link.
  const std::string cookies =
      CookieFile("baidu_cookies.txt",
                 ".baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\t" + std::string(BaiduToday::kBduss) + "\n");
  RunResult signedIn = Run({"-v", "--json", "--cookies", cookies, share});
  EXPECT_EQ(signedIn.status, 0) << signedIn.out << signedIn.err;
  line = Line(signedIn.out);
  ASSERT_EQ(line["files"].size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(line["files"][i]["link"], BaiduToday::FileLink(files[i]));
    EXPECT_EQ(line["files"][i]["headers"]["User-Agent"], "netdisk;P2SP;3.0.0.8");
    // Issued at time=1700000000, living expires=8h.
    EXPECT_EQ(line["files"][i]["expires"], 1700000000 + 8 * 3600);
  }
  // The BDUSS value must appear in neither stream of either run, including -v's request log.
  for (const std::string& text : {signedIn.out, signedIn.err, anonymous.out, anonymous.err}) {
    EXPECT_EQ(text.find(std::string(BaiduToday::kBduss)), std::string::npos);
  }
  // The account's cookie went to Baidu's hosts only.
  for (const auto& request : emulator_.Requests()) {
    const std::string host = request.Header("Host");
    if (request.Cookies().find("BDUSS") != std::string::npos) {
      // The check covers the anonymous runs as well, since Requests() keeps them all.
      EXPECT_TRUE(host.ends_with(".baidu.com")) << host;
    }
  }
}

// Signed in with Firefox: its store (locked, rows still in the -wal file)
// gives the account's cookies, which go to Baidu's hosts only and are never
// printed, while a Lanzou share in the same run goes without them.
TEST_F(TodaysServices, BaiduLinksWithTheCookiesOfTheBrowser) {
  ASSERT_TRUE(emulator_.Running());
  testing::TemporaryFolder home;
  // profiles.ini names one relative profile folder, x1.default-release, and the install section
  // makes it the default, which is where the store below is written.
  testing::WriteFirefoxProfiles(home.path(),
                                "[Profile0]\nName=default-release\nIsRelative=1\n"
                                "Path=x1.default-release\n\n"
                                "[Install4F96D1932A9F858E]\nDefault=x1.default-release\n");
  const std::string bduss(BaiduToday::kBduss);
  // Rows give host, name, value, path and expiry, then two flags. The .example.com row is on
  // another domain, so its value must never be sent.
  testing::FirefoxStore store(
      home.path() / ".mozilla/firefox/x1.default-release/cookies.sqlite",
      {{".baidu.com", "BDUSS", bduss, "/", testing::Tomorrow(), true, true},
       {".baidu.com", "STOKEN", "emu-stoken-8d1f", "/", testing::Tomorrow(), true, true},
       // Left by another share the person opened: the code check's fresh
       // one must win over it.
       {"pan.baidu.com", "BDCLND", "stale-randsk", "/", testing::Tomorrow(), false, true},
       {".example.com", "FOREIGN", "foreign-value-3b", "/", testing::Tomorrow()}});
  // HOME is changed in this process's environment because RunCli runs in-process and finds
  // Firefox's profiles under it.
  const char* savedHome = std::getenv("HOME");
  const std::string previousHome = savedHome != nullptr ? savedHome : "";
  ::setenv("HOME", home.path().c_str(), 1);

  const std::string baidu = "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) +
                            "?pwd=" + std::string(BaiduToday::kCode);
  const std::string lanzou = "https://abc.lanzouw.com/" + std::string(LanzouToday::kPasswordKey) +
                             " 密码:" + std::string(LanzouToday::kPassword);
  RunResult result = Run({"-v", "--json", "--cookies-from-browser", "firefox", baidu, lanzou});
  // "firefox:nobody" names a profile that profiles.ini does not list.
  RunResult missing = Run({"--cookies-from-browser", "firefox:nobody", baidu});
  // HOME is restored before any ASSERT below can return early and leave it pointing at the
  // temporary home.
  savedHome != nullptr ? ::setenv("HOME", previousHome.c_str(), 1) : ::unsetenv("HOME");

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // Two shares in one run give one JSON line each, in argument order: Baidu first, then Lanzou.
  std::istringstream lines(result.out);
  std::string baiduLine, lanzouLine;
  std::getline(lines, baiduLine);
  std::getline(lines, lanzouLine);
  const nlohmann::json line = Line(baiduLine);
  const auto files = BaiduToday::Files(BaiduToday::kCodedSurl);
  ASSERT_EQ(line["files"].size(), files.size()) << baiduLine;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(line["files"][i]["link"], BaiduToday::FileLink(files[i]));
  }
  EXPECT_EQ(Line(lanzouLine)["service"], "lanzou");
  // With -v each request is logged on standard error as "* GET" and its URL.
  EXPECT_NE(result.err.find("* GET https://pan.baidu.com/"), std::string::npos) << result.err;
  for (const std::string& text : {result.out, result.err, missing.out, missing.err}) {
    EXPECT_EQ(text.find(bduss), std::string::npos);
  }
  bool sentToBaidu = false, lanzouAsked = false;
  for (const auto& request : emulator_.Requests()) {
    const std::string host = request.Header("Host");
    const bool carries = request.Cookies().find(bduss) != std::string::npos;
    if (carries) {
      EXPECT_TRUE(host.ends_with(".baidu.com")) << host;
    }
    // The foreign cookie's value is checked against every request, Baidu's and Lanzou's alike.
    EXPECT_EQ(request.Cookies().find("foreign-value"), std::string::npos) << host;
    sentToBaidu = sentToBaidu || carries;
    lanzouAsked = lanzouAsked || host.ends_with("lanzouw.com");
  }
  EXPECT_TRUE(sentToBaidu);
  EXPECT_TRUE(lanzouAsked);

  // A cookie source that cannot be read gives status 2, unlike any share failure status above.
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("morvane-cli: cannot take cookies from firefox:nobody: Firefox has "
                             "no profile named \"nobody\""),
            std::string::npos)
      << missing.err;
}

TEST_F(TodaysServices, BaiduFailuresGiveTheirKindAndStatus) {
  ASSERT_TRUE(emulator_.Running());
  const std::string coded = "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl);
  // Each case sets emulator options for one fault; {} leaves the share working, so only the code
  // decides. verifyErrno -62 makes the code check answer with that errno, which must come out as
  // rate-limited, status 6.
  const struct {
    std::string share;
    emulator::BaiduTodayOptions options;
    int status;
    const char* kind;
  } cases[] = {
      {coded, {}, 3, "password-required"},
      {coded + "?pwd=zzzz", {}, 3, "wrong-password"},
      {coded + "?pwd=" + std::string(BaiduToday::kCode), {.pageErrorType = 1}, 4, "gone"},
      {coded + "?pwd=" + std::string(BaiduToday::kCode), {.verifyErrno = -62}, 6, "rate-limited"},
      {coded + "?pwd=" + std::string(BaiduToday::kCode),
       {.pageWithoutData = true},
       7,
       "page-changed"},
  };
  for (const auto& c : cases) {
    // Each case passes a whole options value, {} included, before its run.
    emulator_.baiduToday().SetOptions(c.options);
    RunResult result = Run({"--json", c.share});
    EXPECT_EQ(result.status, c.status) << c.share << result.out;
    EXPECT_EQ(Line(result.out)["error"]["kind"], c.kind) << c.share;
  }
}

}  // namespace
}  // namespace morvane::cli
