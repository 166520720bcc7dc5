// Redirects an exchange follows itself, for exchanges that carry their
// caller's cookies: libcurl would send those on every hop, to any host.

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "http/cookie_file.h"
#include "http/exchange_parts.h"
#include "http/header_lines.h"
#include "http/parsed_url.h"

namespace morvane::transport_internal {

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

namespace {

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

}  // namespace

TransferEnd TransferFollowingRedirects(CURLM* multi, CURL* easy, ExchangeState& state,
                                       Clock::time_point deadline,
                                       std::chrono::milliseconds idleTimeout, HandRedirects& hand,
                                       char* errorText) {
  TransferEnd end;
  for (long redirects = 0;; ++redirects) {
    end = Transfer(multi, easy, state, deadline, idleTimeout);
    if (!hand.enabled || end.code != CURLE_OK) break;
    const char* target = RedirectTarget(easy);
    if (target == nullptr) break;
    if (redirects == kMaxRedirects) {
      end.code = CURLE_TOO_MANY_REDIRECTS;
      std::snprintf(errorText, CURL_ERROR_SIZE, "Maximum (%ld) redirects followed", kMaxRedirects);
      break;
    }
    const std::string next = target;  // the handle's own text changes with the next transfer
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string_view nextMethod = MethodAfterRedirect(status, hand.method);
    if (nextMethod != hand.method) {
      hand.method = nextMethod;
      hand.bodySize = 0;
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    const bool home = OriginOf(next) == hand.startOrigin;
    curl_easy_setopt(easy, CURLOPT_COOKIE,
                     home && !hand.cookieText->empty() ? hand.cookieText->c_str() : nullptr);
    if (hand.fileCookies != nullptr) AddFileCookies(easy, *hand.fileCookies, next);
    if (!home && hand.awayHeaders.list == nullptr) {
      for (const curl_slist* item = hand.headers->list; item != nullptr; item = item->next) {
        if (!IsOriginBoundLine(LineName(item->data))) hand.awayHeaders.Add(item->data);
      }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, home ? hand.headers->list : hand.awayHeaders.list);
    if (!hand.user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, home ? std::string(hand.user).c_str() : nullptr);
      curl_easy_setopt(easy, CURLOPT_PASSWORD, home ? std::string(hand.password).c_str() : nullptr);
    }
    // The schemes a redirect may lead to; libcurl refuses any other.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, hand.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_URL, next.c_str());
    errorText[0] = '\0';
  }
  return end;
}

}  // namespace morvane::transport_internal
