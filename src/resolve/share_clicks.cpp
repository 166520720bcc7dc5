#include "resolve/share_clicks.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "resolve/share_words.h"
#include "services/chengtong/chengtong.h"
#include "services/lanzou/lanzou.h"
#include "share/file_names.h"
#include "share/share_hosts.h"
#include "share/share_message.h"
#include "text/charset.h"

namespace morvane {
namespace {

const Text& ResolveFailedMessage() {
  static const Text message = Utf8ToGbk(std::string_view("解析失败"));
  return message;
}

// The request the address box holds for the tab's service. A box holding
// only a link hands the link on exactly as typed.
ReadRequest ReadAddressBox(const Text& address, Service service) {
  return MakeShareRequest(GbkToUtf8(address), {}, service);
}

// Where the text of a tab's address box belongs: a link whose host belongs
// to another of the three services goes to that service's tab, a link of a
// service this program does not know is refused with its name, and a box
// without any link says so. Any other host stays with the tab: its older
// flow takes whatever address it is given.
struct BoxRoute {
  std::optional<Service> otherService;
  std::string refusal;  // UTF-8 words for the status line
};

BoxRoute RouteAddressBox(const Text& address, Service tabService) {
  BoxRoute route;
  const std::string text = GbkToUtf8(address);
  const std::optional<ShareMessage> message = ReadShareMessage(text);
  if (!message) {
    route.refusal = NoShareInWords();
    return route;
  }
  const std::string host = ShareUrlHost(message->url);
  for (const ForeignDomain& foreign : ForeignShareDomains()) {
    if (!host.empty() && IsDomainOrSubdomain(host, foreign.domain)) {
      route.refusal = OtherServiceInWords(foreign.domain);
      return route;
    }
  }
  const Route byHost = RouteShareUrl(message->url);
  if (byHost.service && *byHost.service != tabService) route.otherService = byHost.service;
  return route;
}

// True when the box's text was taken care of without this tab resolving it:
// handed to its own service's tab, or refused with the reason in the status
// line. A refused box's result box is left as the tab's older handler leaves
// it when nothing comes of an address: Lanzou's keeps its text and says
// "解析失败", the others' are emptied.
bool RoutedAway(WindowOperations& window, const Text& address, Service tabService,
                std::string_view resultControl) {
  const BoxRoute route = RouteAddressBox(address, tabService);
  if (route.otherService) {
    window.ResolveInTabOf(*route.otherService, GbkToUtf8(address));
    return true;
  }
  if (route.refusal.empty()) return false;
  if (tabService == Service::kLanzou) {
    window.ShowMessageBox(ResolveFailedMessage(), {});
  } else {
    window.WriteControlText(resultControl, {});
    window.ShowPlaceholder(resultControl, route.refusal);
  }
  window.ShowStatus(resultControl, route.refusal);
  return true;
}

std::string FileLabel(const SharedFile& file) {
  std::string label = file.path.empty() ? file.name : file.path + "/" + file.name;
  const std::string size = SizeLabel(file);
  if (!size.empty()) label += "  " + size;
  return label;
}

void ShowFailure(WindowOperations& window, std::string_view resultControl,
                 const Resolution& resolution) {
  const Failure* failure = resolution.FirstFailure();
  window.ShowPlaceholder(resultControl, failure != nullptr ? failure->message : std::string());
  if (failure != nullptr) window.ShowStatus(resultControl, OutcomeInWords(resolution));
}

// Said when the system refuses the thread a resolve needs.
constexpr std::string_view kNoThreadWords =
    "无法开始解析（系统不给新的线程）：请关闭一些程序后再试。";

// A new resolve takes away what the tab said about the one before.
void ClearOutcome(WindowOperations& window, std::string_view resultControl) {
  window.ShowPlaceholder(resultControl, {});
  window.ShowStatus(resultControl, {});
}

// Options whose progress reports go to the tab's status line.
ResolveOptions ReportingTo(const std::shared_ptr<WindowOperations>& window,
                           std::string_view resultControl) {
  ResolveOptions options;
  options.progress = [window,
                      control = std::string(resultControl)](const ResolveProgress& progress) {
    window->ShowStatus(control, ProgressInWords(progress));
  };
  return options;
}

// Today's flow tells its outcome in the status line, which stays until the
// next resolve: no box to dismiss, and no reason hidden behind a filled box.
void ShowTodaysOutcome(WindowOperations& window, std::string_view resultControl,
                       const ShareRequest& share, const Resolution& resolution) {
  window.WriteControlText(resultControl, ResultBoxText(resolution));
  window.ShowStatus(resultControl, OutcomeInWords(resolution));
  window.KeepResolution(resultControl, share, resolution);
}

Resolution InternalFailure() {
  return {{},
          Failure{FailureKind::kFailed,
                  "The share could not be resolved (out of memory or another internal "
                  "error): try again.",
                  "resolve"}};
}

Resolution Guarded(const std::function<Resolution()>& resolve) {
  try {
    return resolve();
  } catch (const std::exception&) {
    return InternalFailure();
  }
}

StartedResolve GuardedStart(const std::function<StartedResolve()>& start) {
  try {
    return start();
  } catch (const std::exception&) {
    return {.finished = InternalFailure(), .rest = {}};
  }
}

// Runs the rest of today's flow on a thread of its own. The tab shows itself
// resolving until the outcome comes back through the window operations,
// which hand it to the window's thread and drop it once the window is gone.
void FinishOffThread(const std::shared_ptr<WindowOperations>& window,
                     std::string_view resultControl, const ShareRequest& share,
                     std::function<Resolution()> rest) {
  window->ShowResolving(resultControl, true);
  auto body = [window, control = std::string(resultControl), share, rest = std::move(rest)] {
    // Nothing may leave a thread's body.
    try {
      ShowTodaysOutcome(*window, control, share, Guarded(rest));
    } catch (...) {
    }
    try {
      window->ShowResolving(control, false);
    } catch (...) {
    }
  };
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    window->ShowStatus(resultControl, kNoThreadWords);
    window->ShowResolving(resultControl, false);
  }
}

}  // namespace

Text ResultBoxText(const Resolution& resolution) {
  std::string text;
  bool anyLink = false;
  for (const SharedFile& file : resolution.files) {
    if (file.link.empty() || file.failure) continue;
    if (!text.empty()) text += "\r\n";
    text += file.link;
    anyLink = true;
  }
  if (!anyLink) {
    for (const SharedFile& file : resolution.files) {
      std::string label = FileLabel(file);
      if (label.empty()) continue;
      if (!text.empty()) text += "\r\n";
      text += label;
    }
  }
  return Utf8ToGbk(text);
}

void OnResolveChengtongShare(const std::shared_ptr<WindowOperations>& window,
                             const Settings& settings) {
  WindowOperations& tab = *window;
  ClearOutcome(tab, controls::kChengtongResult);
  const Text address = tab.ReadControlText(controls::kChengtongAddress);
  if (RoutedAway(tab, address, Service::kChengtong, controls::kChengtongResult)) return;
  ReadRequest read = ReadAddressBox(address, Service::kChengtong);
  StartedResolve started;
  if (read.failure) {
    started.finished.failure = std::move(read.failure);
  } else {
    started = GuardedStart([&] {
      return StartChengtongShare(read.request, settings,
                                 ReportingTo(window, controls::kChengtongResult));
    });
  }
  if (started.rest) {
    FinishOffThread(window, controls::kChengtongResult, read.request, std::move(started.rest));
    return;
  }
  Resolution& resolution = started.finished;
  tab.WriteControlText(controls::kChengtongResult, ResultBoxText(resolution));
  ShowFailure(tab, controls::kChengtongResult, resolution);
  NameUnnamedFiles(resolution, read.request.url);
  tab.KeepResolution(controls::kChengtongResult, read.request, resolution);
}

void OnResolveBaiduShare(const std::shared_ptr<WindowOperations>& window, BaiduResolver& resolver) {
  WindowOperations& tab = *window;
  ClearOutcome(tab, controls::kBaiduResult);
  const Text address = tab.ReadControlText(controls::kBaiduAddress);
  if (RoutedAway(tab, address, Service::kBaidu, controls::kBaiduResult)) return;
  ReadRequest read = ReadAddressBox(address, Service::kBaidu);
  StartedResolve started;
  if (read.failure) {
    started.finished.failure = std::move(read.failure);
  } else {
    started = GuardedStart([&] {
      return resolver.StartShare(read.request, ReportingTo(window, controls::kBaiduResult), &tab);
    });
  }
  if (started.rest) {
    FinishOffThread(window, controls::kBaiduResult, read.request, std::move(started.rest));
    return;
  }
  Resolution& resolution = started.finished;
  // The older flow tells of unreadable page data itself, before its last
  // request; a page of neither shape is told the same way, unless it found
  // files: then the box lists them and the reason is said in words, which a
  // filled box's placeholder would hide.
  if (!resolution.legacyFlow && resolution.FirstFailure() != nullptr) {
    tab.ShowMessageBox(resolution.files.empty() ? ResolveFailedMessage()
                                                : Utf8ToGbk(resolution.FirstFailure()->message),
                       {});
  }
  tab.WriteControlText(controls::kBaiduResult, ResultBoxText(resolution));
  ShowFailure(tab, controls::kBaiduResult, resolution);
  NameUnnamedFiles(resolution, read.request.url);
  tab.KeepResolution(controls::kBaiduResult, read.request, resolution);
}

void LanzouShareWorker(Text address, std::shared_ptr<WindowOperations> window, Settings settings) {
  if (!window) return;
  // Nothing may leave a thread's body.
  try {
    ClearOutcome(*window, controls::kLanzouResult);
    if (RoutedAway(*window, address, Service::kLanzou, controls::kLanzouResult)) return;
    ReadRequest read = ReadAddressBox(address, Service::kLanzou);
    Resolution resolution;
    // The tab shows itself resolving from today's flow's first report on:
    // only then is it known that the share is not one the older flow takes.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    if (read.failure) {
      resolution.failure = std::move(read.failure);
    } else {
      ResolveOptions options = ReportingTo(window, controls::kLanzouResult);
      options.progress = [window, reported,
                          report = std::move(options.progress)](const ResolveProgress& progress) {
        if (!reported->exchange(true)) window->ShowResolving(controls::kLanzouResult, true);
        report(progress);
      };
      resolution = Guarded([&] { return ResolveLanzouShare(read.request, settings, options); });
    }
    const Failure* failure = resolution.FirstFailure();
    if (!resolution.legacyFlow && failure != nullptr && resolution.files.empty()) {
      // A share page without the older frame that yields nothing leaves the
      // box as it was, with the older handler's "解析失败"; the status line
      // says why when today's flow could tell.
      window->ShowMessageBox(ResolveFailedMessage(), {});
      if (resolution.todaysShape) {
        window->ShowStatus(controls::kLanzouResult, OutcomeInWords(resolution));
        window->KeepResolution(controls::kLanzouResult, read.request, resolution);
      }
    } else if (resolution.todaysShape) {
      ShowTodaysOutcome(*window, controls::kLanzouResult, read.request, resolution);
    } else {
      window->WriteControlText(controls::kLanzouResult, ResultBoxText(resolution));
    }
    if (!resolution.todaysShape) {
      ShowFailure(*window, controls::kLanzouResult, resolution);
      NameUnnamedFiles(resolution, read.request.url);
      window->KeepResolution(controls::kLanzouResult, read.request, resolution);
    }
    if (reported->load()) window->ShowResolving(controls::kLanzouResult, false);
  } catch (...) {
  }
}

void OnResolveLanzouShare(LanzouClickHandler& handler, std::shared_ptr<WindowOperations> window,
                          const Settings& settings) {
  if (!window) return;
  Text address = handler.TakeAddress(*window);
  try {
    std::thread(LanzouShareWorker, std::move(address), window, settings).detach();
  } catch (const std::system_error&) {
    window->ShowStatus(controls::kLanzouResult, kNoThreadWords);
  }
}

}  // namespace morvane
