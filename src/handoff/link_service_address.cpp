#include "handoff/link_service_address.h"

#include <charconv>

#include "http/web_session.h"

namespace morvane {

std::string FileKey(const SharedFile& file) {
  return file.path.empty() ? file.name : file.path + "/" + file.name;
}

std::string LinkServiceOrigin(std::string_view listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view portText = listen.substr(colon + 1);
  int port = 0;
  const auto [stop, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (error != std::errc() || stop != portText.data() + portText.size() || port < 1 ||
      port > 65535) {
    return {};
  }
  std::string_view host = listen.substr(0, colon);
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::string origin = "http://";
  if (host.empty() || host == "0.0.0.0") {
    origin += "127.0.0.1";
  } else if (host == "::") {
    origin += "[::1]";
  } else if (host.find(':') != std::string_view::npos) {
    origin += "[" + std::string(host) + "]";
  } else {
    origin += host;
  }
  return origin + ":" + std::string(portText);
}

std::string LinkServiceAddress(std::string_view origin, const ShareRequest& share,
                               const SharedFile& file, std::string_view token) {
  std::string address = std::string(origin) + "/d?url=" + PercentEncode(share.url);
  if (!share.code.empty()) address += "&pwd=" + PercentEncode(share.code);
  address += "&file=" + PercentEncode(FileKey(file));
  if (!token.empty()) address += "&token=" + PercentEncode(token);
  return address;
}

}  // namespace morvane
