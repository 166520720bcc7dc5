#pragma once
// A loopback TCP relay that makes a loopback server look far away: every chunk
// it relays, in either direction, arrives a fixed one-way delay after it was
// sent, and a new connection carries nothing before a round trip has passed,
// as a TCP handshake would. A delay of 25 ms thus behaves like a 50 ms round
// trip for TCP, TLS and HTTP alike. Clients reach it through --connect-to, so
// host names and certificates stay the real ones.
//
// It also notes what each connection was: the host name a TLS client asked
// for and whether the server resumed an earlier TLS session, read from the
// handshake messages that travel in the clear.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::test {

// What the relay saw of one connection.
struct RelayedConnection {
  std::string serverName;     // the TLS client's server name; empty without one
  bool tls = false;           // the client opened with a TLS ClientHello
  bool tlsResumed = false;    // the server's hello resumed an earlier session
  std::size_t bytesUp = 0;    // client to server
  std::size_t bytesDown = 0;  // server to client
};

class DelayProxy {
 public:
  // Relays connections on 127.0.0.1 and an ephemeral port to
  // 127.0.0.1:upstreamPort. Aborts when no loopback port can be had.
  DelayProxy(int upstreamPort, std::chrono::milliseconds oneWayDelay);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int Port() const { return port_; }
  std::chrono::milliseconds Delay() const { return delay_; }
  // "::127.0.0.1:<port>": a --connect-to entry that sends every request here.
  std::string ConnectTo() const;

  // Every connection accepted so far, in order of arrival.
  std::vector<RelayedConnection> Connections() const;
  // Those whose TLS server name is serverName.
  std::size_t ConnectionsTo(std::string_view serverName) const;
  void ClearConnections();

 private:
  struct Link;
  void Loop();

  int upstreamPort_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  // Shared with the relay's own record of each open connection.
  std::vector<std::shared_ptr<RelayedConnection>> connections_;
  std::thread thread_;
};

}  // namespace morvane::test
