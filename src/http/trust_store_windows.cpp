// Certificate checks on Windows, where libcurl speaks Schannel: the system's
// certificate store is Schannel's own, so nothing is set for it. A CA file
// handed to Schannel becomes its only trust anchor; to trust it beside the
// system's roots, as on Linux, the two are joined into one bundle.

#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "http/trust_store.h"
#include "text/wide_text.h"

namespace morvane {
namespace {

// A CA file holds a few certificates; anything near this is not one.
constexpr std::size_t kMaxCaFileBytes = std::size_t{16} << 20;

// The file's bytes, its name taken as UTF-8 (the C runtime would read it in
// the ANSI code page); empty when it cannot be read.
std::string ReadCaFile(const std::string& path) {
  std::FILE* file = _wfopen(WideFromUtf8(path).c_str(), L"rb");
  if (file == nullptr) return {};
  std::string text;
  char buffer[16 * 1024];
  std::size_t got = 0;
  while (text.size() < kMaxCaFileBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

// The certificates of one system store as PEM blocks.
void AppendStoreAsPem(const wchar_t* storeName, std::string& pem) {
  HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
  if (store == nullptr) return;
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
    if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, flags,
                              nullptr, &length)) {
      continue;
    }
    std::string block(length, '\0');
    if (CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, flags,
                             block.data(), &length)) {
      block.resize(length);
      pem += block;
    }
  }
  CertCloseStore(store, 0);
}

// The system's trusted roots and the CA file's certificates, joined once per
// file. A CA file that cannot be read adds nothing: verification then fails
// for want of a trusted root, never passes for want of a check.
const std::string& CaBundleWith(const std::string& caFile) {
  static std::mutex mutex;
  // Never freed: handshakes on any thread may read a bundle until the end.
  static auto* bundles = new std::map<std::string, std::string>();
  std::lock_guard lock(mutex);
  auto [entry, added] = bundles->try_emplace(caFile);
  if (added) {
    AppendStoreAsPem(L"ROOT", entry->second);
    entry->second += "\n" + ReadCaFile(caFile) + "\n";
  }
  return entry->second;
}

}  // namespace

void SetTrust(CURL* easy, const HttpSettings* settings) {
  if (settings != nullptr && settings->insecure) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    return;
  }
  // A revoked certificate is refused; a revocation server that cannot be
  // reached (common behind firewalls) does not fail every exchange.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (settings == nullptr || settings->caFile.empty()) return;
  const std::string& bundle = CaBundleWith(settings->caFile);
  curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace morvane
