/*
 * Pure helpers of the link service, with no shared state: mapping failure kinds to statuses,
 * reading and writing Range and Content-Range values, building Content-Disposition, matching Host
 * lines, and computing how long resolved links may be reused. The parsers share the private
 * Number, Trim and ASCII case helpers. They therefore accept only unsigned decimal digits and a
 * unit in any ASCII case, with spaces and tabs trimmed from the whole value.
 */
#include "serve/serve_rules.h"

#include <algorithm>
#include <charconv>

#include "handoff/handoff.h"
#include "http/web_session.h"

namespace morvane::serve {
namespace {

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits always fit in 64 bits, so from_chars cannot overflow. A sign, a space or any
  // trailing character fails: for "12a", from_chars stops before 'a' and the value is refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only text is lowered, so prefix must already be lowercase, as every caller's is.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

}  // namespace

int StatusOfFailure(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUnsupported:
      return 400;
    case FailureKind::kPasswordRequired:
      return 401;
    case FailureKind::kWrongPassword:
    case FailureKind::kLoginRequired:
    case FailureKind::kAccountRefused:
      return 403;
    case FailureKind::kGone:
      return 410;
    case FailureKind::kRateLimited:
    case FailureKind::kChallengeFailed:
      return 429;
    case FailureKind::kPageChanged:
    case FailureKind::kNetwork:
      return 502;
    case FailureKind::kFailed:
      return 500;
  }
  // Reached only by a value outside the listed kinds.
  return 500;
}

std::optional<ByteRange> ParseByteRange(std::string_view header) {
  header = Trim(header);
  if (!StartsWithIgnoringCase(header, "bytes=")) return std::nullopt;
  header.remove_prefix(6);
  // Several ranges are not served; nullopt makes the whole file go out.
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view firstText = Trim(header.substr(0, dash));
  const std::string_view lastText = Trim(header.substr(dash + 1));
  ByteRange range{Number(firstText), Number(lastText)};
  // A side that is present must be a number, so "bytes=a-3" fails, while an empty side stays
  // nullopt.
  if ((!firstText.empty() && !range.first) || (!lastText.empty() && !range.last)) {
    return std::nullopt;
  }
  // "bytes=0-499" gives {0, 499}, "bytes=500-" gives {500, none} and "bytes=-500" gives the last
  // 500 bytes; "bytes=-" and "bytes=9-3" are refused.
  if (!range.first && !range.last) return std::nullopt;
  if (range.first && range.last && *range.last < *range.first) return std::nullopt;
  return range;
}

std::string RangeValue(const ByteRange& range) {
  std::string value = "bytes=";
  // The inverse of ParseByteRange: {none, 500} becomes "bytes=-500".
  if (range.first) value += std::to_string(*range.first);
  value += '-';
  if (range.last) value += std::to_string(*range.last);
  return value;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trim(value);
  if (!StartsWithIgnoringCase(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = Number(value.substr(0, dash));
  const auto last = Number(value.substr(dash + 1, slash - dash - 1));
  const auto total = Number(value.substr(slash + 1));
  // All three numbers are required, so an unknown total "*" is refused. "bytes 0-499/1234" reads
  // as {0, 499, 1234}, while a last of 1234 or more with that total is refused.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::string ContentDisposition(std::string_view fileName) {
  const std::string safe = SafeFileName(fileName);
  std::string plain;
  for (unsigned char c : safe) {
    // One "_" per character that is not plain ASCII: trail bytes add none.
    if (c >= 0x80 && c < 0xc0) continue;
    // Lead bytes from 0xc0 up, controls, DEL, quote and backslash each become "_". So "é.txt"
    // yields "_.txt" in filename, while filename* keeps the percent-encoded UTF-8 name.
    plain += c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c);
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + PercentEncode(safe);
}

bool HostNamesService(std::string_view hostLine, std::string_view listenHost, int port) {
  hostLine = Trim(hostLine);
  std::string_view host = hostLine;
  std::optional<std::uint64_t> linePort;
  const auto colon = hostLine.rfind(':');
  // "[::1]:7420" keeps its brackets; a colon inside them is no port.
  if (colon != std::string_view::npos && hostLine.find(']', colon) == std::string_view::npos) {
    host = hostLine.substr(0, colon);
    // A port that is not a number refuses the whole line.
    linePort = Number(hostLine.substr(colon + 1));
    if (!linePort) return false;
  }
  // A line without a port means port 80, so it matches only a service on 80.
  if (linePort.value_or(80) != static_cast<std::uint64_t>(port)) return false;
  const std::string lower = Lower(host);
  std::string listen = Lower(listenHost);
  if (listen.find(':') != std::string::npos && !listen.starts_with('['))
    listen = "[" + listen + "]";
  // localhost is accepted whatever address is listened on.
  return lower == listen || lower == "localhost";
}

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  return lower == "localhost" || lower == "::1" || lower == "[::1]" || lower.starts_with("127.");
}

std::chrono::seconds ServiceLinkLifetime(Service service) {
  switch (service) {
    case Service::kLanzou:
      return std::chrono::minutes(45);
    case Service::kChengtong:
      return std::chrono::minutes(30);
    case Service::kBaidu:
      return std::chrono::hours(8);
  }
  // Fallback for a value outside the listed services.
  return std::chrono::minutes(30);
}

std::chrono::system_clock::time_point ReuseUntil(const Resolution& resolution, Service service,
                                                 std::chrono::system_clock::time_point resolvedAt) {
  using std::chrono::seconds;
  const seconds serviceLifetime = ServiceLinkLifetime(service);
  seconds lifetime = serviceLifetime;
  for (const SharedFile& file : resolution.files) {
    // Each file's expires is read as seconds since the system clock's epoch. Expiries at or before
    // resolvedAt are ignored, so the service lifetime applies to them.
    if (!file.expires) continue;
    const auto expiry = std::chrono::system_clock::time_point(seconds(*file.expires));
    if (expiry <= resolvedAt) continue;
    lifetime = std::min(lifetime, std::chrono::duration_cast<seconds>(expiry - resolvedAt));
  }
  // A minute before the end, or a quarter of a short life: the link must
  // still work when the transfer it starts reaches the service.
  const seconds margin = std::min<seconds>(seconds(60), lifetime / 4);
  // Lanzou with no stated expiry gives 45 minutes less 60 s. A link stated to expire in 120 s
  // gives 120 less 30, so 90 s.
  return resolvedAt + lifetime - margin;
}

std::string LoggableShareUrl(std::string_view url) {
  // With neither ? nor #, npos keeps the whole address.
  const auto end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

}  // namespace morvane::serve
