/*
 * Turns console control events into one call of the callback given to StopRequest::OnStop. OnStop
 * stores the callback in the request's Waiter and points currentStop at it under handlerMutex
 * before it installs the handler; StopWaiting, which the destructor also runs, removes the handler
 * and clears currentStop only if it still points at this request.
 */
#include <windows.h>

#include <mutex>

#include "cli/stop_request.h"

namespace morvane::cli {
namespace {

// The console calls its control handler on a thread of its own; the handler
// reaches the one waiting request through this.
std::mutex handlerMutex;
std::function<void()>* currentStop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard lock(handlerMutex);
      if (currentStop != nullptr && *currentStop) {
        (*currentStop)();
        *currentStop = nullptr;
      }
      // TRUE marks the event handled, so the handlers registered before this one, the default
      // among them, are not called for it.
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

struct StopRequest::Waiter {
  std::function<void()> onStop;
};

StopRequest::StopRequest() : waiter_(std::make_unique<Waiter>()) {}

StopRequest::~StopRequest() { StopWaiting(); }

void StopRequest::StopWaiting() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard lock(handlerMutex);
  if (currentStop == &waiter_->onStop) currentStop = nullptr;
}

void StopRequest::OnStop(std::function<void()> onStop) {
  {
    std::lock_guard lock(handlerMutex);
    waiter_->onStop = std::move(onStop);
    currentStop = &waiter_->onStop;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace morvane::cli
