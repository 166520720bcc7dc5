#pragma once
// Lanzou cloud's older flow: share page -> frame page -> /ajaxm.php -> the
// download host's redirect, one thread per click.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/transport.h"
#include "share/settings.h"
#include "share/window_operations.h"
#include "text/text.h"

namespace morvane {

// What the older flow found, step by step.
struct LanzouLegacyOutcome {
  bool frameFound = false;
  Text link;
  std::string error;  // the first failed exchange, in plain words
  std::string errorStep;
};

// The share page as the older flow asks for it. On connections, when given,
// the connection stays open for today's flow.
Bytes FetchLanzouSharePage(std::string_view shareUrl, const Settings& settings, std::string* error,
                           RequestObject* connections = nullptr);
// The path of the share page's frame, without its leading "/"; empty when
// the page has none.
Text LanzouFramePath(const Text& sharePage);
// From the frame to the redirect's Location, on the frame path of the share
// page.
void RunLanzouLegacyFromFrame(const Text& framePath, const Settings& settings,
                              LanzouLegacyOutcome& outcome);

// Resolves and delivers the result itself: writes the result box, or shows
// "解析失败" when the share page has no frame (then the box is left alone).
void ResolveLanzouLink(std::string_view shareUrl, WindowOperations& window,
                       const Settings& settings);

// The body of the thread a click starts; owns its copy of the address.
void LanzouWorker(Text address, std::shared_ptr<WindowOperations> window, Settings settings);

// Holds lanzouAddress, the address of the last click, for the life of the
// process, and starts one detached thread per click.
class LanzouClickHandler {
 public:
  // Reads the address box, stores it as the last address and starts a
  // detached worker with its own copy. Returns at once.
  void OnResolveLanzou(std::shared_ptr<WindowOperations> window, const Settings& settings);
  // Reads the address box and keeps its text as the last address, for a
  // click whose worker another layer starts.
  Text TakeAddress(WindowOperations& window);
  Text lanzouAddress() const;
  // Releases the last address (the exit routine).
  void Release();

 private:
  mutable std::mutex mutex_;
  Text lanzouAddress_;
};

}  // namespace morvane
