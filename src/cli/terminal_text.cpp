/*
 * Rewrites text so that a terminal shows every byte as plain characters. TerminalSafe walks the
 * text one UTF-8 character at a time with ReadUtf8Character and escapes invalid bytes, C0
 * controls, DEL and C1 controls. JsonTerminalSafe works byte by byte on JSON writer output, whose
 * C0 controls are already escaped, and rewrites only DEL and the two-byte C1 sequences.
 */
#include "cli/terminal_text.h"

#include <cstdint>

#include "text/utf8.h"

namespace morvane::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // A length of 0 marks a byte that does not start a valid UTF-8 character: it is escaped alone
    // and the scan goes on at the next byte, so a stray 0xFF becomes \xff.
    std::size_t length = ReadUtf8Character(text, at).length;
    if (length == 0) {
      AppendByteEscape(out, byte);
      ++at;
      continue;
    }
    if (length == 1) {
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7F) {
        AppendByteEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    // U+0080 to U+009F, the C1 controls, arrive as C2 80 to C2 9F.
    auto second = static_cast<unsigned char>(text[at + 1]);
    if (length == 2 && byte == 0xC2 && second < 0xA0) {
      out += "\\u00";
      out += kHex[second >> 4];
      out += kHex[second & 0x0F];
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string JsonTerminalSafe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    auto byte = static_cast<unsigned char>(json[at]);
    if (byte == 0x7F) {
      out += "\\u007f";
    } else if (byte == 0xC2 && at + 1 < json.size() &&
               static_cast<unsigned char>(json[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[at + 1]) < 0xA0) {
      auto second = static_cast<unsigned char>(json[at + 1]);
      out += "\\u00";
      out += kHex[second >> 4];
      out += kHex[second & 0x0F];
      ++at;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace morvane::cli
