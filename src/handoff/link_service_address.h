#pragma once
// Addresses of the local link service (morvane-cli serve): one per file of a
// share, which the service answers with a fresh link or the file's bytes.

#include <optional>
#include <string>
#include <string_view>

#include "share/resolution.h"

namespace morvane {

// A running local link service: where it answers, and its token if it
// wants one. Empty origin: none.
struct LinkServiceTarget {
  std::string listen;  // as configured: "127.0.0.1:7420"
  std::string origin;  // how to reach it: "http://127.0.0.1:7420"
  std::string token;
};

// How a file is named inside its share: "path/name", or the name alone at
// the share's top.
std::string FileKey(const SharedFile& file);

// Where the service listens, read from "HOST:PORT", "[IPv6]:PORT" or
// ":PORT"; nullopt when listen is none of these.
struct ListenAddress {
  std::string host;  // without brackets; empty when not given
  int port = 0;
};
std::optional<ListenAddress> ParseListen(std::string_view listen);

// "http://HOST:PORT" that reaches a service listening on listen ("HOST:PORT",
// "[IPv6]:PORT" or ":PORT"): a wildcard or empty host is reached through the
// loopback address. Empty when listen is none of these.
std::string LinkServiceOrigin(std::string_view listen);

// origin + "/d?url=…&pwd=…&file=…", each value percent-encoded; "&token=…"
// follows when the service wants one.
std::string LinkServiceAddress(std::string_view origin, const ShareRequest& share,
                               const SharedFile& file, std::string_view token = {});

}  // namespace morvane
