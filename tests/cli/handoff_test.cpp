// The hand-off forms and the configuration file's text, as the command line
// and the window use them.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "resolvers/config_file.h"
#include "resolvers/handoff.h"

namespace morvane {
namespace {

bool IsUtf8WithoutControls(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F ||
        (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
      return false;
    }
  }
  return true;
}

TEST(SafeFileName, KeepsChineseAndRemovesWhatTheFileSystemWouldMisread) {
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {
      {"安装程序 setup.zip", "安装程序 setup.zip"},
      {"Tom & Jerry <1>.mp4", "Tom & Jerry <1>.mp4"},
      {"../../etc/passwd", "______etc_passwd"},
      {"..", "__"},
      {".", "_"},
      {".bashrc", "_bashrc"},
      {"a..b", "a..b"},
      {"dir\\file.txt", "dir_file.txt"},
      {"new\nline\r\t.txt", "new_line__.txt"},
      {"esc\x1b[2J\x7f.txt", "esc_[2J_.txt"},
      {"c1\xc2\x9b.txt", "c1_.txt"},     // U+009B, a terminal's CSI
      {"gbk\xb0\xb2.txt", "gbk__.txt"},  // bytes that are not UTF-8
      {"", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;

  // Too long for a file system: cut at a character, the extension kept.
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "长";
  longName += ".tar.gz";
  const std::string shortened = SafeFileName(longName);
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with("长.gz")) << shortened;
  EXPECT_EQ((shortened.size() - 3) % 3, 0u);  // whole three-byte characters only
}

TEST(SafeFolderPath, StaysInsideTheTargetFolder) {
  EXPECT_EQ(SafeFolderPath(""), "");
  EXPECT_EQ(SafeFolderPath("素材 assets/更多"), "素材 assets/更多");
  EXPECT_EQ(SafeFolderPath("/abs//x/"), "abs/x");
  EXPECT_EQ(SafeFolderPath("a/../../b"), "a/__/__/b");
  EXPECT_EQ(SafeFolderPath("素材 assets/更多/.._上级"), "素材 assets/更多/___上级");
}

SharedFile SampleFile() {
  SharedFile file;
  file.name = "第一章 it's.zip";
  file.path = "分享资料/../子";
  file.link = "https://dl.example/f?id=1&t=2";
  file.headers = {{"User-Agent", "Mozilla/5.0 (X11)"},
                  {"Referer", "https://url86.ctfile.com/d/1\r\nout=evil"}};
  return file;
}

TEST(HandOff, Aria2EntryCarriesNameFolderAndHeadersOnTheirOwnLines) {
  EXPECT_EQ(Aria2InputEntry(SampleFile(), "/srv/下载"),
            "https://dl.example/f?id=1&t=2\n"
            "  out=第一章 it's.zip\n"
            "  dir=/srv/下载/分享资料/__/子\n"
            "  header=User-Agent: Mozilla/5.0 (X11)\n"
            "  header=Referer: https://url86.ctfile.com/d/1  out=evil\n");

  SharedFile plain;
  plain.name = "a.txt";
  plain.link = "https://dl.example/a";
  EXPECT_EQ(Aria2InputEntry(plain, ""), "https://dl.example/a\n  out=a.txt\n");
}

TEST(HandOff, CurlCommandIsQuotedForTheShell) {
  EXPECT_EQ(CurlCommand(SampleFile(), ""),
            "curl -L --create-dirs -o '分享资料/__/子/第一章 it'\\''s.zip'"
            " -H 'User-Agent: Mozilla/5.0 (X11)'"
            " -H 'Referer: https://url86.ctfile.com/d/1  out=evil'"
            " 'https://dl.example/f?id=1&t=2'");

  SharedFile dash;
  dash.name = "-";
  dash.link = "https://dl.example/x";
  // "-o -" would write to standard output.
  EXPECT_EQ(CurlCommand(dash, ""), "curl -L -o './-' 'https://dl.example/x'");
  EXPECT_TRUE(IsUtf8WithoutControls(CurlCommand(SampleFile(), "/tmp/a\nb")));
}

TEST(HandOff, OnlyFilesWithAnAcceptableLinkAreHandedOn) {
  Resolution resolution;
  resolution.files.resize(4);
  resolution.files[0].link = "https://dl.example/1";
  resolution.files[1].link = "";
  resolution.files[2].link = "javascript:alert(1)";
  resolution.files[3].link = "https://dl.example/4";
  resolution.files[3].failure = Failure{};
  auto files = DownloadableFiles(resolution);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], &resolution.files[0]);
}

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
      {"--jobs 2\nhttps://pan.baidu.com/s/1abc\n", 2, "not an option"},
      {"--frobnicate\n", 1, "cannot be set"},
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
