#pragma once
// How the transport has libcurl check a server's certificate: the system's
// trust store plus a person's CA file, parsed once and shared by every
// handshake, or no check at all when the settings ask for that.

#include <curl/curl.h>

#include "http/http_settings.h"

namespace morvane {

// Sets how the server's certificate is checked; nothing is built before a TLS
// handshake asks for it, so a plain http exchange costs nothing here.
void SetTrust(CURL* easy, const HttpSettings* settings);

}  // namespace morvane
