// One exchange over libcurl: the request set on an easy handle, the
// transfer run to its end, and the way it ended said in plain words.

#include "http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "http/cookie_file.h"
#include "http/exchange_parts.h"
#include "http/header_lines.h"
#include "http/parsed_url.h"
#include "http/trust_store.h"
#include "http/url.h"

namespace morvane {
namespace transport_internal {
namespace {

// The longest Cookie value sent, as libcurl's own cookie engine bounds its
// line: cookies past it are left out whole, never cut in the middle.
constexpr std::size_t kMaxCookieBytes = 8190;

std::string_view BoundCookies(std::string_view cookies) {
  if (cookies.size() <= kMaxCookieBytes) return cookies;
  const std::size_t cut = cookies.rfind("; ", kMaxCookieBytes);
  return cookies.substr(0, cut == std::string_view::npos ? 0 : cut);
}

// libcurl reads at most one buffer per turn of the multi loop; its default of
// 16 KB makes a large body cost thousands of turns.
constexpr long kReceiveBufferBytes = 512L * 1024;

bool IsBodyMethod(std::string_view method) { return method == "POST" || method == "PUT"; }

}  // namespace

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
    result.error = kResolveTimeRanOut;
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

  const CookieFile* fileCookies = settings != nullptr ? settings->cookieFile.get() : nullptr;
  const bool browserCookies = settings != nullptr && settings->browserCookies != nullptr &&
                              !settings->browserCookies->empty();
  const bool cookieEngine = request.cookieEngine || request.cookieJar != nullptr ||
                            fileCookies != nullptr || browserCookies;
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
  // at, so an exchange that carries them follows its redirects itself; so
  // does one with the person's cookie file, whose cookies for each hop's host
  // join the engine before that hop.
  const bool followByHand =
      request.followRedirects && cookieEngine && (!cookieText.empty() || fileCookies != nullptr);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION,
                   request.followRedirects && !followByHand ? 1L : 0L);
  state.followingByHand = followByHand;
  if (request.cookieJar != nullptr) UseCookieJar(easy, *request.cookieJar);
  if (cookieEngine) {
    // The person's cookies for this host join the jar; libcurl sends only
    // those whose domain and path match the address.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (fileCookies != nullptr) AddFileCookies(easy, *fileCookies, request.url);
    if (!cookieText.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, cookieText.c_str());
    // The browser's cookies join from memory.
    if (browserCookies) AddBrowserCookies(easy, request.cookieJar, *settings->browserCookies);
  }

  InstallCallbacks(easy, state);

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + totalBound;
  HandRedirects hand{.enabled = followByHand,
                     .startOrigin = followByHand ? OriginOf(request.url) : "",
                     .cookieText = &cookieText,
                     .fileCookies = fileCookies,
                     .headers = &headers,
                     .user = request.user,
                     .password = request.password,
                     .httpsOnly = httpsOnly,
                     .method = request.method,
                     .bodySize = request.body.size()};
  const TransferEnd end = TransferFollowingRedirects(multi, easy, state, deadline,
                                                     request.idleTimeout, hand, errorText);
  const std::size_t bodySize = hand.bodySize;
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
  if (code == CURLE_COULDNT_CONNECT && systemError == 0) systemError = SocketOpenError();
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
    result.error = kResolveTimeRanOut;
  } else if (totalExpired) {
    result.error = "not done within " + std::to_string(totalBound.count()) + " ms";
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL && httpsOnly) {
    // The address itself was https; only a redirect can have left it.
    result.downgradeRefused = true;
    result.error = "the server redirected from https to plain http, which is refused";
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    result.error = kKeptRedirecting;
  } else if (IsOutOfSockets(systemError)) {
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

void ReportExchange(const ExchangeRequest& request, const ExchangeResult& result) {
  if (request.settings == nullptr || !request.settings->onExchange) return;
  bool sent = result.stage != ExchangeStage::kAddress && result.stage != ExchangeStage::kConnect;
  // Observers show the addresses to a person: a password in one (aria2's
  // "http://me:pw@host/jsonrpc") stays out of them.
  request.settings->onExchange(ExchangeSummary{
      .method = std::string(request.method),
      .url = UrlWithoutPassword(request.url),
      .status = result.status,
      .bytesSent = sent ? request.body.size() : 0,
      .bytesReceived = result.body.size() + result.bodyText.size(),
      .error = result.error,
      .totalTimeout = TotalBound(request),
      .maxBodyBytes = BodyBound(request),
      .finalUrl = UrlWithoutPassword(result.finalUrl),
  });
}

}  // namespace transport_internal

bool IsHttpUrl(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  transport_internal::InitCurlOnce();
  const std::string scheme = ParsedUrl(url).Scheme();
  return scheme == "http" || scheme == "https";
}

}  // namespace morvane
