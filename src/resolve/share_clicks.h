#pragma once
// The window's "解析" buttons: the address box is read as a share message,
// the share is resolved into the result model, and the outcome is shown as
// the button's older handler shows it (the result box, "解析失败" where the
// page could not be read) plus a plain sentence as the result box's
// placeholder when something failed.

#include <memory>
#include <string_view>

#include "services/baidu/baidu.h"
#include "services/lanzou/lanzou_legacy.h"
#include "share/resolution.h"
#include "share/settings.h"
#include "share/window_operations.h"

namespace morvane {

// Chengtong and Baidu fetch the share page on the caller's (the window's)
// thread and run the older flow there; today's flow goes on on a thread of
// its own, and its outcome reaches the window through window.
void OnResolveChengtongShare(const std::shared_ptr<WindowOperations>& window,
                             const Settings& settings);
void OnResolveBaiduShare(const std::shared_ptr<WindowOperations>& window, BaiduResolver& resolver);
// The body of the thread a Lanzou click starts.
void LanzouShareWorker(Text address, std::shared_ptr<WindowOperations> window, Settings settings);
// The Lanzou button, whose box may hold a whole share message: keeps the
// address as the handler's last one and starts a detached worker that
// resolves it into the result model. Returns at once.
void OnResolveLanzouShare(LanzouClickHandler& handler, std::shared_ptr<WindowOperations> window,
                          const Settings& settings);

// What a result box shows for a resolution: every link, one per line (CR LF
// separated, GBK); when there are files but no links, each file's name and
// size.
Text ResultBoxText(const Resolution& resolution);

}  // namespace morvane
