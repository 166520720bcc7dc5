#include "browser_stores.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <fstream>

namespace morvane::testing {
namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "") << "\n"
      << sql;
}

std::string Sealed(const std::string& host, const std::string& value,
                   const ChromiumSealing& sealing) {
  std::string plain = value;
  if (sealing.metaVersion >= 24) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(host.data()), host.size(), digest.data());
    plain.insert(0, reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  std::array<unsigned char, 16> key{};
  const std::string salt = "saltysalt";
  PKCS5_PBKDF2_HMAC_SHA1(sealing.password.data(), static_cast<int>(sealing.password.size()),
                         reinterpret_cast<const unsigned char*>(salt.data()),
                         static_cast<int>(salt.size()), 1, 16, key.data());
  std::array<unsigned char, 16> iv;
  iv.fill(' ');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string sealed(plain.size() + 16, '\0');
  int written = 0, last = 0;
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(context, out, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, out + written, &last);
  EVP_CIPHER_CTX_free(context);
  sealed.resize(static_cast<std::size_t>(written + last));
  return sealing.scheme + sealed;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
  std::string pattern = ::testing::TempDir() + "/browser-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

FirefoxStore::FirefoxStore(const std::filesystem::path& file,
                           const std::vector<TestCookie>& cookies) {
  Fill(file, cookies);
}

void FirefoxStore::Fill(const std::filesystem::path& file, const std::vector<TestCookie>& cookies) {
  std::filesystem::create_directories(file.parent_path());
  EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
  Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  Exec(db_,
       "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
       "DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
       "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
       "inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0)");
  // Firefox holds its store locked for as long as it runs.
  Exec(db_, "PRAGMA locking_mode=EXCLUSIVE");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_,
                               "INSERT INTO moz_cookies (name, value, host, path, expiry, "
                               "isSecure, isHttpOnly) VALUES (?, ?, ?, ?, ?, ?, ?)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (const TestCookie& cookie : cookies) {
    sqlite3_bind_text(insert, 1, cookie.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, cookie.value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, cookie.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, cookie.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, cookie.expiry);
    sqlite3_bind_int(insert, 6, cookie.secure ? 1 : 0);
    sqlite3_bind_int(insert, 7, cookie.httpOnly ? 1 : 0);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  std::filesystem::path wal = file;
  wal += "-wal";
  EXPECT_TRUE(std::filesystem::exists(wal)) << "the rows should wait in the -wal file";
}

FirefoxStore::~FirefoxStore() { Close(); }

void FirefoxStore::Close() {
  sqlite3_close(db_);
  db_ = nullptr;
}

void WriteFirefoxProfiles(const std::filesystem::path& home, const std::string& iniText) {
  const std::filesystem::path root = home / ".mozilla" / "firefox";
  std::filesystem::create_directories(root);
  std::ofstream(root / "profiles.ini") << iniText;
}

void WriteChromiumStore(const std::filesystem::path& file, const std::vector<TestCookie>& cookies,
                        const ChromiumSealing& sealing) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, "CREATE TABLE meta (key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
  Exec(db, "INSERT INTO meta VALUES ('version', '" + std::to_string(sealing.metaVersion) + "')");
  Exec(db,
       "CREATE TABLE cookies (creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, "
       "top_frame_site_key TEXT NOT NULL DEFAULT '', name TEXT NOT NULL, value TEXT NOT NULL, "
       "encrypted_value BLOB NOT NULL DEFAULT '', path TEXT NOT NULL, expires_utc INTEGER NOT "
       "NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, has_expires INTEGER NOT "
       "NULL DEFAULT 1)");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO cookies (creation_utc, host_key, name, value, "
                               "encrypted_value, path, expires_utc, is_secure, is_httponly) "
                               "VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  constexpr std::int64_t kUnixEpochSince1601 = 11'644'473'600;
  for (const TestCookie& cookie : cookies) {
    const bool plain = sealing.scheme.empty();
    const std::string sealed = plain ? std::string() : Sealed(cookie.host, cookie.value, sealing);
    sqlite3_bind_text(insert, 1, cookie.host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, cookie.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, plain ? cookie.value.c_str() : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 4, sealed.data(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, cookie.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6,
                       cookie.expiry == 0 ? 0 : (cookie.expiry + kUnixEpochSince1601) * 1'000'000);
    sqlite3_bind_int(insert, 7, cookie.secure ? 1 : 0);
    sqlite3_bind_int(insert, 8, cookie.httpOnly ? 1 : 0);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

std::int64_t Tomorrow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 24 * 3600;
}

}  // namespace morvane::testing
