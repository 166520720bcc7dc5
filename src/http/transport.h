#pragma once
// The one HTTP exchange under every fetcher: a thin layer over libcurl that
// sends exactly the header lines it is given, keeps only the final response's
// header block, bounds every phase in time, and says at which stage an
// exchange stopped so that callers can name the failure in their own words.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_settings.h"
#include "text/text.h"

namespace morvane {

// Bounds that no exchange exceeds, whatever its request asks for.
//
// A server trickling one byte at a time defeats every idle time-out, so each
// exchange (its redirects included) ends after two minutes at most: twice the
// longest idle time-out of the fetchers, and far beyond what a page of these
// services takes even on a slow line.
inline constexpr std::chrono::milliseconds kMaxExchangeDuration{120'000};
// An endless body would eat all memory. The pages and answers of the services
// are a few megabytes at most, but a caller may fetch a file; 256 MiB keeps
// any real answer whole and still fits in memory several times over. The body
// is held once, in a buffer reserved from Content-Length, so memory stays
// proportional to what arrived.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
// Pages and JSON answers are a few hundred kilobytes at most: whoever reads a
// page, not a file, bounds its body at 8 MiB, counted after any decoding, so
// that a small compressed answer cannot grow into gigabytes.
inline constexpr std::size_t kMaxPageBytes = std::size_t{8} << 20;
inline constexpr long kMaxRedirects = 20;

// The errors of the two ends of an exchange that are no fault of the network
// or the line, in the words ExchangeResult::error gives them, so that a
// failure can say what happened instead of blaming the connection.
inline constexpr std::string_view kResolveTimeRanOut =
    "the time allowed for the whole resolve ran out";
inline constexpr std::string_view kKeptRedirecting =
    "the server kept redirecting (more than 20 redirects)";
static_assert(kMaxRedirects == 20, "kKeptRedirecting names the bound");

// Where an exchange stopped. kDone means a whole response arrived, whatever
// its status code.
enum class ExchangeStage {
  kDone,
  kAddress,   // the address was rejected before anything went out
  kConnect,   // name lookup, connection, TLS handshake or proxy tunnel failed
  kSend,      // the request could not be sent in full
  kResponse,  // no complete response header block arrived
  kBody,      // the body broke off, stalled or outgrew maxBodyBytes
};

class CookieJar;

struct ExchangeRequest {
  std::string_view method = "GET";  // HEAD is sent without reading a body
  std::string_view url = {};
  // "Name: value" lines sent in this order, nothing added by the library but
  // Host, Content-Length and credentials. A value is cut at its first CR or LF.
  std::vector<std::string> headerLines = {};
  // Sent when not empty; POST and PUT always carry a body (Content-Length: 0).
  ByteView body = {};
  // User-Agent when no header line carries one; empty sends none.
  std::string_view agent = {};
  // Host and port of an HTTP proxy; empty is a direct connection, whatever the
  // environment's proxy variables say.
  std::string_view proxy = {};
  std::string_view proxyUser = {};  // Basic proxy credentials when not empty
  std::string_view proxyPassword = {};
  std::string_view user = {};  // Basic server credentials when not empty
  std::string_view password = {};
  // Name lookup, connection and TLS handshake together.
  std::chrono::milliseconds connectTimeout{60'000};
  // Longest silence while sending or receiving.
  std::chrono::milliseconds idleTimeout{60'000};
  // The whole exchange, redirects included; at most kMaxExchangeDuration.
  std::chrono::milliseconds totalTimeout = kMaxExchangeDuration;
  // A longer body ends the exchange at kBody; at most kMaxBodyBytes.
  std::size_t maxBodyBytes = kMaxBodyBytes;
  bool followRedirects = true;
  // Redirects of an https address may lead to https addresses only.
  bool refuseDowngrade = false;
  // A cookie jar that lives for this exchange only, so a cookie set by an
  // intermediate redirect reaches the next address. Cookie header lines are
  // then merged with the jar's cookies into one line, sent only to the
  // scheme, host and port the exchange starts at, as Authorization lines and
  // credentials are; the jar's own cookies go wherever they match.
  bool cookieEngine = false;
  // A cookie jar shared by the exchanges of one resolve (see CookieJar);
  // cookies set by one exchange go out with the next ones that match.
  CookieJar* cookieJar = nullptr;
  // Collects the body in ExchangeResult::bodyText instead of body, for a
  // caller that hands it on as a text: a large body is then never copied.
  bool bodyAsText = false;
  const HttpSettings* settings = nullptr;  // null: verify with the system store
};

struct ExchangeResult {
  ExchangeStage stage = ExchangeStage::kDone;
  long status = 0;  // of the final response; 0 when none arrived
  // The final response's status line and header lines, each ended by CR LF;
  // nothing of earlier redirect or interim responses.
  Text headerBlock;
  // The final response's body; after a kBody failure the bytes that arrived.
  Bytes body;
  Text bodyText;         // the same, when bodyAsText was asked for
  std::string error;     // empty when stage is kDone; plain words otherwise
  std::string finalUrl;  // the address the final response came from
  // A redirect from https to plain http was refused (see refuseDowngrade).
  bool downgradeRefused = false;
};

// A reusable exchange handle: exchanges run one after the other on it share
// open connections and name lookups. Nothing else survives an exchange, in
// particular no cookie. Use it from one thread at a time.
class RequestObject {
 public:
  RequestObject();
  ~RequestObject();
  RequestObject(const RequestObject&) = delete;
  RequestObject& operator=(const RequestObject&) = delete;

  ExchangeResult Perform(const ExchangeRequest& request);

 private:
  friend ExchangeResult PerformExchange(const ExchangeRequest& request);
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// Open connections kept for later exchanges, as a browser keeps them across
// its tabs: each cache is a RequestObject holding the connections its
// exchanges left open (and the name lookups they made), lent to one exchange
// at a time, preferably one that has been to the exchange's host. There are
// never more caches than exchanges ever ran at once. A connection carries no
// cookie and no credential from one exchange to the next; only the socket,
// its TLS state and the lookup pass. Safe to use from several threads at once.
//
// libcurl can keep one connection cache for many handles
// (CURL_LOCK_DATA_CONNECT), but not for handles running on several threads at
// once, as the shares of a batch and the files of a folder do; and a handle
// takes one share object only, which the cookies of its resolve already hold.
// So whole caches are handed around instead.
class ConnectionCaches {
 public:
  ConnectionCaches();
  ~ConnectionCaches();
  ConnectionCaches(const ConnectionCaches&) = delete;
  ConnectionCaches& operator=(const ConnectionCaches&) = delete;

  struct Cache {
    std::unique_ptr<RequestObject> handle;
    std::vector<std::string> origins;  // those its exchanges went to
  };
  // An idle cache, preferably one that has been to origin, noted as going
  // there; a new one when none is idle.
  Cache Borrow(const std::string& origin);
  void GiveBack(Cache cache);

 private:
  struct Idle;
  std::unique_ptr<Idle> idle_;
};

// What the exchanges of one resolve share. A cookie jar that lives as long as
// the object: they carry the cookies set by the ones before, matched by
// libcurl's cookie engine, and no other jar's. TLS sessions: a new connection
// to a host resumes the session of an earlier one. And, for exchanges run
// through Perform, open connections: an exchange goes out on a connection an
// earlier one left open to its host, whichever thread ran that one, as a
// browser's page does; those of the settings' run-wide caches when the
// request's settings have them (so the shares of a run share connections,
// never cookies), else the jar's own. Safe to use from several threads at
// once.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Adds a cookie as a Set-Cookie line from url would ("name=value; ...").
  void Add(std::string_view url, std::string_view setCookieLine);
  // The value of the named cookie that a request to url would carry, or
  // empty.
  std::string ValueFor(std::string_view url, std::string_view name);

  // One exchange with this jar (whatever request.cookieJar says), on an open
  // connection to its host when an earlier exchange left one.
  ExchangeResult Perform(const ExchangeRequest& request);

  // One connection cache (the settings' run-wide ones when given, else the
  // jar's), lent to exchanges that must not use the jar's cookies (a legacy
  // fetcher's first look at a page, say): run through connections(), they go
  // out on a connection the jar's exchanges left open to their host and leave
  // theirs open for the jar's exchanges after. Only connections pass: such an
  // exchange neither reads nor sets the jar's cookies, nor resumes its TLS
  // sessions. The cache goes back when the loan ends, which must be before
  // the jar's own end.
  class LentConnections {
   public:
    LentConnections(LentConnections&& other) noexcept;
    LentConnections& operator=(LentConnections&&) = delete;
    ~LentConnections();

    RequestObject& connections() { return *cache_.handle; }

   private:
    friend class CookieJar;
    LentConnections(std::shared_ptr<ConnectionCaches> caches, ConnectionCaches::Cache cache);
    std::shared_ptr<ConnectionCaches> caches_;
    ConnectionCaches::Cache cache_;
  };
  // A cache that has been to url's host when there is one.
  LentConnections LendConnections(std::string_view url, const HttpSettings* settings = nullptr);

 private:
  friend void UseCookieJar(void* easy, CookieJar& jar);
  // Gives easy's exchange the person's browser cookies (Netscape lines);
  // with a jar only once, through its first exchange (see cookie_jar.cpp).
  friend void AddBrowserCookies(void* easy, CookieJar* jar, const std::vector<std::string>& lines);
  struct Shared;
  const std::shared_ptr<ConnectionCaches>& CachesFor(const HttpSettings* settings) const;
  std::unique_ptr<Shared> shared_;
  std::shared_ptr<ConnectionCaches> connections_;
};

// Gives an easy handle's cookie engine (its jar's, once per jar, when it has
// one) the person's browser cookies, lines of a Netscape cookies.txt.
void AddBrowserCookies(void* easy, CookieJar* jar, const std::vector<std::string>& lines);

// One exchange on its own connection, closed when the exchange ends.
ExchangeResult PerformExchange(const ExchangeRequest& request);

// True when libcurl's URL parser accepts url as an absolute http or https
// address.
bool IsHttpUrl(std::string_view url);

}  // namespace morvane
