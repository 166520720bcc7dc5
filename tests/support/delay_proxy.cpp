/*
 * Relays loopback TCP connections to one upstream port on a single background thread. It holds
 * each chunk for a fixed one-way delay in each direction and imitates handshake latency, and it
 * records per connection the TLS server name, whether the session was resumed, and the bytes each
 * way. The constructor opens the listener and a wake pipe and starts Loop; the destructor sets
 * stopping_ and writes to the pipe so ppoll returns at once. Loop alone owns the Link objects;
 * only their RelayedConnection records are shared with test threads, under mutex_. Each pass
 * delivers due pieces, drops finished links, builds the poll set and a timeout from the earliest
 * due time, then reads, connects and accepts.
 */
#include "support/delay_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "support/loopback.h"

namespace morvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Connections relayed at once; the listener waits while this many are open.
constexpr std::size_t kMaxLinks = 256;
// Bytes held for one direction before the relay stops reading from its source.
constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;
// Largest chunk one recv takes; each read becomes one Piece, so no piece holds more than this.
constexpr std::size_t kReadBytes = 64 * 1024;
// Hello messages are a few hundred bytes; more than this is not a hello.
constexpr std::size_t kMaxHelloBytes = 16 * 1024;

// Used on the listener so the accept loop stops at EAGAIN instead of blocking the relay thread.
void SetNonBlocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK); }

// Disables Nagle so a small piece goes out as soon as it is due, not held back to merge with later
// bytes, which would add delay beyond the one the relay sets.
void SendWithoutDelay(int socket) {
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Reads the fields of a TLS handshake message, never past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool Ok() const { return ok_; }
  // A big-endian number of width bytes.
  std::size_t Number(std::size_t width) {
    // Example: two bytes 0x01 0x02 give 258; a failed Take gives no bytes and so 0.
    std::size_t value = 0;
    for (char byte : Take(width)) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
  }
  // Failure sticks: once a read overran, every later Take returns empty, so Number yields 0 and
  // Vector an empty view, and a parser can read on and check Ok once.
  std::string_view Take(std::size_t count) {
    if (!ok_ || count > bytes_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }
  // A length prefix of lengthWidth bytes, then that many bytes.
  std::string_view Vector(std::size_t lengthWidth) { return Take(Number(lengthWidth)); }
  bool Empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

// tls stays false for anything that is not a well-formed handshake message of the wanted type.
struct Hello {
  bool tls = false;
  std::string sessionId;
  std::string serverName;          // ClientHello
  bool acceptsResumption = false;  // ServerHello: pre_shared_key accepted
  int version = 0;                 // ServerHello: the version chosen
};

// The first handshake message of a side, from the first bytes it sent:
// nullopt while they are too few to tell.
std::optional<Hello> ReadHello(std::string_view bytes, int wantedType) {
  Hello hello;
  if (bytes.empty()) return std::nullopt;
  if (static_cast<unsigned char>(bytes[0]) != 0x16) return hello;  // not a TLS handshake
  // A record header is five bytes; its last two give the body's length.
  if (bytes.size() < 5) return std::nullopt;
  Cursor record(bytes);
  // Skips the content type and the record version.
  record.Take(3);
  std::string_view body = record.Take(record.Number(2));
  // A body longer than what has arrived means waiting for more, unless the bytes already exceed
  // kMaxHelloBytes; then they are given up as no hello, with tls false.
  if (!record.Ok()) return bytes.size() > kMaxHelloBytes ? std::optional(hello) : std::nullopt;
  Cursor message(body);
  // A first message of another type is a final answer with tls false, so the flow stops looking.
  if (static_cast<int>(message.Number(1)) != wantedType) return hello;
  // A handshake message's type byte is followed by a three-byte length.
  Cursor fields(message.Vector(3));
  std::size_t legacyVersion = fields.Number(2);
  fields.Take(32);  // random
  hello.sessionId = std::string(fields.Vector(1));
  // A ClientHello lists suites and compression methods; a ServerHello names one of each, in two
  // bytes and one.
  if (wantedType == 1) {
    fields.Vector(2);  // cipher suites
    fields.Vector(1);  // compression methods
  } else {
    fields.Take(3);  // cipher suite and compression method
  }
  // Kept unless a supported_versions extension names the version actually chosen.
  hello.version = static_cast<int>(legacyVersion);
  Cursor extensions(fields.Vector(2));
  // Each extension is a two-byte type and a length-prefixed body; unknown types are skipped whole,
  // and an overrun stops the loop.
  while (extensions.Ok() && !extensions.Empty()) {
    std::size_t type = extensions.Number(2);
    Cursor data(extensions.Vector(2));
    if (wantedType == 1 && type == 0) {  // server_name: a list of (kind, name)
      Cursor names(data.Vector(2));
      if (names.Number(1) == 0) hello.serverName = std::string(names.Vector(2));
    } else if (wantedType == 2 && type == 43) {  // supported_versions: the one chosen
      hello.version = static_cast<int>(data.Number(2));
    } else if (wantedType == 2 && type == 41) {  // pre_shared_key: a resumed session
      hello.acceptsResumption = true;
    }
  }
  // Only the top-level fields decide tls: a malformed extension list ends the loop early but
  // leaves tls true.
  hello.tls = fields.Ok();
  return hello;
}

// A chunk from one read, held until due; an end piece carries no bytes and keeps the source's
// close in order after the data read before it.
struct Piece {
  Clock::time_point due;
  std::string bytes;
  bool end = false;  // the source closed: shut the sink's sending side
};

// One direction of a connection.
struct Flow {
  std::deque<Piece> pieces;
  // Unsent bytes across all pieces; at kMaxQueuedBytes the loop stops polling the source, which
  // bounds memory when the sink is slow.
  std::size_t queued = 0;
  bool sourceEnded = false;
  bool sinkShut = false;
  bool blocked = false;  // the sink's buffer is full: wait until it drains
  std::string hello;     // the first bytes, until the hello in them is read
  bool helloRead = false;
};

}  // namespace

// One relayed connection: the client socket, the upstream socket opened once connectAt passes, and
// one flow per direction. The destructor closes whichever sockets it holds.
struct DelayProxy::Link {
  int client = -1;
  int upstream = -1;
  bool upstreamConnecting = false;
  bool upstreamReady = false;
  bool broken = false;
  // A real handshake lets the client send only once its SYN went out and
  // the answer came back; the server hears of it after one way.
  Clock::time_point connectAt;
  // Client bytes read before openAt are timed from openAt, not from when they arrived.
  Clock::time_point openAt;
  Flow up;    // client to upstream
  Flow down;  // upstream to client
  // Also held in connections_, so it outlives the link; its fields change only under mutex_.
  std::shared_ptr<RelayedConnection> record;
  // Kept so the server's hello can be compared with the session id the client offered.
  std::optional<Hello> clientHello;

  ~Link() {
    if (client >= 0) ::close(client);
    if (upstream >= 0) ::close(upstream);
  }
  // A link ends when broken or once both directions have shut their sinks; the loop then drops it,
  // and its destructor closes the sockets.
  bool Done() const { return broken || (up.sinkShut && down.sinkShut); }
};

namespace {

// Sends due pieces in order until one is not yet due, the sink's buffer fills, or the link breaks.
// A partial send leaves the rest of the piece at the front; EAGAIN sets blocked so the loop waits
// for POLLOUT; EINTR retries; any other error breaks the link.
void Deliver(Flow& flow, int sink, bool& broken, Clock::time_point now) {
  while (!broken && !flow.blocked && !flow.pieces.empty() && flow.pieces.front().due <= now) {
    Piece& piece = flow.pieces.front();
    if (piece.end) {
      ::shutdown(sink, SHUT_WR);
      flow.sinkShut = true;
      flow.pieces.pop_front();
      continue;
    }
    ssize_t sent =
        ::send(sink, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      flow.blocked = true;
    } else if (sent < 0 && errno != EINTR) {
      broken = true;
    } else if (sent > 0) {
      flow.queued -= static_cast<std::size_t>(sent);
      piece.bytes.erase(0, static_cast<std::size_t>(sent));
      if (piece.bytes.empty()) flow.pieces.pop_front();
    }
  }
}

}  // namespace

DelayProxy::DelayProxy(int upstreamPort, std::chrono::milliseconds oneWayDelay)
    : upstreamPort_(upstreamPort), delay_(oneWayDelay) {
  listener_ = ListenOnLoopback(port_, 128);
  int wake[2];
  // Aborts if either the listener or the wake pipe cannot be made; the thread starts last, once
  // every descriptor it polls is set.
  if (listener_ < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  SetNonBlocking(listener_);
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  thread_ = std::thread([this] { Loop(); });
}

// stopping_ is set before the wake byte, so the woken loop sees it at its next check. Sockets
// close only after join, once the thread no longer polls them; links still open close as Loop's
// vector is destroyed.
DelayProxy::~DelayProxy() {
  stopping_ = true;
  char byte = 0;
  while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

// In the form host:port:connect-host:connect-port with an empty host and port, which match any, so
// every request is sent to the relay.
std::string DelayProxy::ConnectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

// Copies under the lock, so the caller gets a consistent snapshot while the relay thread keeps
// updating the records.
std::vector<RelayedConnection> DelayProxy::Connections() const {
  std::lock_guard lock(mutex_);
  std::vector<RelayedConnection> copies;
  for (const auto& connection : connections_) copies.push_back(*connection);
  return copies;
}

// A connection counts under a name only once its ClientHello has been read.
std::size_t DelayProxy::ConnectionsTo(std::string_view serverName) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      connections_, [&](const auto& connection) { return connection->serverName == serverName; }));
}

// Forgets the records only; links still relaying keep their own records and go on updating them.
void DelayProxy::ClearConnections() {
  std::lock_guard lock(mutex_);
  connections_.clear();
}

void DelayProxy::Loop() {
  std::vector<std::unique_ptr<Link>> links;
  std::vector<pollfd> watched;
  // Per link: where its client and upstream sockets sit in watched (or -1).
  std::vector<std::pair<int, int>> slots;

  // Accepts until the backlog is empty or kMaxLinks links are open. Each link is recorded at once,
  // so it counts before its hello arrives; its upstream connect waits one delay.
  auto accept = [&](Clock::time_point now) {
    while (links.size() < kMaxLinks) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      SendWithoutDelay(client);
      auto link = std::make_unique<Link>();
      link->client = client;
      link->connectAt = now + delay_;
      link->openAt = now + 2 * delay_;
      link->record = std::make_shared<RelayedConnection>();
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(link->record);
      }
      links.push_back(std::move(link));
    }
  };

  // A connect that completes at once makes the link ready; EINPROGRESS leaves it connecting until
  // POLLOUT reports the outcome; any other failure breaks the link, which also drops the client.
  auto connect = [&](Link& link) {
    link.upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (link.upstream < 0) {
      link.broken = true;
      return;
    }
    SendWithoutDelay(link.upstream);
    sockaddr_in address = LoopbackAddress(upstreamPort_);
    if (::connect(link.upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      link.upstreamReady = true;
    } else if (errno == EINPROGRESS) {
      link.upstreamConnecting = true;
    } else {
      link.broken = true;
    }
  };

  // Reads what the source has and queues it for the sink, due one delay on.
  auto read = [&](Link& link, bool upward, Clock::time_point now) {
    Flow& flow = upward ? link.up : link.down;
    int source = upward ? link.client : link.upstream;
    std::string bytes(kReadBytes, '\0');
    ssize_t count = ::recv(source, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Example with a 5 ms delay: a ClientHello read 1 ms after accept is due at max(1, 10) + 5 =
    // 15 ms; a server answer read at 20 ms is due at 25 ms.
    Clock::time_point due = (upward ? std::max(now, link.openAt) : now) + delay_;
    // An orderly close and a hard error are handled alike: an end piece is queued behind the data,
    // so the sink is shut only after that data is sent.
    if (count <= 0) {
      flow.sourceEnded = true;
      flow.pieces.push_back({due, {}, true});
      return;
    }
    bytes.resize(static_cast<std::size_t>(count));
    // Bytes gather until ReadHello can decide, so a hello split over several reads is still
    // parsed; the gathered copy is freed afterwards.
    if (!flow.helloRead) {
      flow.hello += bytes;
      if (auto hello = ReadHello(flow.hello, upward ? 1 : 2)) {
        flow.helloRead = true;
        flow.hello.clear();
        std::lock_guard lock(mutex_);
        if (upward) {
          link.clientHello = hello;
          link.record->tls = hello->tls;
          link.record->serverName = hello->serverName;
        } else if (link.clientHello && hello->tls) {
          // Under TLS 1.3, resumption shows as an accepted pre_shared_key; below it, as the server
          // echoing the non-empty session id the client offered.
          const bool tls13 = hello->version == 0x0304;
          link.record->tlsResumed =
              tls13 ? hello->acceptsResumption
                    : !hello->sessionId.empty() && hello->sessionId == link.clientHello->sessionId;
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      (upward ? link.record->bytesUp : link.record->bytesDown) += bytes.size();
    }
    flow.queued += bytes.size();
    flow.pieces.push_back({due, std::move(bytes), false});
  };

  while (!stopping_) {
    Clock::time_point now = Clock::now();
    for (auto& link : links) {
      if (link->upstream < 0 && !link->broken && now >= link->connectAt) connect(*link);
      // Up pieces wait for the upstream connect; down pieces exist only once upstream has been
      // read, so they need no check.
      if (link->upstreamReady) Deliver(link->up, link->upstream, link->broken, now);
      Deliver(link->down, link->client, link->broken, now);
    }
    std::erase_if(links, [](const auto& link) { return link->Done(); });

    watched.assign({{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}});
    // At kMaxLinks the listener stays at index 1 with no events, so new clients wait in the
    // backlog.
    if (links.size() >= kMaxLinks) watched[1].events = 0;
    slots.assign(links.size(), {-1, -1});
    std::optional<Clock::time_point> wakeAt;
    auto wakeBy = [&](Clock::time_point at) { wakeAt = wakeAt ? std::min(*wakeAt, at) : at; };
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      auto watch = [&](int socket, short events) {
        // -1 marks a socket not watched this pass, so its revents count as none.
        if (socket < 0 || events == 0) return -1;
        watched.push_back({socket, events, 0});
        return static_cast<int>(watched.size() - 1);
      };
      short clientEvents = 0, upstreamEvents = 0;
      // A source whose queue is full, or that has ended, is not read; a blocked sink is watched
      // for POLLOUT, as is a connecting upstream.
      if (!link.up.sourceEnded && link.up.queued < kMaxQueuedBytes) clientEvents |= POLLIN;
      if (link.down.blocked) clientEvents |= POLLOUT;
      if (link.upstreamConnecting || link.up.blocked) upstreamEvents |= POLLOUT;
      if (link.upstreamReady && !link.down.sourceEnded && link.down.queued < kMaxQueuedBytes) {
        upstreamEvents |= POLLIN;
      }
      slots[i] = {watch(link.client, clientEvents), watch(link.upstream, upstreamEvents)};
      if (link.upstream < 0) wakeBy(link.connectAt);
      // Blocked flows wait for POLLOUT rather than a time, and an unready upstream's pieces wait
      // for the connect.
      if (!link.up.blocked && link.upstreamReady && !link.up.pieces.empty()) {
        wakeBy(link.up.pieces.front().due);
      }
      if (!link.down.blocked && !link.down.pieces.empty()) wakeBy(link.down.pieces.front().due);
    }
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    // With no timer due, ppoll waits only for the sockets and the wake pipe.
    if (wakeAt) {
      auto wait = std::max(Clock::duration::zero(), *wakeAt - Clock::now());
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
      timeoutPointer = &timeout;
    }
    // EINTR just runs another pass; any other failure ends the loop.
    if (::ppoll(watched.data(), watched.size(), timeoutPointer, nullptr) < 0 && errno != EINTR) {
      break;
    }
    now = Clock::now();
    if (watched[0].revents != 0) {
      char drained[16];
      while (::read(wakeRead_, drained, sizeof drained) > 0) {
      }
    }
    // slots lines up with links index for index, since no link is added or dropped between
    // building the poll set and here.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Link& link = *links[i];
      auto [clientSlot, upstreamSlot] = slots[i];
      short clientEvents = clientSlot >= 0 ? watched[clientSlot].revents : 0;
      short upstreamEvents = upstreamSlot >= 0 ? watched[upstreamSlot].revents : 0;
      if (clientEvents & POLLOUT) link.down.blocked = false;
      // POLLERR or POLLHUP on a connecting socket also ends the connect; SO_ERROR tells whether it
      // worked.
      if (upstreamEvents & (POLLOUT | POLLERR | POLLHUP)) {
        if (link.upstreamConnecting) {
          int error = 0;
          socklen_t length = sizeof error;
          ::getsockopt(link.upstream, SOL_SOCKET, SO_ERROR, &error, &length);
          link.upstreamConnecting = false;
          link.upstreamReady = error == 0;
          link.broken = error != 0;
        }
        link.up.blocked = false;
      }
      // Hang-ups and errors are read too, so that recv reports the close or error and the end
      // piece is queued.
      if (clientEvents & (POLLIN | POLLHUP | POLLERR)) read(link, true, now);
      if (link.upstreamReady && (upstreamEvents & (POLLIN | POLLHUP | POLLERR))) {
        read(link, false, now);
      }
    }
    // Accepting after the reads keeps new links from shifting the indices that slots holds.
    if (watched[1].revents != 0) accept(now);
  }
}

}  // namespace morvane::test
