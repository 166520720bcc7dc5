#pragma once
// The person's request to stop a long-running command (Ctrl+C, SIGTERM, or
// on Windows closing the console), turned into one call on a thread of its
// own. One file per platform.

#include <functional>
#include <memory>

namespace morvane::cli {

class StopRequest {
 public:
  // Create before any other thread starts: on POSIX systems the ending
  // signals are blocked here, and threads inherit that mask.
  StopRequest();
  ~StopRequest();  // as StopWaiting
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Calls onStop once, when the person asks to stop.
  void OnStop(std::function<void()> onStop);
  // Once this returns, onStop is neither running nor called any more: call
  // it before whatever onStop touches goes away.
  void StopWaiting();

 private:
  struct Waiter;
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace morvane::cli
