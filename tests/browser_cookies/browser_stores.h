#pragma once
// Small browser cookie stores made with SQLite, as Firefox and the Chromium
// family keep them, for the tests that read them back.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::testing {

struct TestCookie {
  std::string host;
  std::string name;
  std::string value;
  std::string path = "/";
  std::int64_t expiry = 0;  // seconds since 1970
  bool secure = false;
  bool httpOnly = false;
};

// A folder of its own under the test's temporary folder, removed with this.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A moz_cookies store in WAL mode, kept open (and locked) as a running
// Firefox keeps it: its rows are in the "-wal" file until Close().
class FirefoxStore {
 public:
  FirefoxStore(const std::filesystem::path& file, const std::vector<TestCookie>& cookies);
  ~FirefoxStore();
  void Close();

 private:
  void Fill(const std::filesystem::path& file, const std::vector<TestCookie>& cookies);
  sqlite3* db_ = nullptr;
};

// Writes profiles.ini text into HOME's Firefox folder.
void WriteFirefoxProfiles(const std::filesystem::path& home, const std::string& iniText);

// How a Chromium-family store seals its values.
struct ChromiumSealing {
  int metaVersion = 24;        // from 24 on the plaintext starts with SHA-256(host_key)
  std::string scheme = "v10";  // "v10", "v11" or "" for plain values
  std::string password = "peanuts";
};

// A Chromium "Cookies" store at file (its folders made), closed when made.
void WriteChromiumStore(const std::filesystem::path& file, const std::vector<TestCookie>& cookies,
                        const ChromiumSealing& sealing);

// Seconds since 1970 a day from now, for cookies that have not expired.
std::int64_t Tomorrow();

}  // namespace morvane::testing
