#include "http/cookie_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

std::vector<std::string> Names(const CookieFile& file, std::string_view host) {
  std::vector<std::string> names;
  for (std::string_view line : file.LinesFor(host)) {
    // The name is the sixth field.
    for (int tabs = 0; tabs < 5; ++tabs) line.remove_prefix(line.find('\t') + 1);
    names.emplace_back(line.substr(0, line.find('\t')));
  }
  return names;
}

// Which of the file's lines a host gets: its own domain's first, a parent
// domain's only where they allow sub-domains, an address's only its own; a
// cookie named twice keeps its last line, and expired ones are gone.
TEST(CookieFileTest, GivesEachHostItsOwnLines) {
  const CookieFile file(
      "# Netscape HTTP Cookie File\n"
      "pan.baidu.com\tFALSE\t/\tFALSE\t0\town\t1\r\n"
      ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\told\n"
      "baidu.com\tFALSE\t/\tFALSE\t0\tparentOnly\t1\n"
      "#HttpOnly_.Baidu.com\tTRUE\t/\tTRUE\t0\tSTOKEN\t1\n"
      ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\tnew\n"
      ".baidu.com\tTRUE\t/\tFALSE\t1\texpired\t1\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tlocal\t1\n"
      "0.0.1\tTRUE\t/\tFALSE\t0\tnotForAddresses\t1\n"
      "broken line\n"
      "\n");
  EXPECT_EQ(file.CookieCount(), 6u);
  EXPECT_EQ(Names(file, "PAN.baidu.com"), (std::vector<std::string>{"own", "BDUSS", "STOKEN"}));
  EXPECT_EQ(Names(file, "baidu.com"), (std::vector<std::string>{"BDUSS", "parentOnly", "STOKEN"}));
  EXPECT_EQ(Names(file, "example.com"), std::vector<std::string>{});
  EXPECT_EQ(Names(file, "127.0.0.1"), std::vector<std::string>{"local"});
  EXPECT_NE(file.LinesFor("pan.baidu.com")[1].find("\tnew"), std::string_view::npos);

  std::string many;
  for (std::size_t i = 0; i < 2 * kMaxFileCookiesPerHost; ++i) {
    many += "host.example\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
  }
  const CookieFile crowded(many);
  const std::vector<std::string> names = Names(crowded, "host.example");
  ASSERT_EQ(names.size(), kMaxFileCookiesPerHost);
  EXPECT_EQ(names.front(), "c0");
}

}  // namespace
}  // namespace morvane
