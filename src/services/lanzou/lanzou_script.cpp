/*
 * Reads values out of page scripts by scanning their text, never running it. DataObjectAt walks a
 * flat object's entries and sorts each value as a literal, a variable name or an expression.
 * ResolveValue then returns a literal as is, looks a variable up through VariableValue in the same
 * script, and gives nullopt for an expression. QuotedLiteral and LiteralAt are the literal readers
 * both paths share; positions are byte offsets and nothing is kept between calls.
 */
#include "services/lanzou/lanzou_script.h"

#include <cstddef>

namespace morvane::lanzou {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A quoted JavaScript literal starting at text[at] (a quote); its value with
// the usual escapes undone, and end just past the closing quote. nullopt
// for a literal without its closing quote on the same line.
std::optional<std::string> QuotedLiteral(std::string_view text, std::size_t at,
                                         std::size_t* end = nullptr) {
  const char quote = text[at];
  std::string value;
  for (std::size_t next = at + 1; next < text.size(); ++next) {
    char c = text[next];
    if (c == quote) {
      if (end != nullptr) *end = next + 1;
      return value;
    }
    if (c == '\n') return std::nullopt;
    // Only \n and \t are translated; any other escaped character is kept as itself, so 'it\'s'
    // reads as it's. A backslash as the last byte is kept as a plain character.
    if (c == '\\' && next + 1 < text.size()) {
      c = text[++next];
      if (c == 'n') c = '\n';
      if (c == 't') c = '\t';
    }
    value += c;
  }
  return std::nullopt;
}

// A literal value at text[at]: quoted, or a number.
std::optional<std::string> LiteralAt(std::string_view text, std::size_t at,
                                     std::size_t* end = nullptr) {
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '\'' || text[at] == '"') return QuotedLiteral(text, at, end);
  // A number is kept as written, sign included: -1.5 gives "-1.5", not a parsed value.
  std::size_t stop = at;
  if (text[stop] == '-') ++stop;
  bool digits = false;
  while (stop < text.size() && ((text[stop] >= '0' && text[stop] <= '9') || text[stop] == '.')) {
    digits = digits || text[stop] != '.';
    ++stop;
  }
  // Rejects a lone "-" or "." and a digit run that begins a name, such as 12ab, so a value like
  // that falls through to the variable or expression reading.
  if (!digits || (stop < text.size() && IsIdentifierChar(text[stop]))) return std::nullopt;
  if (end != nullptr) *end = stop;
  return std::string(text.substr(at, stop - at));
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

}  // namespace

// ASCII only; UTF-8 bytes never count as part of a name.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

DataEntries DataObjectAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxEntries = 64;
  DataEntries entries;
  // Entries are read until "}", the end of the text, or a key or ":" that cannot be read; whatever
  // was read before that is returned.
  while (entries.size() < kMaxEntries) {
    at = SkipBlanks(text, at);
    while (at < text.size() && text[at] == ',') at = SkipBlanks(text, at + 1);
    if (at >= text.size() || text[at] == '}') break;
    std::string key;
    if (text[at] == '\'' || text[at] == '"') {
      std::size_t end = at;
      auto quoted = QuotedLiteral(text, at, &end);
      if (!quoted) break;
      key = std::move(*quoted);
      at = end;
    } else {
      const std::size_t start = at;
      while (at < text.size() && IsIdentifierChar(text[at])) ++at;
      key.assign(text.substr(start, at - start));
    }
    at = SkipBlanks(text, at);
    if (key.empty() || at >= text.size() || text[at] != ':') break;
    at = SkipBlanks(text, at + 1);
    DataValue value;
    std::size_t end = at;
    if (auto literal = LiteralAt(text, at, &end)) {
      value = {DataValue::Kind::kLiteral, std::move(*literal)};
      at = end;
    } else {
      const std::size_t start = at;
      while (at < text.size() && IsIdentifierChar(text[at])) ++at;
      const std::size_t nameEnd = at;
      int depth = 0;
      // Only () and [] nest; quoted text is jumped over whole, so a comma inside 'x,y' or f(a,b)
      // does not end the value.
      while (at < text.size() && (depth > 0 || (text[at] != ',' && text[at] != '}'))) {
        if (text[at] == '(' || text[at] == '[') ++depth;
        if ((text[at] == ')' || text[at] == ']') && depth > 0) --depth;
        if (text[at] == '\'' || text[at] == '"') {
          std::size_t close = text.find(text[at], at + 1);
          at = close == npos ? text.size() : close;
        }
        ++at;
      }
      // A name followed by nothing but blanks is a variable (sign:s1 gives s1); anything more, as
      // in pwd.val(), makes the whole trimmed text an expression.
      const bool plainName = nameEnd > start && Trim(text.substr(nameEnd, at - nameEnd)).empty();
      value = {plainName ? DataValue::Kind::kVariable : DataValue::Kind::kExpression,
               std::string(Trim(text.substr(start, (plainName ? nameEnd : at) - start)))};
    }
    entries.emplace_back(std::move(key), std::move(value));
  }
  return entries;
}

std::optional<std::string> ResolveValue(const DataValue& value, std::string_view script) {
  if (value.kind == DataValue::Kind::kLiteral) return value.text;
  if (value.kind == DataValue::Kind::kVariable) return VariableValue(script, value.text);
  return std::nullopt;
}

std::optional<std::string> VariableValue(std::string_view script, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!IsIdentifierChar(c)) return std::nullopt;
  }
  std::optional<std::string> value;
  // Every assignment is tried and a later literal replaces an earlier one: "var k='a'; k='b';"
  // gives "b". A later assignment that is not a literal leaves the earlier value in place.
  for (std::size_t at = script.find(name); at != npos; at = script.find(name, at + 1)) {
    // Skips obj.name = ..., a property and not this variable, as well as longer names that merely
    // end in name.
    if (at > 0 && (IsIdentifierChar(script[at - 1]) || script[at - 1] == '.')) continue;
    std::size_t next = at + name.size();
    if (next < script.size() && IsIdentifierChar(script[next])) continue;
    next = SkipBlanks(script, next);
    // Excludes comparisons such as name == 1, which are not assignments.
    if (next >= script.size() || script[next] != '=' ||
        (next + 1 < script.size() && script[next + 1] == '=')) {
      continue;
    }
    if (auto literal = LiteralAt(script, SkipBlanks(script, next + 1))) value = std::move(literal);
  }
  return value;
}

}  // namespace morvane::lanzou
