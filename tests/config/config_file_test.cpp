// The configuration file's text, as the command line and the window read it.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "config/config_file.h"

namespace morvane {
namespace {

TEST(ConfigFile, PathFollowsTheXdgRules) {
  EXPECT_EQ(DefaultConfigPath("/x/conf", "/home/a"), "/x/conf/morvane/config");
  EXPECT_EQ(DefaultConfigPath("/x/conf/", "/home/a"), "/x/conf/morvane/config");
  EXPECT_EQ(DefaultConfigPath("", "/home/a"), "/home/a/.config/morvane/config");
  EXPECT_EQ(DefaultConfigPath("relative", "/home/a"), "/home/a/.config/morvane/config");
  EXPECT_EQ(DefaultConfigPath("", ""), "");
}

TEST(ConfigFile, ReadsOneOptionPerLine) {
  auto read = ReadConfigText(
      "\xEF\xBB\xBF# settings\n"
      "--proxy socks5h://127.0.0.1:1080   # the tunnel\n"
      "\n"
      "  -j 8\r\n"
      "--dir '/srv/my downloads'\n"
      "--aria2-secret=\"a b\\\"c\"\n"
      "--proxy \"\"\n"
      "--insecure\n"
      "--update-url http://127.0.0.1:9/notice\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<ConfigOption>>(read));
  const auto& options = std::get<std::vector<ConfigOption>>(read);
  ASSERT_EQ(options.size(), 7u);
  const struct {
    int line;
    std::string_view name;
    std::optional<std::string> value;
  } expected[] = {
      {2, "--proxy", "socks5h://127.0.0.1:1080"},
      {4, "--jobs", "8"},
      {5, "--dir", "/srv/my downloads"},
      {6, "--aria2-secret", "a b\"c"},
      {7, "--proxy", ""},
      {8, "--insecure", std::nullopt},
      {9, "--update-url", "http://127.0.0.1:9/notice"},
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i].line, expected[i].line);
    EXPECT_EQ(options[i].known->name, expected[i].name);
    EXPECT_EQ(options[i].value, expected[i].value) << expected[i].name;
  }
  EXPECT_EQ(options[6].known->use, ConfigUse::kWindow);
  EXPECT_TRUE(HoldsSecret(options));
}

TEST(ConfigFile, BadLinesAreErrorsWithTheirNumber) {
  const struct {
    std::string text;
    int line;
    std::string_view says;
  } cases[] = {
      {"--jobs 2\nhttps://pan.baidu.com/s/1abc\n", 2, "does not start with an option"},
      {"--frobnicate\n", 1, "unknown option --frobnicate"},
      {"--timout 20\n", 1, "unknown option --timout; did you mean --timeout?"},
      {"--timeout\xEF\xBC\x9A"
       "20\n",
       1, "full-width \"\xEF\xBC\x9A\" (U+FF1A): write \"--timeout VALUE\""},
      {"# ok\n--password abcd\n", 2, "cannot be set"},
      {"--config other\n", 1, "cannot be set"},
      {"--proxy a b\n", 1, "one option per line"},
      {"--proxy=a b\n", 1, "one option per line"},
      {"\n\n--timeout\n", 3, "needs a value"},
      {"--insecure yes\n", 1, "takes no value"},
      {"--dir 'open\n", 1, "quote"},
  };
  for (const auto& c : cases) {
    auto read = ReadConfigText(c.text);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.text;
    const auto& error = std::get<ConfigError>(read);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
}

// A bad line may hold a secret in any place; its error names the line and
// what is wrong without repeating any of it.
// The file is written by hand: a leading "~/" in a file or folder option
// stands for the home folder, as in a shell; elsewhere it stays.
TEST(ConfigFile, TildeIsTheHomeFolderInFileOptions) {
  auto read = ReadConfigText(
      "--cookies ~/cookies.txt\n--cacert=~/ca.pem\n--dir ~/下载\n--proxy ~/x\n--dir ~other\n",
      "/home/me");
  const auto& options = std::get<std::vector<ConfigOption>>(read);
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(*options[0].value, "/home/me/cookies.txt");
  EXPECT_EQ(*options[1].value, "/home/me/ca.pem");
  EXPECT_EQ(*options[2].value, "/home/me/下载");
  EXPECT_EQ(*options[3].value, "~/x");
  EXPECT_EQ(*options[4].value, "~other");
}

TEST(ConfigFile, BadLinesNeverRepeatWhatTheyHold) {
  const struct {
    std::string_view text;
    std::string_view says;
  } cases[] = {
      {"aria2-secret=TOPSECRET1\n", "write --aria2-secret"},
      {"--aria2-secret\nTOPSECRET1\n", "needs a value"},
      {"TOPSECRET1\n", "does not start with an option"},
      {"--aria2-secretTOPSECRET1\n", "\"--aria2-secret=VALUE\""},
      {"'--aria2-secret TOPSECRET1'\n", "\"--aria2-secret VALUE\""},
      {"--aria2-secret TOP SECRET1\n", "more follows the value of --aria2-secret"},
      {"--aria2-secret=TOP SECRET1\n", "more follows the value of --aria2-secret"},
      {"--proxy http://me:TOPSECRET1@127.0.0.1:3128 now\n", "more follows the value of --proxy"},
      {"--aria2-secret\xEF\xBC\x9ATOPSECRET1\n", "write \"--aria2-secret VALUE\""},
      {"--proxi=http://me:TOPSECRET1@127.0.0.1:3128\n", "did you mean --proxy?"},
  };
  for (const auto& c : cases) {
    auto read = ReadConfigText(c.text);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.text;
    const std::string& message = std::get<ConfigError>(read).message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find("SECRET1"), std::string::npos) << message;
  }
}

TEST(ConfigFile, SecretsAreRecognised) {
  auto holds = [](std::string_view text) {
    return HoldsSecret(std::get<std::vector<ConfigOption>>(ReadConfigText(text)));
  };
  EXPECT_TRUE(holds("--proxy http://user:pass@127.0.0.1:3128\n"));
  EXPECT_TRUE(holds("--aria2 http://token:pw@nas.local:6800/jsonrpc\n"));
  EXPECT_FALSE(holds("--proxy http://127.0.0.1:3128/a@b\n"));
  EXPECT_FALSE(holds("--aria2-secret ''\n--jobs 3\n"));
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The settings editor's rewrite keeps every line it does not own, and what
// it writes reads back as the values it was given.
TEST(UpdateConfigText, RewritesOwnedLinesInPlaceAndKeepsTheRest) {
  const std::string before =
      "# my settings\n"
      "--proxy http://old.example:8080   # the office proxy\n"
      "--add-host lanzou=lanzoun.com\n"
      "--timeout 20\n"
      "--frobnicate\n"
      "--timeout 30\r\n"
      "--jobs 8";
  const std::string after =
      UpdateConfigText(before, {{"--proxy", std::nullopt},
                                {"--timeout", "45"},
                                {"--aria2-secret", "it's a secret # with blanks"},
                                {"--dir", "/srv/下载 目录"}});
  EXPECT_EQ(after,
            "# my settings\n"
            "--add-host lanzou=lanzoun.com\n"
            "--timeout 45\n"
            "--frobnicate\n"
            "--jobs 8\n"
            "--aria2-secret 'it'\\''s a secret # with blanks'\n"
            "--dir '/srv/下载 目录'\n");

  // Without the line no reader takes, the result reads back as written.
  auto read = ReadConfigText(UpdateConfigText(
      "--cookies /a/b.txt\n",
      {{"--aria2-secret", "it's a secret # x"}, {"--cookies", "~/c d.txt"}, {"--proxy", ""}}));
  const auto* options = std::get_if<std::vector<ConfigOption>>(&read);
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->size(), 3u);
  EXPECT_EQ((*options)[0].value, "~/c d.txt");
  EXPECT_EQ((*options)[1].value, "it's a secret # x");
  EXPECT_EQ((*options)[2].value, "");
  EXPECT_TRUE(HoldsSecret(*options));
}

}  // namespace
}  // namespace morvane
