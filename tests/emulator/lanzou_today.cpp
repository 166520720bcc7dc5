#include "lanzou_today.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>
#include <utility>

#include "emulator_text.h"

namespace morvane::emulator {
namespace {

std::uint64_t Hash(std::string_view salt, std::string_view text) {
  return StableHash({salt, "|", text});
}

std::string FormDecode(std::string_view text) { return PercentDecoded(text, true); }

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr std::string_view kAcceptLanguage = "zh-CN,zh;q=0.9";
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
// The verify page's POST is refused when it comes sooner.
constexpr auto kVerifyDelay = std::chrono::seconds(2);
constexpr std::size_t kFilesPerPage = 3;

constexpr std::array<std::string_view, 29> kDomains = {
    "lanzoux.com", "lanzoui.com", "lanzouw.com", "lanzoub.com", "lanzouc.com", "lanzoue.com",
    "lanzouf.com", "lanzoug.com", "lanzouh.com", "lanzouj.com", "lanzouk.com", "lanzoul.com",
    "lanzoum.com", "lanzouo.com", "lanzoup.com", "lanzouq.com", "lanzout.com", "lanzouu.com",
    "lanzouv.com", "lanzouy.com", "lanzov.com",  "lanzn.com",   "lanzv.com",   "lanzb.com",
    "lanpw.com",   "lanwp.com",   "ulanzou.com", "woozooo.com", "lanzous.com"};

struct KnownFile {
  std::string_view key, name, sizeText;
};
constexpr std::array<KnownFile, 8> kKnownFiles = {{
    {"iFolder1a", "第一章 notes.pdf", "1.2 M"},
    {"iFolder1b", "app-v2.apk", "49.8 M"},
    {"iFolder1c", "photos & more.zip", "210.3 M"},
    {"iFolder2a", "readme.txt", "3 K"},
    {"iFolder2b", "视频.mp4", "120.5 M"},
    {"iSubFile1", "子目录文件.docx", "12 K"},
    {"iFolderPw1", "secret.7z", "2.0 M"},
    {"iPwd9Xk2", "受保护的文件.zip", "8.6 M"},
}};

// digits characters of the alphabet, from salted hashes of text.
std::string Token(
    std::string_view salt, std::string_view text, std::size_t digits,
    std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") {
  std::string out;
  for (int round = 0; out.size() < digits; ++round) {
    std::uint64_t value = Hash(std::string(salt) + char('0' + round), text);
    for (int i = 0; i < 8 && out.size() < digits; ++i, value /= alphabet.size()) {
      out += alphabet[value % alphabet.size()];
    }
  }
  return out;
}

std::string Number(std::string_view salt, std::string_view text) {
  return std::to_string(100000000 + Hash(salt, text) % 900000000);
}

// "a=1&b=2" as decoded pairs, in the order sent.
FormFields ParseForm(std::string_view text) {
  FormFields fields = SplitForm(text);
  for (auto& [name, value] : fields) {
    name = FormDecode(name);
    value = FormDecode(value);
  }
  return fields;
}

std::string Value(const FormFields& fields, std::string_view key) {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return "\x01missing";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '/') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

bool HasCookie(std::string_view cookieHeader, std::string_view cookie) {
  std::size_t at = 0;
  while (at <= cookieHeader.size()) {
    std::size_t end = cookieHeader.find(';', at);
    std::string_view part = cookieHeader.substr(at, end == std::string_view::npos ? end : end - at);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part == cookie) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

// ',"extra":[[…]]' with the brackets depth deep, or nothing for 0.
std::string NestedMember(std::size_t depth) {
  if (depth == 0) return {};
  return R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']');
}

// The files of kHundredFolderKey: "iHundred001" to "iHundred100".
constexpr std::string_view kHundredPrefix = "iHundred";

std::string HundredKey(std::size_t number) {
  return std::string(kHundredPrefix) + std::to_string(1000 + number).substr(1);
}

// The folders of LanzouTodayOptions::folderChain: "b0chain1", "b0chain2", …
constexpr std::string_view kChainPrefix = "b0chain";

bool IsFolderKey(std::string_view key) {
  return key == LanzouToday::kFolderKey || key == LanzouToday::kSubfolderKey ||
         key == LanzouToday::kPasswordFolderKey || key == LanzouToday::kHundredFolderKey ||
         key.starts_with(kChainPrefix);
}

std::string FolderLink(std::string_view key, std::string_view name) {
  return "<div class=\"mbx mbxfolder\"><a href=\"/" + std::string(key) +
         "\" class=\"mlink minPx-top\"><div class=\"filename\">" + std::string(name) +
         "<div class=\"filesize\"></div></div></a></div>";
}

}  // namespace

struct LanzouToday::Exchange {
  const httplib::Request& request;
  httplib::Response& response;
  std::string host;  // small letters, no port
  std::string path;
  std::string query;  // after "?", as sent

  std::string Header(const char* name) const { return request.get_header_value(name); }
  std::string Origin() const { return "https://" + Header("Host"); }
  void Html(std::string page, int status = 200) {
    response.status = status;
    response.set_content(std::move(page), kHtml);
  }
  void Json(std::string answer) { response.set_content(std::move(answer), kJson); }
  // What a browser's script sends: the XMLHttpRequest mark, a form and this
  // Referer; "" when all is there, else what is missing.
  std::string AjaxProblem(const std::string& referer) const {
    if (Header("X-Requested-With") != "XMLHttpRequest") return "X-Requested-With";
    if (!Header("Content-Type").starts_with(kFormType)) return "Content-Type";
    if (!Header("Accept").starts_with("application/json")) return "Accept";
    // The page may have been opened with a query ("?pwd=…" from a share
    // message); a browser then sends it along.
    const std::string sent = Header("Referer");
    if (sent != referer && !sent.starts_with(referer + "?")) return "Referer";
    return BrowserProblem();
  }
  std::string BrowserProblem() const {
    const std::string agent = Header("User-Agent");
    if (agent.find("Windows NT") == std::string::npos ||
        agent.find("Chrome/") == std::string::npos) {
      return "User-Agent";
    }
    if (Header("Accept-Language") != kAcceptLanguage) return "Accept-Language";
    return {};
  }
};

bool LanzouToday::Serves(std::string_view host) const {
  for (std::string_view domain : kDomains) {
    if (HostIsUnder(host, domain)) return true;
  }
  return false;
}

void LanzouToday::Answer(const httplib::Request& request, httplib::Response& response,
                         std::string_view) {
  Exchange exchange{request, response, request.get_header_value("Host"), {}, {}};
  exchange.host = exchange.host.substr(0, exchange.host.find(':'));
  for (char& c : exchange.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string& target = request.target;
  exchange.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) exchange.query = target.substr(target.find('?') + 1);

  const LanzouTodayOptions options = Options();
  if (exchange.host == kFileHost && (request.method == "GET" || request.method == "HEAD")) {
    return FileData(exchange);
  }
  if (Challenged(exchange, options)) return;
  const std::string& path = exchange.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (exchange.host == kDownloadHost) {
    if (get && path == "/file/") return DownloadHost(exchange, options);
    if (post && path == "/file/ajax.php") return VerifyPost(exchange, options);
  } else if (get && path == "/fn") {
    return FramePage(exchange);
  } else if (get && (path.starts_with("/i") || path.starts_with("/b") || path.starts_with("/s/"))) {
    return SharePage(exchange);
  } else if (post && (path == "/ajaxm.php" || path == "/ajaxfile.php")) {
    return Interface(exchange, options);
  } else if (post && path == "/filemoreajax.php") {
    return FolderListing(exchange, options);
  }
  exchange.Html("<html><body>404 页面不存在</body></html>", 404);
}

bool LanzouToday::Challenged(Exchange& exchange, const LanzouTodayOptions& options) {
  if (options.challenge == LanzouChallengeMode::kNone) return false;
  if (!exchange.path.starts_with(options.challengePath)) return false;
  if (options.challenge == LanzouChallengeMode::kSlider) {
    exchange.Html(Fill(Page("slider"), {{"token", Token("slider", exchange.path, 24)}}));
    return true;
  }
  const bool passed =
      HasCookie(exchange.Header("Cookie"), "acw_sc__v2=" + AcwScV2(options.challengeArg1));
  if (passed && options.challenge == LanzouChallengeMode::kCookie) return false;
  exchange.Html(Fill(Page("challenge"), {{"arg1", options.challengeArg1}}));
  return true;
}

void LanzouToday::SharePage(Exchange& exchange) {
  const std::string key =
      exchange.path.starts_with("/s/") ? exchange.path.substr(3) : exchange.path.substr(1);
  if (IsFolderKey(key)) return FolderPage(exchange, key);
  if (key == kGoneKey || key.starts_with("b") || exchange.path.starts_with("/s/")) {
    return exchange.Html(Page("gone"));
  }
  if (key == kUnknownKey) return exchange.Html(Fill(Page("unknown"), {{"key", key}}));
  const LanzouTodayFile file = File(key);
  if (key == kPasswordKey) {
    {
      std::lock_guard lock(mutex_);
      keyByFileNumber_[file.fileNumber] = key;
    }
    return exchange.Html(
        Fill(Page("password"),
             {{"size", file.sizeText}, {"sign", file.codeSign}, {"fileNumber", file.fileNumber}}));
  }
  {
    std::lock_guard lock(mutex_);
    keyByFrameToken_[file.frameToken] = key;
  }
  exchange.Html(Fill(Page("share"), {{"name", file.name},
                                     {"size", file.sizeText},
                                     {"frameName", file.fileNumber.substr(0, 4)},
                                     {"frameToken", file.frameToken},
                                     {"decoyToken", Token("decoy frame", key, 30)}}));
}

void LanzouToday::FolderPage(Exchange& exchange, std::string_view key) {
  const std::string number = Number("folder", key);
  {
    std::lock_guard lock(mutex_);
    folderByNumber_[number] = key;
  }
  const LanzouTodayOptions options = Options();
  std::string subfolders;
  if (key == kFolderKey) {
    subfolders = FolderLink(kSubfolderKey, kSubfolderName);
    if (options.folderListsItself) subfolders += FolderLink(kFolderKey, "分享文件夹");
  }
  // Each folder of the chain links to the next, kSubfolderKey to the first.
  int chainLink = key == kSubfolderKey ? 1 : 0;
  if (key.starts_with(kChainPrefix)) {
    std::from_chars(key.data() + kChainPrefix.size(), key.data() + key.size(), chainLink);
    ++chainLink;
  }
  if (chainLink > 0 && chainLink <= options.folderChain) {
    const std::string next = std::string(kChainPrefix) + std::to_string(chainLink);
    subfolders += FolderLink(next, next);
  }
  std::string codeForm;
  if (key == kPasswordFolderKey) {
    codeForm =
        "<div id=\"pwdload\"><input type=\"text\" name=\"pwd\" id=\"pwd\" />"
        "<div id=\"sub\" onclick=\"more()\">提交</div></div>";
  }
  const std::string_view name = key == kSubfolderKey       ? kSubfolderName
                                : key == kHundredFolderKey ? "百个文件"
                                                           : "分享文件夹";
  exchange.Html(Fill(Page("folder"), {{"name", name},
                                      {"codeForm", codeForm},
                                      {"subfolders", subfolders},
                                      {"tName", "ib4fl"},
                                      {"kName", "_h2o3"},
                                      {"t", Number("folder t", key)},
                                      {"k", Token("folder k", key, 32)},
                                      {"fid", number},
                                      {"uid", "1234567"}}));
}

void LanzouToday::FramePage(Exchange& exchange) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto found = keyByFrameToken_.find(exchange.query);
    if (found != keyByFrameToken_.end()) key = found->second;
  }
  if (key.empty()) return exchange.Html("<html><body>文件已失效</body></html>");
  const LanzouTodayFile file = File(key);
  {
    std::lock_guard lock(mutex_);
    keyByFileNumber_[file.fileNumber] = key;
  }
  exchange.Html(Fill(Page("frame"), {{"ajaxdata", file.ajaxdata},
                                     {"websign", file.websign},
                                     {"wpSign", file.wpSign},
                                     {"fileNumber", file.fileNumber}}));
}

void LanzouToday::Interface(Exchange& exchange, const LanzouTodayOptions& options) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto found = keyByFileNumber_.find(
        exchange.query.starts_with("file=") ? exchange.query.substr(5) : std::string());
    if (found != keyByFileNumber_.end()) key = found->second;
  }
  if (key.empty()) return exchange.Json(R"({"zt":0,"inf":"文件不存在"})");
  const LanzouTodayFile file = File(key);
  if (key == kPasswordKey) return CodeForm(exchange, file);

  const FormFields expected = {{"action", "downprocess"},
                               {"signs", file.ajaxdata},
                               {"sign", file.wpSign},
                               {"websign", file.websign},
                               {"websignkey", file.ajaxdata},
                               {"ves", "1"},
                               {"kd", "1"}};
  std::string problem = exchange.AjaxProblem(exchange.Origin() + "/fn?" + file.frameToken);
  if (problem.empty() && ParseForm(exchange.request.body) != expected) problem = "form";
  if (!problem.empty()) return exchange.Json(R"({"zt":0,"inf":"请求无效 )" + problem + "\"}");
  {
    std::lock_guard lock(mutex_);
    if (expiredGiven_ < options.expiredAnswers) {
      ++expiredGiven_;
      return exchange.Json(R"({"zt":0,"dom":"","url":0,"inf":"已超时，请刷新"})");
    }
    keyByDownloadToken_[file.downloadToken] = key;
  }
  if (!options.interfaceRefusal.empty()) {
    return exchange.Json(R"({"zt":0,"inf":)" + JsonString(options.interfaceRefusal) + "}");
  }
  exchange.Json(R"({"zt":1,"dom":)" +
                JsonString(std::string("https://") + std::string(kDownloadHost)) + R"(,"url":)" +
                JsonString(file.downloadToken) + R"(,"inf":0)" +
                NestedMember(options.interfaceExtraDepth) + "}");
}

void LanzouToday::CodeForm(Exchange& exchange, const LanzouTodayFile& file) {
  const FormFields fields = ParseForm(exchange.request.body);
  std::string problem = exchange.AjaxProblem(exchange.Origin() + "/" + file.key);
  if (problem.empty() && (fields.size() != 4 || Value(fields, "action") != "downprocess" ||
                          Value(fields, "sign") != file.codeSign || Value(fields, "kd") != "1")) {
    problem = "form";
  }
  if (!problem.empty()) return exchange.Json(R"({"zt":0,"inf":"请求无效 )" + problem + "\"}");
  if (Value(fields, "p") != kPassword) return exchange.Json(R"({"zt":0,"inf":"密码不正确"})");
  {
    std::lock_guard lock(mutex_);
    keyByDownloadToken_[file.downloadToken] = file.key;
  }
  exchange.Json(R"({"zt":1,"dom":)" +
                JsonString(std::string("https://") + std::string(kDownloadHost)) + R"(,"url":)" +
                JsonString(file.downloadToken) + R"(,"inf":)" + JsonString(file.name) + "}");
}

void LanzouToday::FolderListing(Exchange& exchange, const LanzouTodayOptions& options) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto found = folderByNumber_.find(exchange.query.starts_with("file=") ? exchange.query.substr(5)
                                                                          : std::string());
    if (found != folderByNumber_.end()) key = found->second;
  }
  if (key.empty()) return exchange.Json(R"({"zt":0,"info":"文件夹不存在"})");
  const FormFields fields = ParseForm(exchange.request.body);
  std::string problem = exchange.AjaxProblem(exchange.Origin() + "/" + key);
  if (problem.empty() &&
      (Value(fields, "lx") != "2" || Value(fields, "fid") != Number("folder", key) ||
       Value(fields, "uid") != "1234567" || Value(fields, "rep") != "0" ||
       Value(fields, "t") != Number("folder t", key) ||
       Value(fields, "k") != Token("folder k", key, 32) || Value(fields, "up") != "1")) {
    problem = "form";
  }
  if (!problem.empty()) return exchange.Json(R"({"zt":0,"info":"请求无效 )" + problem + "\"}");
  if (key == kPasswordFolderKey && Value(fields, "pwd") != kFolderPassword) {
    return exchange.Json(R"({"zt":3,"info":"密码不正确","text":null})");
  }
  const std::string page = Value(fields, "pg");
  {
    std::lock_guard lock(mutex_);
    if (options.alwaysBusy ||
        (key == kFolderKey && page == "2" && busyGiven_ < options.busyListings)) {
      ++busyGiven_;
      return exchange.Json(R"({"zt":4,"info":"操作频繁，请稍后再试","text":null})");
    }
  }
  const std::vector<LanzouTodayFile> files = FolderFiles(key);
  std::size_t perPage = kFilesPerPage;
  std::size_t first = page == "1" ? 0 : page == "2" ? kFilesPerPage : files.size();
  if (key == kHundredFolderKey) {
    perPage = kHundredPerPage;
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(page.data(), page.data() + page.size(), number);
    first = error == std::errc() && end == page.data() + page.size() && number >= 1
                ? (number - 1) * perPage
                : files.size();
  }
  if (options.listingRepeats && key == kFolderKey) first = 0;
  if (first >= files.size()) return exchange.Json(R"({"zt":2,"info":"没有了","text":"no file"})");
  std::string answer = R"({"zt":1,"info":"sucess","text":[)";
  for (std::size_t i = first; i < files.size() && i < first + perPage; ++i) {
    if (i > first) answer += ',';
    answer += R"({"icon":"file","t":0,"id":)" + JsonString(files[i].key) + R"(,"name_all":)" +
              JsonString(files[i].name) + R"(,"size":)" + JsonString(files[i].sizeText) +
              R"(,"time":"3 天前","duan":"i0","p_ico":0})";
  }
  exchange.Json(answer + "]}");
}

void LanzouToday::DownloadHost(Exchange& exchange, const LanzouTodayOptions& options) {
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto found = keyByDownloadToken_.find("?" + exchange.query);
    if (found != keyByDownloadToken_.end()) key = found->second;
  }
  if (key.empty()) return exchange.Html("<html><body>链接已失效</body></html>", 404);
  if (!HasCookie(exchange.Header("Cookie"), "down_ip=1") || !exchange.BrowserProblem().empty()) {
    return exchange.Html("<html><body>访问受限</body></html>", 403);
  }
  const LanzouTodayFile file = File(key);
  if (!options.verifyPage) {
    exchange.response.status = 302;
    exchange.response.set_header("Location", LinkNow(file));
    return exchange.Html("", 302);
  }
  std::string sign;
  {
    std::lock_guard lock(mutex_);
    sign = Token("verify", key + std::to_string(++verifyPages_), 40);
    verifyBySign_[sign] = {key, std::chrono::steady_clock::now()};
  }
  exchange.Html(Fill(Page("verify"), {{"file", file.fileNumber}, {"sign", sign}}));
}

void LanzouToday::VerifyPost(Exchange& exchange, const LanzouTodayOptions& options) {
  const FormFields fields = ParseForm(exchange.request.body);
  ServedVerifyPage served;
  {
    std::lock_guard lock(mutex_);
    auto found = verifyBySign_.find(Value(fields, "sign"));
    if (found != verifyBySign_.end()) served = found->second;
  }
  if (served.key.empty()) return exchange.Json(R"({"zt":0,"inf":"签名无效"})");
  const LanzouTodayFile file = File(served.key);
  std::string problem = exchange.AjaxProblem(exchange.Origin() + "/file/" + file.downloadToken);
  if (problem.empty() && !HasCookie(exchange.Header("Cookie"), "down_ip=1")) problem = "Cookie";
  if (problem.empty() && (fields.size() != 3 || Value(fields, "file") != file.fileNumber ||
                          Value(fields, "el") != "2")) {
    problem = "form";
  }
  if (!problem.empty()) return exchange.Json(R"({"zt":0,"inf":"请求无效 )" + problem + "\"}");
  {
    std::lock_guard lock(mutex_);
    if (signErrorsGiven_ < options.signErrors) {
      ++signErrorsGiven_;
      return exchange.Json(R"({"zt":1,"info":"","url":"?SignError"})");
    }
  }
  if (std::chrono::steady_clock::now() - served.servedAt < kVerifyDelay) {
    return exchange.Json(R"({"zt":1,"info":"","url":"?SignError"})");
  }
  exchange.Json(R"({"zt":1,"info":"成功","url":)" + JsonString(LinkNow(file)) + "}");
}

std::string LanzouToday::LinkNow(const LanzouTodayFile& file) const {
  const auto stamp = fileHost_.ExpiryStamp();
  if (!stamp) return file.link;
  std::string link = file.link;
  const std::string fixed = "&e=1767225600&";
  link.replace(link.find(fixed), fixed.size(), "&e=" + std::to_string(*stamp) + "&");
  return link;
}

void LanzouToday::FileData(Exchange& exchange) {
  // "/<hex>/2026/01/01/<key>.bin": the key names the file.
  const std::string& path = exchange.path;
  const auto slash = path.rfind('/');
  if (!path.ends_with(".bin") || slash == std::string::npos) {
    return exchange.Html("<html><body>404 Not Found</body></html>", 404);
  }
  const std::string key = path.substr(slash + 1, path.size() - slash - 1 - 4);
  const std::string e = QueryValue(exchange.request.target, "e");
  std::optional<std::int64_t> expiry;
  if (!e.empty()) expiry = std::stoll(e);
  if (fileHost_.Expired(expiry)) {
    return exchange.Html("<html><body>403 Forbidden</body></html>", 403);
  }
  fileHost_.Serve(exchange.request, exchange.response, key, kFileBytes);
}

LanzouTodayOptions LanzouToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void LanzouToday::SetOptions(LanzouTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

LanzouTodayFile LanzouToday::File(std::string_view key) {
  LanzouTodayFile file;
  file.key = key;
  file.name = "应用安装包 app-release.apk";
  file.sizeText = "49.8 M";
  for (const KnownFile& known : kKnownFiles) {
    if (known.key == key) {
      file.name = known.name;
      file.sizeText = known.sizeText;
    }
  }
  if (key.starts_with(kHundredPrefix) && key.size() > kHundredPrefix.size()) {
    const std::string_view number = key.substr(kHundredPrefix.size());
    file.name = "第" + std::string(number) + "份 part-" + std::string(number) + ".zip";
    file.sizeText = "1." + std::string(number.substr(number.size() - 1)) + " M";
  }
  file.fileNumber = Number("file", key);
  file.frameToken = Token("frame", key, 40) + "_c";
  file.wpSign = Token("wp_sign", key, 48) + "_c";
  file.ajaxdata = "?" + Token("ajaxdata", key, 4);
  file.websign = Token("websign", key, 6);
  file.downloadToken = "?" + Token("url", key, 60);
  file.codeSign = Token("code sign", key, 36) + "_c";
  file.link = "https://i-020.lanzoug.com/" + Token("link", key, 32, "0123456789abcdef") +
              "/2026/01/01/" + std::string(key) + ".bin?st=" + Token("st", key, 22) +
              "&e=1767225600&b=" + Token("b", key, 12) + "&fi=" + file.fileNumber +
              "&pid=61-135-10-5&up=2&mp=0&co=0";
  return file;
}

std::vector<LanzouTodayFile> LanzouToday::FolderFiles(std::string_view folderKey) {
  std::vector<std::string_view> keys;
  if (folderKey == kFolderKey)
    keys = {"iFolder1a", "iFolder1b", "iFolder1c", "iFolder2a", "iFolder2b"};
  if (folderKey == kSubfolderKey) keys = {"iSubFile1"};
  if (folderKey == kPasswordFolderKey) keys = {"iFolderPw1"};
  std::vector<LanzouTodayFile> files;
  for (std::string_view key : keys) files.push_back(File(key));
  if (folderKey == kHundredFolderKey) {
    for (std::size_t i = 1; i <= kHundredFiles; ++i) files.push_back(File(HundredKey(i)));
  }
  if (folderKey.starts_with(kChainPrefix)) {
    files.push_back(File("iChain" + std::string(folderKey.substr(kChainPrefix.size()))));
  }
  return files;
}

std::string LanzouToday::AcwScV2(std::string_view arg1) {
  static constexpr std::array<int, 40> kOrder = {
      15, 35, 29, 24, 33, 16, 1,  38, 10, 9,  19, 31, 40, 27, 22, 23, 25, 13, 6,  11,
      39, 18, 20, 8,  14, 21, 32, 26, 2,  30, 7,  4,  17, 5,  3,  28, 34, 37, 12, 36};
  static constexpr std::string_view kKey = "3000176000856006061501533003690027800375";
  if (arg1.size() != 40) return {};
  std::string permuted;
  for (int position : kOrder) permuted += arg1[position - 1];
  std::string value;
  for (std::size_t i = 0; i < 40; i += 2) {
    int byte = (HexDigitValue(permuted[i]) * 16 + HexDigitValue(permuted[i + 1])) ^
               (HexDigitValue(kKey[i]) * 16 + HexDigitValue(kKey[i + 1]));
    value += "0123456789abcdef"[(byte >> 4) & 15];
    value += "0123456789abcdef"[byte & 15];
  }
  return value;
}

std::string LanzouToday::Page(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = pages_.find(std::string(name));
  if (found != pages_.end()) return found->second;
  std::ifstream file(
      std::string(MORVANE_EMULATOR_PAGES_DIR "/lanzou_today_") + std::string(name) + ".html",
      std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return pages_[std::string(name)] = content.str();
}

}  // namespace morvane::emulator
