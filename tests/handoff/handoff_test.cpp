// The hand-off forms, as the command line and the window use them.

#include <gtest/gtest.h>

#include <string>

#include "handoff/handoff.h"

namespace morvane {
namespace {

// Rejects bytes below 0x20, DEL (0x7F), and a 0xC2 followed by a byte below 0xA0, which is how
// UTF-8 writes the C1 controls U+0080 to U+009F (C2 9B is U+009B); other bytes pass unchecked.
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
  // Separators, control bytes, bytes that are not UTF-8, a lone or double dot and a leading dot
  // each become "_", while "a..b" keeps its inner dots and the empty name gets a fixed one.
  for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;

  // Too long for a file system: cut at a character, the extension kept.
  std::string longName;
  // 120 three-byte characters plus ".tar.gz" make 367 bytes, past 255; only ".gz" survives, so at
  // most 84 characters fit (84 × 3 + 3 = 255).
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
  // Leading, doubled and trailing slashes vanish, so the path stays relative to the target folder.
  EXPECT_EQ(SafeFolderPath("/abs//x/"), "abs/x");
  EXPECT_EQ(SafeFolderPath("a/../../b"), "a/__/__/b");
  // A segment that only starts with ".." still has its dots replaced, giving "___上级".
  EXPECT_EQ(SafeFolderPath("素材 assets/更多/.._上级"), "素材 assets/更多/___上级");
}

SharedFile SampleFile() {
  SharedFile file;
  file.name = "第一章 it's.zip";
  file.path = "分享资料/../子";
  file.link = "https://dl.example/f?id=1&t=2";
  // The CR LF in the Referer would start a new "out=" line in an aria2 input file; the
  // expectations below show each such byte turned into a space.
  file.headers = {{"User-Agent", "Mozilla/5.0 (X11)"},
                  {"Referer", "https://url86.ctfile.com/d/1\r\nout=evil"}};
  return file;
}

TEST(HandOff, Aria2EntryCarriesNameFolderAndHeadersOnTheirOwnLines) {
  // The link comes first, then each option indented by two spaces; the folder path goes into
  // "out=" and "dir=" takes the target.
  EXPECT_EQ(Aria2InputEntry(SampleFile(), "/srv/下载"),
            "https://dl.example/f?id=1&t=2\n"
            "  out=分享资料/__/子/第一章 it's.zip\n"
            "  dir=/srv/下载\n"
            "  header=User-Agent: Mozilla/5.0 (X11)\n"
            "  header=Referer: https://url86.ctfile.com/d/1  out=evil\n");

  SharedFile plain;
  plain.name = "a.txt";
  plain.link = "https://dl.example/a";
  // An empty target folder and no headers leave only the "out=" line.
  EXPECT_EQ(Aria2InputEntry(plain, ""), "https://dl.example/a\n  out=a.txt\n");
}

TEST(HandOff, CurlCommandIsQuotedForTheShell) {
  const std::string curl =
      "curl --globoff --proto =http,https --proto-redir =http,https --fail --no-clobber -L";
  // The apostrophe in "it's" closes the quote, is escaped and reopens it as '\'' so the shell
  // reads one word.
  EXPECT_EQ(CurlCommand(SampleFile(), ""),
            curl +
                " --create-dirs -o '分享资料/__/子/第一章 it'\\''s.zip'"
                " -H 'User-Agent: Mozilla/5.0 (X11)'"
                " -H 'Referer: https://url86.ctfile.com/d/1  out=evil'"
                " 'https://dl.example/f?id=1&t=2'");

  SharedFile dash;
  dash.name = "-";
  dash.link = "https://dl.example/x";
  // "-o -" would write to standard output.
  EXPECT_EQ(CurlCommand(dash, ""), curl + " -o './-' 'https://dl.example/x'");
  // A newline in the target folder must not reach the command line.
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
  // Files with an empty link, a "javascript:" link or a set failure are dropped; the result points
  // into resolution.files, so it lives only as long as resolution.
  auto files = DownloadableFiles(resolution);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], &resolution.files[0]);
}

// A run sends no two files to one place: a second file of the same safe
// place gets " (2)" before its extension, a third " (3)"; other folders and
// other names are left alone.
TEST(TargetPaths, NoTwoFilesOfARunShareAPlace) {
  // One TargetPaths holds every name given so far, so each call below depends on the ones before
  // it.
  TargetPaths targets;
  auto unique = [&](const char* path, const char* name) {
    SharedFile file;
    file.path = path;
    file.name = name;
    return PathInShare(targets.Unique(file));
  };
  EXPECT_EQ(unique("", "setup.zip"), "setup.zip");
  EXPECT_EQ(unique("", "setup.zip"), "setup (2).zip");
  EXPECT_EQ(unique("", "setup.zip"), "setup (3).zip");
  EXPECT_EQ(unique("文档", "setup.zip"), "文档/setup.zip");
  // Names are made safe before they are compared, so "a/b" and "a_b" collide.
  EXPECT_EQ(unique("", "a/b"), "a_b");  // made safe, then compared
  EXPECT_EQ(unique("", "a_b"), "a_b (2)");
  EXPECT_EQ(unique("", "README"), "README");
  EXPECT_EQ(unique("", "README"), "README (2)");
  // A share's own "(2)" name that matches an earlier generated one gets a suffix of its own.
  EXPECT_EQ(unique("", "setup (2).zip"), "setup (2) (2).zip");
}

}  // namespace
}  // namespace morvane
