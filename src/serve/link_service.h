#pragma once
// The local link service: a small HTTP server on the person's own machine
// that gives every file of a share one address that keeps working after the
// service's own link has died.
//
//   GET /d?url=SHARE[&pwd=CODE][&file=PATH/NAME][&mode=redirect|proxy]
//       the file: a redirect to a fresh link when the link needs no header
//       lines, else its bytes streamed through this service (with ranges)
//   GET /list?url=SHARE[&pwd=CODE]
//       the share as --json prints it, each file with its "serve" address
//
// It listens on loopback unless told otherwise, and then only with a token;
// it answers only requests whose Host line names it, and only for shares
// the routing table gives to the three services: it is never a general
// proxy.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serve/serve_rules.h"
#include "serve/share_cache.h"
#include "share/settings.h"
#include "share/share_hosts.h"

namespace morvane::serve {

struct ServeOptions {
  std::string listenHost = "127.0.0.1";
  int port = kDefaultPort;  // 0: any free port
  // Every request must carry it (token= or "Authorization: Bearer") when
  // not empty; required for an address other than loopback.
  std::string token;
  std::vector<ShareDomain> extraDomains;
  // Connections served at once; more wait to be accepted.
  std::size_t connections = 32;
  CacheLimits cache;
  // Receives one line per request, without codes, cookies or tokens.
  std::function<void(const std::string&)> log;
};

// Why the options cannot be served safely, or nullopt.
std::optional<std::string> UnsafeOptions(const ServeOptions& options);

class LinkService {
 public:
  LinkService(Settings settings, ServeOptions options);
  ~LinkService();
  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  // Takes the address; false with a plain sentence in error when it cannot.
  bool Bind(std::string* error);
  int Port() const;
  // Serves until Stop; returns at once when not bound.
  void Run();
  // Ends Run: no new request is taken and running streams end. Safe from any
  // thread, also before Run.
  void Stop();

  const ShareCache& cache() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::serve
