#pragma once
// The person's cookies.txt, read once for the whole run. Handed to libcurl
// as a cookie file, it was read again by every exchange, and each of its
// lines was checked against every line before it: a file of 150,000 lines
// took seconds before an exchange could start, whatever the time allowed.
// Read once here, an exchange gets only the lines of the host it goes to.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

// Larger files are refused: a browser's whole cookie store exported is a
// few megabytes.
inline constexpr std::size_t kMaxCookieFileBytes = std::size_t{16} << 20;
// The file's cookies one host gets at most; libcurl sends at most 150 of
// them in one request.
inline constexpr std::size_t kMaxFileCookiesPerHost = 300;

class CookieFile {
 public:
  // Reads the Netscape lines of text (comments, blank and broken lines are
  // skipped, as are cookies already expired); a cookie named again for the
  // same domain and path keeps its last value, as libcurl keeps it.
  explicit CookieFile(std::string text);

  // The lines whose domain is host, or one of host's parent domains for the
  // lines that allow sub-domains: the host's own first, each in file order,
  // at most kMaxFileCookiesPerHost. Path and the secure flag are left to
  // libcurl. The views live as long as this object.
  std::vector<std::string_view> LinesFor(std::string_view host) const;

  std::size_t CookieCount() const { return count_; }

 private:
  struct Line {
    std::size_t offset = 0, length = 0;
    bool includeSubdomains = false;
  };
  std::string_view LineText(const Line& line) const;

  std::string text_;
  // By domain, in small letters and without a leading dot.
  std::unordered_map<std::string, std::vector<Line>> byDomain_;
  std::size_t count_ = 0;
};

struct CookieFileLoad {
  std::shared_ptr<const CookieFile> file;  // null on failure
  std::string error;                       // then a sentence saying why
};

// Reads the file at path, refusing one larger than kMaxCookieFileBytes.
CookieFileLoad LoadCookieFile(const std::string& path);

// Adds the file's cookies for url's host to the cookie engine of a libcurl
// easy handle (its jar's, when it has one).
void AddFileCookies(void* easy, const CookieFile& cookies, std::string_view url);

}  // namespace morvane
