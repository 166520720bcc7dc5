#pragma once
// Baidu today: the share's address and what its share page says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct BaiduShareAddress {
  std::string host;  // pan.baidu.com or yun.baidu.com
  std::string surl;  // the share's key without its leading "1"

  std::string Origin() const { return "https://" + host; }
  // The share page, which is also the Referer of every interface call.
  std::string ShareUrl() const { return Origin() + "/s/1" + surl; }
};

// The share of "https://pan.baidu.com/s/1<surl>" (with any query) or
// "https://pan.baidu.com/share/init?surl=<surl>"; nullopt for any other
// address.
std::optional<BaiduShareAddress> ReadBaiduShareAddress(std::string_view url);

struct BaiduSharePage {
  bool hasData = false;    // the page data was found and read
  bool wantsCode = false;  // the page shows the form that asks for the code
  // Set on pages of dead shares; see BaiduErrorTypeMeaning.
  std::optional<std::int64_t> errorType;
  std::string shareId;  // digits
  std::string shareUk;  // digits: the sharer's account number
};

// Reads the page data of locals.mset({...}) or of the locals-data script.
BaiduSharePage ReadBaiduSharePage(std::string_view page);

// What a page's errortype says about the share, or empty for a value this
// version does not know.
std::string_view BaiduErrorTypeMeaning(std::int64_t errorType);

// The JSON object that starts at text[start] ('{'), up to its closing brace;
// empty when it does not close within text or nests deeper than a page's data
// ever does.
std::string_view BalancedJsonObject(std::string_view text, std::size_t start);

}  // namespace morvane
