/*
 * Reads a Baidu share address and the data its share page embeds. ReadBaiduShareAddress accepts
 * only pan.baidu.com or yun.baidu.com hosts and a short key taken from /s/1<key> or
 * /share/init?surl=<key>. ReadBaiduSharePage looks for the verify form, then for the page data.
 * That data is merged from up to kMaxMsetCalls locals.mset objects, each cut out by
 * BalancedJsonObject; when none parses, it comes from the locals-data script.
 * BaiduErrorTypeMeaning maps a dead share's errortype to a translated sentence.
 */
#include "services/baidu/baidu_share_page.h"

#include <array>

#include "http/parsed_url.h"
#include "services/baidu/baidu_json.h"
#include "share/share_hosts.h"
#include "translation/translation.h"

namespace morvane {
namespace {

using baidu_json::DigitsOf;
using baidu_json::IntegerOf;
using baidu_json::Member;

// Where the page keeps its data, and the form of a share that wants its code.
constexpr std::string_view kMsetCall = "locals.mset(";
constexpr std::string_view kDataScript = "id=\"locals-data\"";
constexpr std::string_view kScriptEnd = "</script>";
constexpr std::string_view kVerifyForm = "verify-form";
// A page calls mset a few times at most; more are not its data.
constexpr int kMaxMsetCalls = 8;
// The page data nests a few levels; far deeper nesting is hostile.
constexpr int kMaxJsonDepth = 64;

// Keys are letters, digits, "-" and "_", and short.
bool IsShareKey(std::string_view key) {
  // Non-ASCII bytes fall outside every range below, so a key is 1 to 64 plain ASCII characters.
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The value of name in "a=1&b=2", undecoded; empty when absent.
std::string_view QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view field = query.substr(0, end);
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    // The '=' check makes the name match whole. In "xsurl=1&surl=abc", "xsurl=1" fails starts_with
    // and "surl=abc" yields "abc". A bare "surl=" yields empty, as does a missing name.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == '=') {
      return field.substr(name.size() + 1);
    }
  }
  return {};
}

// Copies the members of source into target, later calls winning.
void MergeInto(nlohmann::json& target, nlohmann::json&& source) {
  // The merge is shallow: a key set by a later call replaces the earlier value whole, nested
  // objects included.
  for (auto& [key, value] : source.items()) target[key] = std::move(value);
}

// The page data: every locals.mset({...}) object merged, else the
// locals-data script. An object that is not JSON is passed over.
std::optional<nlohmann::json> ReadPageData(std::string_view page) {
  std::optional<nlohmann::json> data;
  std::size_t from = 0;
  for (int call = 0; call < kMaxMsetCalls; ++call) {
    std::size_t at = page.find(kMsetCall, from);
    if (at == std::string_view::npos) break;
    std::size_t open = at + kMsetCall.size();
    while (open < page.size() &&
           (page[open] == ' ' || page[open] == '\n' || page[open] == '\r' || page[open] == '\t')) {
      ++open;
    }
    // Set before the object is read, so that when no balanced object follows, the next search
    // starts past this call. Every call found counts toward the cap, whether it was read or not.
    from = open;
    std::string_view text = BalancedJsonObject(page, open);
    if (text.empty()) continue;
    from = open + text.size();
    auto object = baidu_json::ParseObject(text);
    if (!object) continue;
    if (!data) data = nlohmann::json::object();
    MergeInto(*data, std::move(*object));
  }
  if (data) return data;

  std::size_t script = page.find(kDataScript);
  if (script == std::string_view::npos) return std::nullopt;
  std::size_t close = page.find('>', script);
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t end = page.find(kScriptEnd, close);
  if (end == std::string_view::npos) return std::nullopt;
  // The body runs from the '>' closing the opening tag to the next </script>.
  return baidu_json::ParseObject(page.substr(close + 1, end - close - 1));
}

}  // namespace

std::optional<BaiduShareAddress> ReadBaiduShareAddress(std::string_view url) {
  std::string host = ShareUrlHost(url);
  if (!IsDomainOrSubdomain(host, "pan.baidu.com") && !IsDomainOrSubdomain(host, "yun.baidu.com")) {
    return std::nullopt;
  }
  BaiduShareAddress address;
  // Any subdomain is folded to its base host, so Origin and ShareUrl name one of the two.
  address.host = IsDomainOrSubdomain(host, "yun.baidu.com") ? "yun.baidu.com" : "pan.baidu.com";
  const ParsedUrl parsed(url);
  std::string path = parsed.Path();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are dropped first, so "/s/1abc/" gives surl "abc". "/s/1" gives an empty key,
  // and any other path leaves surl empty; IsShareKey refuses both.
  if (path.starts_with("/s/1")) {
    address.surl = path.substr(4);
  } else if (path == "/share/init") {
    address.surl = std::string(QueryValue(parsed.Query(), "surl"));
  }
  if (!IsShareKey(address.surl)) return std::nullopt;
  return address;
}

BaiduSharePage ReadBaiduSharePage(std::string_view page) {
  BaiduSharePage result;
  // Checked on the raw page, so wantsCode can be set even when no page data is found.
  result.wantsCode = page.find(kVerifyForm) != std::string_view::npos;
  auto data = ReadPageData(page);
  if (!data) return result;
  result.hasData = true;
  auto errorType = IntegerOf(Member(*data, "errortype"));
  // Live shares carry no errortype, or -1.
  if (errorType && *errorType != -1) result.errorType = errorType;
  result.shareId = DigitsOf(Member(*data, "shareid"));
  result.shareUk = DigitsOf(Member(*data, "share_uk"));
  return result;
}

std::string_view BaiduErrorTypeMeaning(std::int64_t errorType) {
  struct Meaning {
    std::int64_t errorType;
    const char* text;
  };
  static constexpr std::array<Meaning, 8> kMeanings = {{
      {0, ForTranslation("Baidu says the shared files were deleted")},
      {1, ForTranslation("Baidu says the sharer cancelled the share")},
      {3, ForTranslation("Baidu blocked the share")},
      {5, ForTranslation("Baidu says there is no such share")},
      {10, ForTranslation("Baidu says the share has expired")},
      {11, ForTranslation("Baidu closed the share after too many visits")},
      {123, ForTranslation("Baidu closed the share: it reached its visitor limit")},
      {124, ForTranslation("Baidu froze the share")},
  }};
  for (const Meaning& meaning : kMeanings) {
    if (meaning.errorType == errorType) return Translate(meaning.text);
  }
  return {};
}

std::string_view BalancedJsonObject(std::string_view text, std::size_t start) {
  if (start >= text.size() || text[start] != '{') return {};
  int depth = 0;
  bool inString = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // In {"a":"x\"}"}, the escaped quote is skipped and the '}' inside the string is not
        // counted, so the whole object is returned.
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // Braces and brackets share one depth counter; the 65th nested opener makes the result
      // empty.
      if (++depth > kMaxJsonDepth) return {};
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return text.substr(start, i - start + 1);
      if (depth < 0) return {};
    }
  }
  return {};
}

}  // namespace morvane
