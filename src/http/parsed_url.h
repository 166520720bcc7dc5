#pragma once
// An address as libcurl's URL parser reads it: the same reader every
// exchange goes through, so that a host checked here is the host contacted.

#include <string>
#include <string_view>

struct Curl_URL;

namespace morvane {

class ParsedUrl {
 public:
  // anyScheme also reads addresses of schemes libcurl cannot fetch, so that
  // a caller can tell them apart.
  explicit ParsedUrl(std::string_view url, bool anyScheme = false);
  ~ParsedUrl();
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;

  // False when libcurl refused the address; every part is then empty.
  bool Valid() const { return handle_ != nullptr; }

  // Each part as libcurl gives it; empty when the address has none.
  std::string Scheme() const;
  std::string Host() const;
  std::string Port() const;           // the one the address names
  std::string PortOrDefault() const;  // else the scheme's own
  std::string Path() const;
  std::string Query() const;
  std::string Text() const;  // the whole address, as libcurl writes it

  void SetPath(std::string_view path);
  void RemoveCredentials();

 private:
  std::string Part(int part, unsigned flags = 0) const;

  Curl_URL* handle_ = nullptr;
};

}  // namespace morvane
