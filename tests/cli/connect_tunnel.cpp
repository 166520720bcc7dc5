#include "connect_tunnel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "support/loopback.h"

namespace morvane::test {
namespace {

// A relay that hears nothing from either side for this long gives up, so a
// test never hangs on a client that went quiet.
constexpr int kIdleMilliseconds = 20'000;

bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

ConnectTunnel::ConnectTunnel(int targetPort) : targetPort_(targetPort) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return;
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  int port = 0;
  listener_ = ListenOnLoopback(port);
  if (listener_ < 0) return;
  port_ = port;
  acceptor_ = std::thread([this] { Accept(); });
}

ConnectTunnel::~ConnectTunnel() {
  stopping_ = true;
  if (wakeWrite_ >= 0) (void)::write(wakeWrite_, "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& relay : relays_) relay.join();
  for (int descriptor : {listener_, wakeRead_, wakeWrite_}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

std::string ConnectTunnel::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectTunnel::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectTunnel::Accept() {
  while (!stopping_) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(waits, 2, -1) <= 0 || (waits[1].revents & POLLIN) != 0) break;
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    // Only this thread adds relays; the destructor joins them after it.
    relays_.emplace_back([this, client] {
      Relay(client);
      ::close(client);
    });
  }
}

void ConnectTunnel::Relay(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd waits[2] = {{client, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(waits, 2, kIdleMilliseconds) <= 0 || (waits[1].revents & POLLIN) != 0) return;
    ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const auto headEnd = head.find("\r\n\r\n");
  if (headEnd == std::string::npos || !head.starts_with("CONNECT ")) {
    SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const auto targetEnd = head.find(' ', 8);
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(head.substr(8, targetEnd - 8));
  }
  int server = ConnectToLoopback(targetPort_);
  if (server < 0) {
    SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  bool open = SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
              SendAll(server, std::string_view(head).substr(headEnd + 4));
  while (open && !stopping_) {
    pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(waits, 3, kIdleMilliseconds) <= 0 || (waits[2].revents & POLLIN) != 0) break;
    for (int side = 0; side < 2 && open; ++side) {
      if ((waits[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::recv(waits[side].fd, buffer, sizeof buffer, 0);
      open = got > 0 &&
             SendAll(waits[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  ::close(server);
}

}  // namespace morvane::test
