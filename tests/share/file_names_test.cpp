/*
 * Checks how file names come from download links: the last path segment, percent-decoded, with
 * query and fragment dropped, and empty for a bare host, an empty link, or a segment that decodes
 * to a control character, invalid UTF-8 or an unusable name. Then checks that files left unnamed
 * take their link's name, else a numbered name from the share's key.
 */
#include "share/file_names.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(FileNames, NameFromLinkIsTheLastSegmentDecoded) {
  struct Case {
    const char* link;
    const char* name;
  };
  const Case cases[] = {
      {"https://dl.example/d/app-release.apk?st=1&e=2", "app-release.apk"},
      {"https://dl.example/f/%E5%AE%89%E8%A3%85%E5%8C%85.zip", "安装包.zip"},
      {"https://dl.example/f/a%20b.txt#x", "a b.txt"},
      {"https://dl.example/", ""},
      {"https://dl.example/f/%00.txt", ""},  // a control character
      {"https://dl.example/f/%FF.txt", ""},  // not UTF-8
      {"https://dl.example/f/%2E%2E", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameFromLink(c.link), c.name) << c.link;
}

TEST(FileNames, UnnamedFilesTakeTheLinksNameElseTheSharesKey) {
  Resolution resolution;
  resolution.files.resize(4);
  resolution.files[0].name = "named.zip";
  resolution.files[0].link = "https://dl.example/other.zip";
  resolution.files[1].link = "https://dl.example/f/setup.zip";
  // Two without a link: the share's key, numbered.
  NameUnnamedFiles(resolution, "https://wwx.lanzouw.com/iAbC123?pwd=1");
  // A name already set is kept, even though its link ends in another file name.
  EXPECT_EQ(resolution.files[0].name, "named.zip");
  EXPECT_EQ(resolution.files[1].name, "setup.zip");
  EXPECT_EQ(resolution.files[2].name, "iAbC123 1");
  EXPECT_EQ(resolution.files[3].name, "iAbC123 2");
}

}  // namespace
}  // namespace morvane
