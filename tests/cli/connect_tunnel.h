#pragma once
// A loopback HTTP proxy that answers every CONNECT by tunnelling to one
// fixed loopback port, whatever host the client named: downloaders without
// curl's --connect-to (aria2c) reach the emulator's services under their own
// host names through it, and still check the certificate for those names.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

class ConnectTunnel {
 public:
  explicit ConnectTunnel(int targetPort);
  ~ConnectTunnel();
  ConnectTunnel(const ConnectTunnel&) = delete;
  ConnectTunnel& operator=(const ConnectTunnel&) = delete;

  bool Running() const { return port_ != 0; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  // The "host:port" of every CONNECT, in arrival order.
  std::vector<std::string> Targets() const;

 private:
  void Accept();
  void Relay(int client);

  int targetPort_;
  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace morvane::test
