/*
 * Memoizes share resolutions per service, address and code, so repeated requests reuse links until
 * reuseUntil. Concurrent requests for one share run a single resolve and all receive its result.
 * All state is guarded by mutex_: slots_ maps keys to slots, recent_ orders keys from most to
 * least recently asked, and bytes_ sums the slots' estimated sizes. The resolve itself runs
 * without the lock. A slot's resolving flag and generation let waiters find the outcome, and they
 * keep Trim and Drop off the slot meanwhile.
 */
#include "serve/share_cache.h"

#include <utility>

#include "serve/serve_rules.h"

namespace morvane::serve {

ShareCache::ShareCache(Resolver resolve, CacheLimits limits, Clock clock)
    : resolve_(std::move(resolve)), limits_(limits), clock_(std::move(clock)) {}

std::string ShareCache::KeyOf(const ShareRequest& request) {
  const std::string service = request.service ? std::string(ServiceName(*request.service)) : "";
  // The code is part of the key, so different passwords for one share resolve separately; newlines
  // separate the fields.
  return service + '\n' + request.url + '\n' + request.code;
}

std::size_t ShareCache::BytesOf(const CachedShare& entry) {
  std::size_t bytes = sizeof(CachedShare) + entry.request.url.size() + entry.request.input.size();
  for (const SharedFile& file : entry.resolution.files) {
    bytes += sizeof(SharedFile) + file.name.size() + file.path.size() + file.link.size() +
             file.sizeText.size();
    // An estimate rather than exact heap use, with 32 bytes added for each header pair.
    for (const auto& [name, value] : file.headers) bytes += name.size() + value.size() + 32;
  }
  return bytes;
}

std::shared_ptr<const CachedShare> ShareCache::Get(const ShareRequest& request) {
  const std::string key = KeyOf(request);
  std::unique_lock lock(mutex_);
  auto [found, added] = slots_.try_emplace(key);
  Slot* slot = &found->second;
  if (added) {
    recent_.push_front(key);
    slot->recent = recent_.begin();
  } else {
    // Each lookup moves the key to the front, so Trim evicts the least recently asked key first.
    recent_.splice(recent_.begin(), recent_, slot->recent);
  }
  if (slot->resolving) {
    // Another request resolves this share right now: its outcome is ours.
    const std::size_t generation = slot->generation;
    resolved_.wait(lock, [&] {
      auto again = slots_.find(key);
      // The wait ends when the resolve in progress stores its result and bumps generation, or when
      // the slot is gone.
      return again == slots_.end() || again->second.generation != generation;
    });
    auto again = slots_.find(key);
    // The finished entry is returned as it is, failed or not; if the slot was evicted first, the
    // lookup starts over.
    if (again != slots_.end() && again->second.entry) return again->second.entry;
    lock.unlock();
    return Get(request);
  }
  // A failed resolve gets reuseUntil equal to its start, so the next request resolves again.
  if (slot->entry && clock_() < slot->entry->reuseUntil) return slot->entry;

  slot->resolving = true;
  ++resolves_;
  lock.unlock();
  auto entry = std::make_shared<CachedShare>();
  entry->request = request;
  const auto resolvedAt = clock_();
  entry->resolution = resolve_(request);
  entry->reuseUntil = entry->resolution.Succeeded() && request.service
                          ? ReuseUntil(entry->resolution, *request.service, resolvedAt)
                          : resolvedAt;
  const std::size_t bytes = BytesOf(*entry);
  lock.lock();
  // The slot stays while it is resolving: Trim passes it by.
  Slot& done = slots_.at(key);
  // A new slot has bytes 0, so for it this only adds.
  bytes_ = bytes_ - done.bytes + bytes;
  done.bytes = bytes;
  done.entry = entry;
  done.resolving = false;
  ++done.generation;
  // Trim may evict this very slot; the returned pointer keeps the entry alive for the caller.
  Trim();
  lock.unlock();
  resolved_.notify_all();
  return entry;
}

void ShareCache::Drop(const std::shared_ptr<const CachedShare>& entry) {
  if (!entry) return;
  std::lock_guard lock(mutex_);
  auto found = slots_.find(KeyOf(entry->request));
  // Only the exact entry the caller holds is removed; a newer entry, or a resolve in progress,
  // stays.
  if (found == slots_.end() || found->second.entry != entry || found->second.resolving) return;
  bytes_ -= found->second.bytes;
  recent_.erase(found->second.recent);
  slots_.erase(found);
}

std::size_t ShareCache::Resolves() const {
  std::lock_guard lock(mutex_);
  return resolves_;
}

void ShareCache::Trim() {
  auto candidate = recent_.end();
  while ((slots_.size() > limits_.entries || bytes_ > limits_.bytes) &&
         candidate != recent_.begin()) {
    --candidate;
    auto slot = slots_.find(*candidate);
    // Slots that are resolving are passed by, so the limits can stay exceeded while every
    // remaining slot resolves.
    if (slot->second.resolving) continue;
    bytes_ -= slot->second.bytes;
    slots_.erase(slot);
    // erase returns the element after the erased one, so the next decrement steps to the next more
    // recent key.
    candidate = recent_.erase(candidate);
  }
}

}  // namespace morvane::serve
