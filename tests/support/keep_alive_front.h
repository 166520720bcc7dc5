#pragma once
// An HTTPS front for a server that answers one request per connection and
// then closes it, as the service emulator does to keep its records aligned
// with the requests. The services' own servers keep a connection open for the
// next request; this front does the same towards its clients, and hands each
// request on, byte for byte, over a connection of its own, so the server still
// sees exactly what the client sent. Put a DelayProxy in front of it to see
// what connection reuse saves on a real network.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace morvane::test {

class KeepAliveFront {
 public:
  // Serves TLS with the given PEM certificate and key on 127.0.0.1 and an
  // ephemeral port, and hands requests to 127.0.0.1:upstreamPort over TLS
  // (the upstream's certificate is not checked: it is the test's own).
  KeepAliveFront(int upstreamPort, const std::string& certificateFile, const std::string& keyFile);
  ~KeepAliveFront();
  KeepAliveFront(const KeepAliveFront&) = delete;
  KeepAliveFront& operator=(const KeepAliveFront&) = delete;

  bool Running() const { return port_ > 0; }
  int Port() const { return port_; }
  // "::127.0.0.1:<port>": a --connect-to entry that sends every request here.
  std::string ConnectTo() const;

 private:
  struct Tls;
  struct Worker {
    std::thread thread;
    int socket = -1;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Accept();
  void Serve(int client);
  std::string Forward(const std::string& request, const std::string& host);
  void Reap(bool all);

  int upstreamPort_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Tls> tls_;
  std::list<Worker> workers_;  // only the accepting thread and the destructor touch it
  std::thread acceptor_;
};

}  // namespace morvane::test
