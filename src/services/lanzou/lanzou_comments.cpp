#include "services/lanzou/lanzou_comments.h"

#include <algorithm>
#include <cstddef>

namespace morvane::lanzou {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A browser ends a script element at "</script" wherever it stands, even
// inside a string or a comment of the script.
bool AtScriptEnd(std::string_view page, std::size_t at) {
  return page[at] == '<' && StartsWithIgnoringCase(page, at, "</script");
}

// After one of these (or at the start), a "/" opens a regular expression
// rather than a division.
bool RegexMayFollow(char previous) {
  return previous == '\0' || std::string_view("(,=:[!&|?{};+-*%<>~^").find(previous) != npos;
}

class Remover {
 public:
  explicit Remover(std::string_view page) : page_(page) { out_.reserve(page.size()); }

  std::string Run() {
    while (at_ < page_.size()) {
      if (inScript_) {
        ScriptStep();
      } else {
        HtmlStep();
      }
    }
    return std::move(out_);
  }

 private:
  void HtmlStep() {
    if (page_.compare(at_, 4, "<!--") == 0) {
      // "<!-->" and "<!--->" are whole (empty) comments too.
      std::size_t end = page_.find("-->", at_ + 2);
      at_ = end == npos ? page_.size() : end + 3;
      return;
    }
    if (page_[at_] == '<' && at_ + 1 < page_.size() &&
        (IsLetter(page_[at_ + 1]) || page_[at_ + 1] == '/')) {
      CopyTag();
      return;
    }
    out_ += page_[at_++];
  }

  // Copies one tag, its quoted attribute values whole, and notes an opening
  // script tag.
  void CopyTag() {
    const bool opensScript = StartsWithIgnoringCase(page_, at_, "<script") &&
                             (at_ + 7 == page_.size() || IsSpace(page_[at_ + 7]) ||
                              page_[at_ + 7] == '>' || page_[at_ + 7] == '/');
    out_ += page_[at_++];
    bool afterEquals = false;
    while (at_ < page_.size()) {
      const char c = page_[at_];
      if (c == '>') {
        const bool selfClosing = page_[at_ - 1] == '/';
        out_ += page_[at_++];
        inScript_ = opensScript && !selfClosing;
        previous_ = '\0';
        return;
      }
      if (afterEquals && (c == '"' || c == '\'')) {
        std::size_t close = page_.find(c, at_ + 1);
        std::size_t end = close == npos ? page_.size() : close + 1;
        out_.append(page_.substr(at_, end - at_));
        at_ = end;
        afterEquals = false;
        continue;
      }
      if (c == '=') {
        afterEquals = true;
      } else if (!IsSpace(c)) {
        afterEquals = false;
      }
      out_ += page_[at_++];
    }
  }

  void ScriptStep() {
    const char c = page_[at_];
    if (AtScriptEnd(page_, at_)) {
      inScript_ = false;
      CopyTag();
      return;
    }
    const std::string_view rest = page_.substr(at_);
    if (c == '"' || c == '\'' || c == '`') {
      CopyQuoted(c, c != '`');
    } else if (rest.starts_with("//") || rest.starts_with("<!--") ||
               (rest.starts_with("-->") && lineStart_)) {
      SkipLineComment();
    } else if (rest.starts_with("/*")) {
      SkipBlockComment();
    } else if (c == '/' && RegexMayFollow(previous_)) {
      CopyRegex();
    } else {
      out_ += c;
      ++at_;
      if (c == '\n') {
        lineStart_ = true;
      } else if (!IsSpace(c)) {
        lineStart_ = false;
        previous_ = c;
      }
    }
  }

  // A string literal: a backslash escapes the next character; a line break
  // ends a broken single-line string.
  void CopyQuoted(char quote, bool singleLine) {
    std::size_t end = at_ + 1;
    while (end < page_.size() && page_[end] != quote) {
      if (AtScriptEnd(page_, end) || (singleLine && page_[end] == '\n')) break;
      end += page_[end] == '\\' && end + 1 < page_.size() ? 2 : 1;
    }
    if (end < page_.size() && page_[end] == quote) ++end;
    Emit(end);
  }

  // A regular-expression literal: "/" inside a class [...] does not end it.
  void CopyRegex() {
    std::size_t end = at_ + 1;
    bool inClass = false;
    while (end < page_.size() && page_[end] != '\n' && !AtScriptEnd(page_, end)) {
      const char c = page_[end];
      if (c == '\\') {
        end += 2;
        continue;
      }
      if (c == '[') inClass = true;
      if (c == ']') inClass = false;
      ++end;
      if (c == '/' && !inClass) break;
    }
    Emit(std::min(end, page_.size()));
  }

  void SkipLineComment() {
    while (at_ < page_.size() && page_[at_] != '\n' && !AtScriptEnd(page_, at_)) ++at_;
  }

  void SkipBlockComment() {
    std::size_t end = at_ + 2;
    while (end < page_.size() && !AtScriptEnd(page_, end)) {
      if (page_.compare(end, 2, "*/") == 0) {
        end += 2;
        break;
      }
      ++end;
    }
    at_ = end;
    out_ += ' ';
  }

  void Emit(std::size_t end) {
    out_.append(page_.substr(at_, end - at_));
    at_ = end;
    previous_ = 'a';  // a literal is an operand: a "/" after it divides
    lineStart_ = false;
  }

  std::string_view page_;
  std::string out_;
  std::size_t at_ = 0;
  bool inScript_ = false;
  char previous_ = '\0';  // the last character of code that is not blank
  bool lineStart_ = true;
};

}  // namespace

std::string RemoveComments(std::string_view page) { return Remover(page).Run(); }

}  // namespace morvane::lanzou
