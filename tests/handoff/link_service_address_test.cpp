// Addresses of the local link service as the window hands them on: reached
// through loopback when it listens everywhere, every value percent-encoded.

#include "handoff/link_service_address.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(LinkServiceAddress, OriginOfWhereItListens) {
  struct Case {
    const char* listen;
    const char* origin;  // empty: not an address to listen on
  };
  for (const Case& c :
       {Case{"127.0.0.1:7420", "http://127.0.0.1:7420"}, Case{":7420", "http://127.0.0.1:7420"},
        Case{"0.0.0.0:80", "http://127.0.0.1:80"}, Case{"[::]:7420", "http://[::1]:7420"},
        Case{"[::1]:8080", "http://[::1]:8080"}, Case{"localhost:7420", "http://localhost:7420"},
        Case{"localhost", ""}, Case{"host:0", ""}, Case{"host:65536", ""}, Case{"host:74x", ""},
        Case{"", ""}}) {
    EXPECT_EQ(LinkServiceOrigin(c.listen), c.origin) << c.listen;
  }
}

TEST(LinkServiceAddress, EveryValueIsEncoded) {
  const ShareRequest share{.input = {},
                           .url = "https://pan.baidu.com/s/1abc?pwd=x&y",
                           .service = Service::kBaidu,
                           .code = "a b&"};
  SharedFile file;
  file.name = "第 1 集#.mp4";
  file.path = "剧集/S1";
  EXPECT_EQ(LinkServiceAddress("http://127.0.0.1:7420", share, file),
            "http://127.0.0.1:7420/d?url=https%3A%2F%2Fpan.baidu.com%2Fs%2F1abc%3Fpwd%3Dx%26y"
            "&pwd=a%20b%26&file=%E5%89%A7%E9%9B%86%2FS1%2F%E7%AC%AC%201%20%E9%9B%86%23.mp4");
  SharedFile atTop;
  atTop.name = "n";
  const std::string withToken = LinkServiceAddress(
      "http://[::1]:7420", {.input = {}, .url = "u", .service = {}, .code = {}}, atTop, "t&k");
  EXPECT_EQ(withToken, "http://[::1]:7420/d?url=u&file=n&token=t%26k");
}

}  // namespace
}  // namespace morvane
