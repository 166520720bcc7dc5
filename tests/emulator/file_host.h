#pragma once
// The bytes behind a service's download links. Each file's content is
// derived from its id, so a test knows every byte without storing any; the
// host answers one byte range, names the version of the file in ETag and
// Last-Modified, and can play the ways real links fail: a link that dies
// after a few seconds, a connection cut in the middle, a file replaced by
// another of the same size.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::emulator {

struct FileHostOptions {
  // Links handed out while this is set stop working after it; zero keeps
  // the links' fixed stamps, which the host never checks.
  std::chrono::seconds linkLifetime{0};
  // The next this many answers with a body send half of it and close the
  // connection.
  int cutStreams = 0;
  // Another version is another file of the same size: other bytes, another
  // ETag and Last-Modified.
  int version = 0;
};

class FileHost {
 public:
  FileHostOptions Options() const;
  void SetOptions(FileHostOptions options);

  // The expiry stamp (Unix time) to put in a link handed out now, when
  // links are set to expire.
  std::optional<std::int64_t> ExpiryStamp() const;
  // True when a link stamped with expiry has died: links expire only while
  // a lifetime is set.
  bool Expired(std::optional<std::int64_t> expiry) const;

  // Answers a GET or HEAD for the file id of size bytes: the whole file, or
  // the one byte range asked for (206), 416 for a range past the end.
  void Serve(const httplib::Request& request, httplib::Response& response, std::string_view id,
             std::uint64_t size);

  // Answers that carried file bytes (or would have, for HEAD).
  int FileAnswers() const;

  // The bytes of a file, as the host serves them.
  static std::string Content(std::string_view id, int version, std::uint64_t offset,
                             std::uint64_t count);
  // Lower-case hex SHA-256 of the whole file, and of any bytes.
  static std::string ContentSha256(std::string_view id, int version, std::uint64_t size);
  static std::string Sha256(std::string_view bytes);

 private:
  mutable std::mutex mutex_;
  FileHostOptions options_;
  int fileAnswers_ = 0;
};

// The value of a query parameter in a request target, undecoded; empty when
// absent.
std::string QueryValue(std::string_view target, std::string_view name);

}  // namespace morvane::emulator
