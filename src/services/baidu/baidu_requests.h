#pragma once
// Baidu today: the header lines of each kind of request.

#include <string>
#include <string_view>
#include <vector>

#include "services/baidu/baidu_share_page.h"

namespace morvane {

// The web interfaces answer a desktop browser.
inline constexpr std::string_view kBaiduBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";
// The download hosts serve only the netdisk client; the links they hand out
// need the same User-Agent.
inline constexpr std::string_view kBaiduNetdiskAgent = "netdisk;P2SP;3.0.0.8";
// The web page's own application number on every interface call.
inline constexpr std::string_view kBaiduWebAppId = "250528";

// A browser opening the share page.
inline std::vector<std::string> BaiduPageHeaders() {
  return {
      "User-Agent: " + std::string(kBaiduBrowserAgent),
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
      "Accept-Language: zh-CN,zh;q=0.9",
  };
}

// The share page's script calling an interface; form posts add their body's
// type and the page's origin.
inline std::vector<std::string> BaiduInterfaceHeaders(const BaiduShareAddress& address,
                                                      bool postsForm) {
  std::vector<std::string> lines = {
      "User-Agent: " + std::string(kBaiduBrowserAgent),
      "Accept: application/json, text/javascript, */*; q=0.01",
      "Accept-Language: zh-CN,zh;q=0.9",
      "X-Requested-With: XMLHttpRequest",
      "Referer: " + address.ShareUrl(),
  };
  if (postsForm) {
    lines.push_back("Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
    lines.push_back("Origin: " + address.Origin());
  }
  return lines;
}

}  // namespace morvane
