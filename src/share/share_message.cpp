#include "share/share_message.h"

#include <array>

namespace morvane {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A byte that can stand in an address as people paste it. Anything else
// (blanks, quotes, brackets, the first byte of a Chinese character) ends it.
bool IsUrlByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7F) return false;
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '`':
    case '\\':
    case '|':
    case '^':
      return false;
    default:
      return true;
  }
}

// Punctuation that closes a sentence rather than the address.
bool IsTrailingPunctuation(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Blanks between parts of a message: ASCII white space and the full-width
// space U+3000. Returns the bytes the blank at text takes, or 0.
std::size_t BlankLength(std::string_view text, bool lineBreaks) {
  if (text.empty()) return 0;
  char c = text.front();
  if (c == ' ' || c == '\t') return 1;
  if (lineBreaks && (c == '\r' || c == '\n')) return 1;
  if (text.starts_with("\xE3\x80\x80")) return 3;
  return 0;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at, bool lineBreaks) {
  while (at < text.size()) {
    std::size_t length = BlankLength(text.substr(at), lineBreaks);
    if (length == 0) break;
    at += length;
  }
  return at;
}

// Codes are letters and digits: four for Baidu, usually four to six elsewhere.
constexpr std::size_t kMinCodeLength = 3;
constexpr std::size_t kMaxCodeLength = 8;

// The alphanumeric run at text[at], when it is a whole code (nothing
// alphanumeric glued to its end).
std::optional<std::string> CodeAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && IsAsciiAlnum(text[end])) ++end;
  std::size_t length = end - at;
  if (length < kMinCodeLength || length > kMaxCodeLength) return std::nullopt;
  return std::string(text.substr(at, length));
}

struct UrlSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::size_t UrlEnd(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && IsUrlByte(text[end])) ++end;
  while (end > begin && IsTrailingPunctuation(text[end - 1])) --end;
  return end;
}

std::optional<UrlSpan> FindSchemeUrl(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (LowerAscii(text[at]) != 'h') continue;
    std::string_view rest = text.substr(at);
    std::size_t schemeLength = StartsWithIgnoringCase(rest, "https://")  ? 8
                               : StartsWithIgnoringCase(rest, "http://") ? 7
                                                                         : 0;
    if (schemeLength == 0) continue;
    std::size_t end = UrlEnd(text, at);
    if (end > at + schemeLength) return UrlSpan{at, end};
  }
  return std::nullopt;
}

// An address pasted without its scheme ("pan.baidu.com/s/1AbC"): a run of
// address bytes whose host is a known share domain and which has a path.
std::optional<UrlSpan> FindBareHostUrl(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!IsUrlByte(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = UrlEnd(text, at);
    if (end == at) {
      ++at;
      continue;
    }
    std::string_view run = text.substr(at, end - at);
    auto slash = run.find('/');
    if (slash != std::string_view::npos && slash > 0 && run.find('.') < slash) {
      Route route = RouteShareUrl("https://" + std::string(run));
      if (route.service) return UrlSpan{at, end};
    }
    at = std::max(end, at + 1);
  }
  return std::nullopt;
}

struct Label {
  std::string_view text;
  bool ascii;
};

constexpr std::array<Label, 6> kCodeLabels = {{
    {"提取码", false},
    {"访问码", false},
    {"密码", false},
    {"口令", false},
    {"pwd", true},
    {"code", true},
}};

// An archive's password ("解压密码") sits beside share codes in messages and
// is never the share's code.
bool IsArchivePasswordLabel(std::string_view text, std::size_t labelAt) {
  constexpr std::string_view kArchive = "解压";
  return labelAt >= kArchive.size() &&
         text.substr(labelAt - kArchive.size(), kArchive.size()) == kArchive;
}

// The code after the first label of text that is followed by one.
std::optional<std::string> FindLabelledCode(std::string_view text) {
  std::optional<std::string> found;
  std::size_t foundAt = std::string_view::npos;
  for (const Label& label : kCodeLabels) {
    for (std::size_t at = 0; at < text.size() && at < foundAt;) {
      std::size_t labelAt = label.ascii ? std::string_view::npos : text.find(label.text, at);
      if (label.ascii) {
        for (std::size_t i = at; i + label.text.size() <= text.size(); ++i) {
          if (StartsWithIgnoringCase(text.substr(i), label.text)) {
            labelAt = i;
            break;
          }
        }
      }
      if (labelAt == std::string_view::npos || labelAt >= foundAt) break;
      at = labelAt + label.text.size();
      if (label.ascii && ((labelAt > 0 && IsAsciiLetter(text[labelAt - 1])) ||
                          (at < text.size() && IsAsciiLetter(text[at])))) {
        continue;
      }
      if (!label.ascii && IsArchivePasswordLabel(text, labelAt)) continue;
      std::size_t value = SkipBlanks(text, at, true);
      if (text.substr(value).starts_with("：")) {
        value += std::string_view("：").size();
      } else if (value < text.size() && (text[value] == ':' || text[value] == '=')) {
        ++value;
      }
      value = SkipBlanks(text, value, true);
      if (auto code = CodeAt(text, value)) {
        found = std::move(code);
        foundAt = labelAt;
        break;
      }
    }
  }
  return found;
}

// The token right after the address (on its line or the next), when it looks
// like a code and stands alone.
std::optional<std::string> FindLoneCode(std::string_view text, std::size_t urlEnd) {
  std::size_t at = SkipBlanks(text, urlEnd, true);
  if (at == urlEnd && at < text.size()) return std::nullopt;  // glued to the address
  auto code = CodeAt(text, at);
  if (!code) return std::nullopt;
  std::size_t end = at + code->size();
  if (end < text.size() && BlankLength(text.substr(end), true) == 0) return std::nullopt;
  // A word of a sentence is not a code: nothing alphanumeric may follow on
  // the same line, and a longer word needs a digit to count.
  std::size_t next = SkipBlanks(text, end, false);
  if (next < text.size() && IsAsciiAlnum(text[next])) return std::nullopt;
  bool hasDigit = code->find_first_of("0123456789") != std::string::npos;
  if (code->size() > 4 && !hasDigit) return std::nullopt;
  return code;
}

std::string WithoutSpan(std::string_view text, UrlSpan span) {
  std::string rest(text.substr(0, span.begin));
  rest += ' ';
  rest += text.substr(span.end);
  return rest;
}

}  // namespace

std::string CodeInUrl(std::string_view url) {
  auto query = url.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = url.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, equals);
    std::string_view value = pair.substr(equals + 1);
    if (value.empty()) continue;
    for (std::string_view known : {"pwd", "p", "password", "passcode"}) {
      if (name == known) return std::string(value);
    }
  }
  return {};
}

std::optional<ShareMessage> ReadShareMessage(std::string_view text) {
  std::optional<UrlSpan> span = FindSchemeUrl(text);
  bool withScheme = span.has_value();
  if (!span) span = FindBareHostUrl(text);
  if (!span) return std::nullopt;

  ShareMessage message;
  if (span->begin == 0 && span->end == text.size()) {
    message.url.assign(text);
  } else {
    message.url = (withScheme ? "" : "https://") +
                  std::string(text.substr(span->begin, span->end - span->begin));
  }
  message.code = CodeInUrl(message.url);
  if (message.code.empty()) {
    if (auto labelled = FindLabelledCode(WithoutSpan(text, *span))) {
      message.code = std::move(*labelled);
    } else if (auto lone = FindLoneCode(text, span->end)) {
      message.code = std::move(*lone);
    }
  }
  return message;
}

std::optional<std::string> ReadCodeLine(std::string_view line) {
  if (FindSchemeUrl(line) || FindBareHostUrl(line)) return std::nullopt;
  if (auto labelled = FindLabelledCode(line)) return labelled;
  std::size_t begin = SkipBlanks(line, 0, true);
  auto code = CodeAt(line, begin);
  if (!code) return std::nullopt;
  if (SkipBlanks(line, begin + code->size(), true) != line.size()) return std::nullopt;
  return code;
}

ReadRequest MakeShareRequest(std::string_view input, std::string_view code,
                             std::optional<Service> service,
                             const std::vector<ShareDomain>& extraDomains) {
  ReadRequest read;
  read.request.input.assign(input);
  std::optional<ShareMessage> message = ReadShareMessage(input);
  if (!message) {
    read.failure =
        MakeFailure(FailureKind::kUnsupported, "link", "No share link was found in the text");
    return read;
  }
  read.request.url = std::move(message->url);
  read.request.code = !message->code.empty() ? std::move(message->code) : std::string(code);
  if (service) {
    read.request.service = service;
    return read;
  }
  Route route = RouteShareUrl(read.request.url, extraDomains);
  read.request.service = route.service;
  read.failure = std::move(route.failure);
  return read;
}

}  // namespace morvane
