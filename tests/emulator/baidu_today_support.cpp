/*
 * Builds the fixed emulated shares of the Baidu emulator and supplies the helpers its handlers use
 * to read requests and write answers. Shares() builds every share once, on first call, in a
 * function-local static, and FindShare, FindShareById and ChildrenOf only walk that vector, so the
 * pointers they return stay valid for the rest of the program. Ids and other random-looking values
 * come from salted StableHash calls, so they repeat from run to run. Cookies are read from the raw
 * head of the request being answered, and JSON answers are dumped ASCII-only with every '/'
 * escaped.
 */
#include "baidu_today_support.h"

#include <strings.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "baidu_today.h"
#include "recording_server.h"

#include "emulator_text.h"

namespace morvane::emulator::baidu_today {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

}  // namespace

// Salt, a '|' and the text are hashed together, so the same pair always gives the same value.
std::uint64_t Hash(std::string_view salt, std::string_view text) {
  return StableHash({salt, "|", text});
}

std::string Hex(std::string_view salt, std::string_view text, std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Each round salts the round number onto salt as one character ('0', '1', …) and adds 16 hex
  // digits from one 64-bit hash, low nibble first. For example, digits 20 takes two rounds, giving
  // 32 characters that are cut to 20.
  for (int round = 0; out.size() < digits; ++round) {
    std::uint64_t value = Hash(std::string(salt) + char('0' + round), text);
    for (int i = 0; i < 16; ++i, value >>= 4) out += kDigits[value & 15];
  }
  return out.substr(0, digits);
}

const std::vector<Share>& Shares() {
  static const std::vector<Share> shares = [] {
    std::vector<Share> all;
    auto add = [](Share& share, std::string path, bool isDir, std::uint64_t size) {
      // The id is 700000000000000 plus the hash modulo 99999999999, so it always has 15 digits. It
      // hashes only the path relative to the share, so equal relative paths in two shares get
      // equal ids.
      std::string fsId = std::to_string(700000000000000ull + Hash("fs_id", path) % 99999999999ull);
      // The stored path is the sharer's full path: base "/我的分享" with "/资料" gives "/我的分享/资料".
      share.nodes.push_back({share.base + path, isDir, size, std::move(fsId)});
    };

    // Fields run surl, code, shareId, base, title, nodes; an empty code makes the share open.
    // Nodes are listed in the order they are added, which ChildrenOf keeps.
    Share open{std::string(BaiduToday::kOpenSurl), "", "38172500011", "/我的分享", "资料合集", {}};
    add(open, "/资料", true, 0);
    add(open, "/readme.txt", false, 1234);
    add(open, "/资料/图片", true, 0);
    add(open, "/资料/第一章.pdf", false, 5368709120ull);  // beyond 32 bits
    for (int i = 1; i <= 100; ++i) {
      // Taking to_string(1000 + i) from its second character pads to three digits: i = 7 gives
      // "1007" and then "007", and i = 100 gives "100".
      std::string number = std::to_string(1000 + i).substr(1);
      add(open, "/资料/part-" + number + ".dat", false, 1000 + static_cast<std::uint64_t>(i));
    }
    add(open, "/资料/图片/封面 cover.png", false, 204800);
    all.push_back(std::move(open));

    Share coded{std::string(BaiduToday::kCodedSurl),
                std::string(BaiduToday::kCode),
                "38172500022",
                "/分享",
                "安装包",
                {}};
    add(coded, "/文档", true, 0);
    add(coded, "/安装包.zip", false, 10485760);
    add(coded, "/文档/说明 notes.docx", false, 24576);
    all.push_back(std::move(coded));

    Share hundred{
        std::string(BaiduToday::kHundredSurl), "", "38172500033", "/批量", "百个文件", {}};
    add(hundred, "/百个文件", true, 0);
    for (std::size_t i = 1; i <= BaiduToday::kHundredFiles; ++i) {
      add(hundred, "/百个文件/批量 " + std::to_string(1000 + i).substr(1) + ".bin", false,
          1048576 + i);
    }
    all.push_back(std::move(hundred));

    Share one{std::string(BaiduToday::kOneFileSurl), "", "38172500044", "/单个", "单个文件", {}};
    add(one, "/单个文件.bin", false, 1048576);
    all.push_back(std::move(one));

    Share wide{std::string(BaiduToday::kWideSurl), "", "38172500055", "/分卷", "分卷", {}};
    for (std::size_t i = 1; i <= BaiduToday::kWideFolders; ++i) {
      const std::string folder = "/第" + std::to_string(i) + "卷";
      add(wide, folder, true, 0);
      add(wide, folder + "/正文.txt", false, 4096 + i);
      add(wide, folder + "/插图.png", false, 65536 + i);
    }
    all.push_back(std::move(wide));
    return all;
  }();
  return shares;
}

// Exact surl match over the static shares; nullptr when none matches.
const Share* FindShare(std::string_view surl) {
  for (const Share& share : Shares()) {
    if (share.surl == surl) return &share;
  }
  return nullptr;
}

const Share* FindShareById(std::string_view shareId) {
  for (const Share& share : Shares()) {
    if (share.shareId == shareId) return &share;
  }
  return nullptr;
}

// The text before the last '/': "/a/b" gives "/a", "/a" gives "", and a path without '/' also
// gives "".
std::string ParentOf(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

// With no '/', rfind's npos plus one wraps to 0, so the whole path is returned.
std::string NameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

// Parents are compared exactly, so dir must be a full sharer path with no trailing '/'; passing a
// share's base lists its top entries. Each call scans every node.
std::vector<const Node*> ChildrenOf(const Share& share, std::string_view dir) {
  std::vector<const Node*> children;
  for (const Node& node : share.nodes) {
    if (ParentOf(node.path) == dir) children.push_back(&node);
  }
  return children;
}

std::string DecodePercent(std::string_view text) { return PercentDecoded(text, true); }

// Keeps letters, digits and -._~ and writes every other byte as upper-case %XX, one UTF-8 byte at
// a time. A space becomes %20, never '+'.
std::string EncodePercent(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// The first matching name wins when a name repeats. A present but empty field still gives a
// string; only a missing name gives nullopt.
std::optional<std::string> Field(const FieldList& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Everything after the first '?' in the raw target, undecoded; empty when the target has no query.
std::string QueryOf(const httplib::Request& request) {
  auto mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

std::optional<std::string> CookieOf(std::string_view name) {
  // httplib percent-decodes header values, so the raw head is read instead.
  std::string header;
  for (const std::string& headerLine : HeaderLinesOfHead(CurrentRawHead())) {
    // A line must be longer than "Cookie:" to count. Only the first Cookie line is used.
    if (headerLine.size() > 7 && strncasecmp(headerLine.c_str(), "Cookie:", 7) == 0) {
      header = headerLine.substr(7);
      break;
    }
  }
  std::string_view line = header;
  // Pairs are split at ';', leading spaces are dropped and names are compared exactly. The first
  // pair with the name wins and its value is returned undecoded, so "a=1; b=%41" gives "%41" for
  // b.
  while (!line.empty()) {
    auto end = line.find(';');
    std::string_view pair = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::string ServiceJson(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', true);
  std::string out;
  for (char c : text) {
    // A '/' can appear in dumped JSON only inside strings, so prefixing each one with '\' keeps
    // the text valid JSON.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

void AnswerJson(httplib::Response& response, const nlohmann::json& value) {
  response.set_content(ServiceJson(value), kJson);
}

void AnswerErrno(httplib::Response& response, int code) {
  AnswerJson(response, {{"errno", code}, {"request_id", 8402563891762536950ull + 1}});
}

// Reads the whole file in binary mode, so bytes come back with no newline translation.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace morvane::emulator::baidu_today
