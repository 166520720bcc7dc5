#pragma once
// The small decisions of the local link service, kept apart from its
// sockets: what a failure answers, which byte range a client asked for,
// which Host lines are its own, and whether a file's link can be handed to
// a client as it is.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "share/resolution.h"

namespace morvane::serve {

// The port the service listens on when --listen names none.
inline constexpr int kDefaultPort = 7420;

// The HTTP status a failure of kind answers with.
int StatusOfFailure(FailureKind kind);

// One byte range of a Range line: "bytes=FIRST-", "bytes=FIRST-LAST" or the
// last COUNT bytes ("bytes=-COUNT"). Anything else, several ranges included,
// is no range: the whole file is sent, as HTTP allows.
struct ByteRange {
  std::optional<std::uint64_t> first;  // nullopt: the last `last` bytes
  std::optional<std::uint64_t> last;
};
std::optional<ByteRange> ParseByteRange(std::string_view header);
// The range as a Range line's value.
std::string RangeValue(const ByteRange& range);

// "Content-Range: bytes FIRST-LAST/TOTAL" read; nullopt when malformed.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// attachment with a plain fallback name and the UTF-8 name as filename*.
std::string ContentDisposition(std::string_view fileName);

// Whether a Host line names this service: the address it listens on or
// localhost, with its port.
bool HostNamesService(std::string_view hostLine, std::string_view listenHost, int port);

// 127.0.0.0/8, ::1 and localhost: addresses only this machine reaches.
bool IsLoopbackHost(std::string_view host);

// How long a service's links live when they do not say.
std::chrono::seconds ServiceLinkLifetime(Service service);

// Until when a resolution's links may be handed out again, given the moment
// they were resolved: shortly before the earliest expiry of its links, each
// read from the link (SharedFile::expires) or else the service's lifetime.
// An expiry stated before the resolve itself shows that the service's clock
// and ours disagree; the service's lifetime then applies.
std::chrono::system_clock::time_point ReuseUntil(const Resolution& resolution, Service service,
                                                 std::chrono::system_clock::time_point resolvedAt);

// The share's address as it may be logged: scheme, host and path, without
// the query or fragment where a code may travel.
std::string LoggableShareUrl(std::string_view url);

}  // namespace morvane::serve
