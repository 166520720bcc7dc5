/*
 * Get and Post both go through Perform, which fills one ExchangeRequest with fixed timeouts, the
 * page bound and refusal of downgrades. It runs the request through the shared cookie jar, holding
 * a pacing entry for the whole exchange when the settings carry pacing. A gzip body is then
 * decoded. A failed exchange or a body that will not decode comes back as status 0 with error
 * words, so Answered() is false. PercentDecode and PercentEncode stand alone and touch no session
 * state.
 */
#include "http/web_session.h"

#include <zlib.h>

#include <optional>

#include "http/header_lines.h"
#include "http/request_pacing.h"

namespace morvane {
namespace {

// Some answers arrive gzip-compressed without a Content-Encoding line; a body
// that starts with gzip's magic bytes is decoded whatever the header says, as
// long as it stays within the page bound.
bool GunzipInPlace(std::string& body) {
  // A body without the two magic bytes, including one shorter than two bytes, is left untouched
  // and counts as success.
  if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 0x1F ||
      static_cast<unsigned char>(body[1]) != 0x8B) {
    return true;
  }
  z_stream stream{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer rather than a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Any status other than Z_OK or Z_STREAM_END stops the loop; a stream cut short ends here with
    // Z_BUF_ERROR.
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    // The bound is checked after each chunk of up to 16384 bytes, so decoding stops at most one
    // chunk past it.
    if (out.size() > kMaxPageBytes) {
      status = Z_MEM_ERROR;
      break;
    }
  }
  inflateEnd(&stream);
  // On any failure the undecoded body is kept and the caller decides what to do with it.
  if (status != Z_STREAM_END) return false;
  body = std::move(out);
  return true;
}

// -1 marks a non-hex character, which makes PercentDecode keep the "%" literally.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string WebResponse::Header(std::string_view name) const {
  return HeaderValue(headerBlock, name);
}

WebSession::WebSession(const HttpSettings& settings, std::shared_ptr<CookieJar> jar)
    : settings_(settings), jar_(std::move(jar)) {}

WebResponse WebSession::Get(std::string_view url, std::vector<std::string> headerLines,
                            bool followRedirects) {
  return Perform("GET", url, {}, std::move(headerLines), followRedirects);
}

WebResponse WebSession::Post(std::string_view url, std::string_view body,
                             std::vector<std::string> headerLines) {
  return Perform("POST", url, body, std::move(headerLines), false);
}

WebResponse WebSession::Perform(std::string_view method, std::string_view url,
                                std::string_view body, std::vector<std::string> headerLines,
                                bool followRedirects) {
  ExchangeRequest request{
      .method = method,
      .url = url,
      .headerLines = std::move(headerLines),
      .body = BytesOf(body),
      .connectTimeout = std::chrono::milliseconds(15'000),
      .idleTimeout = std::chrono::milliseconds(30'000),
      .maxBodyBytes = kMaxPageBytes,
      .followRedirects = followRedirects,
      // A form posted over https never goes on in the clear.
      .refuseDowngrade = true,
      .cookieJar = jar_.get(),
      .bodyAsText = true,
      .settings = &settings_,
  };
  std::optional<RequestPacing::InFlight> inFlight;
  // Whatever Enter returns lives only across the exchange: it is reset once the jar returns,
  // before the body is decoded.
  if (settings_.pacing) inFlight.emplace(settings_.pacing->Enter(url, settings_.waited.get()));
  ExchangeResult result = jar_->Perform(request);
  inFlight.reset();
  WebResponse response;
  if (result.stage != ExchangeStage::kDone) {
    response.error = result.error.empty() ? "the exchange failed" : std::move(result.error);
    return response;
  }
  response.status = result.status;
  response.headerBlock = std::move(result.headerBlock);
  response.body = std::move(result.bodyText);
  // An undecodable gzip body drops both status and body, so the answer counts as unanswered.
  if (!GunzipInPlace(response.body)) {
    response.status = 0;
    response.body.clear();
    response.error = "the answer was compressed and could not be decoded";
  }
  return response;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Needs two characters after the "%": "%4" at the end of the text is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives 2*16+15 = 47, "/". A "+" produced by decoding skips the plus check, so
        // "a%2Bb+c" with plusIsSpace becomes "a+b c".
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plusIsSpace && c == '+' ? ' ' : c;
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // Byte 0xE4 has nibbles 14 and 4, giving "%E4". A space becomes "%20", never "+".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace morvane
