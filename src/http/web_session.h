#pragma once
// The exchanges of one resolve of a service's current flow: one connection
// per host kept open between them (the jar's, or the run's when the settings
// hold its connection caches), one cookie jar, the run's pace (requests in
// flight per host) when the settings hold one, a page-sized bound on every
// body, and answers read as plain values. Each step of a flow says exactly
// which header lines it sends; the session adds none of its own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_settings.h"
#include "http/transport.h"

namespace morvane {

struct WebResponse {
  long status = 0;    // 0 when no whole response arrived
  Text headerBlock;   // status line and header lines of the final response
  std::string body;   // UTF-8 as the service sent it (gzip without a header decoded)
  std::string error;  // empty when a whole response arrived; else plain words

  bool Answered() const { return error.empty(); }
  // The value of the first header line with this name (any letter case), or
  // empty.
  std::string Header(std::string_view name) const;
};

class WebSession {
 public:
  // settings must outlive the session. Sessions that resolve the files of one
  // share at once may share a jar.
  explicit WebSession(const HttpSettings& settings,
                      std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>());

  WebResponse Get(std::string_view url, std::vector<std::string> headerLines,
                  bool followRedirects = false);
  WebResponse Post(std::string_view url, std::string_view body,
                   std::vector<std::string> headerLines);

  CookieJar& jar() { return *jar_; }
  const HttpSettings& settings() const { return settings_; }
  const std::shared_ptr<CookieJar>& sharedJar() const { return jar_; }

 private:
  WebResponse Perform(std::string_view method, std::string_view url, std::string_view body,
                      std::vector<std::string> headerLines, bool followRedirects);

  const HttpSettings& settings_;
  std::shared_ptr<CookieJar> jar_;
};

// Undoes "%XX" escapes and, when plusIsSpace, "+" (form encoding).
std::string PercentDecode(std::string_view text, bool plusIsSpace = false);
// Escapes everything but letters, digits and "-._~", for a query or form value.
std::string PercentEncode(std::string_view text);

}  // namespace morvane
