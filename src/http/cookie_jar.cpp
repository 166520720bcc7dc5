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
  std::mutex dnsLock;
  std::mutex sessionLock;
  std::mutex otherLock;
  std::once_flag browserCookiesAdded;

  std::mutex& LockFor(curl_lock_data data) {
    if (data == CURL_LOCK_DATA_COOKIE) return cookieLock;
    if (data == CURL_LOCK_DATA_DNS) return dnsLock;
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

// The jar's open connections. libcurl can keep one connection cache for many
// handles (CURL_LOCK_DATA_CONNECT), but not for handles running on several
// threads at once, as the files of a folder do. So the jar keeps whole
// caches instead: each idle RequestObject holds the connections its
// exchanges left open, and one exchange at a time borrows it, preferably one
// that has been to the exchange's host. There are never more caches than
// exchanges ever ran at once.
struct CookieJar::Connections {
  std::mutex mutex;
  std::vector<Borrowed> idle;  // the one returned last at the back
};

CookieJar::CookieJar()
    : shared_(std::make_unique<Shared>()), connections_(std::make_unique<Connections>()) {
  InitCurlOnce();
  shared_->share = curl_share_init();
  if (shared_->share == nullptr) return;
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // A session is only resumed for the host, port and trust settings it was
  // made with; libcurl compares them.
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CookieJar::~CookieJar() {
  // The connections go first: they were made through the share.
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

CookieJar::Borrowed CookieJar::Borrow(const std::string& origin) {
  auto beenTo = [&](const Borrowed& cache) {
    return std::ranges::find(cache.origins, origin) != cache.origins.end();
  };
  Borrowed cache;
  {
    std::lock_guard lock(connections_->mutex);
    auto& idle = connections_->idle;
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

void CookieJar::GiveBack(Borrowed cache) {
  std::lock_guard lock(connections_->mutex);
  connections_->idle.push_back(std::move(cache));
}

ExchangeResult CookieJar::Perform(const ExchangeRequest& asked) {
  ExchangeRequest request = asked;
  request.cookieJar = this;
  Borrowed cache = Borrow(OriginOf(request.url));
  ExchangeResult result = cache.handle->Perform(request);
  GiveBack(std::move(cache));
  return result;
}

CookieJar::LentConnections::LentConnections(CookieJar& jar, std::unique_ptr<RequestObject> handle,
                                            std::vector<std::string> origins)
    : jar_(&jar), handle_(std::move(handle)), origins_(std::move(origins)) {}

CookieJar::LentConnections::LentConnections(LentConnections&& other) noexcept
    : jar_(std::exchange(other.jar_, nullptr)),
      handle_(std::move(other.handle_)),
      origins_(std::move(other.origins_)) {}

CookieJar::LentConnections::~LentConnections() {
  if (jar_ != nullptr && handle_) jar_->GiveBack({std::move(handle_), std::move(origins_)});
}

CookieJar::LentConnections CookieJar::LendConnections(std::string_view url) {
  Borrowed cache = Borrow(OriginOf(url));
  return LentConnections(*this, std::move(cache.handle), std::move(cache.origins));
}

}  // namespace morvane
