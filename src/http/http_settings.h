#pragma once
// Settings that every exchange of the fetchers shares: certificate checks,
// proxy, address mapping, the person's cookie file, time-outs and an optional
// observer of finished exchanges (the command line's --verbose).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class ConnectionCaches;
class CookieFile;
class RequestPacing;

// Time a resolve spent waiting for others: for a lock another resolve held,
// for a worker, for its host's turn. Added from any thread.
class WaitedTime {
 public:
  void Add(std::chrono::steady_clock::duration waited) {
    ticks_.fetch_add(waited.count(), std::memory_order_relaxed);
  }
  std::chrono::steady_clock::duration Total() const {
    return std::chrono::steady_clock::duration(ticks_.load(std::memory_order_relaxed));
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{0};
};

// What an observer learns about one finished exchange.
struct ExchangeSummary {
  std::string method;
  std::string url;  // never with the password of its user information
  long status = 0;  // 0 when no response arrived
  std::size_t bytesSent = 0;
  std::size_t bytesReceived = 0;
  std::string error;  // empty on success; otherwise what failed, in plain words
  // The bounds the exchange ran under: its longest duration and largest body.
  std::chrono::milliseconds totalTimeout{0};
  std::size_t maxBodyBytes = 0;
  // Where the exchange ended after its redirects; empty when no response
  // arrived.
  std::string finalUrl;
};

struct HttpSettings {
  // Certificates are verified against the system's trust store; caFile adds
  // the CA certificates of a PEM file (self-hosted or test servers).
  std::string caFile = {};
  // Switches certificate verification off on purpose.
  bool insecure = false;
  // The proxy of every exchange that names none itself: "" connects
  // directly; "http://", "https://" or "socks5h://host:port" goes through
  // that proxy; nullopt leaves it to the usual environment variables
  // (http_proxy, https_proxy, all_proxy, no_proxy) as curl reads them.
  std::optional<std::string> proxy = std::string();
  // "HOST1:PORT1:HOST2:PORT2" entries as curl's --connect-to: a request for
  // HOST1:PORT1 connects to HOST2:PORT2 instead, keeping its host name for
  // the Host line, cookies and certificate checks. Empty parts match any.
  std::vector<std::string> connectTo = {};
  // The person's Netscape cookies.txt, read once (LoadCookieFile): every
  // exchange, and every hop of its redirects, carries the cookies of the
  // file that match its address, as libcurl's cookie engine decides.
  std::shared_ptr<const CookieFile> cookieFile = {};
  std::string cookieFilePath = {};  // where cookieFile was read from, to show a person
  // Cookies read from the person's browser, as lines of a Netscape
  // cookies.txt held in memory only; they join the cookie engine as the
  // file's cookies do. Shared and never changed once read.
  std::shared_ptr<const std::vector<std::string>> browserCookies = {};
  // Overrides the connect and idle time-outs of every exchange when set.
  std::optional<std::chrono::milliseconds> timeout = {};
  // When set, no exchange runs past this moment: the bound of a whole
  // resolve, whatever its exchanges' own bounds allow.
  std::optional<std::chrono::steady_clock::time_point> deadline = {};
  // The resolve's waits for others: the deadline moves that much later, so
  // that only the resolve's own work counts against it.
  std::shared_ptr<WaitedTime> waited = {};
  // The connections of a whole run, shared by the exchanges of all its
  // resolves (today's flows); none keeps each resolve's connections to
  // itself.
  std::shared_ptr<ConnectionCaches> connections = {};
  // The pace every exchange of today's flows keeps, shared by the whole run:
  // requests in flight per host, and the gaps a service wants.
  std::shared_ptr<RequestPacing> pacing = {};
  // Called on the fetching thread after every exchange, when set.
  std::function<void(const ExchangeSummary&)> onExchange = {};
};

}  // namespace morvane
