/*
 * Terminates TLS from clients on a loopback port and relays each HTTP request over a fresh TLS
 * connection to the upstream, so a client can keep one connection open while the upstream sees one
 * request per connection. Accept polls the listener and a wake pipe on its own thread and starts a
 * worker running Serve for each client; Reap joins finished workers. Serve cuts the stream into
 * requests, Forward hands each one upstream, and KeptOpen reframes the answer before it goes back.
 */
#include "support/keep_alive_front.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/loopback.h"

namespace morvane::test {
namespace {

// Clients served at once; the front accepts no more until one leaves.
constexpr std::size_t kMaxClients = 64;
// A request head or an answer beyond these is no exchange of the tests.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// 64 << 20 is 67,108,864 bytes: Serve drops a client whose Content-Length exceeds it, and Forward
// stops reading an answer once it has grown past it.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// A silent peer frees its worker after this long.
constexpr timeval kSilence{30, 0};

// Turns off Nagle so small records leave at once, and gives both directions a 30 s timeout, after
// which a blocked SSL_read or SSL_write fails and the loop using it ends.
void PrepareSocket(int socket) {
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &kSilence, sizeof kSilence);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &kSilence, sizeof kSilence);
}

// Appends at most 16384 bytes; returns false on a closed connection, an error or a timeout, and
// every caller treats that as the end of the exchange.
bool ReadSome(SSL* ssl, std::string& into) {
  char buffer[16384];
  int count = SSL_read(ssl, buffer, sizeof buffer);
  if (count <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(count));
  return true;
}

bool WriteAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int count = SSL_write(ssl, bytes.data(),
                          static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// The value of the first header line with this name in a head, or empty.
std::string_view HeaderValue(std::string_view head, std::string_view name) {
  // Starts after the first CRLF so the request line is never matched; the name must end exactly at
  // the colon and compares case-insensitively, and only leading spaces are trimmed, so "Host:
  // localhost:8443" gives "localhost:8443".
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos && start + 2 < head.size()) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return value;
    }
    start = end;
  }
  return {};
}

// The answer as a server that keeps its connections open would send it: no
// "Connection: close", and a length that does not depend on the end of the
// connection.
std::string KeptOpen(std::string_view answer) {
  std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::string(answer);
  std::string_view head = answer.substr(0, headEnd + 2);
  std::string_view body = answer.substr(headEnd + 4);
  std::string out;
  bool framed = false;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    start = end + 2;
    auto named = [&](std::string_view name) {
      return line.size() > name.size() && line[name.size()] == ':' &&
             strncasecmp(line.data(), name.data(), name.size()) == 0;
    };
    // Dropping these removes the close hint; with no framing header left, the body's size is
    // added, so "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello" becomes "HTTP/1.1 200
    // OK\r\nContent-Length: 5\r\n\r\nhello".
    if (named("Connection") || named("Keep-Alive")) continue;
    framed = framed || named("Content-Length") || named("Transfer-Encoding");
    out.append(line).append("\r\n");
  }
  if (!framed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace

// Owns both OpenSSL contexts and the cached session; the destructor frees whatever was set, so a
// constructor that stops halfway leaks none of them.
struct KeepAliveFront::Tls {
  SSL_CTX* server = nullptr;
  SSL_CTX* client = nullptr;
  // The upstream's last session, resumed by the next hand-on: the front's
  // own handshakes stay cheap beside the client's.
  std::mutex sessionMutex;
  SSL_SESSION* session = nullptr;

  ~Tls() {
    if (session != nullptr) SSL_SESSION_free(session);
    if (server != nullptr) SSL_CTX_free(server);
    if (client != nullptr) SSL_CTX_free(client);
  }
};

KeepAliveFront::KeepAliveFront(int upstreamPort, const std::string& certificateFile,
                               const std::string& keyFile)
    : upstreamPort_(upstreamPort), tls_(std::make_unique<Tls>()) {
  tls_->server = SSL_CTX_new(TLS_server_method());
  tls_->client = SSL_CTX_new(TLS_client_method());
  // On any failure the front keeps port_ at 0, so Running() is false and no thread starts;
  // ERR_clear_error empties this thread's OpenSSL error queue.
  if (tls_->server == nullptr || tls_->client == nullptr ||
      SSL_CTX_use_certificate_chain_file(tls_->server, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->server, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    return;
  }
  SSL_CTX_set_verify(tls_->client, SSL_VERIFY_NONE, nullptr);
  int port = 0;
  listener_ = ListenOnLoopback(port, 128);
  int wake[2];
  if (listener_ < 0 || ::pipe2(wake, O_CLOEXEC) != 0) return;
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  port_ = port;
  acceptor_ = std::thread([this] { Accept(); });
}

KeepAliveFront::~KeepAliveFront() {
  // stopping_ is set before the wake byte so the acceptor, woken from poll, returns; the write is
  // retried on EINTR. Workers are reaped only after the acceptor has joined, as workers_ is the
  // acceptor's while it runs.
  stopping_ = true;
  if (acceptor_.joinable()) {
    char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
  }
  Reap(true);
  for (int socket : {listener_, wakeRead_, wakeWrite_}) {
    if (socket >= 0) ::close(socket);
  }
}

std::string KeepAliveFront::ConnectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

void KeepAliveFront::Reap(bool all) {
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (!all && !*worker->done) {
      ++worker;
      continue;
    }
    // Wakes a worker blocked on its client; the socket is closed only after
    // the worker is gone, so its number cannot be taken by another socket.
    if (!*worker->done) ::shutdown(worker->socket, SHUT_RDWR);
    worker->thread.join();
    ::close(worker->socket);
    worker = workers_.erase(worker);
  }
}

void KeepAliveFront::Accept() {
  pollfd watched[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  while (!stopping_) {
    Reap(false);
    // With events at 0, pending connections wait in the listener's backlog until Reap frees a
    // slot.
    watched[0].events = workers_.size() < kMaxClients ? POLLIN : 0;
    // With every worker busy, look again for finished ones now and then.
    if (::poll(watched, 2, watched[0].events == 0 ? 10 : -1) < 0 && errno != EINTR) return;
    // Only the destructor writes to the wake pipe, so any activity there ends the loop.
    if (watched[1].revents != 0 || stopping_) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    PrepareSocket(client);
    // The worker sets this flag after Serve returns, so Reap(false) joins only threads that no
    // longer block.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, client, done] {
                          Serve(client);
                          *done = true;
                        }),
                        client, done});
  }
}

void KeepAliveFront::Serve(int client) {
  SSL* ssl = SSL_new(tls_->server);
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, client);
  // Each pass takes one request: it reads until the blank line ending the head, giving up past
  // kMaxHeadBytes, then until the body is in, and leaves any pipelined bytes in received for the
  // next pass.
  if (SSL_accept(ssl) == 1) {
    std::string received;
    while (!stopping_) {
      std::size_t headEnd;
      while ((headEnd = received.find("\r\n\r\n")) == std::string::npos &&
             received.size() < kMaxHeadBytes && ReadSome(ssl, received)) {
      }
      if (headEnd == std::string::npos) break;
      std::string_view head(received.data(), headEnd + 2);
      // The clients of the tests send their bodies with a length.
      if (!HeaderValue(head, "Transfer-Encoding").empty()) break;
      std::size_t bodyLength =
          std::strtoull(std::string(HeaderValue(head, "Content-Length")).c_str(), nullptr, 10);
      if (bodyLength > kMaxBodyBytes) break;
      while (received.size() < headEnd + 4 + bodyLength && ReadSome(ssl, received)) {
      }
      if (received.size() < headEnd + 4 + bodyLength) break;
      std::string request = received.substr(0, headEnd + 4 + bodyLength);
      received.erase(0, request.size());
      head = std::string_view(request.data(), headEnd + 2);
      std::string host(HeaderValue(head, "Host"));
      // The port is cut at the last colon, so "localhost:8443" gives the server name "localhost".
      host = host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':'));
      const bool lastRequest =
          strcasecmp(std::string(HeaderValue(head, "Connection")).c_str(), "close") == 0;
      std::string answer = Forward(request, host);
      // An empty answer closes the client's connection instead of sending nothing; after a request
      // with "Connection: close" the loop ends once its answer is out.
      if (answer.empty() || !WriteAll(ssl, KeptOpen(answer)) || lastRequest) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
}

std::string KeepAliveFront::Forward(const std::string& request, const std::string& host) {
  std::string answer;
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (upstream < 0) return answer;
  PrepareSocket(upstream);
  sockaddr_in address = LoopbackAddress(upstreamPort_);
  SSL* ssl = nullptr;
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      (ssl = SSL_new(tls_->client)) != nullptr) {
    SSL_set_fd(ssl, upstream);
    if (!host.empty()) SSL_set_tlsext_host_name(ssl, host.c_str());
    {
      std::lock_guard lock(tls_->sessionMutex);
      if (tls_->session != nullptr) SSL_set_session(ssl, tls_->session);
    }
    if (SSL_connect(ssl) == 1 && WriteAll(ssl, request)) {
      // The server closes the connection after its answer.
      while (answer.size() <= kMaxBodyBytes && ReadSome(ssl, answer)) {
      }
      // SSL_get1_session returns a counted reference that the cache now owns; the previous one is
      // released, and ~Tls frees the last.
      if (SSL_SESSION* session = SSL_get1_session(ssl)) {
        std::lock_guard lock(tls_->sessionMutex);
        if (tls_->session != nullptr) SSL_SESSION_free(tls_->session);
        tls_->session = session;
      }
    }
    SSL_free(ssl);
  }
  ::close(upstream);
  ERR_clear_error();
  return answer;
}

}  // namespace morvane::test
