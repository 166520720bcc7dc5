#include "share/share_message.h"

#include <gtest/gtest.h>

#include "share/share_hosts.h"

namespace morvane {
namespace {

TEST(ReadShareMessage, FindsTheLinkAndTheCodeOfWhatPeoplePaste) {
  const struct {
    const char* text;
    const char* url;
    const char* code;
  } cases[] = {
      // A bare link is taken exactly as typed.
      {"https://pan.baidu.com/s/1AbC", "https://pan.baidu.com/s/1AbC", ""},
      {"https://pan.baidu.com/s/1AbC?pwd=x1y2", "https://pan.baidu.com/s/1AbC?pwd=x1y2", "x1y2"},
      // Blanks around it are not part of it.
      {"  https://wwx.lanzouw.com/iXyz \r\n", "https://wwx.lanzouw.com/iXyz", ""},
      // The forms of the services' own share messages.
      {"链接：https://pan.baidu.com/s/1AbC 提取码：x1y2 --来自百度网盘超级会员的分享",
       "https://pan.baidu.com/s/1AbC", "x1y2"},
      {"链接: https://pan.baidu.com/s/1AbC 提取码: x1y2 复制这段内容后打开百度网盘手机App",
       "https://pan.baidu.com/s/1AbC", "x1y2"},
      {"https://wwx.lanzouw.com/iXyz 密码:ab12", "https://wwx.lanzouw.com/iXyz", "ab12"},
      {"https://url86.ctfile.com/f/1-2-abc?p=1234", "https://url86.ctfile.com/f/1-2-abc?p=1234",
       "1234"},
      {"https://url86.ctfile.com/f/1-2-abc 访问码：8888", "https://url86.ctfile.com/f/1-2-abc",
       "8888"},
      // Chinese text glued to both ends, full-width colon and blank.
      {"下载地址https://wwx.lanzouw.com/iXyz密码　：　ab12谢谢", "https://wwx.lanzouw.com/iXyz",
       "ab12"},
      // A code in the link wins over a labelled one.
      {"https://pan.baidu.com/s/1AbC?pwd=x1y2 提取码：zzzz",
       "https://pan.baidu.com/s/1AbC?pwd=x1y2", "x1y2"},
      // The code on the next line, labelled or alone.
      {"https://pan.baidu.com/s/1AbC\n提取码：x1y2", "https://pan.baidu.com/s/1AbC", "x1y2"},
      {"https://wwx.lanzouw.com/iXyz\nab12", "https://wwx.lanzouw.com/iXyz", "ab12"},
      // An archive's password is not the share's code.
      {"https://wwx.lanzouw.com/iXyz 解压密码：www.example.com", "https://wwx.lanzouw.com/iXyz",
       ""},
      {"https://wwx.lanzouw.com/iXyz 解压密码：abcd 密码：ef12", "https://wwx.lanzouw.com/iXyz",
       "ef12"},
      // Punctuation after the link closes the sentence, not the link.
      {"see https://wwx.lanzouw.com/iXyz.", "https://wwx.lanzouw.com/iXyz", ""},
      {"(https://wwx.lanzouw.com/iXyz), code: ab12", "https://wwx.lanzouw.com/iXyz", "ab12"},
      {"“https://wwx.lanzouw.com/iXyz”", "https://wwx.lanzouw.com/iXyz", ""},
      // A link without its scheme.
      {"pan.baidu.com/s/1AbC 提取码 x1y2", "https://pan.baidu.com/s/1AbC", "x1y2"},
      // Words that only contain a label, or a token glued to the link, are no code.
      {"https://wwx.lanzouw.com/iXyz qrcode", "https://wwx.lanzouw.com/iXyz", ""},
      {"https://wwx.lanzouw.com/iXyz\nthis is a long sentence", "https://wwx.lanzouw.com/iXyz", ""},
      {"HTTPS://PAN.BAIDU.COM/s/1AbC PWD=x1y2", "HTTPS://PAN.BAIDU.COM/s/1AbC", "x1y2"},
  };
  for (const auto& c : cases) {
    auto message = ReadShareMessage(c.text);
    ASSERT_TRUE(message.has_value()) << c.text;
    EXPECT_EQ(message->url, c.url) << c.text;
    EXPECT_EQ(message->code, c.code) << c.text;
  }
}

TEST(ReadShareMessage, TextWithoutALinkHasNone) {
  for (const char* text :
       {"", "   ", "提取码：x1y2", "http://", "ftp://pan.baidu.com/s/1AbC", "example.com/page"}) {
    EXPECT_FALSE(ReadShareMessage(text).has_value()) << text;
  }
}

TEST(ReadCodeLine, TakesOnlyLinesThatHoldACodeAndNoLink) {
  const struct {
    const char* line;
    std::optional<std::string> code;
  } cases[] = {
      {"提取码：abcd", "abcd"},
      {"  abcd  ", "abcd"},
      {"密码:12ab", "12ab"},
      {"pwd=x1y2", "x1y2"},
      {"two words", std::nullopt},
      {"https://pan.baidu.com/s/1AbC", std::nullopt},
      {"", std::nullopt},
      {"ab", std::nullopt},
      {"解压密码：abcd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadCodeLine(c.line), c.code) << c.line;
}

TEST(RouteShareUrl, RoutesByTheHostTable) {
  const struct {
    const char* url;
    std::optional<Service> service;
  } cases[] = {
      {"https://pan.baidu.com/s/1AbC", Service::kBaidu},
      {"https://yun.baidu.com/s/1AbC", Service::kBaidu},
      {"https://url86.ctfile.com/f/1-2-3", Service::kChengtong},
      {"https://545c.com/f/1-2-3", Service::kChengtong},
      {"https://www.u062.com/d/1-2-3", Service::kChengtong},
      {"https://abc.lanzoux.com/iXyz", Service::kLanzou},
      {"https://wwx.lanzouw.com/iXyz", Service::kLanzou},
      {"https://www.woozooo.com/iXyz", Service::kLanzou},
      {"https://lanzn.com/iXyz", Service::kLanzou},
      {"https://www.lanzouz.com/iXyz", Service::kLanzou},  // a sister domain the list lacks
      {"https://Pan.Baidu.Com./s/1AbC", Service::kBaidu},
      {"https://www.baidu.com/s?wd=1", std::nullopt},
      {"https://ctfile.com.evil.example/f/1", std::nullopt},
      {"https://evil.example/?u=pan.baidu.com/s/1", std::nullopt},
      {"https://www.ilanzou.com/s/abc", std::nullopt},
      // The host is the one a client contacts, as libcurl's parser reads it.
      {"http://127.0.0.1#.ctfile.com/x", std::nullopt},
      {"http://127.0.0.1?.ctfile.com/x", std::nullopt},
      {"https://pan.baidu.com@evil.example/s/1AbC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteShareUrl(c.url).service, c.service) << c.url;
}

TEST(MakeShareRequest, SaysWhyALinkCannotBeResolved) {
  ReadRequest other = MakeShareRequest("https://www.ilanzou.com/s/abc");
  ASSERT_TRUE(other.failure.has_value());
  EXPECT_EQ(other.failure->kind, FailureKind::kUnsupported);
  EXPECT_NE(other.failure->message.find("different service"), std::string::npos);

  ReadRequest none = MakeShareRequest("提取码：abcd");
  ASSERT_TRUE(none.failure.has_value());
  EXPECT_EQ(none.failure->kind, FailureKind::kUnsupported);

  // The share's own code outranks the one given for shares without one.
  ReadRequest own = MakeShareRequest("https://pan.baidu.com/s/1AbC?pwd=x1y2", "zzzz");
  EXPECT_EQ(own.request.code, "x1y2");
  ReadRequest given = MakeShareRequest("https://pan.baidu.com/s/1AbC", "zzzz");
  EXPECT_EQ(given.request.code, "zzzz");
  EXPECT_EQ(given.request.service, Service::kBaidu);
  EXPECT_FALSE(given.failure.has_value());

  // A service named by the caller routes any host.
  ReadRequest forced = MakeShareRequest("https://127.0.0.1:1/iXyz", {}, Service::kLanzou);
  EXPECT_EQ(forced.request.service, Service::kLanzou);
  EXPECT_FALSE(forced.failure.has_value());
}

TEST(IsAcceptableLink, HandsOnOnlyHttpAddresses) {
  EXPECT_TRUE(IsAcceptableLink("https://d.example.com/f?a=1"));
  EXPECT_TRUE(IsAcceptableLink("https://d.example.com/文件.zip"));
  for (std::string_view bad :
       {"", "-1", "true", "javascript:alert(1)", "file:///etc/passwd", "{\"url\":1}",
        "https://x.example/\x1b]0;t\x07", "https://x/ a", "https://x.example/\r\nSet-Cookie: a",
        "https://x.example/\xE2\x80\xAE"
        "exe.zip",
        "https://x.example/\xE2\x81\xA6"
        "a",
        "https://x.example/\xC2\x9B"}) {
    EXPECT_FALSE(IsAcceptableLink(bad)) << bad;
  }
  EXPECT_FALSE(IsAcceptableLink("https://x.example/" + std::string(20000, 'a')));
}

}  // namespace
}  // namespace morvane
