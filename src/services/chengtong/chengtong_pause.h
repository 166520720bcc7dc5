#pragma once
// A process-wide pause after Chengtong's interface answers 429 (too many
// requests): the service then refuses this address for minutes, and every
// further request only prolongs that. During the pause, resolves fail at once
// as rate-limited instead of asking again.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "share/resolution.h"

namespace morvane {

class RequestPause {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RequestPause(std::chrono::seconds length);

  // Starts the pause now, for the usual length or for retryAfter when the
  // service asked for longer (up to a bound).
  void Begin(std::chrono::seconds retryAfter = std::chrono::seconds(0));
  // What is left of the pause; zero when none runs.
  std::chrono::seconds Remaining() const;

  // For tests and the front ends: the usual length, the clock, and ending a
  // running pause.
  void SetLength(std::chrono::seconds length);
  void SetClock(Clock clock);
  void Reset();

 private:
  std::chrono::steady_clock::time_point Now() const;

  mutable std::mutex mutex_;
  std::chrono::seconds length_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> until_;
};

// The one pause of every Chengtong resolve in this process.
RequestPause& ChengtongRequestPause();

// "1 second", "60 seconds".
std::string SecondsText(std::chrono::seconds seconds);

// The rate-limited failure of a resolve that meets a running pause, or
// nullopt when none runs.
std::optional<Failure> ChengtongPauseFailure(std::string_view step);

}  // namespace morvane
