/*
 * Derives names for files that have none: LastSegment takes the last segment of a link's path,
 * NameFromLink percent-decodes it and rejects ".", "..", invalid UTF-8 and control bytes, and
 * NameUnnamedFiles fills each empty name from its own link or else from the share link's key,
 * numbering those fallbacks.
 */
#include "share/file_names.h"

#include "http/parsed_url.h"
#include "http/web_session.h"
#include "text/utf8.h"

namespace morvane {
namespace {

std::string LastSegment(std::string_view url) {
  const std::string path = ParsedUrl(url).Path();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::string NameFromLink(std::string_view link) {
  std::string name = PercentDecode(LastSegment(link));
  if (name == "." || name == ".." || !IsValidUtf8(name) || HasControl(name)) return {};
  return name;
}

void NameUnnamedFiles(Resolution& resolution, std::string_view shareUrl) {
  // The fallbacks are counted first so a number is added only when several files need one: a
  // single fallback gets the bare key, while three get "key 1", "key 2" and "key 3".
  std::size_t unnamed = 0;
  for (const SharedFile& file : resolution.files) {
    if (file.name.empty() && NameFromLink(file.link).empty()) ++unnamed;
  }
  const std::string key = NameFromLink(shareUrl);
  std::size_t number = 0;
  for (SharedFile& file : resolution.files) {
    if (!file.name.empty()) continue;
    file.name = NameFromLink(file.link);
    if (!file.name.empty()) continue;
    ++number;
    file.name = key.empty() ? "download" : key;
    if (unnamed > 1) file.name += " " + std::to_string(number);
  }
}

}  // namespace morvane
