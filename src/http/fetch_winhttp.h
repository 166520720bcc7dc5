#pragma once
// One HTTP exchange in the manner of a WinHTTP session: numbered failure texts
// ("700 ..." to "713 ...") in statusText, server and proxy credentials, the
// Location header, and pages whose meta tag names another charset decoded to
// GBK. Returns the body as text (up to its first zero byte).

#include <string>
#include <string_view>

#include "http/http_settings.h"
#include "http/transport.h"
#include "text/text.h"

namespace morvane {

struct WinHttpOptions {
  int method = 0;  // 0 GET, 1 POST, 2 HEAD, 3 PUT; anything else GET
  std::string_view postData = {};
  Text* cookies = nullptr;          // in/out; null means "not given"
  Text* receivedCookies = nullptr;  // out
  std::string_view extraHeaders = {};
  Text* responseHeaders = nullptr;  // out
  bool noRedirect = false;
  std::string_view user = {};
  std::string_view password = {};
  std::string_view proxy = {};
  std::string_view proxyUser = {};
  std::string_view proxyPassword = {};
  int timeoutSeconds = 0;         // per phase; below 1 means 30 seconds
  Text* location = nullptr;       // out
  Text* finalUrl = nullptr;       // out: where the redirects led; empty without a response
  Text* statusText = nullptr;     // out: "200 OK" or a numbered failure text
  Bytes* responseBody = nullptr;  // out
  bool mergeCookies = true;
  const HttpSettings* settings = nullptr;  // null: verify with the system store
  // A longer body (counted after decoding) fails the exchange. Pages by
  // default; a caller fetching a file may raise it up to kMaxBodyBytes.
  std::size_t maxBodyBytes = kMaxPageBytes;
  // out: empty when a whole response arrived; otherwise what failed, in
  // plain words (host not found, refused, certificate, time-out, ...).
  std::string* error = nullptr;
  // Runs the exchange on this handle, on a connection it keeps open (a
  // cookie jar's, lent for the exchange); null: a connection of its own,
  // closed when the exchange ends. What is sent is the same either way.
  RequestObject* requestObject = nullptr;
};

Text FetchWithWinHttp(std::string_view url, const WinHttpOptions& options = {});

}  // namespace morvane
