#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "cli/stop_request.h"

namespace morvane::cli {

// The ending signals are taken by one thread with sigwait; every thread
// started after the constructor inherits the blocked mask.
struct StopRequest::Waiter {
  sigset_t endSignals;
  std::thread thread;
  std::atomic<bool> ending{false};  // the signal that ends the wait is not the person's
};

StopRequest::StopRequest() : waiter_(std::make_unique<Waiter>()) {
  sigemptyset(&waiter_->endSignals);
  sigaddset(&waiter_->endSignals, SIGINT);
  sigaddset(&waiter_->endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &waiter_->endSignals, nullptr);
}

StopRequest::~StopRequest() { StopWaiting(); }

void StopRequest::StopWaiting() {
  if (!waiter_->thread.joinable()) return;
  // The command may also end on its own; the waiter then gets a signal of
  // its own.
  waiter_->ending = true;
  pthread_kill(waiter_->thread.native_handle(), SIGTERM);
  waiter_->thread.join();
}

void StopRequest::OnStop(std::function<void()> onStop) {
  waiter_->thread = std::thread([this, onStop = std::move(onStop)] {
    int received = 0;
    sigwait(&waiter_->endSignals, &received);
    if (!waiter_->ending) onStop();
  });
}

}  // namespace morvane::cli
