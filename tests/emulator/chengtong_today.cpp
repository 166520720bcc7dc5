/*
 * Emulates the Chengtong file-sharing service for tests. It serves share pages on the service's
 * domains, a JSON interface on the configured API host, and a download host. Answer routes each
 * request by its lowercased Host. CallerProblem checks interface calls for the headers and query
 * fields a page script sends. GetFile and GetDir then hand out ids, a start time and list tokens
 * that GetDownUrl and Listing require back. GetDownUrl records each file's Referer and User-Agent
 * under mutex_, and Download serves a file only to a request that repeats both and carries the
 * matching token. Options are copied under the same mutex at each request, so SetOptions takes
 * effect from the next call.
 */
#include "chengtong_today.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "emulator_text.h"

namespace morvane::emulator {
namespace {

std::uint64_t Hash(std::string_view text) { return StableHash({text}); }

std::string Decode(std::string_view text) { return PercentDecoded(text, false); }

constexpr const char* kHtml = "text/html; charset=utf-8";
// The interface answers JSON under a text type, as PHP's default header does.
constexpr const char* kJsonAsHtml = "text/html; charset=UTF-8";
// Accept must equal this text exactly, not merely contain it.
constexpr std::string_view kAcceptJson = "application/json, text/javascript, */*";
constexpr std::string_view kListingPath = "/iajax_guest.php";

// A host belongs to the service when HostIsUnder accepts it for any of these domains.
constexpr std::string_view kChengtongDomains[] = {"ctfile.com", "545c.com",    "u062.com",
                                                  "ghpym.com",  "474b.com",    "306t.com",
                                                  "400gb.com",  "pipipan.com", "ctdisk.com"};

const std::vector<ChengtongTodayFile>& Files() {
  static const std::vector<ChengtongTodayFile> files = [] {
    // Each key is uid-fid-chk joined by '-', which SplitKey takes apart. FolderFiles picks a
    // folder share's files by passcode, so a file's passcode also decides which share it belongs
    // to.
    std::vector<ChengtongTodayFile> all = {
        {"12345678-987654321-abcdef", "安装程序 setup.zip", 14155776, "13.50 MB", "1234", ""},
        {"12345678-987654322-0a1b2c", "说明文档 readme.pdf", 524288, "512.00 KB", "", ""},
        {"12345678-987650001-aa0001", "第一章 a.zip", 1048576, "1.00 MB", "5678", ""},
        {"12345678-987650002-aa0002", "Tom & Jerry <1>.mp4", 73400320, "70.00 MB", "5678", ""},
        {"12345678-987650003-aa0003", "c.txt", 2048, "2.00 KB", "5678", ""},
        {"12345678-987650004-aa0004", "图片 photo.jpg", 307200, "300.00 KB", "5678", "素材 assets"},
        {"12345678-987650005-aa0005", "notes.txt", 100, "100 B", "5678", "素材 assets/更多"},
        {"12345678-987650006-aa0006", "深层 deep.txt", 10, "10 B", "5678",
         "素材 assets/更多/.._上级"},
    };
    // kHundredFolderKey's files: "批量 001.bin" to "批量 100.bin".
    for (std::size_t i = 1; i <= ChengtongToday::kHundredFiles; ++i) {
      // Taking to_string(1000 + i) from its second character pads to three digits: i = 5 gives key
      // "12345678-987660005-bb0005", whose fid is "987660005", and size 1048581.
      const std::string number = std::to_string(1000 + i).substr(1);
      all.push_back({"12345678-987660" + number + "-bb0" + number, "批量 " + number + ".bin",
                     1048576 + i, "1.00 MB", std::string(ChengtongToday::kHundredFolderCode), ""});
    }
    return all;
  }();
  return files;
}

// ref is a view into a string literal or into a key held by the static Files() vector, and both
// live for the rest of the program.
struct FolderEntry {
  bool folder = false;
  std::string_view ref;  // a file's key or a folder's id
};

struct EmulatedFolder {
  std::string_view id, key, name;
  std::vector<FolderEntry> entries;
};

// The folder shares: kFolderKey's own folder (no folder key) first, then
// its sub-folders, then kHundredFolderKey's own folder.
const std::vector<EmulatedFolder>& Folders() {
  static const std::vector<EmulatedFolder> folders = [] {
    std::vector<EmulatedFolder> all = {
        {"55500001",
         "",
         "分享资料",
         {{false, "12345678-987650001-aa0001"},
          {false, "12345678-987650002-aa0002"},
          {true, "55500002"},
          {false, "12345678-987650003-aa0003"}}},
        {"55500002",
         "9f3c2e",
         "素材 assets",
         {{false, "12345678-987650004-aa0004"}, {true, "55500003"}}},
        {"55500003", "77ab01", "更多", {{false, "12345678-987650005-aa0005"}, {true, "55500004"}}},
        // A hostile name, and rows that lead back up to folders already listed:
        // a sub-folder and the share's own folder, which was asked for without
        // its id.
        {"55500004",
         "5e5e5e",
         "../上级",
         {{false, "12345678-987650006-aa0006"}, {true, "55500002"}, {true, "55500001"}}},
    };
    // The hundred folder takes, in Files() order, every file whose passcode is kHundredFolderCode.
    EmulatedFolder hundred{"55500100", "", "批量文件", {}};
    for (const ChengtongTodayFile& file : Files()) {
      if (file.passcode == ChengtongToday::kHundredFolderCode) {
        hundred.entries.push_back({false, file.key});
      }
    }
    all.push_back(std::move(hundred));
    return all;
  }();
  return folders;
}

// The own folder of the folder share of key, or null.
const EmulatedFolder* RootFolder(std::string_view key) {
  // front() and back() rely on Folders() order: kFolderKey's own folder comes first and the
  // hundred folder is pushed last. Any other key gives nullptr.
  if (key == ChengtongToday::kFolderKey) return &Folders().front();
  if (key == ChengtongToday::kHundredFolderKey) return &Folders().back();
  return nullptr;
}

const EmulatedFolder* FolderById(std::string_view id) {
  for (const EmulatedFolder& folder : Folders()) {
    if (folder.id == id) return &folder;
  }
  return nullptr;
}

struct KeyParts {
  std::string uid, fid, chk;
};

// Splits at the first two '-'. With fewer than two, all three parts stay empty. Any further '-'
// stays in chk: "1-2-3-4" gives uid "1", fid "2", chk "3-4".
KeyParts SplitKey(std::string_view key) {
  KeyParts parts;
  auto first = key.find('-');
  auto second = first == std::string_view::npos ? first : key.find('-', first + 1);
  if (second == std::string_view::npos) return parts;
  parts.uid = key.substr(0, first);
  parts.fid = key.substr(first + 1, second - first - 1);
  parts.chk = key.substr(second + 1);
  return parts;
}

// Re-splits every key on each call. Every key in Files() has a non-empty fid, so an empty fid
// finds nothing.
const ChengtongTodayFile* FileById(std::string_view fid) {
  for (const ChengtongTodayFile& file : Files()) {
    if (SplitKey(file.key).fid == fid) return &file;
  }
  return nullptr;
}

// Always 16 lower-case digits, zero-padded, most significant first: 255 gives "00000000000000ff".
std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (std::size_t i = 16; i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

// A fixed-looking time between 1714500000 and 1714500999 per fid. GetFile hands it out and
// GetDownUrl requires the same value back.
std::string StartTime(std::string_view fid) {
  return std::to_string(1714500000 + Hash(fid) % 1000);
}

// The query of a request target, undecoded: what the client sent is what is
// checked.
class Query {
 public:
  // Fields are split at '&' and then at the first '='. A field without '=' gets an empty value,
  // and an empty segment such as the middle of "a=1&&b=2" adds an empty name.
  explicit Query(std::string_view target) {
    auto mark = target.find('?');
    std::string_view text = mark == std::string_view::npos ? "" : target.substr(mark + 1);
    while (!text.empty()) {
      auto end = text.find('&');
      std::string_view field = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      auto equals = field.find('=');
      fields_.emplace(
          std::string(field.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : std::string(field.substr(equals + 1)));
    }
  }
  std::optional<std::string> Raw(const std::string& name) const {
    auto found = fields_.find(name);
    if (found == fields_.end()) return std::nullopt;
    return found->second;
  }
  // A missing field and an empty one both give ""; Raw tells them apart.
  std::string Value(const std::string& name) const { return Decode(Raw(name).value_or("")); }

 private:
  std::multimap<std::string, std::string> fields_;
};

// Drops a ':port' suffix unless the host ends in ']', then lowercases. "URL86.CtFile.com:443"
// gives "url86.ctfile.com".
std::string HostOf(const httplib::Request& request) {
  std::string host = request.get_header_value("Host");
  auto colon = host.rfind(':');
  if (colon != std::string::npos && !host.ends_with(']')) host.resize(colon);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

bool IsChengtongHost(std::string_view host) {
  for (std::string_view domain : kChengtongDomains) {
    if (HostIsUnder(host, domain)) return true;
  }
  return false;
}

// "https://url86.ctfile.com" of "https://url86.ctfile.com/f/...", or empty.
std::string OriginOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

// Removes the scheme and everything from the last ':' on.
std::string HostOfOrigin(std::string_view origin) {
  auto scheme = origin.find("://");
  std::string host(origin.substr(scheme == std::string_view::npos ? 0 : scheme + 3));
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// Accepts "0." followed by one or more digits and nothing else: "0.5" passes, while "0.", "1.0"
// and a missing field fail.
bool IsFraction(const std::optional<std::string>& text) {
  if (!text || text->size() < 3 || !text->starts_with("0.")) return false;
  for (std::size_t i = 2; i < text->size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>((*text)[i]))) return false;
  }
  return true;
}

// What a page script's call would carry and this one lacks; empty when
// nothing. randomName names the random fraction, if the call has one. Calls
// made for the share page also name it, percent-encoded, in
// url=, with an empty ref= and a passcode= (empty without a code).
std::string CallerProblem(const httplib::Request& request, const Query& query,
                          std::string_view randomName, bool namesSharePage) {
  // The checks run in a fixed order and the first failure is named, so a refusal tells which
  // header or field failed.
  if (!request.get_header_value("User-Agent").starts_with("Mozilla/5.0 (")) {
    return "User-Agent is not a browser's";
  }
  if (request.get_header_value("Accept") != kAcceptJson) return "Accept";
  if (request.get_header_value("X-Requested-With") != "XMLHttpRequest") return "X-Requested-With";
  const std::string referer = request.get_header_value("Referer");
  const std::string origin = OriginOf(referer);
  // The Referer's origin must lie on a service domain, and the Origin header must equal that
  // origin exactly, including scheme and port.
  if (origin.empty() || !IsChengtongHost(HostOfOrigin(origin))) return "Referer";
  if (request.get_header_value("Origin") != origin) return "Origin";
  if (!randomName.empty() && !IsFraction(query.Raw(std::string(randomName)))) {
    return std::string(randomName);
  }
  if (!namesSharePage) return {};
  const std::optional<std::string> url = query.Raw("url");
  if (!url) return "url";
  // url must arrive still encoded, so any raw ':', '/', '?', '&', '=', '#' or space fails. Once
  // decoded, it must equal the Referer byte for byte.
  if (url->find_first_of(":/?&=# ") != std::string::npos) return "url is not percent-encoded";
  if (Decode(*url) != referer) return "url is not the Referer";
  // ref must be present with an empty value, while passcode only needs to be present.
  if (query.Raw("ref") != std::optional<std::string>("")) return "ref";
  if (!query.Raw("passcode")) return "passcode";
  return {};
}

void AppendCodeUnit(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 15];
}

// A JSON string as PHP's json_encode writes it: "/" escaped, everything
// beyond ASCII as \u escapes.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\' || byte == '/') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte < 0x20) {
        AppendCodeUnit(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // The lead byte sets the length (0xF0 and up is four bytes, 0xE0 and up is three, anything
    // else is two) and its payload bits. Each following byte adds six bits, stopping early if the
    // text ends mid-sequence.
    const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    std::uint32_t codePoint = byte & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      AppendCodeUnit(out, 0xD800 + (codePoint >> 10));
      AppendCodeUnit(out, 0xDC00 + (codePoint & 0x3FF));
    } else {
      AppendCodeUnit(out, codePoint);
    }
    i += length;
  }
  return out + "\"";
}

// Escapes the four characters that matter in element text and double-quoted attributes; single
// quotes pass through unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Both tokens are 16 hex digits hashed from the id. The "list|" and "down|" prefixes make the two
// kinds hash different text for the same id.
std::string ListToken(std::string_view folderId) {
  return Hex(Hash(std::string("list|") += folderId));
}
std::string DownloadToken(std::string_view fid) { return Hex(Hash(std::string("down|") += fid)); }

void AnswerJson(httplib::Response& response, const std::string& json) {
  response.set_content(json, kJsonAsHtml);
}

// An object answer with ',"extra":[[…]]' before its last brace.
void AddNestedMember(httplib::Response& response, std::size_t depth) {
  std::string& body = response.body;
  // Nothing is added for depth 0 or for a body not ending in '}'. Depth 2 turns {"code":200} into
  // {"code":200,"extra":[[]]}.
  if (depth == 0 || !body.ends_with('}')) return;
  body.insert(body.size() - 1, R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']'));
}

// Folders of a share that never ends: each lists a file and sub-folders no
// listing named before, their ids the parent's id and a number.
constexpr std::string_view kGeneratedRoot = "g";
bool IsGeneratedFolder(std::string_view id) { return id.starts_with(kGeneratedRoot); }

// Each listing has the same file row, then subFolders rows whose ids append '-' and the index: "g"
// with 2 gives g-0 and g-1, and g-0 then gives g-0-0 and g-0-1. The totals count the file row too,
// so 2 sub-folders report 3.
void GeneratedListing(const std::string& id, std::size_t subFolders, httplib::Response& response) {
  const std::string file = "12345678-987650001-aa0001";
  std::string rows = "[" + JsonString(R"(<input type="checkbox" name="ids[]" value="987650001">)") +
                     "," +
                     JsonString(R"(<i class="fa fa-file"></i> <a href="#/f/)" + file +
                                R"(" target="_blank">a.zip</a>)") +
                     R"(,"1 KB","2024-05-01"])";
  for (std::size_t i = 0; i < subFolders; ++i) {
    // Sub-folder rows pass 'gk' as the folder key; GetDir does not compare fk for generated ids.
    const std::string sub = id + "-" + std::to_string(i);
    rows += ",[" + JsonString(R"(<input type="checkbox" name="ids[]" value="d)" + sub + R"(">)") +
            "," +
            JsonString(R"c(<a href="javascript:void(0)" onclick="load_subdir(')c" + sub +
                       R"c(','gk')">)c" + sub + "</a>") +
            R"(,"-","2024-05-01"])";
  }
  const std::string total = std::to_string(subFolders + 1);
  AnswerJson(response, R"({"sEcho":0,"iTotalRecords":)" + total + R"(,"iTotalDisplayRecords":)" +
                           total + R"(,"aaData":[)" + rows + "]}");
}

// No HTTP status is set here. The refusal shows only as code 400 in the body, with the problem in
// parentheses in the message.
void AnswerCallerProblem(httplib::Response& response, std::string_view problem) {
  AnswerJson(response, R"({"code":400,"message":)" +
                           JsonString("非法请求 (" + std::string(problem) + ")") + "}");
}

// Served for every /f/, /file/, /d/ and /dir/ key except kLegacyKey. It carries no file data,
// which comes only from the interface.
constexpr std::string_view kShellPage = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>城通网盘</title>
<link rel="stylesheet" href="https://static.ctfile.com/css/app.css?v=2025">
<script>
  // The buttons are drawn by app.js once webapi answers.
  function free_down(id) { window.ctApp && window.ctApp.download(id); }
</script>
</head>
<body>
<div id="app"></div>
<script src="https://static.ctfile.com/js/app.js?v=2025"></script>
</body>
</html>
)html";

// The only page whose markup carries ids: the free_down call and the abuse link hold the uid, fid
// and check a client sends to /get_file_url.php.
constexpr std::string_view kLegacyPage = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>旧版工具 tool.zip - 诚通网盘</title></head>
<body>
<div class="card file-card">
  <h3>旧版工具 tool.zip</h3>
  <a href="/abuse?uid=12345678&fid=987600000" target="_blank">举报此文件</a>
</div>
<div class="card download-card">
  <a href="javascript:void(0)"
     onclick="free_down('987600000', 0, '1e9ac7', 0);">普通下载</a>
</div>
</body>
</html>
)html";

}  // namespace

// Exact match on the full key; nullptr when none matches.
const ChengtongTodayFile* ChengtongToday::File(std::string_view key) {
  for (const ChengtongTodayFile& file : Files()) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::vector<const ChengtongTodayFile*> ChengtongToday::FolderFiles(std::string_view folderKey) {
  // Any key other than kHundredFolderKey falls back to kFolderCode, so an unknown key still
  // returns kFolderCode's files.
  const std::string_view code = folderKey == kHundredFolderKey ? kHundredFolderCode : kFolderCode;
  std::vector<const ChengtongTodayFile*> files;
  for (const ChengtongTodayFile& file : Files()) {
    if (file.passcode == code) files.push_back(&file);
  }
  return files;
}

// The fid comes from the key and the token from DownloadToken. The fixed expire comes last, where
// GetDownUrl can replace it.
std::string ChengtongToday::DownloadUrl(std::string_view key) {
  const std::string fid = SplitKey(key).fid;
  return "https://" + std::string(kDownloadHost) + "/downfile/" + fid +
         "?token=" + DownloadToken(fid) + "&expire=1714510000";
}

std::string ChengtongToday::LegacyDownloadUrl() {
  return "https://" + std::string(kDownloadHost) + "/legacy/987600000/tool.zip?chk=1e9ac7";
}

bool ChengtongToday::Serves(std::string_view host) const {
  return IsChengtongHost(host) || host == Options().apiHost;
}

// Returns a copy taken under the lock, so a request keeps one consistent set of options while
// SetOptions runs on another thread.
ChengtongTodayOptions ChengtongToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void ChengtongToday::SetOptions(ChengtongTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

void ChengtongToday::Answer(const httplib::Request& request, httplib::Response& response,
                            std::string_view) {
  // One snapshot serves both the host routing and the interface. Any host that is neither apiHost
  // nor kDownloadHost gets share pages.
  const ChengtongTodayOptions options = Options();
  const std::string host = HostOf(request);
  if (host == options.apiHost) {
    Interface(request, response, options);
  } else if (host == kDownloadHost) {
    Download(request, response);
  } else {
    SharePage(request, response);
  }
}

void ChengtongToday::Interface(const httplib::Request& request, httplib::Response& response,
                               const ChengtongTodayOptions& options) {
  // A rate limit answers 429 with no body before any other check.
  if (options.rateLimited) {
    response.status = 429;
    return;
  }
  // The unknown shape replaces the answer of one path with JSON that no handler otherwise writes.
  if (!options.unknownShapeOn.empty() && request.path == options.unknownShapeOn) {
    AnswerJson(response, R"({"status":"ok","data":{"items":[],"next":null}})");
    return;
  }
  if (request.path == "/getfile.php") {
    GetFile(request, response, options);
  } else if (request.path == "/get_down_url.php") {
    GetDownUrl(request, response);
  } else if (request.path == "/getdir.php") {
    GetDir(request, response, options);
  } else if (request.path == kListingPath) {
    Listing(request, response);
  } else {
    response.status = 404;
    response.set_content("<html><body>404 Not Found</body></html>", kHtml);
    return;
  }
  // This runs after every known path, refusals included. Any JSON body ending in '}' gets the
  // nested member, while a 404 returns before reaching it.
  if (request.path == options.extraMemberOn) AddNestedMember(response, options.extraDepth);
}

void ChengtongToday::GetFile(const httplib::Request& request, httplib::Response& response,
                             const ChengtongTodayOptions& options) {
  const Query query(request.target);
  // The checks run in order: caller, path, file existence, restriction, passcode. An unknown file
  // therefore answers 404 even when restricted, and a restriction is reported before a wrong
  // passcode.
  if (auto problem = CallerProblem(request, query, "r", true); !problem.empty()) {
    AnswerCallerProblem(response, problem);
    return;
  }
  const std::string path = query.Value("path");
  if (path != "f" && path != "file") {
    AnswerCallerProblem(response, "path");
    return;
  }
  const ChengtongTodayFile* file = File(query.Value("f"));
  if (file == nullptr) {
    AnswerJson(response, R"({"code":404,"message":)" + JsonString("文件不存在或已被删除") + "}");
    return;
  }
  if (options.restricted) {
    AnswerJson(response,
               R"({"code":403,"message":)" + JsonString("该分享已被限制访问，仅会员可下载") + "}");
    return;
  }
  const std::string passcode = query.Value("passcode");
  // A file without a passcode accepts an empty or missing field. A wrong passcode gets a different
  // message when the field is empty.
  if (passcode != file->passcode) {
    AnswerJson(response, R"({"code":423,"file":{"message":)" +
                             JsonString(passcode.empty() ? "请输入访问密码" : "访问密码错误") +
                             "}}");
    return;
  }
  const KeyParts parts = SplitKey(file->key);
  // userid, file_id and start_time are written as bare JSON numbers and file_chk as a string.
  // GetDownUrl needs all of them back unchanged.
  AnswerJson(response, R"({"code":200,"file":{"file_name":)" + JsonString(file->name) +
                           R"(,"file_size":)" + JsonString(file->sizeText) +
                           R"(,"file_time":"2024-05-01","userid":)" + parts.uid + R"(,"file_id":)" +
                           parts.fid + R"(,"file_chk":)" + JsonString(parts.chk) +
                           R"(,"start_time":)" + StartTime(parts.fid) +
                           R"(,"wait_seconds":0,"is_vip":0,"vip_dx_url":""}})");
}

void ChengtongToday::GetDownUrl(const httplib::Request& request, httplib::Response& response) {
  const Query query(request.target);
  // The random field here is "rd", and no share page fields are required.
  if (auto problem = CallerProblem(request, query, "rd", false); !problem.empty()) {
    AnswerCallerProblem(response, problem);
    return;
  }
  const ChengtongTodayFile* file = FileById(query.Value("fid"));
  const KeyParts parts = file == nullptr ? KeyParts{} : SplitKey(file->key);
  // All five fields are compared as decoded text, so wait_seconds "00" fails. An unknown fid gets
  // the same refusal.
  if (file == nullptr || query.Value("uid") != parts.uid || query.Value("file_chk") != parts.chk ||
      query.Value("start_time") != StartTime(parts.fid) || query.Value("wait_seconds") != "0") {
    AnswerCallerProblem(response, "uid, fid, file_chk, start_time or wait_seconds");
    return;
  }
  {
    // Keeps one caller per fid, replacing any earlier one. Download later requires both headers to
    // match.
    std::lock_guard lock(mutex_);
    downloadCallers_[parts.fid] = {request.get_header_value("Referer"),
                                   request.get_header_value("User-Agent")};
  }
  std::string link = DownloadUrl(file->key);
  // Everything from "&expire=" to the end is replaced, which relies on DownloadUrl putting expire
  // last.
  if (const auto stamp = fileHost_.ExpiryStamp()) {
    link.replace(link.find("&expire="), std::string::npos, "&expire=" + std::to_string(*stamp));
  }
  AnswerJson(response, R"({"code":200,"downurl":)" + JsonString(link) + R"(,"file_name":)" +
                           JsonString(file->name) + R"(,"file_size":)" +
                           std::to_string(file->size) + "}");
}

void ChengtongToday::GetDir(const httplib::Request& request, httplib::Response& response,
                            const ChengtongTodayOptions& options) {
  const Query query(request.target);
  if (auto problem = CallerProblem(request, query, "r", true); !problem.empty()) {
    AnswerCallerProblem(response, problem);
    return;
  }
  const std::string path = query.Value("path");
  if (path != "d" && path != "dir") {
    AnswerCallerProblem(response, "path");
    return;
  }
  const std::string shareKey = query.Value("d");
  const EmulatedFolder* root = RootFolder(shareKey);
  if (root == nullptr) {
    AnswerJson(response, R"({"code":404,"message":)" + JsonString("文件夹不存在") + "}");
    return;
  }
  if (options.restricted) {
    AnswerJson(response, R"({"code":403,"message":)" + JsonString("该分享已被限制访问") + "}");
    return;
  }
  const std::string passcode = query.Value("passcode");
  // The passcode is checked against the share key's code, before any folder is looked up.
  if (passcode != (shareKey == kHundredFolderKey ? kHundredFolderCode : kFolderCode)) {
    AnswerJson(response, R"({"code":423,"file":{"message":)" +
                             JsonString(passcode.empty() ? "请输入访问密码" : "访问密码错误") +
                             "}}");
    return;
  }
  const std::optional<std::string> folderId = query.Raw("folder_id");
  const std::optional<std::string> folderKey = query.Raw("fk");
  // Both fields must be present, though either may be empty.
  if (!folderId || !folderKey) {
    AnswerCallerProblem(response, "folder_id or fk");
    return;
  }
  // With generated sub-folders on, only kFolderKey's share is replaced. An empty folder_id starts
  // at "g", and any id beginning with "g" is accepted without checking fk.
  if (options.newSubFoldersPerListing > 0 && shareKey == kFolderKey &&
      (folderId->empty() || IsGeneratedFolder(*folderId))) {
    const std::string id = folderId->empty() ? std::string(kGeneratedRoot) : *folderId;
    AnswerJson(response, R"({"code":200,"file":{"url":)" +
                             JsonString(std::string(kListingPath) +
                                        "?item=file_act&action=file_list&folder_id=" + id +
                                        "&t=" + ListToken(id)) +
                             R"(,"folder_name":"层","folder_time":"2024-05-01"}})");
    return;
  }
  // An empty folder_id means the share's own folder. Otherwise the decoded fk must equal the
  // folder's key, so folder 55500001 reached by id needs an empty fk.
  const EmulatedFolder* folder = folderId->empty() ? root : FolderById(*folderId);
  if (folder == nullptr || folder->key != Decode(*folderKey)) {
    AnswerJson(response, R"({"code":404,"message":)" + JsonString("文件夹不存在") + "}");
    return;
  }
  const std::string listPath =
      std::string(kListingPath) +
      "?item=file_act&action=file_list&folder_id=" + std::string(folder->id) +
      "&t=" + ListToken(folder->id);
  AnswerJson(response, R"({"code":200,"file":{"url":)" + JsonString(listPath) +
                           R"(,"folder_name":)" + JsonString(folder->name) +
                           R"(,"folder_time":"2024-05-01"}})");
}

void ChengtongToday::Listing(const httplib::Request& request, httplib::Response& response) {
  const Query query(request.target);
  if (auto problem = CallerProblem(request, query, "", false); !problem.empty()) {
    AnswerCallerProblem(response, problem);
    return;
  }
  // A generated id needs only a matching t; item and action are not checked for it.
  if (const std::string id = query.Value("folder_id");
      IsGeneratedFolder(id) && query.Value("t") == ListToken(id)) {
    GeneratedListing(id, Options().newSubFoldersPerListing, response);
    return;
  }
  const EmulatedFolder* folder = FolderById(query.Value("folder_id"));
  if (folder == nullptr || query.Value("t") != ListToken(folder->id) ||
      query.Value("item") != "file_act" || query.Value("action") != "file_list") {
    AnswerJson(response, R"({"code":404,"message":)" + JsonString("文件夹不存在") + "}");
    return;
  }
  std::size_t start = 0;
  std::size_t length = 0;
  try {
    // Both fields must be present and must start with a number, or the answer is a code 400
    // refusal.
    start = std::stoul(query.Raw("iDisplayStart").value_or(""));
    length = std::stoul(query.Raw("iDisplayLength").value_or(""));
  } catch (const std::exception&) {
    AnswerCallerProblem(response, "iDisplayStart or iDisplayLength");
    return;
  }
  const std::size_t total = folder->entries.size();
  // At most kListingRowsPerPage rows are sent, whatever length asks for, and a start past the end
  // gives no rows but full counts. For example, 4 entries with start 2 and length 10 list entries
  // 2 and 3.
  const std::size_t end = std::min(total, start + std::min(length, kListingRowsPerPage));
  std::string rows;
  for (std::size_t i = start; i < end; ++i) {
    const FolderEntry& entry = folder->entries[i];
    std::string nameCell;
    std::string size = "-";
    std::string id;
    // Every folder ref in Folders() names a listed folder and every file ref a key in Files(), so
    // sub and file are never null here. Folder rows get id "d" plus the folder id, and file rows
    // get the fid.
    if (entry.folder) {
      const EmulatedFolder* sub = FolderById(entry.ref);
      id = "d" + std::string(sub->id);
      // load_subdir receives the folder id unquoted and the folder key in single quotes. The key
      // is not escaped.
      nameCell = R"c(<a href="javascript:void(0)" onclick="load_subdir()c" + std::string(sub->id) +
                 ",'" + std::string(sub->key) + R"c(')"><i class="fa fa-folder"></i> )c" +
                 HtmlEscape(sub->name) + "</a>";
    } else {
      const ChengtongTodayFile* file = File(entry.ref);
      id = SplitKey(file->key).fid;
      size = file->sizeText;
      nameCell = R"(<i class="fa fa-file"></i> <a href="#/f/)" + file->key +
                 R"(" target="_blank">)" + HtmlEscape(file->name) + "</a>";
    }
    if (!rows.empty()) rows += ',';
    rows += "[" + JsonString(R"(<input type="checkbox" name="ids[]" value=")" + id + R"(">)") +
            "," + JsonString(nameCell) + "," + JsonString(size) + R"(,"2024-05-01"])";
  }
  // The share's own folder writes its count as text, the others as a number.
  const std::string count = std::to_string(total);
  // The own folder is recognised by address, which works because Folders() always returns the same
  // static vector.
  const std::string totalText = folder == &Folders().front() ? "\"" + count + "\"" : count;
  AnswerJson(response, R"({"sEcho":0,"iTotalRecords":)" + totalText +
                           R"(,"iTotalDisplayRecords":)" + totalText + R"(,"aaData":[)" + rows +
                           "]}");
}

void ChengtongToday::Download(const httplib::Request& request, httplib::Response& response) {
  // Legacy downloads are served without any token or caller check.
  if (request.path.starts_with("/legacy/")) {
    response.set_content("emulated legacy download", "application/octet-stream");
    return;
  }
  const std::string prefix = "/downfile/";
  // A path outside /downfile/ gives an empty fid. Recorded fids are never empty, so such a path
  // always gets 403.
  const std::string fid =
      request.path.starts_with(prefix) ? request.path.substr(prefix.size()) : "";
  std::pair<std::string, std::string> caller;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    auto found = downloadCallers_.find(fid);
    if (found != downloadCallers_.end()) {
      caller = found->second;
      known = true;
    }
  }
  const Query query(request.target);
  // The token must match the fid, and Referer and User-Agent must equal what GetDownUrl recorded
  // for it.
  if (!known || query.Value("token") != DownloadToken(fid) ||
      request.get_header_value("Referer") != caller.first ||
      request.get_header_value("User-Agent") != caller.second) {
    response.status = 403;
    response.set_content("<html><body>403 Forbidden</body></html>", kHtml);
    return;
  }
  const std::string expire = query.Value("expire");
  // An empty expire is passed as nullopt, and fileHost_ decides what that means.
  if (fileHost_.Expired(expire.empty() ? std::nullopt : std::optional(std::stoll(expire)))) {
    response.status = 403;
    response.set_content("<html><body>403 Forbidden</body></html>", kHtml);
    return;
  }
  const ChengtongTodayFile* file = FileById(fid);
  fileHost_.Serve(request, response, fid, file != nullptr ? file->size : 0);
}

void ChengtongToday::SharePage(const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  if (path == "/get_file_url.php") {
    const Query query(request.target);
    // Answers only the legacy file. uid, fid and file_chk must match kLegacyKey's parts, and
    // verifycode must be present and empty.
    const KeyParts legacy = SplitKey(kLegacyKey);
    if (query.Value("uid") == legacy.uid && query.Value("fid") == legacy.fid &&
        query.Value("file_chk") == legacy.chk && query.Raw("verifycode") == std::string()) {
      AnswerJson(response, R"({"code":200,"file_name":"tool.zip","downurl":)" +
                               JsonString(LegacyDownloadUrl()) + "}");
    } else {
      AnswerJson(response, R"({"code":404,"message":)" + JsonString("文件不存在") + "}");
    }
    return;
  }
  // The key is everything after the prefix and is not looked up, so unknown keys also get the
  // shell page.
  for (std::string_view kind : {"/f/", "/file/", "/d/", "/dir/"}) {
    if (!path.starts_with(kind)) continue;
    const std::string key = path.substr(kind.size());
    response.set_content(std::string(key == kLegacyKey ? kLegacyPage : kShellPage), kHtml);
    return;
  }
  // Every other path on a share host answers 404 with an HTML body.
  response.status = 404;
  response.set_content("<html><body>404 页面不存在</body></html>", kHtml);
}

}  // namespace morvane::emulator
