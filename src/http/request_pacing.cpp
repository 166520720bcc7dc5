/*
 * Bounds the requests in flight to each host and spaces requests of one kind, with both maps under
 * one mutex. Enter waits on left_ until the host's count is under the bound. The InFlight it
 * returns calls Leave when destroyed, which lowers the count and wakes the waiters. Space books
 * each turn under the lock and sleeps outside it.
 */
#include "http/request_pacing.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "http/parsed_url.h"

namespace morvane {

// A bound of zero would make Enter wait forever, so one is the least.
RequestPacing::RequestPacing(std::size_t inFlightPerHost)
    : inFlightPerHost_(std::max<std::size_t>(1, inFlightPerHost)) {}

RequestPacing::InFlight::InFlight(RequestPacing* pacing, std::string host)
    : pacing_(pacing), host_(std::move(host)) {}

RequestPacing::InFlight::InFlight(InFlight&& other) noexcept
    : pacing_(std::exchange(other.pacing_, nullptr)), host_(std::move(other.host_)) {}

RequestPacing::InFlight::~InFlight() {
  if (pacing_ != nullptr) pacing_->Leave(host_);
}

RequestPacing::InFlight RequestPacing::Enter(std::string_view url, WaitedTime* waited) {
  std::string host = ParsedUrl(url).Host();
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  std::size_t& count = inFlight_[host];
  // Map nodes stay where they are, so count follows the host's entry.
  left_.wait(lock, [&] { return count < inFlightPerHost_; });
  ++count;
  lock.unlock();
  if (waited != nullptr) waited->Add(std::chrono::steady_clock::now() - start);
  return InFlight(this, std::move(host));
}

void RequestPacing::Leave(const std::string& host) {
  {
    std::lock_guard lock(mutex_);
    auto entry = inFlight_.find(host);
    if (entry != inFlight_.end() && entry->second > 0) --entry->second;
  }
  // Waiters for every host share one condition, so all are woken to check their own count again.
  left_.notify_all();
}

void RequestPacing::Space(std::string_view kind, std::chrono::milliseconds gap,
                          WaitedTime* waited) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point turn;
  {
    // Each caller books the next free moment, so callers go in the order
    // they came and none is passed over.
    std::lock_guard lock(mutex_);
    auto next = nextOfKind_.find(kind);
    if (next == nextOfKind_.end()) next = nextOfKind_.emplace(std::string(kind), now).first;
    // With a 500 ms gap and the kind free 200 ms from now, this caller's turn is now plus 200 and
    // the next caller's turn is now plus 700.
    turn = std::max(now, next->second);
    next->second = turn + gap;
  }
  if (turn <= now) return;
  std::this_thread::sleep_until(turn);
  if (waited != nullptr) waited->Add(turn - now);
}

}  // namespace morvane
