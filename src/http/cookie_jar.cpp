#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/exchange_parts.h"
#include "http/header_lines.h"
#include "http/parsed_url.h"
#include "http/transport.h"

namespace morvane {

using transport_internal::EasyHandle;
using transport_internal::InitCurlOnce;
using transport_internal::OriginOf;

struct CookieJar::Shared {
  CURLSH* share = nullptr;
  // One lock for each kind of data, as libcurl asks.
  std::mutex cookieLock;
  std::mutex sessionLock;
  std::mutex otherLock;
  std::once_flag browserCookiesAdded;

  std::mutex& LockFor(curl_lock_data data) {
    if (data == CURL_LOCK_DATA_COOKIE) return cookieLock;
    if (data == CURL_LOCK_DATA_SSL_SESSION) return sessionLock;
    return otherLock;
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->LockFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->LockFor(data).unlock();
  }
};

struct ConnectionCaches::Idle {
  std::mutex mutex;
  std::vector<Cache> caches;  // the one returned last at the back
};

ConnectionCaches::ConnectionCaches() : idle_(std::make_unique<Idle>()) {}
ConnectionCaches::~ConnectionCaches() = default;

ConnectionCaches::Cache ConnectionCaches::Borrow(const std::string& origin) {
  auto beenTo = [&](const Cache& cache) {
    return std::ranges::find(cache.origins, origin) != cache.origins.end();
  };
  Cache cache;
  {
    std::lock_guard lock(idle_->mutex);
    auto& idle = idle_->caches;
    auto chosen = std::find_if(idle.rbegin(), idle.rend(), beenTo);
    if (chosen == idle.rend() && !idle.empty()) chosen = idle.rbegin();
    if (chosen != idle.rend()) {
      cache = std::move(*chosen);
      idle.erase(std::next(chosen).base());
    }
  }
  if (!cache.handle) cache.handle = std::make_unique<RequestObject>();
  if (!origin.empty() && !beenTo(cache)) cache.origins.push_back(origin);
  return cache;
}

void ConnectionCaches::GiveBack(Cache cache) {
  std::lock_guard lock(idle_->mutex);
  idle_->caches.push_back(std::move(cache));
}

CookieJar::CookieJar()
    : shared_(std::make_unique<Shared>()), connections_(std::make_shared<ConnectionCaches>()) {
  InitCurlOnce();
  shared_->share = curl_share_init();
  if (shared_->share == nullptr) return;
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // Name lookups stay with the connection cache (its multi handle keeps
  // them), so that they too serve every resolve of a run.
  // A session is only resumed for the host, port and trust settings it was
  // made with; libcurl compares them.
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CookieJar::~CookieJar() {
  // The jar's own connections go first: they were made through the share.
  // Those of a run's caches may outlive it; a connection keeps no pointer to
  // the share it was made through, and its TLS session was already stored.
  connections_.reset();
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

void UseCookieJar(void* easy, CookieJar& jar) {
  if (jar.shared_->share != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, jar.shared_->share);
}

// libcurl lets a cookie added as a line replace one a server set, unlike a
// cookie file's, which yields to it. Added to a jar once, the browser's
// cookies are then replaced by what the services set later (the BDCLND of
// a passed code check over a stale one of another share) and never put
// back. Other exchanges of the jar wait until the first has added them.
void AddBrowserCookies(void* easy, CookieJar* jar, const std::vector<std::string>& lines) {
  auto add = [easy, &lines] {
    for (const std::string& line : lines) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  };
  if (jar == nullptr || jar->shared_->share == nullptr) {
    add();
  } else {
    std::call_once(jar->shared_->browserCookiesAdded, add);
  }
}

void CookieJar::Add(std::string_view url, std::string_view setCookieLine) {
  std::string host = ParsedUrl(url).Host();
  if (host.empty()) return;
  EasyHandle handle;
  if (handle.easy == nullptr) return;
  UseCookieJar(handle.easy, *this);
  // Given with the address it came from, the cookie is kept for that host
  // alone unless its own Domain attribute says otherwise.
  curl_easy_setopt(handle.easy, CURLOPT_URL, std::string(url).c_str());
  curl_easy_setopt(handle.easy, CURLOPT_COOKIEFILE, "");
  std::string line = "Set-Cookie: " + std::string(CutAtLineBreak(setCookieLine));
  if (line.find("omain=") == std::string::npos) line += "; domain=" + host;
  curl_easy_setopt(handle.easy, CURLOPT_COOKIELIST, line.c_str());
}

std::string CookieJar::ValueFor(std::string_view url, std::string_view name) {
  std::string host = ParsedUrl(url).Host();
  EasyHandle handle;
  if (handle.easy == nullptr || host.empty()) return {};
  UseCookieJar(handle.easy, *this);
  curl_easy_setopt(handle.easy, CURLOPT_COOKIEFILE, "");
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(handle.easy, CURLINFO_COOKIELIST, &cookies);
  std::string value;
  // libcurl lists the jar in the Netscape layout: domain, sub-domains,
  // path, secure, expiry, name, value, separated by tabs.
  for (curl_slist* item = cookies; item != nullptr; item = item->next) {
    std::string_view line = item->data;
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
      auto tab = line.find('\t');
      fields[count++] = line.substr(0, tab);
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (count < fields.size() || fields[5] != name) continue;
    std::string_view domain = fields[0];
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    if (domain.starts_with('.')) domain.remove_prefix(1);
    bool matches =
        EqualsIgnoringCase(host, domain) ||
        (fields[1] == "TRUE" && host.size() > domain.size() &&
         EqualsIgnoringCase(std::string_view(host).substr(host.size() - domain.size()), domain) &&
         host[host.size() - domain.size() - 1] == '.');
    if (matches) value.assign(fields[6]);
  }
  curl_slist_free_all(cookies);
  return value;
}

const std::shared_ptr<ConnectionCaches>& CookieJar::CachesFor(const HttpSettings* settings) const {
  return settings != nullptr && settings->connections ? settings->connections : connections_;
}

ExchangeResult CookieJar::Perform(const ExchangeRequest& asked) {
  ExchangeRequest request = asked;
  request.cookieJar = this;
  const std::shared_ptr<ConnectionCaches>& caches = CachesFor(request.settings);
  ConnectionCaches::Cache cache = caches->Borrow(OriginOf(request.url));
  ExchangeResult result = cache.handle->Perform(request);
  caches->GiveBack(std::move(cache));
  return result;
}

CookieJar::LentConnections::LentConnections(std::shared_ptr<ConnectionCaches> caches,
                                            ConnectionCaches::Cache cache)
    : caches_(std::move(caches)), cache_(std::move(cache)) {}

CookieJar::LentConnections::LentConnections(LentConnections&& other) noexcept
    : caches_(std::move(other.caches_)), cache_(std::move(other.cache_)) {}

CookieJar::LentConnections::~LentConnections() {
  if (caches_ && cache_.handle) caches_->GiveBack(std::move(cache_));
}

CookieJar::LentConnections CookieJar::LendConnections(std::string_view url,
                                                      const HttpSettings* settings) {
  const std::shared_ptr<ConnectionCaches>& caches = CachesFor(settings);
  return LentConnections(caches, caches->Borrow(OriginOf(url)));
}

}  // namespace morvane
