#include "baidu_today.h"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "baidu_today_support.h"

namespace morvane::emulator {
namespace {

using baidu_today::AnswerErrno;
using baidu_today::AnswerJson;
using baidu_today::ChildrenOf;
using baidu_today::CookieOf;
using baidu_today::DecodePercent;
using baidu_today::EncodePercent;
using baidu_today::Field;
using baidu_today::FindShare;
using baidu_today::FindShareById;
using baidu_today::Hash;
using baidu_today::Hex;
using baidu_today::kAppId;
using baidu_today::NameOf;
using baidu_today::Node;
using baidu_today::QueryOf;
using baidu_today::ReadFile;
using baidu_today::Share;
using baidu_today::Shares;

constexpr const char* kHtml = "text/html; charset=utf-8";

// The netdisk client, as the download hosts tell it.
bool IsNetdiskAgent(const httplib::Request& request) {
  std::string agent = request.get_header_value("User-Agent");
  return agent.starts_with("netdisk") || agent == "pan.baidu.com";
}

// The account cookie of the request being answered.
bool SignedIn() { return CookieOf("BDUSS") == std::string(BaiduToday::kBduss); }

// A passed code check's cookie, or an open share.
bool MayOpen(const Share& share) {
  return share.code.empty() || CookieOf("BDCLND") == BaiduToday::Randsk(share.surl);
}

// A listing row; rows of the share's top write numbers as texts, as the
// service does on some pages.
nlohmann::json Row(const Node& node, bool numbersAsText) {
  auto number = [numbersAsText](std::uint64_t value) {
    return numbersAsText ? nlohmann::json(std::to_string(value)) : nlohmann::json(value);
  };
  return {{"fs_id", std::stoull(node.fsId)},
          {"isdir", number(node.isDir ? 1 : 0)},
          {"path", node.path},
          {"server_filename", NameOf(node.path)},
          {"size", number(node.size)},
          {"category", node.isDir ? 6 : 4},
          {"server_mtime", 1700000000},
          {"md5", node.isDir ? "" : Hex("md5", node.path, 32)}};
}

std::string Fill(std::string page,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [name, value] : values) {
    std::string marker = "{{" + std::string(name) + "}}";
    for (auto at = page.find(marker); at != std::string::npos;
         at = page.find(marker, at + value.size())) {
      page.replace(at, marker.size(), value);
    }
  }
  return page;
}

const Node* FindFile(std::string_view token) {
  for (const Share& share : Shares()) {
    for (const Node& node : share.nodes) {
      if (!node.isDir && Hex("dlink", node.fsId, 32) == token) return &node;
    }
  }
  return nullptr;
}

std::string DlinkOf(const Share& share, const Node& node, std::string_view host) {
  return "https://" + std::string(host) + "/file/" + Hex("dlink", node.fsId, 32) +
         "?fid=" + std::string(BaiduToday::kShareUk) + "-" + std::string(kAppId) + "-" + node.fsId +
         "&dstime=1700000000&rt=sh&sign=FDtAERV-DCb740ccc5511e5e8fedcff06b081203-" +
         Hex("dlink sign", node.fsId, 28) + "&expires=8h&chkv=1&chkbd=0&chkpc=&dp-logid=" +
         std::to_string(Hash("logid", node.fsId) % 100000000000000000ull) +
         "&dp-callid=0&shareid=" + share.shareId +
         "&r=" + std::to_string(Hash("r", node.fsId) % 1000000000) +
         "&resvsflag=1-12-0-1-1-1&vuk=" + std::string(BaiduToday::kShareUk);
}

}  // namespace

BaiduToday::BaiduToday() {
  for (const char* name : {"baidu_today_share", "baidu_today_share_script", "baidu_today_verify",
                           "baidu_today_unknown"}) {
    pages_[name] = ReadFile(std::string(MORVANE_EMULATOR_PAGES_DIR "/") + name + ".html");
  }
}

bool BaiduToday::Serves(std::string_view host) const {
  return HostIsUnder(host, "baidu.com") || HostIsUnder(host, "baidupcs.com");
}

void BaiduToday::Answer(const httplib::Request& request, httplib::Response& response,
                        std::string_view) {
  const BaiduTodayOptions options = Options();
  std::string host = request.get_header_value("Host");
  host = host.substr(0, host.find(':'));
  const std::string& path = request.path;
  if (host == options.dlinkHost && path.starts_with("/file/")) {
    Dlink(request, response, options);
  } else if (HostIsUnder(host, "baidupcs.com") && path.starts_with("/file/")) {
    FileData(request, response);
  } else if (host != "pan.baidu.com" && host != "yun.baidu.com") {
    response.status = 404;
  } else if (request.method == "GET" && path.starts_with("/s/1")) {
    SharePage(request, response, options, std::string_view(path).substr(4));
  } else if (request.method == "GET" && path == "/share/init") {
    InitPage(request, response, options);
  } else if (request.method == "POST" && path == "/share/verify") {
    Verify(request, response, options);
  } else if (request.method == "GET" && path == "/share/list") {
    List(request, response, options);
  } else if (request.method == "GET" && path == "/share/tplconfig") {
    Tplconfig(request, response, options);
  } else if (request.method == "POST" && path == "/api/sharedownload") {
    ShareDownload(request, response, options);
  } else {
    response.status = 404;
    response.set_content("<html><body>404 页面不存在</body></html>", kHtml);
  }
}

BaiduTodayOptions BaiduToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void BaiduToday::SetOptions(BaiduTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::vector<BaiduTodayFile> BaiduToday::Files(std::string_view surl) {
  std::vector<BaiduTodayFile> files;
  const Share* share = FindShare(surl);
  if (share == nullptr) return files;
  // Folder by folder: a folder's files, then its sub-folders'.
  auto walk = [&](auto&& self, const std::string& dir, const std::string& folder) -> void {
    for (const Node* node : ChildrenOf(*share, dir)) {
      if (!node->isDir) files.push_back({NameOf(node->path), folder, node->size, node->fsId});
    }
    for (const Node* node : ChildrenOf(*share, dir)) {
      if (node->isDir) {
        self(self, node->path,
             folder.empty() ? NameOf(node->path) : folder + "/" + NameOf(node->path));
      }
    }
  };
  walk(walk, share->base, "");
  return files;
}

std::string BaiduToday::ShareId(std::string_view surl) {
  const Share* share = FindShare(surl);
  return share == nullptr ? std::string() : share->shareId;
}

std::string BaiduToday::Randsk(std::string_view surl) {
  // Base64 with "+", "/" and "=", percent-encoded as the service sends it.
  return "Pf5zO%2B" + Hex("randsk", surl, 22) + "%2FQx" + Hex("randsk2", surl, 10) + "%3D";
}

std::string BaiduToday::FileLink(const BaiduTodayFile& file) {
  return "https://" + std::string(kFileHost) + "/file/" + Hex("dlink", file.fsId, 32) + "?bkt=en-" +
         Hex("bkt", file.fsId, 40) + "&fid=" + std::string(kShareUk) + "-" + std::string(kAppId) +
         "-" + file.fsId + "&time=1700000000&sign=FDTAXUbGERLQlBHSKfWaqi-" +
         Hex("file sign", file.fsId, 28) + "&to=14&size=" + std::to_string(file.size) +
         "&sta_dx=" + std::to_string(file.size) +
         "&fm2=MH%2CXian%2CAnywhere%2C%2C%E5%8C%97%E4%BA%AC%2Cct&expires=8h&rt=sh&fin=" +
         EncodePercent(file.name) + "&rtype=1&by=themis";
}

std::string BaiduToday::Page(std::string_view name) const {
  auto found = pages_.find(std::string(name));
  return found == pages_.end() ? std::string() : found->second;
}

void BaiduToday::SharePage(const httplib::Request& request, httplib::Response& response,
                           const BaiduTodayOptions& options, std::string_view surl) {
  response.set_header("Set-Cookie", "BAIDUID=" + Hex("baiduid", surl, 32) +
                                        ":FG=1; max-age=31536000; expires=Thu, 31-Dec-37 "
                                        "23:55:55 GMT; domain=.baidu.com; path=/; version=1");
  response.set_header("Set-Cookie", "PANWEB=1; path=/");
  const Share* share = FindShare(surl);
  if (options.pageWithoutData) {
    response.set_content(Page("baidu_today_unknown"), kHtml);
    return;
  }
  std::optional<int> errorType = options.pageErrorType;
  if (share == nullptr && !errorType) errorType = 5;
  if (errorType) {
    nlohmann::json data = {{"errortype", *errorType},
                           {"title", "百度网盘-链接不存在"},
                           {"loginstate", SignedIn() ? 1 : 0}};
    response.set_content(
        Fill(Page("baidu_today_share"), {{"title", "链接不存在"}, {"data", data.dump()}}), kHtml);
    return;
  }
  if (!MayOpen(*share)) {
    response.status = 302;
    response.set_header("Location", "https://" + request.get_header_value("Host") +
                                        "/share/init?surl=" + share->surl);
    return;
  }
  nlohmann::json top = nlohmann::json::array();
  for (const Node* node : ChildrenOf(*share, share->base)) top.push_back(Row(*node, false));
  nlohmann::json data = {{"errno", 0},
                         {"loginstate", SignedIn() ? 1 : 0},
                         {"shareid", std::stoull(share->shareId)},
                         {"share_uk", std::string(kShareUk)},
                         {"uk", 0},
                         {"bdstoken", ""},
                         {"title", share->title},
                         {"ctime", 1700000000},
                         {"expiredType", 0},
                         {"file_list", std::move(top)}};
  response.set_content(
      Fill(Page(options.pageDataInScript ? "baidu_today_share_script" : "baidu_today_share"),
           {{"title", share->title}, {"data", data.dump()}}),
      kHtml);
}

void BaiduToday::InitPage(const httplib::Request& request, httplib::Response& response,
                          const BaiduTodayOptions& options) {
  auto surl = Field(SplitForm(QueryOf(request)), "surl");
  const Share* share = surl ? FindShare(*surl) : nullptr;
  if (share == nullptr || MayOpen(*share)) {
    SharePage(request, response, options, surl.value_or(""));
    return;
  }
  response.set_content(Fill(Page("baidu_today_verify"), {{"surl", share->surl}}), kHtml);
}

void BaiduToday::Verify(const httplib::Request& request, httplib::Response& response,
                        const BaiduTodayOptions& options) {
  auto query = SplitForm(QueryOf(request));
  auto form = SplitForm(request.body);
  const Share* share = FindShare(Field(query, "surl").value_or(""));
  const bool wellFormed = Field(query, "app_id") == kAppId &&
                          Field(query, "channel") == "chunlei" && Field(query, "web") == "1" &&
                          Field(query, "clienttype") == "0" && Field(query, "t").has_value() &&
                          Field(form, "pwd").has_value() && Field(form, "vcode") == "" &&
                          Field(form, "vcode_str") == "";
  if (options.verifyErrno != 0) return AnswerErrno(response, options.verifyErrno);
  if (!wellFormed) return AnswerErrno(response, 2);
  if (share == nullptr) return AnswerErrno(response, 105);
  const std::string code = DecodePercent(*Field(form, "pwd"));
  if (code.empty()) return AnswerErrno(response, -12);
  if (!share->code.empty() && code != share->code) return AnswerErrno(response, -9);
  const std::string randsk = Randsk(share->surl);
  response.set_header(
      "Set-Cookie", "BDCLND=" + randsk + "; expires=Thu, 31-Dec-37 23:55:55 GMT; path=/; httponly");
  AnswerJson(
      response,
      {{"errno", 0}, {"err_msg", ""}, {"request_id", 8402563891762536961ull}, {"randsk", randsk}});
}

void BaiduToday::List(const httplib::Request& request, httplib::Response& response,
                      const BaiduTodayOptions& options) {
  auto query = SplitForm(QueryOf(request));
  const Share* share = FindShare(Field(query, "shorturl").value_or(""));
  int rows = 0, page = 0;
  try {
    rows = std::stoi(Field(query, "num").value_or("x"));
    page = std::stoi(Field(query, "page").value_or("x"));
  } catch (const std::exception&) {
    return AnswerErrno(response, 2);
  }
  const bool wellFormed = Field(query, "app_id") == kAppId &&
                          Field(query, "channel") == "chunlei" &&
                          Field(query, "clienttype") == "0" && Field(query, "web") == "1" &&
                          Field(query, "desc") == "1" && Field(query, "showempty") == "0" &&
                          rows >= 1 && rows <= 1000 && page >= 1;
  if (options.listErrno != 0) return AnswerErrno(response, options.listErrno);
  if (!wellFormed || share == nullptr || !MayOpen(*share)) return AnswerErrno(response, 2);
  std::string dir;
  bool top = false;
  if (Field(query, "root") == "1") {
    dir = share->base;
    top = true;
  } else if (Field(query, "root") == "0" && Field(query, "dir")) {
    dir = DecodePercent(*Field(query, "dir"));
    bool known = false;
    for (const Node& node : share->nodes) known = known || (node.isDir && node.path == dir);
    if (!known) return AnswerErrno(response, -9);
  } else {
    return AnswerErrno(response, 2);
  }
  auto children = ChildrenOf(*share, dir);
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = static_cast<std::size_t>(page - 1) * rows;
       i < children.size() && i < static_cast<std::size_t>(page) * rows; ++i) {
    list.push_back(Row(*children[i], top));
  }
  AnswerJson(response, {{"errno", 0},
                        {"request_id", 8402563891762536962ull},
                        {"server_time", 1700000000},
                        {"list", std::move(list)}});
}

void BaiduToday::Tplconfig(const httplib::Request& request, httplib::Response& response,
                           const BaiduTodayOptions& options) {
  auto query = SplitForm(QueryOf(request));
  std::string surl = Field(query, "surl").value_or("");
  const Share* share = surl.starts_with("1") ? FindShare(surl.substr(1)) : nullptr;
  const bool wellFormed = Field(query, "fields") == "sign,timestamp" &&
                          Field(query, "channel") == "chunlei" && Field(query, "web") == "1" &&
                          Field(query, "app_id") == kAppId && Field(query, "clienttype") == "0";
  if (options.tplconfigErrno != 0) return AnswerErrno(response, options.tplconfigErrno);
  if (!wellFormed || share == nullptr) return AnswerErrno(response, 2);
  std::string sign, timestamp;
  {
    std::lock_guard lock(mutex_);
    ++signCount_;
    sign = Hex("sign", share->surl + std::to_string(signCount_), 40);
    timestamp = std::to_string(1700000000 + signCount_);
    signs_[sign] = timestamp;
  }
  AnswerJson(response, {{"errno", 0},
                        {"request_id", 8402563891762536963ull},
                        {"data", {{"sign", sign}, {"timestamp", std::stoll(timestamp)}}}});
}

void BaiduToday::ShareDownload(const httplib::Request& request, httplib::Response& response,
                               const BaiduTodayOptions& options) {
  auto query = SplitForm(QueryOf(request));
  auto form = SplitForm(request.body);
  if (!SignedIn()) return AnswerErrno(response, -6);
  if (options.shareDownloadErrno != 0) return AnswerErrno(response, options.shareDownloadErrno);
  const bool queryWellFormed = Field(query, "app_id") == kAppId &&
                               Field(query, "channel") == "chunlei" &&
                               Field(query, "clienttype") == "12" && Field(query, "web") == "1";
  // Exactly these fields, each once.
  static const std::set<std::string> kFields = {"encrypt", "extra",   "fid_list", "primaryid",
                                                "uk",      "product", "type"};
  std::set<std::string> names;
  for (const auto& [name, value] : form) names.insert(name);
  const bool formWellFormed = names == kFields && form.size() == kFields.size() &&
                              Field(form, "encrypt") == "0" && Field(form, "product") == "share" &&
                              Field(form, "type") == "nolimit" && Field(form, "uk") == kShareUk;
  if (!queryWellFormed || !formWellFormed) return AnswerErrno(response, 2);
  {
    std::lock_guard lock(mutex_);
    auto sign = signs_.find(DecodePercent(Field(query, "sign").value_or("")));
    if (sign == signs_.end() || sign->second != Field(query, "timestamp")) {
      return AnswerErrno(response, -1);  // a sign it never handed out
    }
    if (options.signExpiresOnce && !signExpired_) {
      signExpired_ = true;
      signs_.clear();
      return AnswerErrno(response, 112);
    }
  }
  const Share* share = FindShareById(*Field(form, "primaryid"));
  if (share == nullptr) return AnswerErrno(response, 2);
  auto extra = nlohmann::json::parse(DecodePercent(*Field(form, "extra")), nullptr, false);
  auto fidList = nlohmann::json::parse(DecodePercent(*Field(form, "fid_list")), nullptr, false);
  if (!extra.is_object() || !extra.contains("sekey") || !extra["sekey"].is_string() ||
      !fidList.is_array() || fidList.empty()) {
    return AnswerErrno(response, 2);
  }
  if (!share->code.empty() &&
      extra["sekey"].get<std::string>() != DecodePercent(Randsk(share->surl))) {
    return AnswerErrno(response, 118);
  }
  nlohmann::json list = nlohmann::json::array();
  for (const nlohmann::json& id : fidList) {
    if (!id.is_number_unsigned()) return AnswerErrno(response, 2);
    for (const Node& node : share->nodes) {
      if (node.isDir || node.fsId != std::to_string(id.get<std::uint64_t>())) continue;
      list.push_back({{"fs_id", id},
                      {"server_filename", NameOf(node.path)},
                      {"size", node.size},
                      {"dlink", DlinkOf(*share, node, options.dlinkHost)}});
    }
  }
  AnswerJson(response, {{"errno", 0},
                        {"request_id", 8402563891762536964ull},
                        {"server_time", 1700000000},
                        {"list", std::move(list)}});
}

void BaiduToday::Dlink(const httplib::Request& request, httplib::Response& response,
                       const BaiduTodayOptions& options) {
  auto refuse = [&response](int code, std::string_view message) {
    response.status = 403;
    AnswerJson(
        response,
        {{"error_code", code}, {"error_msg", message}, {"request_id", 8402563891762536965ull}});
  };
  if (options.downloadHostError != 0) return refuse(options.downloadHostError, "refused");
  if (!IsNetdiskAgent(request)) return refuse(31326, "user is not authorized, hitcode:119");
  if (!SignedIn()) return refuse(31045, "user not exists");
  std::string token = request.path.substr(std::string_view("/file/").size());
  const Node* node = FindFile(token);
  if (node == nullptr) return refuse(31066, "file does not exist");
  BaiduTodayFile file{NameOf(node->path), "", node->size, node->fsId};
  std::string link = FileLink(file);
  if (const auto stamp = fileHost_.ExpiryStamp()) {
    // Issued now, for the few seconds links live.
    const auto lifetime = fileHost_.Options().linkLifetime.count();
    link.replace(link.find("&time=1700000000"), 16, "&time=" + std::to_string(*stamp - lifetime));
    link.replace(link.find("&expires=8h"), 11, "&expires=" + std::to_string(lifetime) + "s");
  }
  response.status = 302;
  response.set_header("Location", link);
}

void BaiduToday::FileData(const httplib::Request& request, httplib::Response& response) {
  if (!IsNetdiskAgent(request)) {
    response.status = 403;
    AnswerJson(response, {{"error_code", 31326}, {"error_msg", "user is not authorized"}});
    return;
  }
  // The link names its file (fid=<uk>-<app>-<fs_id>) and size.
  const std::string time = QueryValue(request.target, "time");
  const std::string expires = QueryValue(request.target, "expires");
  std::optional<std::int64_t> expiry;
  if (!time.empty() && expires.ends_with("s")) {
    expiry = std::stoll(time) + std::stoll(expires.substr(0, expires.size() - 1));
  }
  if (fileHost_.Expired(expiry)) {
    response.status = 403;
    AnswerJson(response, {{"error_code", 31360}, {"error_msg", "url expired"}});
    return;
  }
  const std::string fid = QueryValue(request.target, "fid");
  const std::string size = QueryValue(request.target, "size");
  fileHost_.Serve(request, response, fid.substr(fid.rfind('-') + 1),
                  size.empty() ? 0 : std::stoull(size));
}

}  // namespace morvane::emulator
