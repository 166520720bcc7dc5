#include "services/lanzou/lanzou_page.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "services/lanzou/lanzou_script.h"
#include "text/utf8.h"

namespace morvane::lanzou {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// A pattern compiled once, matched on UTF-8 pages as served. Broken UTF-8 in a
// hostile page never fails a match, and the limits end a search that would
// run away: the patterns below need about one step per byte they span.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS, &error, &offset,
                          nullptr);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after start: the whole match, then each group, as
  // views into subject (a group that took no part is empty). Empty when
  // nothing matches. end receives the offset just past the match.
  std::vector<std::string_view> Find(std::string_view subject, std::size_t start = 0,
                                     std::size_t* end = nullptr) const {
    std::vector<std::string_view> groups;
    if (code_ == nullptr || start > subject.size()) return groups;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (data != nullptr && context != nullptr) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
      const int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                    subject.size(), start, 0, data, context);
      if (found > 0) {
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
        const std::uint32_t count = pcre2_get_ovector_count(data);
        for (std::uint32_t group = 0; group < count; ++group) {
          const PCRE2_SIZE from = offsets[2 * group];
          const PCRE2_SIZE to = offsets[2 * group + 1];
          groups.push_back(from == PCRE2_UNSET || to < from ? std::string_view()
                                                            : subject.substr(from, to - from));
        }
        if (end != nullptr) *end = offsets[1] > offsets[0] ? offsets[1] : offsets[0] + 1;
      }
    }
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    return groups;
  }

 private:
  static constexpr std::uint32_t kMatchLimit = 10'000'000;
  static constexpr std::uint32_t kDepthLimit = 100'000;
  pcre2_code* code_ = nullptr;
};

// Texts that say a share is gone; the page's "off" block holds the
// service's own sentence around them.
constexpr std::array<std::string_view, 4> kGoneTexts = {"文件取消分享了", "取消分享", "文件不存在",
                                                        "来晚一步"};
constexpr std::array<std::string_view, 3> kPasswordMarkers = {
    R"(id="pwdload")", R"(id="passwddiv")", "function down_p("};
constexpr std::array<std::string_view, 2> kFolderMarkers = {"filemoreajax", R"(id="infos")"};
constexpr std::array<std::string_view, 3> kVerifyMarkers = {"down_r", "ajax.php", "网络异常"};

// The frame is the iframe whose address starts with "/fn?".
const Pattern& FramePattern() {
  static const Pattern pattern(R"re(<iframe\b[^>]*?\ssrc\s*=\s*["']?(/fn\?[^"'\s>]+))re");
  return pattern;
}
const Pattern& TitlePattern() {
  static const Pattern pattern(R"re(<title>\s*([^<]*?)\s*-\s*蓝奏云[^<]*</title>)re");
  return pattern;
}
const Pattern& SizePattern() {
  static const Pattern pattern(R"re(大小[：:]\s*(?:<[^>]*>\s*)*([^<\r\n]*[^<\s]))re");
  return pattern;
}
// A text node of an element whose class is off, off0, off1, ...
const Pattern& OffBlockPattern() {
  static const Pattern pattern(R"re(class\s*=\s*["']off\d*["'][^>]*>([^<]*))re");
  return pattern;
}
const Pattern& InterfaceEndpointPattern() {
  static const Pattern pattern(R"re(["'/]((?:ajaxm|ajaxfile)\.php\?file=\d+)["'])re");
  return pattern;
}
const Pattern& FolderEndpointPattern() {
  static const Pattern pattern(R"re(["'/](filemoreajax\.php(?:\?file=\d+)?)["'])re");
  return pattern;
}
const Pattern& DataObjectPattern() {
  static const Pattern pattern(R"re(\bdata\s*:\s*\{)re");
  return pattern;
}
// Group 1: the sub-folder's address; group 2: the first text inside its link.
const Pattern& SubfolderPattern() {
  static const Pattern pattern(
      R"re(class\s*=\s*"mbx mbxfolder"[^>]*>\s*<a\b[^>]*?\bhref\s*=\s*"([^"]+)"[^>]*>)re"
      R"re((?:\s*<[^>]*>)*\s*([^<]*[^<\s]))re");
  return pattern;
}

bool Contains(std::string_view page, std::string_view text) { return page.find(text) != npos; }

template <std::size_t N>
bool ContainsAny(std::string_view page, const std::array<std::string_view, N>& texts) {
  for (std::string_view text : texts) {
    if (Contains(page, text)) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Page text as a person reads it: the character references names use
// ("&amp;", "&#39;", "&#x4E2D;") decoded, blanks at the ends gone.
std::string PageText(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed = {
      {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
  text = Trim(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t semicolon = text[at] == '&' ? text.find(';', at) : npos;
    if (semicolon == npos || semicolon - at > 10) {
      out += text[at];
      continue;
    }
    std::string_view name = text.substr(at + 1, semicolon - at - 1);
    bool decoded = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::uint32_t code = 0;
      std::string_view digits = name.substr(hex ? 2 : 1);
      decoded = !digits.empty();
      for (char c : digits) {
        int digit = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (digit < 0 || code > 0x10FFFF) {
          decoded = false;
          break;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      // A NUL, a surrogate or a number beyond Unicode reads as nothing.
      if (decoded && code != 0) AppendUtf8(out, code);
    } else {
      for (const auto& [entity, character] : kNamed) {
        if (name == entity) {
          out += character;
          decoded = true;
        }
      }
    }
    if (decoded) {
      at = semicolon;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The form a script posts to the endpoint that pattern finds at or after
// from: the data object after the endpoint (or, failing that, the last one
// before it), its variables resolved in script.
ScriptForm FormOf(std::string_view script, const Pattern& endpointPattern, std::size_t from = 0) {
  ScriptForm form;
  std::size_t endpointEnd = 0;
  auto endpoint = endpointPattern.Find(script, from, &endpointEnd);
  if (endpoint.empty()) return form;
  form.endpoint.assign(endpoint[1]);
  std::size_t objectStart = npos;
  std::size_t end = 0;
  if (!DataObjectPattern().Find(script, endpointEnd, &end).empty()) {
    objectStart = end;
  } else {
    for (std::size_t at = from;
         !DataObjectPattern().Find(script, at, &end).empty() && end <= endpointEnd; at = end) {
      objectStart = end;
    }
  }
  if (objectStart == npos) return form;
  for (auto& [key, value] : DataObjectAt(script, objectStart)) {
    form.fields.push_back({std::move(key), ResolveValue(value, script)});
  }
  return form;
}

std::string GoneMessage(std::string_view page) {
  std::size_t at = 0;
  std::size_t end = 0;
  for (auto match = OffBlockPattern().Find(page, at, &end); !match.empty();
       match = OffBlockPattern().Find(page, at, &end)) {
    at = end;
    if (ContainsAny(match[1], kGoneTexts)) return PageText(match[1]);
  }
  return {};
}

}  // namespace

bool ScriptForm::Has(std::string_view key) const {
  for (const FormField& field : fields) {
    if (field.key == key) return true;
  }
  return false;
}

std::string ScriptForm::Value(std::string_view key) const {
  for (const FormField& field : fields) {
    if (field.key == key) return field.value.value_or(std::string());
  }
  return {};
}

SharePage ReadSharePage(std::string_view page) {
  SharePage share;
  if (auto title = TitlePattern().Find(page); !title.empty()) share.name = PageText(title[1]);
  if (share.name.empty()) share.name = VariableValue(page, "filename").value_or(std::string());
  if (auto size = SizePattern().Find(page); !size.empty()) share.sizeText = PageText(size[1]);
  if (auto frame = FramePattern().Find(page); !frame.empty()) share.framePath.assign(frame[1]);

  const bool folder = ContainsAny(page, kFolderMarkers);
  const bool password = ContainsAny(page, kPasswordMarkers);
  // A file may carry a gone text in its name or description; only the "off"
  // block, or a page with no other shape, says the share is gone.
  share.goneMessage = GoneMessage(page);
  if (share.goneMessage.empty() && !folder && !password && share.framePath.empty()) {
    for (std::string_view text : kGoneTexts) {
      if (Contains(page, text)) {
        share.goneMessage = text;
        break;
      }
    }
  }
  if (!share.goneMessage.empty()) {
    share.kind = SharePageKind::kGone;
  } else if (folder) {
    share.kind = SharePageKind::kFolder;
    share.asksForCode = password;
  } else if (password) {
    share.kind = SharePageKind::kPassword;
    const std::size_t script = page.find("function down_p(");
    share.passwordForm = FormOf(page, InterfaceEndpointPattern(), script == npos ? 0 : script);
  } else if (!share.framePath.empty()) {
    share.kind = SharePageKind::kFile;
  }
  return share;
}

FramePage ReadFramePage(std::string_view page) {
  FramePage frame;
  ScriptForm form = FormOf(page, InterfaceEndpointPattern());
  frame.endpoint = std::move(form.endpoint);
  frame.wpSign = VariableValue(page, "wp_sign");
  frame.ajaxdata = VariableValue(page, "ajaxdata");
  frame.websign = form.Value("websign");
  return frame;
}

FolderPage ReadFolderPage(std::string_view page) {
  constexpr std::size_t kMaxSubfolders = 256;
  FolderPage folder;
  folder.form = FormOf(page, FolderEndpointPattern());
  std::size_t at = 0;
  std::size_t end = 0;
  for (auto match = SubfolderPattern().Find(page, at, &end);
       !match.empty() && folder.subfolders.size() < kMaxSubfolders;
       match = SubfolderPattern().Find(page, at, &end)) {
    at = end;
    std::string_view path = match[1];
    // Only folders of the share's own site are followed.
    if (!path.starts_with('/') || path.starts_with("//")) continue;
    folder.subfolders.push_back({PageText(match[2]), std::string(path)});
  }
  return folder;
}

VerifyPage ReadVerifyPage(std::string_view page) {
  VerifyPage verify;
  verify.recognised = ContainsAny(page, kVerifyMarkers);
  std::size_t at = 0;
  std::size_t end = 0;
  while (!DataObjectPattern().Find(page, at, &end).empty()) {
    at = end;
    std::optional<std::string> file;
    std::optional<std::string> sign;
    for (auto& [key, value] : DataObjectAt(page, end)) {
      std::optional<std::string> resolved = ResolveValue(value, page);
      if (key == "file") file = std::move(resolved);
      if (key == "sign") sign = std::move(resolved);
    }
    if (file && sign) {
      verify.file = std::move(*file);
      verify.sign = std::move(*sign);
      break;
    }
  }
  return verify;
}

}  // namespace morvane::lanzou
