#pragma once
// One GET (or HEAD) of a file's link, in two steps: the response head first,
// so that the service can answer its client with the file's length, range
// and validators; then the body, handed to the client's connection as it
// arrives. libcurl's buffer is the only one: until a sink is given, and
// while the sink blocks on a slow client, the transfer waits, so no more
// than a buffer of the file is ever in memory.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http_settings.h"

namespace morvane::serve {

struct UpstreamRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // the file's own
  std::string range;                                         // a Range value, or empty
  std::string ifRange;                                       // an If-Range value, or empty
  bool headOnly = false;
  // Send the cookies of the person's cookie file that match the link: only
  // when the link is on its own service's hosts.
  bool withCookies = false;
};

struct UpstreamHead {
  long status = 0;  // 0 when no response head arrived
  std::optional<std::uint64_t> contentLength;
  std::string contentRange, contentType, etag, lastModified;
  std::string error;  // why no head arrived, in plain words
};

// How a body transfer ended.
struct UpstreamEnd {
  std::uint64_t delivered = 0;  // bytes handed to the sink
  bool complete = false;        // the whole body arrived
  bool sinkRefused = false;     // the client went away
};

class Upstream {
 public:
  // stop, when set, ends every wait as soon as it turns true.
  Upstream(const HttpSettings& settings, const UpstreamRequest& request,
           const std::atomic<bool>* stop = nullptr);
  ~Upstream();
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // Runs the exchange until the final response's head has arrived.
  const UpstreamHead& Head();
  // Hands the body to sink until it ends; sink returns false when the
  // client is gone.
  UpstreamEnd Body(const std::function<bool(const char*, std::size_t)>& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane::serve
