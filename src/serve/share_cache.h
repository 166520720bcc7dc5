#pragma once
// Resolved shares kept in memory while their links live, so that every
// request for a file of a share does not cost the service a resolve. Only
// memory holds them; nothing is written to disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "share/resolution.h"

namespace morvane::serve {

struct CachedShare {
  ShareRequest request;
  Resolution resolution;
  // Handed out again until then; a failed resolve is never handed out again.
  std::chrono::system_clock::time_point reuseUntil;
};

struct CacheLimits {
  std::size_t entries = 256;
  std::size_t bytes = std::size_t{16} << 20;  // of names, links and header lines
};

class ShareCache {
 public:
  using Resolver = std::function<Resolution(const ShareRequest&)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit ShareCache(
      Resolver resolve, CacheLimits limits = {},
      Clock clock = [] { return std::chrono::system_clock::now(); });

  // The share's resolution: the kept one while it may be reused, else a new
  // one. Requests for one share at the same moment wait for one resolve and
  // all get its outcome, failed or not. Safe from several threads at once.
  std::shared_ptr<const CachedShare> Get(const ShareRequest& request);

  // Forgets entry, when it is still the one kept for its share: its
  // service has refused one of its links.
  void Drop(const std::shared_ptr<const CachedShare>& entry);

  // Resolves done so far (those that waited for another's not counted).
  std::size_t Resolves() const;

 private:
  struct Slot {
    std::shared_ptr<const CachedShare> entry;  // the last outcome
    bool resolving = false;
    std::size_t generation = 0;  // outcomes so far
    std::size_t bytes = 0;
    std::list<std::string>::iterator recent;  // its place in recent_
  };
  static std::string KeyOf(const ShareRequest& request);
  static std::size_t BytesOf(const CachedShare& entry);
  // Drops the least recently used shares until both limits hold again;
  // shares being resolved stay.
  void Trim();

  Resolver resolve_;
  CacheLimits limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable resolved_;
  std::map<std::string, Slot> slots_;
  std::list<std::string> recent_;  // most recently used first
  std::size_t bytes_ = 0;
  std::size_t resolves_ = 0;
};

}  // namespace morvane::serve
