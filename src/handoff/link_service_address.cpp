/*
 * Builds the addresses that reach the local link service. ParseListen splits a configured listen
 * string into host and port, LinkServiceOrigin turns that into an http origin a client can dial,
 * and LinkServiceAddress appends the /d query that names one share and one file of it by its
 * FileKey.
 */
#include "handoff/link_service_address.h"

#include <charconv>

#include "http/web_session.h"

namespace morvane {

std::string FileKey(const SharedFile& file) {
  return file.path.empty() ? file.name : file.path + "/" + file.name;
}

std::optional<ListenAddress> ParseListen(std::string_view listen) {
  // The last colon splits host from port, so "[::1]:7420" keeps its inner colons in the host; the
  // port must be all digits in 1..65535, so "host:" or "host:80x" give nullopt.
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view portText = listen.substr(colon + 1);
  int port = 0;
  const auto [stop, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (error != std::errc() || stop != portText.data() + portText.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  std::string_view host = listen.substr(0, colon);
  // Brackets are stripped only when both are present.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return ListenAddress{std::string(host), port};
}

std::string LinkServiceOrigin(std::string_view listen) {
  const std::optional<ListenAddress> address = ParseListen(listen);
  if (!address) return {};
  const std::string& host = address->host;
  std::string origin = "http://";
  // A wildcard bind cannot be dialled, so it is reached through the loopback address of its
  // family; any other host with a colon is an IPv6 literal and gets its brackets back.
  if (host.empty() || host == "0.0.0.0") {
    origin += "127.0.0.1";
  } else if (host == "::") {
    origin += "[::1]";
  } else if (host.find(':') != std::string::npos) {
    origin += "[" + host + "]";
  } else {
    origin += host;
  }
  return origin + ":" + std::to_string(address->port);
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
