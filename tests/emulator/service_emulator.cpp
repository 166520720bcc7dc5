/*
 * Runs an HTTP and an HTTPS server on loopback ports that imitate the share pages, interfaces and
 * redirects of three share flows plus a notice page, with EmulatorOptions choosing failure shapes
 * and delays. A request either reaches AnswerToday, which hands it by Host name to one of the
 * TodayService modules, or reaches a route that Wrap has wrapped, which records it, waits and then
 * calls the matching member handler. Page handlers derive every value of a share from salted
 * hashes of its id, so one id always gives the same values. They remember each served share in a
 * map keyed by a value the client must send back, and the interface handlers look the share up by
 * that value and compare the rest. The options, records, observer and maps share one mutex; the
 * constructor binds and starts both servers before returning, and the destructor wakes pending
 * delays before it stops them.
 */
#include "service_emulator.h"

#include <cctype>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "emulator_text.h"

namespace morvane::emulator {
namespace {

// Each search resumes after the text just inserted, so a replacement that contains `from` is not
// scanned again. For example, ("aa", "a", "ab") gives "abab".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";

// The "|" between salt and text makes ("ab", "c") and ("a", "bc") hash different inputs.
std::uint64_t Hash(std::string_view salt, std::string_view text) {
  return StableHash({salt, "|", text});
}

// Fills a fixed width from the last digit backwards, shifting four bits per digit. Bits beyond the
// width are dropped, and a width above 16 leaves leading '0's. For example, Hex(255, 4) gives
// "00ff".
std::string Hex(std::uint64_t value, size_t digits, bool upper = false) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text(digits, '0');
  for (size_t i = digits; i-- > 0; value >>= 4) text[i] = alphabet[value & 15];
  return text;
}

// A longer hex text made of several salted hashes.
std::string LongHex(std::string_view salt, std::string_view text, size_t digits) {
  std::string out;
  // Each round appends the 16 hex digits of a hash whose salt ends in the character '0' + round.
  // Rounds continue until the text is long enough, and the result is then cut to size. For
  // example, 22 digits take two rounds (32 digits), trimmed to 22.
  for (int round = 0; out.size() < digits; ++round) {
    out += Hex(Hash(std::string(salt) + char('0' + round), text), 16);
  }
  return out.substr(0, digits);
}

// Digits come out least significant first. For example, Base62(62, 2) gives "01" because 62 % 62
// picks '0' and 62 / 62 picks '1'.
std::string Base62(std::uint64_t value, size_t digits) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (size_t i = 0; i < digits; ++i, value /= 62) text += kAlphabet[value % 62];
  return text;
}

// The result always lies in [base, base + span). For example, (1000000, 9000000, h) gives a
// seven-digit number from 1000000 to 9999999.
std::string Number(std::uint64_t base, std::uint64_t span, std::uint64_t hash) {
  return std::to_string(base + hash % span);
}

// Writes each '/' as "\/", the way the JSON answers below spell their addresses.
std::string EscapeSlashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// "a=1&b=2" as pairs, undecoded, looked up by name.
std::multimap<std::string, std::string> Fields(std::string_view text) {
  // The multimap keeps repeated names, and Field then gets one of them. Values stay
  // percent-encoded, so checks such as fid_list compare against encoded text.
  FormFields split = SplitForm(text);
  return {std::make_move_iterator(split.begin()), std::make_move_iterator(split.end())};
}

std::string Field(const std::multimap<std::string, std::string>& fields, const std::string& key) {
  auto found = fields.find(key);
  // An absent key yields a marker text with a leading control byte instead of "". A missing field
  // therefore never equals an expected value, and a field that must be empty (verifycode) has to
  // be present.
  return found == fields.end() ? std::string("\x01missing") : found->second;
}

std::string Query(const std::string& target) {
  auto mark = target.find('?');
  // Everything after the first '?', or nothing when the target has none.
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// Takes the target from the raw request line ("METHOD target VERSION"), between its first two
// spaces, so the record keeps the target exactly as sent. It falls back to httplib's parsed target
// when the head has fewer than two spaces.
std::string RequestTarget(std::string_view head, const httplib::Request& request) {
  auto firstSpace = head.find(' ');
  auto secondSpace =
      firstSpace == std::string_view::npos ? firstSpace : head.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return request.target;
  return std::string(head.substr(firstSpace + 1, secondSpace - firstSpace - 1));
}

// Reads the whole file as bytes; a file that cannot be opened gives empty text, which Page then
// serves.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

ServiceEmulator::ServiceEmulator(EmulatorOptions options) : options_(std::move(options)) {
  // A client that hangs up while a TLS answer is written must not end the
  // process through SIGPIPE (OpenSSL writes with plain write()).
  std::signal(SIGPIPE, SIG_IGN);

  // These names are the only keys Page() can find; each one is read once from the pages directory.
  for (const char* name :
       {"chengtong_share", "chengtong_share_without_values", "lanzou_share",
        "lanzou_share_without_frame", "lanzou_frame", "lanzou_frame_without_values", "baidu_share",
        "baidu_share_without_data", "notice"}) {
    pages_[name] = ReadFile(std::string(MORVANE_EMULATOR_PAGES_DIR "/") + name + ".html");
  }

  auto certificate = CertificateFile();
  auto key = std::string(MORVANE_TEST_CERT_DIR "/localhost.key");
  http_ = std::make_unique<RecordingServer>();
  // If the certificate or key cannot be loaded, is_valid() is false, no HTTPS port is bound and
  // Running() stays false.
  https_ = std::make_unique<RecordingSslServer>(certificate.c_str(), key.c_str());
  // Both servers share one factory lambda, and each call makes a separate pool of the configured
  // size.
  if (options_.serverThreads > 0) {
    auto pool = [threads = static_cast<size_t>(options_.serverThreads)]() -> httplib::TaskQueue* {
      return new httplib::ThreadPool(threads);
    };
    http_->new_task_queue = pool;
    https_->new_task_queue = pool;
  }
  Install(*http_, "http");
  Install(*https_, "https");
  http_->Prime();
  // Binding happens here, before the threads start, so both ports are known when the constructor
  // returns; the threads only run the accept loops.
  httpPort_ = http_->bind_to_any_port("127.0.0.1");
  if (https_->is_valid()) httpsPort_ = https_->bind_to_any_port("127.0.0.1");
  if (httpPort_ > 0) httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  if (httpsPort_ > 0) httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
  // stop() only reaches a server that already runs its accept loop.
  for (int i = 0; i < 500; ++i) {
    // Waits at most 500 × 10 ms, about 5 s. A server whose port failed to bind counts as up, so
    // the wait does not stall on it.
    bool httpUp = httpPort_ <= 0 || http_->is_running();
    bool httpsUp = httpsPort_ <= 0 || https_->is_running();
    if (httpUp && httpsUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The order matters. Setting stopped_ under the lock and notifying first ends any handler waiting
// in Delay, which could otherwise hold stop() up. Stopping then ends the accept loops, and only
// after that can the threads be joined.
ServiceEmulator::~ServiceEmulator() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  http_->stop();
  https_->stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (httpsThread_.joinable()) httpsThread_.join();
}

bool ServiceEmulator::Running() const {
  // True only when both servers bound a port and both accept loops run.
  return httpPort_ > 0 && httpsPort_ > 0 && http_->is_running() && https_->is_running();
}

std::string ServiceEmulator::HttpHost() const { return "127.0.0.1:" + std::to_string(httpPort_); }
std::string ServiceEmulator::HttpsHost() const { return "127.0.0.1:" + std::to_string(httpsPort_); }

std::string ServiceEmulator::LanzouDecoyDownloadUrl(std::string_view shareId) const {
  // Appends a UTF-8 (non-ASCII) file name parameter to the share's normal download address.
  return Lanzou(shareId).downloadUrl + "&n=安装包.apk";
}

std::string ServiceEmulator::CertificateFile() { return MORVANE_TEST_CERT_DIR "/localhost.crt"; }

EmulatorOptions ServiceEmulator::Options() const {
  // Returns a copy taken under the lock, so a handler works with one consistent set even if
  // SetOptions runs meanwhile.
  std::lock_guard lock(mutex_);
  return options_;
}

void ServiceEmulator::SetOptions(EmulatorOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::string ServiceEmulator::ChengtongShareUrl(std::string_view shareId, bool https) const {
  // These paths match the routes in Install: "/file/<id>" reaches ChengtongPage, a Lanzou id must
  // begin with 'i' to match its route, and the Baidu route strips the "1" after "/s/".
  return (https ? HttpsBase() : HttpBase()) + "/file/" + std::string(shareId);
}

std::string ServiceEmulator::LanzouShareUrl(std::string_view shareId, bool https) const {
  return (https ? HttpsBase() : HttpBase()) + "/" + std::string(shareId);
}

std::string ServiceEmulator::BaiduShareUrl(std::string_view shareId, bool https) const {
  return (https ? HttpsBase() : HttpBase()) + "/s/1" + std::string(shareId);
}

std::string ServiceEmulator::NoticeUrl() const { return HttpBase() + "/notice.html"; }

// Deterministic per id: uid has seven digits, fid has nine, and fileChk has 16 hex digits. The
// download address points at the "/ctfile/" route that the download lambda answers.
ChengtongShare ServiceEmulator::Chengtong(std::string_view shareId) const {
  ChengtongShare share;
  share.uid = Number(1000000, 9000000, Hash("uid", shareId));
  share.fid = Number(100000000, 900000000, Hash("fid", shareId));
  share.fileChk = LongHex("chk", shareId, 16);
  share.downloadUrl = HttpsBase() + "/ctfile/" + share.fid +
                      "/setup.zip?ctt=1700000000&limit=1&chk=" + share.fileChk;
  return share;
}

LanzouShare ServiceEmulator::Lanzou(std::string_view shareId) const {
  LanzouShare share;
  // LanzouFrame looks this up as the request target without its leading '/', so the client must
  // request "/fn?<11 characters>_c" exactly.
  share.framePath = "fn?" + Base62(Hash("frame", shareId), 11) + "_c";
  share.action = "downprocess";
  share.fileId = Number(10000000, 90000000, Hash("file", shareId));
  // Ten digits in [1700000000, 1701000000); LanzouPage uses its digits after the fourth as the
  // frame name.
  share.t = Number(1700000000, 1000000, Hash("t", shareId));
  share.k = LongHex("k", shareId, 32);
  share.dom = HttpsBase();
  // Begins with '?', so the client's later request is "/file/?…". That matches the exact "/file/"
  // route, and LanzouFile looks the whole remainder up as this token.
  share.url = "?" + Base62(Hash("url", shareId), 10) + "Bm" + Base62(Hash("url2", shareId), 10);
  share.downloadUrl = HttpsBase() + "/download/" + std::string(shareId) +
                      "/app-release.apk?st=" + LongHex("st", shareId, 22) + "&e=1700003600";
  return share;
}

BaiduShare ServiceEmulator::Baidu(std::string_view shareId) const {
  BaiduShare share;
  share.sign = LongHex("sign", shareId, 40);
  // Ten digits in [1700000000, 1700001000).
  share.timestamp = Number(1700000000, 1000, Hash("timestamp", shareId));
  share.bdstoken = LongHex("bdstoken", shareId, 32);
  share.uk = Number(1000000000, 3000000000, Hash("uk", shareId));
  share.shareid = Number(10000000000, 90000000000, Hash("shareid", shareId));
  // 16 digits and below 2^53, as the service's file ids are.
  share.fsId = Number(1000000000000000, 8000000000000000, Hash("fs_id", shareId));
  share.appId = "250528";
  share.bdclnd = "Pf5zO%2B" + Base62(Hash("bdclnd", shareId), 11) +
                 Base62(Hash("bdclnd2", shareId), 11) + "%3D";
  // Unlike the other shares, this download address uses the plain HTTP server.
  share.downloadUrl = HttpBase() + "/baidu-file/" + LongHex("dlink", shareId, 32) +
                      "?fid=" + share.uk + "-" + share.appId + "-" + share.fsId +
                      "&time=1700000000&rt=sh&sign=FDTAER-DCb740ccc5511e5e8fedcff06b081203";
  return share;
}

std::vector<RecordedRequest> ServiceEmulator::Requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers can inspect it while servers keep recording.
  return requests_;
}

std::vector<RecordedRequest> ServiceEmulator::RequestsTo(std::string_view pathPrefix) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    // Compares against the path, so query text never matches. substr clamps to the path's length,
    // so a path shorter than the prefix fails.
    if (std::string_view(request.path).substr(0, pathPrefix.size()) == pathPrefix) {
      matching.push_back(request);
    }
  }
  return matching;
}

void ServiceEmulator::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void ServiceEmulator::SetObserver(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

RecordedRequest ServiceEmulator::Record(const httplib::Request& request, std::string_view scheme) {
  RecordedRequest record;
  auto head = CurrentRawHead();
  record.scheme = scheme;
  record.method = request.method;
  record.target = RequestTarget(head, request);
  // Cuts at the first '?'; without one, the whole target is the path.
  record.path = record.target.substr(0, record.target.find('?'));
  record.headerLines = HeaderLinesOfHead(head);
  record.body = request.body;
  // The observer is copied under the lock and called after it is released, so it may call
  // Requests() or SetOptions() without deadlocking.
  std::function<void(const RecordedRequest&)> observer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(record);
    observer = observer_;
  }
  if (observer) observer(record);
  return record;
}

void ServiceEmulator::Delay(std::chrono::milliseconds delay) {
  // Zero or negative waits return at once without taking the lock. Otherwise the wait ends early
  // as soon as the destructor sets stopped_.
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

httplib::Server::Handler ServiceEmulator::Wrap(std::string_view scheme, Handler handler) {
  return [this, scheme = std::string(scheme), handler = std::move(handler)](
             const httplib::Request& request, httplib::Response& response) {
    // A request with a body skipped pre-routing dispatch, so Host names of today's services are
    // checked again here, once the body has been read.
    if (AnswerToday(request, response, scheme)) return;
    const RecordedRequest record = Record(request, scheme);
    auto options = Options();
    // Runs in this order: record, take an options snapshot, wait, then answer with that same
    // snapshot, even if SetOptions changes the options during the wait.
    Delay(options.delay);
    // delayOf runs without the mutex held and may block. Only the wait it returns can be cut short
    // by the destructor.
    if (options.delayOf) Delay(options.delayOf(record));
    handler(request, response, options, scheme);
  };
}

bool ServiceEmulator::AnswerToday(const httplib::Request& request, httplib::Response& response,
                                  std::string_view scheme) {
  std::string host = request.get_header_value("Host");
  // Drops a port after the last ':' unless the host ends with ']' (a bracketed IPv6 address
  // without a port). For example, "Example.COM:8443" becomes "example.com" after lowercasing, and
  // "[::1]:443" becomes "[::1]".
  host =
      host.substr(0, host.rfind(':') == std::string::npos || host.ends_with(']') ? host.size()
                                                                                 : host.rfind(':'));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Services are tried in this fixed order, and the first whose Serves accepts the host answers.
  // Its request is recorded and delayed the same way as in Wrap.
  for (TodayService* service :
       {static_cast<TodayService*>(&lanzouToday_), static_cast<TodayService*>(&chengtongToday_),
        static_cast<TodayService*>(&baiduToday_)}) {
    if (!service->Serves(host)) continue;
    const RecordedRequest record = Record(request, scheme);
    auto options = Options();
    Delay(options.delay);
    if (options.delayOf) Delay(options.delayOf(record));
    service->Answer(request, response, scheme);
    return true;
  }
  return false;
}

void ServiceEmulator::Install(httplib::Server& server, std::string_view scheme) {
  // Adapts a member handler to the Handler shape, dropping the scheme argument, which these
  // members do not use.
  auto bind = [this](void (ServiceEmulator::*member)(const httplib::Request&, httplib::Response&,
                                                     const EmulatorOptions&)) {
    return [this, member](const httplib::Request& request, httplib::Response& response,
                          const EmulatorOptions& options,
                          std::string_view) { (this->*member)(request, response, options); };
  };
  // Requests for a service's own host names go to today's module of that
  // service; the rest (127.0.0.1) to the legacy routes below.
  // Requests for a service's own host names go to today's module of that
  // service; the rest (127.0.0.1) to the legacy routes below. httplib runs
  // the pre-routing handler before it reads a body, so a request with a body
  // goes on to its route (every route is wrapped) and is handed over there.
  server.set_pre_routing_handler([this, scheme = std::string(scheme)](
                                     const httplib::Request& request, httplib::Response& response) {
    // Leaves any request that announces a body to its route, so httplib reads the body before
    // AnswerToday sees it.
    if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return AnswerToday(request, response, scheme) ? httplib::Server::HandlerResponse::Handled
                                                  : httplib::Server::HandlerResponse::Unhandled;
  });
  // Routes match the whole path; "/file/" alone is Lanzou's redirect address,
  // "/file/<id>" a Chengtong share.
  server.Get(R"(/file/([A-Za-z0-9_-]+))", Wrap(scheme, bind(&ServiceEmulator::ChengtongPage)));
  server.Get("/get_file_url.php", Wrap(scheme, bind(&ServiceEmulator::ChengtongInterface)));
  server.Get(R"(/(i[A-Za-z0-9]+))", Wrap(scheme, bind(&ServiceEmulator::LanzouPage)));
  server.Get("/fn", Wrap(scheme, bind(&ServiceEmulator::LanzouFrame)));
  server.Post("/ajaxm.php", Wrap(scheme, bind(&ServiceEmulator::LanzouInterface)));
  server.Get("/file/", Wrap(scheme, bind(&ServiceEmulator::LanzouFile)));
  server.Get(R"(/s/1([A-Za-z0-9_-]+))", Wrap(scheme, bind(&ServiceEmulator::BaiduPage)));
  server.Post("/api/sharedownload", Wrap(scheme, bind(&ServiceEmulator::BaiduInterface)));
  server.Get("/notice.html", Wrap(scheme, bind(&ServiceEmulator::NoticePage)));
  // Download targets (and anything else) are recorded too, so that a test can
  // tell that a client never asked for them.
  auto download = [](const httplib::Request&, httplib::Response& response, const EmulatorOptions&,
                     std::string_view) {
    // The length 22 counts the four leading bytes plus the 18-character text.
    response.set_content(std::string("PK\x03\x04 emulated download", 22),
                         "application/octet-stream");
  };
  // Matches any path under these three prefixes; all download addresses built above lead here.
  server.Get(R"(/(download|ctfile|baidu-file)/.*)", Wrap(scheme, download));
  auto notFound = [](const httplib::Request&, httplib::Response& response, const EmulatorOptions&,
                     std::string_view) {
    response.status = 404;
    response.set_content("<html><body>404 页面不存在</body></html>", kHtml);
  };
  // Registered last, so they catch only what no earlier route matched. Because they are wrapped
  // too, even these requests are recorded.
  server.Get(".*", Wrap(scheme, notFound));
  server.Post(".*", Wrap(scheme, notFound));
  server.Put(".*", Wrap(scheme, notFound));
  server.Delete(".*", Wrap(scheme, notFound));
}

std::string ServiceEmulator::Page(const std::string& name) const {
  auto found = pages_.find(name);
  // An unknown name yields empty text.
  return found == pages_.end() ? std::string() : found->second;
}

void ServiceEmulator::ChengtongPage(const httplib::Request& request, httplib::Response& response,
                                    const EmulatorOptions& options) {
  // Returns before the share is registered, so a following interface call finds no fid and answers
  // 404.
  if (options.chengtongPageWithoutValues) {
    response.set_content(Page("chengtong_share_without_values"), kHtml);
    return;
  }
  std::string shareId = request.matches[1];
  auto share = Chengtong(shareId);
  {
    std::lock_guard lock(mutex_);
    // A later share with the same fid replaces the earlier one's entry.
    chengtongByFid_[share.fid] = shareId;
  }
  std::string page = Fill(Page("chengtong_share"), {{"fileName", "安装程序 setup.zip"},
                                                    {"fileSize", "12.5 MB"},
                                                    {"uid", share.uid},
                                                    {"fid", share.fid},
                                                    {"fileChk", share.fileChk}});
  if (options.olderPagesInCapitals) {
    page = ReplaceAll(ReplaceAll(page, "/abuse?uid=", "/ABUSE?UID="), "free_down(", "FREE_DOWN(");
  }
  response.set_content(page, kHtml);
}

void ServiceEmulator::ChengtongInterface(const httplib::Request& request,
                                         httplib::Response& response,
                                         const EmulatorOptions& options) {
  auto query = Fields(Query(request.target));
  std::string shareId;
  {
    std::lock_guard lock(mutex_);
    auto found = chengtongByFid_.find(Field(query, "fid"));
    if (found != chengtongByFid_.end()) shareId = found->second;
  }
  auto share = Chengtong(shareId);
  // An unknown fid leaves shareId empty, and the empty check rejects it even though Chengtong("")
  // still computed values. verifycode must be sent and be empty.
  bool valid = !shareId.empty() && Field(query, "uid") == share.uid &&
               Field(query, "file_chk") == share.fileChk && Field(query, "verifycode").empty();
  if (!valid) {
    response.set_content(R"({"code":404,"message":"文件不存在或已被删除"})", kJson);
  } else if (options.chengtongAnswerWithoutDownurl) {
    response.set_content(R"({"code":503,"message":"服务器繁忙，请稍后再试"})", kJson);
  } else {
    response.set_content(R"({"code":200,"file_name":"安装程序 setup.zip","file_size":13107200,)"
                         R"("downurl":")" +
                             EscapeSlashes(share.downloadUrl) + R"("})",
                         kJson);
  }
}

void ServiceEmulator::LanzouPage(const httplib::Request& request, httplib::Response& response,
                                 const EmulatorOptions& options) {
  if (options.lanzouPageWithoutFrame) {
    response.set_content(Page("lanzou_share_without_frame"), kHtml);
    return;
  }
  std::string shareId = request.matches[1];
  auto share = Lanzou(shareId);
  {
    std::lock_guard lock(mutex_);
    lanzouByFrame_[share.framePath] = shareId;
  }
  // frameName is t without its first four digits; for example, "1700123456" gives "123456".
  std::string page = Fill(Page("lanzou_share"), {{"fileName", "应用安装包 app-release.apk"},
                                                 {"fileSize", "23.6 M"},
                                                 {"frameName", share.t.substr(4)},
                                                 {"framePath", share.framePath}});
  if (options.olderPagesInCapitals) {
    // Also covers pages whose src attribute starts on a new line after the quote.
    page = ReplaceAll(
        ReplaceAll(ReplaceAll(page, "ifr2\" name=", "IFR2\" NAME="), "\" src=\"/", "\" SRC=\"/"),
        "\"\nsrc=\"/", "\"\nSRC=\"/");
  }
  response.set_content(page, kHtml);
}

void ServiceEmulator::LanzouFrame(const httplib::Request& request, httplib::Response& response,
                                  const EmulatorOptions& options) {
  std::string shareId;
  {
    std::lock_guard lock(mutex_);
    // The key keeps the query, for example "/fn?abc_c" becomes "fn?abc_c", which matches
    // framePath. An unknown frame gets the page without values.
    auto found = lanzouByFrame_.find(request.target.substr(1));
    if (found != lanzouByFrame_.end()) shareId = found->second;
  }
  if (shareId.empty() || options.lanzouFrameWithoutValues) {
    response.set_content(Page("lanzou_frame_without_values"), kHtml);
    return;
  }
  auto share = Lanzou(shareId);
  {
    std::lock_guard lock(mutex_);
    // Only a frame served with its values makes the file id usable at /ajaxm.php.
    lanzouByFileId_[share.fileId] = shareId;
  }
  response.set_content(
      Fill(Page("lanzou_frame"),
           {{"action", share.action}, {"fileId", share.fileId}, {"t", share.t}, {"k", share.k}}),
      kHtml);
}

void ServiceEmulator::LanzouInterface(const httplib::Request& request, httplib::Response& response,
                                      const EmulatorOptions& options) {
  auto form = Fields(request.body);
  std::string shareId;
  {
    std::lock_guard lock(mutex_);
    // The form comes from the body, and all of action, t and k must match the share registered
    // under file_id.
    auto found = lanzouByFileId_.find(Field(form, "file_id"));
    if (found != lanzouByFileId_.end()) shareId = found->second;
  }
  auto share = Lanzou(shareId);
  bool valid = !shareId.empty() && Field(form, "action") == share.action &&
               Field(form, "t") == share.t && Field(form, "k") == share.k;
  if (!valid) {
    response.set_content(R"({"zt":0,"inf":"已超时，请刷新"})", "text/json; charset=utf-8");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The token becomes usable at /file/ only after a fully valid request.
    lanzouByToken_[share.url] = shareId;
  }
  std::string answer = R"({"zt":1)";
  // dom is escaped because it holds "//"; url is inserted as is, since its characters are only '?'
  // and Base62 digits.
  if (!options.lanzouAnswerWithoutDom) answer += R"(,"dom":")" + EscapeSlashes(share.dom) + "\"";
  if (!options.lanzouAnswerWithoutUrl) answer += R"(,"url":")" + share.url + "\"";
  answer += R"(,"inf":"应用安装包 app-release.apk"})";
  response.set_content(answer, "text/json; charset=utf-8");
}

void ServiceEmulator::LanzouFile(const httplib::Request& request, httplib::Response& response,
                                 const EmulatorOptions& options) {
  std::string shareId;
  {
    std::lock_guard lock(mutex_);
    // Everything after "/file/", query included, must equal the token; for example,
    // "/file/?xyzBmuvw" looks up "?xyzBmuvw".
    auto found = lanzouByToken_.find(request.target.substr(std::string_view("/file/").size()));
    if (found != lanzouByToken_.end()) shareId = found->second;
  }
  // Branches are checked in order, so at most one option shapes the answer: an unknown token, then
  // no Location, then decoy headers, then blanks.
  if (shareId.empty()) {
    response.status = 404;
    response.set_content("<html><body>链接已失效</body></html>", kHtml);
  } else if (options.lanzouFileWithoutLocation) {
    response.set_content("<html><body>正在进入下载页面……</body></html>", kHtml);
  } else if (options.lanzouFileHeaderDecoys) {
    response.status = 302;
    response.set_header("X-Location", "https://decoy.example/x-location");
    response.set_header("Content-Location", "https://decoy.example/content-location");
    response.set_header("Set-Cookie", "note=Location: https://decoy.example/cookie; path=/");
    // The real address is sent under a lower-case header name, after other headers whose values
    // contain "Location:" text.
    response.set_header("location", LanzouDecoyDownloadUrl(shareId));
    response.set_content("<html><body>Moved</body></html>", kHtml);
  } else if (options.lanzouFileLocationBlanks) {
    response.status = 302;
    response.set_header("Location", " \t " + Lanzou(shareId).downloadUrl + " \t");
    response.set_content("<html><body>Moved</body></html>", kHtml);
  } else {
    response.status = 302;
    response.set_header("Location", Lanzou(shareId).downloadUrl);
    response.set_content("<html><body>Moved</body></html>", kHtml);
  }
}

void ServiceEmulator::BaiduPage(const httplib::Request& request, httplib::Response& response,
                                const EmulatorOptions& options) {
  std::string shareId = request.matches[1];
  auto share = Baidu(shareId);
  std::string cookieHeader = request.get_header_value("Cookie");
  int cookieNumber = 0;
  {
    std::lock_guard lock(mutex_);
    baiduBySign_[share.sign] = shareId;
    // The counter grows on every page view. Each visitor without BAIDUID therefore gets a
    // different id, hashed from that count.
    cookieNumber = ++baiduCookieCount_;
  }
  // A visitor without an id gets one; the id ends in ":FG=1" as the service's does.
  if (cookieHeader.find("BAIDUID=") == std::string::npos) {
    // Each set_header call here adds its own Set-Cookie line, so up to three cookies are sent.
    response.set_header("Set-Cookie",
                        "BAIDUID=" + LongHex("baiduid", std::to_string(cookieNumber), 32) +
                            ":FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; "
                            "max-age=2147483647; path=/; version=1");
  }
  response.set_header("Set-Cookie", "PANWEB=1; path=/");
  if (options.baiduSetsBdclnd) {
    const std::string& bdclnd =
        options.baiduBdclndValue.empty() ? share.bdclnd : options.baiduBdclndValue;
    response.set_header("Set-Cookie", "BDCLND=" + bdclnd +
                                          "; expires=Thu, 14-Dec-2023 "
                                          "13:13:13 GMT; path=/; httponly");
  }
  // Unlike the other share pages, the share is registered before this early return, so its sign
  // stays usable at the interface.
  if (options.baiduPageWithoutData) {
    response.set_content(Page("baidu_share_without_data"), kHtml);
    return;
  }
  // A second file id from its own salt, in the same 16-digit range as fsId.
  auto secondFsId = Number(1000000000000000, 8000000000000000, Hash("second fs_id", shareId));
  std::string page = Fill(Page("baidu_share"), {{"fileName", "资料合集.zip"},
                                                {"sign", share.sign},
                                                {"timestamp", share.timestamp},
                                                {"bdstoken", share.bdstoken},
                                                {"uk", share.uk},
                                                {"shareid", share.shareid},
                                                {"appId", share.appId},
                                                {"fsId", share.fsId},
                                                {"secondFsId", secondFsId}});
  if (options.olderPagesInCapitals) page = ReplaceAll(page, "yunData.setData(", "YUNDATA.SETDATA(");
  response.set_content(page, kHtml);
}

void ServiceEmulator::BaiduInterface(const httplib::Request& request, httplib::Response& response,
                                     const EmulatorOptions& options) {
  // The request's values are split: sign, timestamp, bdstoken and app_id come from the query, and
  // the rest from the body. fid_list must be the encoded list "%5B<fsId>%5D".
  auto query = Fields(Query(request.target));
  auto form = Fields(request.body);
  std::string shareId;
  {
    std::lock_guard lock(mutex_);
    auto found = baiduBySign_.find(Field(query, "sign"));
    if (found != baiduBySign_.end()) shareId = found->second;
  }
  auto share = Baidu(shareId);
  bool valid = !shareId.empty() && Field(query, "timestamp") == share.timestamp &&
               Field(query, "bdstoken") == share.bdstoken &&
               Field(query, "app_id") == share.appId && Field(form, "uk") == share.uk &&
               Field(form, "primaryid") == share.shareid && Field(form, "product") == "share" &&
               Field(form, "fid_list") == "%5B" + share.fsId + "%5D";
  if (!valid) {
    response.set_content(R"({"errno":2,"request_id":8402563891762536951})", kJson);
  } else if (options.baiduSetsBdclnd &&
             Field(form, "extra") != R"({"sekey":")" + share.bdclnd + R"("})") {
    response.set_content(R"({"errno":-9,"request_id":8402563891762536952})", kJson);
  } else if (options.baiduAnswerWithoutDlink) {
    response.set_content(R"({"errno":-20,"request_id":8402563891762536953,"vcode_str":)"
                         R"("3332423865613765","img":"https:\/\/pan.example\/genimage?3332"})",
                         kJson);
  } else {
    response.set_content(R"({"errno":0,"request_id":8402563891762536954,"server_time":1700000000,)"
                         R"("list":[{"fs_id":)" +
                             share.fsId + R"(,"server_filename":"资料合集.zip","dlink":")" +
                             EscapeSlashes(share.downloadUrl) + R"("}]})",
                         kJson);
  }
}

void ServiceEmulator::NoticePage(const httplib::Request&, httplib::Response& response,
                                 const EmulatorOptions& options) {
  // The page's version placeholder is filled from the options snapshot.
  response.set_content(Fill(Page("notice"), {{"version", options.noticeVersion}}), kHtml);
}

}  // namespace morvane::emulator
