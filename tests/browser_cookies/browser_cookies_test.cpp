// Reading the person's cookies from real SQLite stores made as Firefox and
// the Chromium family make them, under a temporary HOME.

#include "browser_cookies/browser_cookies.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "browser_stores.h"

namespace morvane {
namespace {

using testing::ChromiumSealing;
using testing::FirefoxStore;
using testing::TemporaryFolder;
using testing::TestCookie;
using testing::Tomorrow;
using testing::WriteChromiumStore;
using testing::WriteFirefoxProfiles;

constexpr std::string_view kSecret = "bduss-SECRET-7f3a9c";

BrowserChoice Choice(std::string_view text) {
  std::optional<BrowserChoice> choice = ParseBrowserChoice(text);
  EXPECT_TRUE(choice) << text;
  return choice.value_or(BrowserChoice{});
}

// The lines read, or the error's sentence as the only line.
std::vector<std::string> Read(std::string_view choice, const std::filesystem::path& home,
                              const KeyringLookup& keyring = {}) {
  auto read =
      ReadBrowserCookies(Choice(choice), {.home = home.string(), .xdgConfigHome = {}}, {}, keyring);
  if (auto* error = std::get_if<BrowserCookiesError>(&read)) return {"error: " + error->message};
  return *std::get<std::shared_ptr<const CookieLines>>(read);
}

std::string Line(const TestCookie& c, std::int64_t expiry) {
  return std::string(c.httpOnly ? "#HttpOnly_" : "") + c.host + "\t" +
         (c.host.starts_with('.') ? "TRUE" : "FALSE") + "\t" + c.path + "\t" +
         (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(expiry) + "\t" + c.name + "\t" +
         c.value;
}

TEST(BrowserCookies, ChoicesNameAKnownBrowserAndAnyProfile) {
  const struct {
    std::string_view text;
    std::string_view browser;  // empty: refused
    std::string_view profile;
  } cases[] = {
      {"firefox", "firefox", ""},
      {"Chrome:Profile 1", "chrome", "Profile 1"},
      {"brave:/home/me/profile", "brave", "/home/me/profile"},
      {"edge", "edge", ""},
      {"chromium:", "chromium", ""},
      {"opera", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::optional<BrowserChoice> choice = ParseBrowserChoice(c.text);
    ASSERT_EQ(choice.has_value(), !c.browser.empty()) << c.text;
    if (!choice) continue;
    EXPECT_EQ(choice->browser->name, c.browser);
    EXPECT_EQ(choice->profile, c.profile);
  }
}

// Firefox's default profile (the installation's mark outranks Default=1),
// read while the store is locked with its rows still in the "-wal" file:
// only the services' cookies come back, and the copy is gone at once.
TEST(BrowserCookies, FirefoxKeepsOnlyTheServicesCookies) {
  TemporaryFolder home, temporary;
  WriteFirefoxProfiles(home.path(),
                       "[Profile1]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
                       "[Profile0]\nName=default-release\nIsRelative=1\n"
                       "Path=abcd1234.default-release\n\n"
                       "[Install4F96D1932A9F858E]\nDefault=abcd1234.default-release\nLocked=1\n");
  const std::int64_t tomorrow = Tomorrow();
  const std::vector<TestCookie> kept = {
      {".baidu.com", "BDUSS", std::string(kSecret), "/", tomorrow, true, true},
      {"pan.baidu.com", "STOKEN", "st-1", "/share", tomorrow, false, false},
      {"wwx.lanzouw.com", "codelen", "1", "/", 0, false, false},
      {".ctfile.com", "PHPSESSID", "s-2", "/", tomorrow, true, false},
  };
  std::vector<TestCookie> stored = kept;
  stored.push_back({".example.com", "SID", "foreign-1", "/", tomorrow});
  stored.push_back({".com", "TOP", "foreign-2", "/", tomorrow});
  stored.push_back({".notbaidu.com", "BDUSS", "foreign-3", "/", tomorrow});
  stored.push_back({".baidu.com", "OLD", "expired", "/", tomorrow - 3 * 24 * 3600});
  stored.push_back({".baidu.com", "TABBED", "a\tb", "/", tomorrow});
  // Newer Firefox versions count the expiry in milliseconds.
  stored.push_back({".baidu.com", "MS", "m-1", "/", tomorrow * 1000});
  FirefoxStore store(home.path() / ".mozilla/firefox/abcd1234.default-release/cookies.sqlite",
                     stored);
  FirefoxStore other(home.path() / ".mozilla/firefox/old.default/cookies.sqlite",
                     {{".baidu.com", "BDUSS", "from-the-old-profile", "/", tomorrow}});

  const char* previous = std::getenv("TMPDIR");
  const std::string savedTmp = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  const std::vector<std::string> lines = Read("firefox", home.path());
  previous != nullptr ? ::setenv("TMPDIR", savedTmp.c_str(), 1) : ::unsetenv("TMPDIR");

  std::vector<std::string> expected;
  for (const TestCookie& cookie : kept) expected.push_back(Line(cookie, cookie.expiry));
  expected.push_back(Line({".baidu.com", "MS", "m-1"}, tomorrow));
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "the store's copy was left behind";
}

// A profile named by its name, its folder's name or its path; without a
// name the one marked Default=1.
TEST(BrowserCookies, FirefoxProfilesAreFoundByNameFolderOrPath) {
  TemporaryFolder home;
  WriteFirefoxProfiles(home.path(),
                       "[General]\nStartWithLastProfile=1\n\n"
                       "[Profile0]\nName=home\nIsRelative=1\nPath=h0me.default\nDefault=1\n\n"
                       "[Profile1]\nName=work\nIsRelative=1\nPath=w0rk.work\n");
  const std::filesystem::path root = home.path() / ".mozilla/firefox";
  FirefoxStore homeStore(root / "h0me.default/cookies.sqlite",
                         {{".baidu.com", "BDUSS", "home-value", "/", 0}});
  FirefoxStore workStore(root / "w0rk.work/cookies.sqlite",
                         {{".baidu.com", "BDUSS", "work-value", "/", 0}});
  const struct {
    std::string choice;
    std::string_view value;
  } cases[] = {
      {"firefox", "home-value"},
      {"firefox:work", "work-value"},
      {"firefox:w0rk.work", "work-value"},
      {"firefox:" + (root / "w0rk.work").string(), "work-value"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = Read(c.choice, home.path());
    ASSERT_EQ(lines.size(), 1u) << c.choice;
    EXPECT_TRUE(lines[0].ends_with("\tBDUSS\t" + std::string(c.value))) << c.choice;
  }
}

// Each of the family in its own folder; the store in the profile or in its
// Network folder; values sealed with the fixed key, with or without the
// host's digest in front, or kept in plain text.
TEST(BrowserCookies, ChromiumFamilyDecryptsTheFixedKeysValues) {
  TemporaryFolder home;
  const std::filesystem::path config = home.path() / ".config";
  const TestCookie cookie{".baidu.com", "BDUSS", std::string(kSecret), "/", Tomorrow(), true, true};
  const struct {
    std::string choice;
    std::filesystem::path store;
    ChromiumSealing sealing;
  } cases[] = {
      {"chromium", config / "chromium/Default/Cookies", {.metaVersion = 24}},
      {"chrome", config / "google-chrome/Default/Network/Cookies", {.metaVersion = 23}},
      {"edge:Profile 2", config / "microsoft-edge/Profile 2/Cookies", {.metaVersion = 24}},
      {"brave",
       config / "BraveSoftware/Brave-Browser/Default/Network/Cookies",
       {.metaVersion = 18, .scheme = ""}},
  };
  for (const auto& c : cases) {
    WriteChromiumStore(c.store, {cookie, {".example.com", "SID", "foreign", "/", 0}}, c.sealing);
    int asked = 0;
    auto keyring = [&asked](std::string_view) -> std::optional<std::string> {
      ++asked;
      return std::nullopt;
    };
    EXPECT_EQ(Read(c.choice, home.path(), keyring),
              std::vector<std::string>{Line(cookie, cookie.expiry)})
        << c.choice;
    EXPECT_EQ(asked, 0) << "no value needed the keyring";
  }
}

// "v11" values need the password the keyring keeps, asked for under the
// browser's application name; a profile may be named as the person named it.
TEST(BrowserCookies, ChromiumKeyringValuesNeedTheKeyringsPassword) {
  TemporaryFolder home;
  const std::filesystem::path root = home.path() / ".config/google-chrome";
  const TestCookie cookie{".baidu.com", "BDUSS", std::string(kSecret), "/", 0};
  WriteChromiumStore(root / "Profile 3/Network/Cookies", {cookie},
                     {.metaVersion = 24, .scheme = "v11", .password = "keyring-pw"});
  std::ofstream(root / "Local State")
      << R"({"profile": {"info_cache": {"Profile 3": {"name": "工作"}}}})";

  std::string askedFor;
  const std::vector<std::string> lines =
      Read("chrome:工作", home.path(), [&askedFor](std::string_view application) {
        askedFor = application;
        return std::optional<std::string>("keyring-pw");
      });
  EXPECT_EQ(lines, std::vector<std::string>{Line(cookie, 0)});
  EXPECT_EQ(askedFor, "chrome");

  const struct {
    KeyringLookup keyring;
    std::string_view says;
  } failures[] = {
      {[](std::string_view) { return std::optional<std::string>(); }, "desktop keyring"},
      {[](std::string_view) { return std::optional<std::string>("wrong"); }, "decrypted"},
  };
  for (const auto& f : failures) {
    const std::vector<std::string> failed = Read("chrome:Profile 3", home.path(), f.keyring);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with("error: ")) << failed[0];
    EXPECT_NE(failed[0].find(f.says), std::string::npos) << failed[0];
    EXPECT_EQ(failed[0].find(kSecret), std::string::npos);
  }
}

TEST(BrowserCookies, MissingProfilesAndUnreadableStoresAreSentences) {
  TemporaryFolder home;
  WriteFirefoxProfiles(home.path(),
                       "[Profile0]\nName=a\nIsRelative=1\nPath=a.a\n\n"
                       "[Profile1]\nName=b\nIsRelative=1\nPath=b.b\n");
  std::filesystem::create_directories(home.path() / ".mozilla/firefox/a.a");
  std::filesystem::create_directories(home.path() / ".mozilla/firefox/b.b");
  std::ofstream(home.path() / ".mozilla/firefox/b.b/cookies.sqlite") << "not a database at all";
  std::filesystem::create_directories(home.path() / ".config/chromium/Default");
  const struct {
    std::string choice;
    std::string_view says;
  } cases[] = {
      {"firefox", "no profile as the default"},
      {"firefox:c", "no profile named \"c\""},
      {"firefox:a", "does not exist"},
      {"firefox:b", "cannot read Firefox's cookie store"},
      {"firefox:/no/such/folder", "does not exist"},
      {"chromium:Profile 9", "no profile \"Profile 9\""},
      {"chromium", "does not exist"},
      {"chrome", "no profiles here"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = Read(c.choice, home.path());
    ASSERT_EQ(lines.size(), 1u) << c.choice;
    EXPECT_TRUE(lines[0].starts_with("error: ")) << c.choice;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << c.choice << ": " << lines[0];
  }
  TemporaryFolder empty;
  EXPECT_NE(Read("firefox", empty.path())[0].find("profiles.ini"), std::string::npos);
}

}  // namespace
}  // namespace morvane
