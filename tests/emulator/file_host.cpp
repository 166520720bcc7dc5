#include "file_host.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "emulator_text.h"

namespace morvane::emulator {
namespace {

constexpr std::uint64_t kChunkBytes = 64 * 1024;

std::uint64_t SplitMix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

std::uint64_t SeedOf(std::string_view id, int version) {
  return StableHash({id, "#", std::to_string(version)});
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "0123456789abcdef"[bytes[i] >> 4];
    text += "0123456789abcdef"[bytes[i] & 15];
  }
  return text;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool satisfiable = true;
};

// One "bytes=" range of a file of size bytes; nullopt when there is none
// this host understands (it then sends the whole file, as HTTP allows).
std::optional<Range> ParseRange(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos) return {};
  header.remove_prefix(6);
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return {};
  const auto first = Number(header.substr(0, dash));
  const auto last = Number(header.substr(dash + 1));
  if (!first && !last) return {};
  if (!first) {  // the last N bytes
    if (*last == 0) return Range{0, 0, false};
    return Range{size - std::min(size, *last), size - 1, size > 0};
  }
  if (last && *last < *first) return {};
  if (*first >= size) return Range{0, 0, false};
  return Range{*first, std::min(last.value_or(size - 1), size - 1), true};
}

}  // namespace

FileHostOptions FileHost::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void FileHost::SetOptions(FileHostOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

std::optional<std::int64_t> FileHost::ExpiryStamp() const {
  const auto lifetime = Options().linkLifetime;
  if (lifetime.count() == 0) return std::nullopt;
  return static_cast<std::int64_t>(std::time(nullptr)) + lifetime.count();
}

bool FileHost::Expired(std::optional<std::int64_t> expiry) const {
  if (Options().linkLifetime.count() == 0) return false;
  return !expiry || *expiry <= static_cast<std::int64_t>(std::time(nullptr));
}

int FileHost::FileAnswers() const {
  std::lock_guard lock(mutex_);
  return fileAnswers_;
}

void FileHost::Serve(const httplib::Request& request, httplib::Response& response,
                     std::string_view id, std::uint64_t size) {
  // httplib would cut a content provider's output by the parsed ranges on
  // its own; this host answers ranges itself, as real file hosts do.
  const_cast<httplib::Request&>(request).ranges.clear();
  int version = 0;
  bool cut = false;
  {
    std::lock_guard lock(mutex_);
    version = options_.version;
    ++fileAnswers_;
    if (request.method != "HEAD" && options_.cutStreams > 0) {
      --options_.cutStreams;
      cut = true;
    }
  }
  const std::string etag = "\"" + std::to_string(SeedOf(id, version) % 1000000007ull) + "\"";
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("ETag", etag);
  response.set_header("Last-Modified",
                      "Mon, " + std::to_string(10 + version % 18) + " Nov 2025 08:00:00 GMT");
  std::uint64_t first = 0;
  std::uint64_t count = size;
  response.status = 200;
  const std::string ifRange = request.get_header_value("If-Range");
  std::optional<Range> range;
  if (ifRange.empty() || ifRange == etag)
    range = ParseRange(request.get_header_value("Range"), size);
  if (range && !range->satisfiable) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (range) {
    first = range->first;
    count = range->last - range->first + 1;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                             std::to_string(range->last) + "/" +
                                             std::to_string(size));
  }
  const std::string fileId(id);
  response.set_content_provider(
      count, "application/octet-stream",
      [fileId, version, first, count, cut](std::size_t offset, std::size_t,
                                           httplib::DataSink& sink) {
        // A cut answer stops at half its length and closes the connection.
        const std::uint64_t end = cut ? count / 2 : count;
        if (offset >= end) return false;
        const std::uint64_t chunk = std::min<std::uint64_t>(kChunkBytes, end - offset);
        const std::string bytes = Content(fileId, version, first + offset, chunk);
        return sink.write(bytes.data(), bytes.size());
      });
}

std::string FileHost::Content(std::string_view id, int version, std::uint64_t offset,
                              std::uint64_t count) {
  const std::uint64_t seed = SeedOf(id, version);
  std::string bytes(count, '\0');
  std::uint64_t block = offset / 8;
  std::uint64_t word = SplitMix(seed ^ block);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t position = offset + i;
    if (position / 8 != block) {
      block = position / 8;
      word = SplitMix(seed ^ block);
    }
    bytes[i] = static_cast<char>((word >> (8 * (position % 8))) & 0xff);
  }
  return bytes;
}

std::string FileHost::ContentSha256(std::string_view id, int version, std::uint64_t size) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (std::uint64_t offset = 0; offset < size; offset += kChunkBytes) {
    const std::string bytes =
        Content(id, version, offset, std::min<std::uint64_t>(kChunkBytes, size - offset));
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return Hex(digest, length);
}

std::string FileHost::Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

std::string QueryValue(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  for (const auto& [key, value] : SplitForm(target.substr(question + 1))) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace morvane::emulator
