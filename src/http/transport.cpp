#include "http/transport.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "http/header_lines.h"
#include "http/parsed_url.h"
#include "http/trust_store.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// False when no socket can be opened now, with errno telling why. libcurl
// reports a socket it could not open as a connection that failed.
bool CanOpenSocket() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return false;
  close(probe);
  return true;
}

// The longest Cookie value sent, as libcurl's own cookie engine bounds its
// line: cookies past it are left out whole, never cut in the middle.
constexpr std::size_t kMaxCookieBytes = 8190;

std::string_view BoundCookies(std::string_view cookies) {
  if (cookies.size() <= kMaxCookieBytes) return cookies;
  const std::size_t cut = cookies.rfind("; ", kMaxCookieBytes);
  return cookies.substr(0, cut == std::string_view::npos ? 0 : cut);
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view LineName(std::string_view line) {
  std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : TrimSpaces(line.substr(0, colon));
}

// libcurl reads at most one buffer per turn of the multi loop; its default of
// 16 KB makes a large body cost thousands of turns.
constexpr long kReceiveBufferBytes = 512L * 1024;

enum class Phase { kConnecting, kSending, kHeaders, kBody };

// What the callbacks of one exchange share with its loop.
struct ExchangeState {
  CURL* easy = nullptr;
  ExchangeResult* result = nullptr;
  std::size_t maxBodyBytes = 0;
  bool bodyAsText = false;
  bool bodyTooLarge = false;
  bool bodyReserved = false;
  // Set when the exchange follows its redirects itself: the body of a
  // response that redirects is read past, as libcurl does when it follows.
  bool followingByHand = false;
  bool locationSeen = false;  // in the header block of the response being read
  bool skippingBody = false;
  Phase phase = Phase::kConnecting;
  Clock::time_point lastActivity{};
};

// Where the response just received redirects to, or null when it does not.
// libcurl works the address out, once the response is done, even when it is
// not asked to follow.
const char* RedirectTarget(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* target = nullptr;
  if (status / 100 != 3 || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK) {
    return nullptr;
  }
  return target;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  state.lastActivity = Clock::now();
  // Every response of a redirect chain (and every interim 1xx) passes here;
  // only the last one's block and body are kept.
  if (line.starts_with("HTTP/")) {
    state.result->headerBlock.clear();
    state.result->body.clear();
    state.result->bodyText.clear();
    state.bodyReserved = false;
    state.locationSeen = false;
    state.phase = Phase::kHeaders;
  }
  if (state.phase != Phase::kHeaders) return length;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    state.phase = Phase::kBody;
    // libcurl works the redirect's address out only once the response is
    // done; a 3xx with a Location line is one it will give.
    long status = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
    state.skippingBody = state.followingByHand && state.locationSeen && status / 100 == 3;
  } else {
    state.locationSeen = state.locationSeen || EqualsIgnoringCase(LineName(line), "Location");
    state.result->headerBlock.append(line).append("\r\n");
  }
  return length;
}

template <typename Buffer>
std::size_t AppendBody(ExchangeState& state, Buffer& body, const char* data, std::size_t length) {
  if (!state.bodyReserved) {
    state.bodyReserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      body.reserve(std::min(static_cast<std::size_t>(announced), state.maxBodyBytes));
    }
  }
  std::size_t room = state.maxBodyBytes - std::min(body.size(), state.maxBodyBytes);
  std::size_t taken = std::min(length, room);
  // Of the buffer's own type, so that the insert is one block copy.
  const auto* first = reinterpret_cast<const typename Buffer::value_type*>(data);
  body.insert(body.end(), first, first + taken);
  if (taken < length) {
    state.bodyTooLarge = true;
    return 0;  // any count but length ends the transfer
  }
  return length;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  state.lastActivity = Clock::now();
  state.phase = Phase::kBody;
  if (state.skippingBody) return size * count;
  return state.bodyAsText ? AppendBody(state, state.result->bodyText, data, size * count)
                          : AppendBody(state, state.result->body, data, size * count);
}

int OnConnected(void* user, char*, char*, int, int) {
  auto& state = *static_cast<ExchangeState*>(user);
  state.phase = Phase::kSending;
  state.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnNewSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<ExchangeState*>(user)->phase = Phase::kConnecting;
  return CURL_SOCKOPT_OK;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
};

struct EasyHandle {
  CURL* easy = curl_easy_init();
  ~EasyHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

bool IsBodyMethod(std::string_view method) { return method == "POST" || method == "PUT"; }

ExchangeStage StageOfFailure(CURLcode code, const ExchangeState& state, bool timedOut,
                             bool uploadComplete) {
  if (state.bodyTooLarge) return ExchangeStage::kBody;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      // The address itself was checked before; this is a redirect gone wrong.
      return ExchangeStage::kResponse;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ExchangeStage::kConnect;
    default:
      break;
  }
  switch (state.phase) {
    case Phase::kConnecting:
      return ExchangeStage::kConnect;
    case Phase::kSending:
      if (code == CURLE_SEND_ERROR || (timedOut && !uploadComplete)) return ExchangeStage::kSend;
      return ExchangeStage::kResponse;
    case Phase::kHeaders:
      return ExchangeStage::kResponse;
    case Phase::kBody:
      return ExchangeStage::kBody;
  }
  return ExchangeStage::kResponse;
}

// The bounds an exchange runs under: the request's own, never beyond the
// transport's.
std::chrono::milliseconds TotalBound(const ExchangeRequest& request) {
  std::chrono::milliseconds bound =
      std::clamp(request.totalTimeout, std::chrono::milliseconds{1}, kMaxExchangeDuration);
  if (request.settings != nullptr && request.settings->deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.settings->deadline -
                                                                      Clock::now());
    bound = std::clamp(left, std::chrono::milliseconds{1}, bound);
  }
  return bound;
}

// True when the deadline, not the request's own bound, limits the exchange.
bool DeadlineBinds(const ExchangeRequest& request) {
  return request.settings != nullptr && request.settings->deadline &&
         *request.settings->deadline - Clock::now() <
             std::min(request.totalTimeout, kMaxExchangeDuration);
}

bool DeadlinePassed(const ExchangeRequest& request) {
  return request.settings != nullptr && request.settings->deadline &&
         Clock::now() >= *request.settings->deadline;
}

std::size_t BodyBound(const ExchangeRequest& request) {
  return std::min(request.maxBodyBytes, kMaxBodyBytes);
}

// "scheme://host:port" of an address, in small letters, "" when libcurl
// cannot read it: what a connection serves, and where given cookies belong.
std::string OriginOf(std::string_view url) {
  const ParsedUrl parsed(url);
  const std::string scheme = parsed.Scheme();
  const std::string host = parsed.Host();
  const std::string port = parsed.PortOrDefault();
  if (scheme.empty() || host.empty() || port.empty()) return {};
  std::string origin = scheme + "://" + host + ":" + port;
  std::ranges::transform(origin, origin.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  });
  return origin;
}

// The method a redirect with this status asks for, as libcurl changes it
// when it follows: a form is not posted again after 301, 302 or 303, and 303
// asks for a GET whatever the method was, but for HEAD.
std::string_view MethodAfterRedirect(long status, std::string_view method) {
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  if (status == 303 && method != "HEAD") return "GET";
  return method;
}

// Header lines that concern the server the exchange started at only: libcurl
// leaves them out when a redirect leads to another one.
bool IsOriginBoundLine(std::string_view name) {
  return EqualsIgnoringCase(name, "Authorization") || EqualsIgnoringCase(name, "Cookie") ||
         EqualsIgnoringCase(name, "Host");
}

struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool idleExpired = false;
};

// Runs the easy handle's transfer on the multi handle until it ends, its
// deadline passes or the line stays silent for idleTimeout.
//
// libcurl's own low-speed check only looks once a second; the loop measures
// silence itself, between any two pieces sent or received (a header line
// counts once its line end has arrived). Silence alone misses a server that
// trickles a byte now and then, so the loop also ends the transfer at the
// exchange's total bound.
TransferEnd Transfer(CURLM* multi, CURL* easy, ExchangeState& state, Clock::time_point deadline,
                     std::chrono::milliseconds idleTimeout) {
  TransferEnd end;
  curl_off_t uploaded = 0;
  state.phase = Phase::kConnecting;
  state.lastActivity = Clock::now();
  curl_multi_add_handle(multi, easy);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          end.code = message->data.result;
        }
      }
      break;
    }
    Clock::time_point now = Clock::now();
    curl_off_t uploadedNow = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploadedNow);
    if (uploadedNow != uploaded) {
      uploaded = uploadedNow;
      state.lastActivity = now;
    }
    if (now >= deadline) {
      end.code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    auto wait = std::min(std::chrono::milliseconds{1000},
                         std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (state.phase != Phase::kConnecting) {
      auto silence =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - state.lastActivity);
      if (silence >= idleTimeout) {
        end.idleExpired = true;
        end.code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait = std::min(wait, idleTimeout - silence);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(1, wait.count())),
                    nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return end;
}

void Run(CURLM* multi, const ExchangeRequest& asked, bool keepConnection, ExchangeResult& result) {
  const HttpSettings* settings = asked.settings;
  // A person's time-out replaces the ones the fetchers choose.
  std::optional<ExchangeRequest> retimed;
  if (settings != nullptr && settings->timeout) {
    retimed.emplace(asked);
    retimed->connectTimeout = *settings->timeout;
    retimed->idleTimeout = *settings->timeout;
  }
  const ExchangeRequest& request = retimed ? *retimed : asked;
  const std::chrono::milliseconds totalBound = TotalBound(request);
  const bool boundByDeadline = DeadlineBinds(request);
  const std::size_t bodyBound = BodyBound(request);
  if (!IsHttpUrl(request.url)) {
    result.stage = ExchangeStage::kAddress;
    result.error = "not an absolute http or https address";
    return;
  }
  if (DeadlinePassed(request)) {
    result.stage = ExchangeStage::kConnect;
    result.error = "the time allowed for the whole resolve ran out";
    return;
  }
  EasyHandle handle;
  CURL* easy = handle.easy;
  if (multi == nullptr || easy == nullptr) {
    result.stage = ExchangeStage::kConnect;
    result.error = "libcurl could not start an exchange";
    return;
  }
  ExchangeState state{
      .easy = easy, .result = &result, .maxBodyBytes = bodyBound, .bodyAsText = request.bodyAsText};
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_URL, std::string(request.url).c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (!keepConnection) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // The status text is cut from the status line at a fixed offset, which only
  // holds for HTTP/1.x.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  const bool httpsOnly = request.refuseDowngrade && request.url.size() >= 8 &&
                         EqualsIgnoringCase(request.url.substr(0, 8), "https://");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, request.connectTimeout.count())));
  // The multi loop ends the exchange at its total bound; libcurl's own check
  // stays as a backstop a second later, for any step that keeps the loop away.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(totalBound.count() + 1000));

  // A request's own proxy comes first, then the settings' one. An explicit
  // empty proxy and no-proxy list keep the environment's proxy variables out
  // of the exchange; settings without a proxy leave them to libcurl.
  const bool settingsProxy = request.proxy.empty() && settings != nullptr &&
                             (!settings->proxy || !settings->proxy->empty());
  if (!settingsProxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, std::string(request.proxy).c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else if (settings->proxy) {
    // The scheme of the address tells libcurl the kind of proxy.
    curl_easy_setopt(easy, CURLOPT_PROXY, settings->proxy->c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  HeaderList connectTo;
  if (settings != nullptr && !settings->connectTo.empty()) {
    for (const std::string& entry : settings->connectTo) connectTo.Add(entry);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo.list);
  }
  if (!request.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!request.proxyUser.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, std::string(request.proxyUser).c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, std::string(request.proxyPassword).c_str());
    }
  }
  if (!request.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, std::string(request.user).c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, std::string(request.password).c_str());
  }
  if (!request.agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(CutAtLineBreak(request.agent)).c_str());
  }

  SetTrust(easy, request.settings);

  static const char kNoBody[] = "";
  bool sendsBody = !request.body.empty() || IsBodyMethod(request.method);
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(
        easy, CURLOPT_POSTFIELDS,
        request.body.empty() ? kNoBody : reinterpret_cast<const char*>(request.body.data()));
    if (request.method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
    }
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
  }
  if (request.method == "HEAD") sendsBody = false;

  const bool cookieEngine = request.cookieEngine || request.cookieJar != nullptr ||
                            (settings != nullptr && !settings->cookieFile.empty());
  HeaderList headers;
  std::string cookieText;
  bool hasAccept = false, hasContentType = false, hasExpect = false;
  for (const std::string& rawLine : request.headerLines) {
    std::string_view line = CutAtLineBreak(rawLine);
    if (line.empty()) continue;
    std::string_view name = LineName(line);
    if (cookieEngine && EqualsIgnoringCase(name, "Cookie")) {
      // A Cookie line beside the jar would put two Cookie lines on the wire;
      // handed over as the exchange's cookie text it joins the jar's line.
      std::string_view value = TrimSpaces(line.substr(line.find(':') + 1));
      if (value.empty()) continue;
      if (!cookieText.empty()) cookieText += "; ";
      cookieText += value;
      continue;
    }
    hasAccept = hasAccept || EqualsIgnoringCase(name, "Accept");
    hasContentType = hasContentType || EqualsIgnoringCase(name, "Content-Type");
    hasExpect = hasExpect || EqualsIgnoringCase(name, "Expect");
    if (EqualsIgnoringCase(name, "Cookie")) {
      std::string_view value = TrimSpaces(line.substr(line.find(':') + 1));
      std::string_view bounded = BoundCookies(value);
      if (bounded.size() < value.size()) {
        if (!bounded.empty()) headers.Add("Cookie: " + std::string(bounded));
        continue;
      }
    }
    headers.Add(std::string(line));
  }
  cookieText.resize(BoundCookies(cookieText).size());
  // Lines libcurl would otherwise add on its own.
  if (!hasAccept) headers.Add("Accept:");
  if (sendsBody && !hasContentType) headers.Add("Content-Type:");
  if (!hasExpect) headers.Add("Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  // libcurl sends an exchange's cookie text on every redirect, to whatever
  // host it leads. The caller's cookies are for the host the exchange starts
  // at, so an exchange that carries them follows its redirects itself.
  const bool followByHand = request.followRedirects && cookieEngine && !cookieText.empty();
  // The header lines for another server, made at the first redirect there.
  HeaderList awayHeaders;
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                   request.followRedirects && !followByHand ? 1L : 0L);
  state.followingByHand = followByHand;
  if (request.cookieJar != nullptr) UseCookieJar(easy, *request.cookieJar);
  if (cookieEngine) {
    // The person's cookie file joins the jar; libcurl sends only the cookies
    // whose domain and path match the address.
    const bool withFile = settings != nullptr && !settings->cookieFile.empty();
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, withFile ? settings->cookieFile.c_str() : "");
    if (!cookieText.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, cookieText.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnNewSocket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state);

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + totalBound;
  const std::string startOrigin = followByHand ? OriginOf(request.url) : "";
  std::string_view method = request.method;
  std::size_t bodySize = request.body.size();
  TransferEnd end;
  for (long redirects = 0;; ++redirects) {
    end = Transfer(multi, easy, state, deadline, request.idleTimeout);
    if (!followByHand || end.code != CURLE_OK) break;
    const char* target = RedirectTarget(easy);
    if (target == nullptr) break;
    if (redirects == kMaxRedirects) {
      end.code = CURLE_TOO_MANY_REDIRECTS;
      std::snprintf(errorText, sizeof errorText, "Maximum (%ld) redirects followed", kMaxRedirects);
      break;
    }
    const std::string next = target;  // the handle's own text changes with the next transfer
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string_view nextMethod = MethodAfterRedirect(status, method);
    if (nextMethod != method) {
      method = nextMethod;
      bodySize = 0;
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    const bool home = OriginOf(next) == startOrigin;
    curl_easy_setopt(easy, CURLOPT_COOKIE, home ? cookieText.c_str() : nullptr);
    if (!home && awayHeaders.list == nullptr) {
      for (const curl_slist* item = headers.list; item != nullptr; item = item->next) {
        if (!IsOriginBoundLine(LineName(item->data))) awayHeaders.Add(item->data);
      }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, home ? headers.list : awayHeaders.list);
    if (!request.user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, home ? std::string(request.user).c_str() : nullptr);
      curl_easy_setopt(easy, CURLOPT_PASSWORD,
                       home ? std::string(request.password).c_str() : nullptr);
    }
    // The schemes a redirect may lead to; libcurl refuses any other.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_URL, next.c_str());
    errorText[0] = '\0';
  }
  const CURLcode code = end.code;
  const bool idleExpired = end.idleExpired;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK &&
      effectiveUrl != nullptr && status != 0) {
    result.finalUrl = effectiveUrl;
  }
  long tunnelStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  long systemError = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &systemError);
  if (code == CURLE_COULDNT_CONNECT && systemError == 0 && !CanOpenSocket()) {
    systemError = errno;
  }
  // libcurl's own total time-out may have come first; either way it is the
  // bound that ended the exchange.
  bool totalExpired =
      code == CURLE_OPERATION_TIMEDOUT && !idleExpired && Clock::now() - start >= totalBound;

  if (code == CURLE_OK) {
    result.stage = ExchangeStage::kDone;
    result.status = status;
    return;
  }
  bool uploadComplete = static_cast<std::size_t>(uploaded) >= bodySize;
  result.stage = StageOfFailure(code, state, code == CURLE_OPERATION_TIMEDOUT, uploadComplete);
  if (state.bodyTooLarge) {
    result.error = "body larger than " + std::to_string(bodyBound) + " bytes";
  } else if (idleExpired) {
    result.error = "no data for " + std::to_string(request.idleTimeout.count()) + " ms";
  } else if (totalExpired && boundByDeadline) {
    result.error = "the time allowed for the whole resolve ran out";
  } else if (totalExpired) {
    result.error = "not done within " + std::to_string(totalBound.count()) + " ms";
  } else if (systemError == EMFILE || systemError == ENFILE) {
    // libcurl says only that it could not connect; the true reason is that
    // no socket could be opened.
    result.error = "too many open connections (the system's limit of open files was reached)";
  } else {
    result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  if (tunnelStatus >= 300) {
    result.error += " (proxy answered " + std::to_string(tunnelStatus) + ")";
  }
  if (result.stage == ExchangeStage::kBody) {
    result.status = status;
  } else {
    result.headerBlock.clear();
    result.body.clear();
    result.bodyText.clear();
  }
}

}  // namespace

struct RequestObject::Pool {
  CURLM* multi = nullptr;
  bool busy = false;
  Pool() {
    InitCurlOnce();
    multi = curl_multi_init();
  }
  ~Pool() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

namespace {

void ReportExchange(const ExchangeRequest& request, const ExchangeResult& result) {
  if (request.settings == nullptr || !request.settings->onExchange) return;
  bool sent = result.stage != ExchangeStage::kAddress && result.stage != ExchangeStage::kConnect;
  request.settings->onExchange(ExchangeSummary{
      .method = std::string(request.method),
      .url = std::string(request.url),
      .status = result.status,
      .bytesSent = sent ? request.body.size() : 0,
      .bytesReceived = result.body.size() + result.bodyText.size(),
      .error = result.error,
      .totalTimeout = TotalBound(request),
      .maxBodyBytes = BodyBound(request),
      .finalUrl = result.finalUrl,
  });
}

}  // namespace

RequestObject::RequestObject() : pool_(std::make_unique<Pool>()) {}
RequestObject::~RequestObject() = default;

ExchangeResult RequestObject::Perform(const ExchangeRequest& request) {
  ExchangeResult result;
  Run(pool_->multi, request, true, result);
  ReportExchange(request, result);
  return result;
}

struct CookieJar::Shared {
  CURLSH* share = nullptr;
  // One lock for each kind of data, as libcurl asks.
  std::mutex cookieLock;
  std::mutex dnsLock;
  std::mutex sessionLock;
  std::mutex otherLock;

  std::mutex& LockFor(curl_lock_data data) {
    if (data == CURL_LOCK_DATA_COOKIE) return cookieLock;
    if (data == CURL_LOCK_DATA_DNS) return dnsLock;
    if (data == CURL_LOCK_DATA_SSL_SESSION) return sessionLock;
    return otherLock;
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->LockFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->LockFor(data).unlock();
  }
};

// The jar's open connections. libcurl can keep one connection cache for many
// handles (CURL_LOCK_DATA_CONNECT), but not for handles running on several
// threads at once, as the files of a folder do. So the jar keeps whole
// caches instead: each idle RequestObject holds the connections its
// exchanges left open, and one exchange at a time borrows it, preferably one
// that has been to the exchange's host. There are never more caches than
// exchanges ever ran at once.
struct CookieJar::Connections {
  std::mutex mutex;
  std::vector<Borrowed> idle;  // the one returned last at the back
};

CookieJar::CookieJar()
    : shared_(std::make_unique<Shared>()), connections_(std::make_unique<Connections>()) {
  InitCurlOnce();
  shared_->share = curl_share_init();
  if (shared_->share == nullptr) return;
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // A session is only resumed for the host, port and trust settings it was
  // made with; libcurl compares them.
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CookieJar::~CookieJar() {
  // The connections go first: they were made through the share.
  connections_.reset();
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

void UseCookieJar(void* easy, CookieJar& jar) {
  if (jar.shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, jar.shared_->share);
}

void CookieJar::Add(std::string_view url, std::string_view setCookieLine) {
  std::string host = ParsedUrl(url).Host();
  if (host.empty()) return;
  EasyHandle handle;
  if (handle.easy == nullptr) return;
  UseCookieJar(handle.easy, *this);
  // Given with the address it came from, the cookie is kept for that host
  // alone unless its own Domain attribute says otherwise.
  curl_easy_setopt(handle.easy, CURLOPT_URL, std::string(url).c_str());
  curl_easy_setopt(handle.easy, CURLOPT_COOKIEFILE, "");
  std::string line = "Set-Cookie: " + std::string(CutAtLineBreak(setCookieLine));
  if (line.find("omain=") == std::string::npos) line += "; domain=" + host;
  curl_easy_setopt(handle.easy, CURLOPT_COOKIELIST, line.c_str());
}

std::string CookieJar::ValueFor(std::string_view url, std::string_view name) {
  std::string host = ParsedUrl(url).Host();
  EasyHandle handle;
  if (handle.easy == nullptr || host.empty()) return {};
  UseCookieJar(handle.easy, *this);
  curl_easy_setopt(handle.easy, CURLOPT_COOKIEFILE, "");
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(handle.easy, CURLINFO_COOKIELIST, &cookies);
  std::string value;
  // libcurl lists the jar in the Netscape layout: domain, sub-domains,
  // path, secure, expiry, name, value, separated by tabs.
  for (curl_slist* item = cookies; item != nullptr; item = item->next) {
    std::string_view line = item->data;
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
      auto tab = line.find('\t');
      fields[count++] = line.substr(0, tab);
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (count < fields.size() || fields[5] != name) continue;
    std::string_view domain = fields[0];
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    if (domain.starts_with('.')) domain.remove_prefix(1);
    bool matches =
        EqualsIgnoringCase(host, domain) ||
        (fields[1] == "TRUE" && host.size() > domain.size() &&
         EqualsIgnoringCase(std::string_view(host).substr(host.size() - domain.size()), domain) &&
         host[host.size() - domain.size() - 1] == '.');
    if (matches) value.assign(fields[6]);
  }
  curl_slist_free_all(cookies);
  return value;
}

CookieJar::Borrowed CookieJar::Borrow(const std::string& origin) {
  auto beenTo = [&](const Borrowed& cache) {
    return std::ranges::find(cache.origins, origin) != cache.origins.end();
  };
  Borrowed cache;
  {
    std::lock_guard lock(connections_->mutex);
    auto& idle = connections_->idle;
    auto chosen = std::find_if(idle.rbegin(), idle.rend(), beenTo);
    if (chosen == idle.rend() && !idle.empty()) chosen = idle.rbegin();
    if (chosen != idle.rend()) {
      cache = std::move(*chosen);
      idle.erase(std::next(chosen).base());
    }
  }
  if (!cache.handle) cache.handle = std::make_unique<RequestObject>();
  if (!origin.empty() && !beenTo(cache)) cache.origins.push_back(origin);
  return cache;
}

void CookieJar::GiveBack(Borrowed cache) {
  std::lock_guard lock(connections_->mutex);
  connections_->idle.push_back(std::move(cache));
}

ExchangeResult CookieJar::Perform(const ExchangeRequest& asked) {
  ExchangeRequest request = asked;
  request.cookieJar = this;
  Borrowed cache = Borrow(OriginOf(request.url));
  ExchangeResult result = cache.handle->Perform(request);
  GiveBack(std::move(cache));
  return result;
}

CookieJar::LentConnections::LentConnections(CookieJar& jar, std::unique_ptr<RequestObject> handle,
                                            std::vector<std::string> origins)
    : jar_(&jar), handle_(std::move(handle)), origins_(std::move(origins)) {}

CookieJar::LentConnections::LentConnections(LentConnections&& other) noexcept
    : jar_(std::exchange(other.jar_, nullptr)),
      handle_(std::move(other.handle_)),
      origins_(std::move(other.origins_)) {}

CookieJar::LentConnections::~LentConnections() {
  if (jar_ != nullptr && handle_) jar_->GiveBack({std::move(handle_), std::move(origins_)});
}

CookieJar::LentConnections CookieJar::LendConnections(std::string_view url) {
  Borrowed cache = Borrow(OriginOf(url));
  return LentConnections(*this, std::move(cache.handle), std::move(cache.origins));
}

ExchangeResult PerformExchange(const ExchangeRequest& request) {
  // Setting up a multi handle costs about a tenth of a small exchange, so each
  // thread keeps one; the exchange's connection is closed when it ends.
  thread_local RequestObject::Pool threadPool;
  ExchangeResult result;
  if (threadPool.busy) {
    RequestObject::Pool nestedPool;
    Run(nestedPool.multi, request, false, result);
  } else {
    threadPool.busy = true;
    Run(threadPool.multi, request, false, result);
    threadPool.busy = false;
  }
  ReportExchange(request, result);
  return result;
}

bool IsHttpUrl(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  InitCurlOnce();
  const std::string scheme = ParsedUrl(url).Scheme();
  return scheme == "http" || scheme == "https";
}

}  // namespace morvane
