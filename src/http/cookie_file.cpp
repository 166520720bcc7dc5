#include "http/cookie_file.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <ctime>
#include <fstream>
#include <unordered_map>
#include <utility>

#include "http/parsed_url.h"

namespace morvane {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

// A host of digits, dots and colons is an address: no parent domain of it
// holds cookies for it.
bool IsAddress(std::string_view host) {
  return host.find_first_not_of("0123456789.:[]") == std::string_view::npos;
}

}  // namespace

CookieFile::CookieFile(std::string text) : text_(std::move(text)) {
  const auto now = static_cast<long long>(std::time(nullptr));
  // Where each (domain, path, name) sits in its domain's lines, so a later
  // line replaces it.
  std::unordered_map<std::string, std::size_t> placed;
  std::size_t start = 0;
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    std::size_t length = end - start;
    if (length > 0 && text_[start + length - 1] == '\r') --length;
    const Line line{start, length, false};
    std::string_view rest(text_.data() + start, length);
    start = end + 1;

    if (rest.starts_with(kHttpOnlyPrefix)) rest.remove_prefix(kHttpOnlyPrefix.size());
    if (rest.empty() || rest.front() == '#') continue;
    // domain, sub-domains, path, secure, expiry, name, value
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
      const std::size_t tab = rest.find('\t');
      fields[count++] = rest.substr(0, tab);
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (count < 6) continue;
    long long expiry = 0;
    const std::string_view expiryText = fields[4];
    auto [stop, error] =
        std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry);
    if (error == std::errc() && stop == expiryText.data() + expiryText.size() && expiry > 0 &&
        expiry < now) {
      continue;
    }
    std::string_view domain = fields[0];
    const bool dotted = domain.starts_with('.');
    if (dotted) domain.remove_prefix(1);
    if (domain.empty()) continue;
    Line kept = line;
    kept.includeSubdomains = dotted || fields[1] == "TRUE";
    std::string domainKey = Lower(domain);
    std::string identity = domainKey;
    (identity += '\t') += fields[2];
    (identity += '\t') += fields[5];
    std::vector<Line>& lines = byDomain_[domainKey];
    auto [found, added] = placed.try_emplace(std::move(identity), lines.size());
    if (added) {
      lines.push_back(kept);
      ++count_;
    } else {
      lines[found->second] = kept;
    }
  }
}

std::vector<std::string_view> CookieFile::LinesFor(std::string_view host) const {
  std::vector<std::string_view> lines;
  const std::string lower = Lower(host);
  std::string_view domain = lower;
  for (bool own = true; !domain.empty() && lines.size() < kMaxFileCookiesPerHost; own = false) {
    auto found = byDomain_.find(std::string(domain));
    if (found != byDomain_.end()) {
      for (const Line& line : found->second) {
        if (lines.size() == kMaxFileCookiesPerHost) break;
        if (own || line.includeSubdomains)
          lines.emplace_back(text_.data() + line.offset, line.length);
      }
    }
    if (IsAddress(lower)) break;
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return lines;
}

CookieFileLoad LoadCookieFile(const std::string& path) {
  const std::string shown = "\"" + path + "\"";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {nullptr, "cannot read the cookie file " + shown};
  std::string text;
  text.resize(kMaxCookieFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return {nullptr, "cannot read the cookie file " + shown};
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxCookieFileBytes) {
    return {nullptr, "the cookie file " + shown + " is larger than " +
                         std::to_string(kMaxCookieFileBytes >> 20) +
                         " MiB; export only the cookies of the services you use"};
  }
  text.shrink_to_fit();
  return {std::make_shared<const CookieFile>(std::move(text)), {}};
}

void AddFileCookies(void* easy, const CookieFile& cookies, std::string_view url) {
  const std::string host = ParsedUrl(url).Host();
  if (host.empty()) return;
  for (std::string_view line : cookies.LinesFor(host)) {
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, std::string(line).c_str());
  }
}

}  // namespace morvane
