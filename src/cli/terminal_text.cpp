#include "cli/terminal_text.h"

#include <cstdint>

namespace morvane::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
  if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = Utf8SequenceLength(text, at);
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
