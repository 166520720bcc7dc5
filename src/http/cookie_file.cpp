/*
 * Loads a Netscape-format cookie file and hands curl the lines that apply to a request's host.
 * LoadCookieFile reads at most kMaxCookieFileBytes into one string; the CookieFile constructor
 * indexes each valid, unexpired line by lower-cased domain as an offset and length into that
 * string, a later line with the same domain, path and name replacing the earlier one. LinesFor
 * walks from the host up through its parent domains collecting lines, and AddFileCookies passes
 * each to the curl handle.
 */
#include "http/cookie_file.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "http/parsed_url.h"
#include "text/utf8.h"
#include "translation/translation.h"

namespace morvane {
namespace {

// curl marks HttpOnly cookies with this prefix on the domain field; it is stripped so such lines
// are not taken for comments.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// ASCII-only lowering: bytes outside A to Z, including UTF-8 sequences, are copied unchanged.
void Lower(std::string_view text, std::string& lower) {
  lower.assign(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

// A host of digits, dots and colons is an address: no parent domain of it
// holds cookies for it.
bool IsAddress(std::string_view host) {
  return host.find_first_not_of("0123456789.:[]") == std::string_view::npos;
}

struct Fields {
  std::string_view domain;  // without its leading dot
  bool includeSubdomains = false;
  std::string_view path, name;
};

// The fields of a Netscape line (domain, sub-domains, path, secure, expiry,
// name, value); nullopt for a comment, a broken line or, when now is not 0,
// a cookie expired by then.
std::optional<Fields> ReadLine(std::string_view rest, long long now) {
  if (rest.starts_with(kHttpOnlyPrefix)) rest.remove_prefix(kHttpOnlyPrefix.size());
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  std::array<std::string_view, 7> fields;
  std::size_t count = 0;
  // At most seven tab-separated fields are read; a line with six has no value field and is still
  // kept.
  while (count < fields.size()) {
    const std::size_t tab = rest.find('\t');
    fields[count++] = rest.substr(0, tab);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (count < 6) return std::nullopt;
  long long expiry = 0;
  const std::string_view expiryText = fields[4];
  auto [stop, error] =
      std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry);
  // An expiry that does not parse, or is 0 (a session cookie), never drops the line; with now
  // 1000, expiry 999 is dropped and 1000 kept.
  if (now != 0 && error == std::errc() && stop == expiryText.data() + expiryText.size() &&
      expiry > 0 && expiry < now) {
    return std::nullopt;
  }
  Fields read{fields[0], fields[1] == "TRUE", fields[2], fields[5]};
  // A leading dot on the domain turns on sub-domain matching even when the flag field is not
  // "TRUE".
  if (read.domain.starts_with('.')) {
    read.domain.remove_prefix(1);
    read.includeSubdomains = true;
  }
  if (read.domain.empty()) return std::nullopt;
  return read;
}

// Mixes the hashes of path and name into the domain's hash; equal hashes are confirmed by
// comparing the fields in the constructor.
std::size_t IdentityHash(std::string_view domain, std::string_view path, std::string_view name) {
  std::size_t hash = std::hash<std::string_view>{}(domain);
  for (std::string_view part : {path, name}) {
    hash ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

}  // namespace

CookieFile::CookieFile(std::string text) : text_(std::move(text)) {
  // Read once, so every line is judged against the same moment.
  const auto now = static_cast<long long>(std::time(nullptr));
  // Where each (domain, path, name) sits in its domain's lines, so a later
  // line replaces it; keyed by a hash of the three, each hit checked.
  struct Placed {
    std::vector<Line>* lines;
    std::size_t index;
  };
  std::unordered_multimap<std::size_t, Placed> placed;
  placed.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
  std::string domain;  // in small letters; reused, as is the vector of the last domain
  std::string lastDomain;
  std::vector<Line>* lastLines = nullptr;
  std::size_t start = 0;
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    std::size_t length = end - start;
    // CRLF line endings are accepted.
    if (length > 0 && text_[start + length - 1] == '\r') --length;
    Line line{start, length, false};
    start = end + 1;
    const std::optional<Fields> fields = ReadLine(LineText(line), now);
    if (!fields) continue;
    line.includeSubdomains = fields->includeSubdomains;
    Lower(fields->domain, domain);
    // Consecutive lines of the same domain reuse the last vector and skip the map lookup.
    if (lastLines == nullptr || domain != lastDomain) {
      lastLines = &byDomain_[domain];
      lastDomain = domain;
    }
    std::vector<Line>& lines = *lastLines;

    const std::size_t key = IdentityHash(domain, fields->path, fields->name);
    bool replaced = false;
    for (auto [at, last] = placed.equal_range(key); at != last && !replaced; ++at) {
      Placed& earlier = at->second;
      // A hash hit from another domain's vector is not the same cookie.
      if (earlier.lines != &lines) continue;
      // The earlier line is read again with now 0, so no expiry check drops it here; it already
      // passed that check once.
      const std::optional<Fields> other = ReadLine(LineText((*earlier.lines)[earlier.index]), 0);
      if (other && other->path == fields->path && other->name == fields->name) {
        (*earlier.lines)[earlier.index] = line;
        replaced = true;
      }
    }
    if (!replaced) {
      // lines.size() is the index the line gets from the push_back below.
      placed.emplace(key, Placed{&lines, lines.size()});
      lines.push_back(line);
      ++count_;
    }
  }
}

std::string_view CookieFile::LineText(const Line& line) const {
  return std::string_view(text_).substr(line.offset, line.length);
}

std::vector<std::string_view> CookieFile::LinesFor(std::string_view host) const {
  std::vector<std::string_view> lines;
  std::string lower;
  Lower(host, lower);
  std::string_view domain = lower;
  // own is true only for the host itself; parent domains contribute only lines marked for
  // sub-domains. For "a.b.example.com" the lookups are that name, then "b.example.com",
  // "example.com" and "com", stopping once kMaxFileCookiesPerHost lines are gathered.
  for (bool own = true; !domain.empty() && lines.size() < kMaxFileCookiesPerHost; own = false) {
    auto found = byDomain_.find(std::string(domain));
    if (found != byDomain_.end()) {
      for (const Line& line : found->second) {
        if (lines.size() == kMaxFileCookiesPerHost) break;
        if (own || line.includeSubdomains) lines.push_back(LineText(line));
      }
    }
    // An address host is matched only exactly, never through a parent.
    if (IsAddress(lower)) break;
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  return lines;
}

CookieFileLoad LoadCookieFile(const std::string& path) {
  const std::string shown = "\"" + path + "\"";
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) return {nullptr, FillIn(Translate("cannot read the cookie file {}"), {shown})};
  std::string text;
  // One byte beyond the limit is requested, so an oversized file is detected without asking for
  // its size.
  text.resize(kMaxCookieFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Only bad() is an error here: a file shorter than the buffer sets eof and fail, which is
  // expected.
  if (in.bad()) return {nullptr, FillIn(Translate("cannot read the cookie file {}"), {shown})};
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxCookieFileBytes) {
    return {nullptr, FillIn(Translate("the cookie file {} is larger than {} MiB; export only the "
                                      "cookies of the services you use"),
                            {shown, std::to_string(kMaxCookieFileBytes >> 20)})};
  }
  // The text lives as long as the CookieFile, so the unused room of the buffer is released.
  text.shrink_to_fit();
  return {std::make_shared<const CookieFile>(std::move(text)), {}};
}

void AddFileCookies(void* easy, const CookieFile& cookies, std::string_view url) {
  const std::string host = ParsedUrl(url).Host();
  if (host.empty()) return;
  for (std::string_view line : cookies.LinesFor(host)) {
    // Each line goes to curl's cookie engine in Netscape form; the temporary string supplies the
    // terminating NUL.
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, std::string(line).c_str());
  }
}

}  // namespace morvane
