/*
 * Keeps one shared deadline behind a mutex: Begin pushes it later, Remaining reads what is left,
 * and Reset clears it. ChengtongPauseFailure turns a running pause into a rate-limited failure
 * with that time as retryAfter. ChengtongRequestPause creates the single instance on first use,
 * with a usual length of 60 seconds.
 */
#include "services/chengtong/chengtong_pause.h"

#include "translation/translation.h"

#include <algorithm>
#include <string>
#include <utility>

namespace morvane {
namespace {

// A service's Retry-After is honoured up to this; a larger one is as good as
// "later today" and must not silence the program for longer.
constexpr std::chrono::seconds kLongestPause{15 * 60};

}  // namespace

std::string SecondsText(std::chrono::seconds seconds) {
  const auto count = static_cast<std::uint64_t>(seconds.count());
  return FillIn(TranslatePlural("{} second", "{} seconds", count), {std::to_string(count)});
}

RequestPause::RequestPause(std::chrono::seconds length) : length_(length) {}

void RequestPause::Begin(std::chrono::seconds retryAfter) {
  std::lock_guard lock(mutex_);
  // The larger of the usual length and retryAfter, capped at kLongestPause. With 60 s usual, a
  // Retry-After of 30 gives 60 s, 300 gives 300 s and 3600 gives 900 s. A later Begin never
  // shortens a running pause.
  const auto length = std::min(std::max(length_, retryAfter), kLongestPause);
  const auto until = Now() + length;
  if (!until_ || *until_ < until) until_ = until;
}

std::chrono::seconds RequestPause::Remaining() const {
  std::lock_guard lock(mutex_);
  if (!until_) return std::chrono::seconds(0);
  const auto left = *until_ - Now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
  // Rounded up: a pause with half a second left still runs.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void RequestPause::SetLength(std::chrono::seconds length) {
  std::lock_guard lock(mutex_);
  length_ = length;
}

void RequestPause::SetClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void RequestPause::Reset() {
  std::lock_guard lock(mutex_);
  until_.reset();
}

// Callers hold mutex_, so clock_ is never read while SetClock replaces it.
std::chrono::steady_clock::time_point RequestPause::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

RequestPause& ChengtongRequestPause() {
  static RequestPause pause(std::chrono::seconds(60));
  return pause;
}

std::optional<Failure> ChengtongPauseFailure(std::string_view step) {
  const auto left = ChengtongRequestPause().Remaining();
  if (left.count() <= 0) return std::nullopt;
  Failure failure =
      MakeFailure(FailureKind::kRateLimited, step,
                  FillIn(Translate("Chengtong refused requests from this address (too many "
                                   "requests) a moment ago; this program asks it "
                                   "again in {}"),
                         {SecondsText(left)}));
  failure.retryAfter = left;
  return failure;
}

}  // namespace morvane
