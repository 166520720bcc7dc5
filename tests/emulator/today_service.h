#pragma once
// A service as it answers today, reached under its own host names: clients
// keep the real names and map them to the emulator with --connect-to, so
// certificates, cookies and Host lines stay as they are in real use. The
// emulator hands such a module every request whose Host it serves; requests
// for 127.0.0.1 keep the legacy pages.

#include <httplib.h>

#include <string>
#include <string_view>

namespace morvane::emulator {

class TodayService {
 public:
  virtual ~TodayService() = default;
  // True when this module answers requests for host (small letters, no port).
  virtual bool Serves(std::string_view host) const = 0;
  // Answers one request; scheme is "http" or "https". Runs on the server's
  // threads, several at once.
  virtual void Answer(const httplib::Request& request, httplib::Response& response,
                      std::string_view scheme) = 0;
};

// True when host is domain or one of its sub-domains.
inline bool HostIsUnder(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace morvane::emulator
