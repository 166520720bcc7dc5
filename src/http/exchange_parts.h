#pragma once
// What the transport's files share: the pieces of one exchange over libcurl
// (its state and callbacks, the transfer loop, redirects followed by hand)
// that the exchange runner, the request object and the cookie jar put
// together. Not for use outside src/http.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/transport.h"

namespace morvane::transport_internal {

using Clock = std::chrono::steady_clock;

void InitCurlOnce();

std::string_view TrimSpaces(std::string_view text);
// The name of a "Name: value" line, blanks around it left out.
std::string_view LineName(std::string_view line);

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

struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool idleExpired = false;
};

// Sets the easy handle's header, body, connection and socket callbacks to
// report into state.
void InstallCallbacks(CURL* easy, ExchangeState& state);

// Where the response just received redirects to, or null when it does not.
// libcurl works the address out, once the response is done, even when it is
// not asked to follow.
const char* RedirectTarget(CURL* easy);

// Runs the easy handle's transfer on the multi handle until it ends, its
// deadline passes or the line stays silent for idleTimeout.
//
// libcurl's own low-speed check only looks once a second; the loop measures
// silence itself, between any two pieces sent or received (a header line
// counts once its line end has arrived). Silence alone misses a server that
// trickles a byte now and then, so the loop also ends the transfer at the
// exchange's total bound.
TransferEnd Transfer(CURLM* multi, CURL* easy, ExchangeState& state, Clock::time_point deadline,
                     std::chrono::milliseconds idleTimeout);

// Why no socket can be opened now (the system's error code), or 0 when one
// can: libcurl reports a socket it could not open as a connection that
// failed. One file per platform.
long SocketOpenError();
// Whether a system error code says that the process or the system has run
// out of sockets (of open files, on POSIX systems).
bool IsOutOfSockets(long systemError);

// The stage an exchange that ended with code stopped at.
ExchangeStage StageOfFailure(CURLcode code, const ExchangeState& state, bool timedOut,
                             bool uploadComplete);

// "scheme://host:port" of an address, in small letters, "" when libcurl
// cannot read it: what a connection serves, and where given cookies belong.
std::string OriginOf(std::string_view url);

// What an exchange that follows its redirects itself carries from hop to
// hop: the caller's cookies, Authorization lines and credentials go only to
// the origin the exchange started at.
struct HandRedirects {
  bool enabled = false;
  std::string startOrigin;
  const std::string* cookieText = nullptr;
  const CookieFile* fileCookies = nullptr;  // added for each hop's host
  const HeaderList* headers = nullptr;
  HeaderList awayHeaders = {};  // the lines for another server, made at the first hop there
  std::string_view user = {};
  std::string_view password = {};
  bool httpsOnly = false;
  std::string_view method = {};  // as the redirects so far changed it
  std::size_t bodySize = 0;      // 0 once a redirect dropped the body
};

// Runs the transfer and, when hand.enabled, each redirect after it, at most
// kMaxRedirects; errorText (CURL_ERROR_SIZE bytes, the handle's error
// buffer) says why the chain ended when libcurl does not.
TransferEnd TransferFollowingRedirects(CURLM* multi, CURL* easy, ExchangeState& state,
                                       Clock::time_point deadline,
                                       std::chrono::milliseconds idleTimeout, HandRedirects& hand,
                                       char* errorText);

// The bounds an exchange runs under: the request's own, never beyond the
// transport's.
std::chrono::milliseconds TotalBound(const ExchangeRequest& request);
std::size_t BodyBound(const ExchangeRequest& request);

// One exchange on the multi handle; keepConnection leaves its connection
// open for the next exchange on the same multi handle.
void Run(CURLM* multi, const ExchangeRequest& asked, bool keepConnection, ExchangeResult& result);

// Tells the settings' exchange observer, if any, about an exchange.
void ReportExchange(const ExchangeRequest& request, const ExchangeResult& result);

}  // namespace morvane::transport_internal
