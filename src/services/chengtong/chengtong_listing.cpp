/*
 * Turns one page of a folder listing answer into rows. ReadListingPage checks for an "aaData"
 * array, reads the optional "iTotalRecords" count, and hands each row's second cell, an HTML
 * fragment, to ReadNameCell. ReadNameCell tries the sub-folder call before the file link and names
 * the row with CellText. The scanners advance string_view cursors in place, so the keys they
 * return point into the cell text until ListingRow's string fields copy them.
 */
#include "services/chengtong/chengtong_listing.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "text/utf8.h"

namespace morvane::chengtong {
namespace {

// A file link in a name cell: href="#/f/<key>" (also "/f/", a whole address,
// or the older "/file/").
constexpr std::string_view kFileLinkKinds[] = {"/f/", "/file/"};
// A sub-folder in a name cell: onclick="load_subdir(<id>,'<folder key>')".
constexpr std::string_view kSubFolderCall = "load_subdir(";

// Keys and ids are runs of ASCII letters, digits, '-' and '_'; any other byte, a UTF-8 lead byte
// included, ends a key.
bool IsKeyCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// Takes the longest run of key characters and moves text past it; when text starts with any other
// character, the key is empty and text is unchanged.
std::string_view TakeKey(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && IsKeyCharacter(text[length])) ++length;
  std::string_view key = text.substr(0, length);
  text.remove_prefix(length);
  return key;
}

// The values of every href attribute of the fragment, in order.
std::vector<std::string_view> HrefValues(std::string_view html) {
  std::vector<std::string_view> values;
  // Each search resumes just past the previous "href=", so the loop always advances; an unquoted
  // value is skipped, and one with no closing quote yields nothing.
  for (std::size_t at = html.find("href="); at != std::string_view::npos;
       at = html.find("href=", at + 5)) {
    std::string_view rest = html.substr(at + 5);
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;
    const char quote = rest.front();
    rest.remove_prefix(1);
    const auto end = rest.find(quote);
    if (end != std::string_view::npos) values.push_back(rest.substr(0, end));
  }
  return values;
}

// Takes the first href that holds a link kind followed by a key ending at the href's end or at
// '?', '#' or '/'. For "#/f/ab12?x", "/f/" leaves "ab12?x", TakeKey yields "ab12" and '?' follows,
// so filePath is "f" and fileKey "ab12"; "/f/ab.12" fails because '.' follows the key.
std::optional<ListingRow> ReadFileLink(std::string_view cell) {
  for (std::string_view href : HrefValues(cell)) {
    for (std::string_view kind : kFileLinkKinds) {
      auto at = href.find(kind);
      if (at == std::string_view::npos) continue;
      std::string_view rest = href.substr(at + kind.size());
      std::string_view key = TakeKey(rest);
      if (key.empty() ||
          !(rest.empty() || rest.front() == '?' || rest.front() == '#' || rest.front() == '/')) {
        continue;
      }
      ListingRow row;
      // The kind without its slashes: "/f/" gives "f" and "/file/" gives "file".
      row.filePath = kind.substr(1, kind.size() - 2);
      row.fileKey = key;
      return row;
    }
  }
  return std::nullopt;
}

// Only the first load_subdir( in the cell is tried. The id may be bare or in either quote, blanks
// may surround the comma, and the folder key must open and close with the same quote. An empty id
// rejects the cell, but an empty key, as in load_subdir(7,''), is accepted.
std::optional<ListingRow> ReadSubFolderCall(std::string_view cell) {
  auto at = cell.find(kSubFolderCall);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = cell.substr(at + kSubFolderCall.size());
  SkipBlanks(rest);
  const bool quotedId = !rest.empty() && (rest.front() == '\'' || rest.front() == '"');
  if (quotedId) rest.remove_prefix(1);
  std::string_view id = TakeKey(rest);
  if (id.empty()) return std::nullopt;
  if (quotedId) {
    if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
    rest.remove_prefix(1);
  }
  SkipBlanks(rest);
  if (rest.empty() || rest.front() != ',') return std::nullopt;
  rest.remove_prefix(1);
  SkipBlanks(rest);
  if (rest.empty() || (rest.front() != '\'' && rest.front() != '"')) return std::nullopt;
  const char quote = rest.front();
  rest.remove_prefix(1);
  std::string_view folderKey = TakeKey(rest);
  if (rest.empty() || rest.front() != quote) return std::nullopt;
  ListingRow row;
  row.folder = true;
  row.folderId = id;
  row.folderKey = folderKey;
  return row;
}

// The entity at the start of text ("&amp;", "&#21326;", "&#x4e2d;") decoded
// into out; its length, or 0 when it is none this reader knows.
std::size_t DecodeEntity(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
      {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "},
  };
  for (const auto& [name, value] : kNamed) {
    if (text.starts_with(name)) {
      out += value;
      return name.size();
    }
  }
  if (!text.starts_with("&#")) return 0;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  const std::size_t digitsAt = hex ? 3 : 2;
  const auto end = text.find(';', digitsAt);
  // The digits take one to eight characters. "&#;" and longer runs return 0, so the caller keeps
  // the '&' as it stands. For "&#x4e2d;", digitsAt is 3 and end is 7; 0x4E2D is appended as UTF-8
  // and 8 is returned.
  if (end == std::string_view::npos || end == digitsAt || end > digitsAt + 8) return 0;
  std::uint32_t codePoint = 0;
  const char* first = text.data() + digitsAt;
  const char* last = text.data() + end;
  auto [stop, error] = std::from_chars(first, last, codePoint, hex ? 16 : 10);
  if (error != std::errc() || stop != last) return 0;
  // Control characters, surrogates and numbers beyond Unicode read as a blank.
  if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0) ||
      (codePoint >= 0xD800 && codePoint < 0xE000) || codePoint > 0x10FFFF) {
    out += ' ';
  } else {
    AppendUtf8(out, codePoint);
  }
  return end + 1;
}

std::string ScalarText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return {};
}

// Takes an unsigned JSON number or a string made only of decimal digits; a negative number, a
// float, a sign or blanks give nullopt.
std::optional<std::uint64_t> Count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::uint64_t count = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || stop != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return count;
}

}  // namespace

// Works in two passes. The first replaces each tag with a blank, decodes known entities, keeps an
// unknown '&' as it is and turns control bytes into blanks; a '<' with no later '>' ends the text.
// The second pass collapses runs of blanks and trims them, so "<b> x&nbsp;</b>" becomes "x".
std::string CellText(std::string_view html) {
  std::string decoded;
  decoded.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      const auto close = html.find('>', i);
      if (close == std::string_view::npos) break;
      decoded += ' ';  // "<br>" and block ends separate words
      i = close + 1;
    } else if (c == '&') {
      const std::size_t length = DecodeEntity(html.substr(i), decoded);
      if (length == 0) decoded += c;
      i += length == 0 ? 1 : length;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      decoded += byte < 0x20 || byte == 0x7F ? ' ' : c;
      ++i;
    }
  }
  std::string text;
  text.reserve(decoded.size());
  for (char c : decoded) {
    if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += c;
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::optional<ListingRow> ReadNameCell(std::string_view cell) {
  // A sub-folder's cell may carry an href too ("javascript:void(0)").
  std::optional<ListingRow> row = ReadSubFolderCall(cell);
  if (!row) row = ReadFileLink(cell);
  // The name is the text of the whole cell, so any other words in it become part of the name.
  if (row) row->name = CellText(cell);
  return row;
}

// rowCount is the size of aaData, skipped rows included; rows keeps only the rows whose second
// cell is a string that ReadNameCell accepts.
std::optional<ListingPage> ReadListingPage(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto table = answer.find("aaData");
  if (table == answer.end() || !table->is_array()) return std::nullopt;
  ListingPage page;
  page.rowCount = table->size();
  if (auto total = answer.find("iTotalRecords"); total != answer.end()) {
    page.total = Count(*total);
  }
  for (const nlohmann::json& cells : *table) {
    if (!cells.is_array() || cells.size() < 2 || !cells[1].is_string()) continue;
    std::optional<ListingRow> row = ReadNameCell(cells[1].get_ref<const std::string&>());
    if (!row) continue;
    // The size cell may be a string or an integer; other kinds give empty text.
    if (cells.size() > 2) row->sizeText = CellText(ScalarText(cells[2]));
    page.rows.push_back(std::move(*row));
  }
  return page;
}

}  // namespace morvane::chengtong
