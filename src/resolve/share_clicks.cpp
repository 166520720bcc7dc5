#include "resolve/share_clicks.h"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "services/chengtong/chengtong.h"
#include "services/lanzou/lanzou.h"
#include "share/file_names.h"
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
}

Resolution Guarded(const std::function<Resolution()>& resolve) {
  try {
    return resolve();
  } catch (const std::exception&) {
    return {{},
            Failure{FailureKind::kFailed,
                    "The share could not be resolved (out of memory or another internal "
                    "error): try again.",
                    "resolve"}};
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

void OnResolveChengtongShare(WindowOperations& window, const Settings& settings) {
  window.ShowPlaceholder(controls::kChengtongResult, {});
  ReadRequest read =
      ReadAddressBox(window.ReadControlText(controls::kChengtongAddress), Service::kChengtong);
  Resolution resolution;
  if (read.failure) {
    resolution.failure = std::move(read.failure);
  } else {
    resolution = Guarded([&] { return ResolveChengtongShare(read.request, settings); });
  }
  window.WriteControlText(controls::kChengtongResult, ResultBoxText(resolution));
  ShowFailure(window, controls::kChengtongResult, resolution);
  NameUnnamedFiles(resolution, read.request.url);
  window.KeepResolution(controls::kChengtongResult, resolution);
}

void OnResolveBaiduShare(WindowOperations& window, BaiduResolver& resolver) {
  window.ShowPlaceholder(controls::kBaiduResult, {});
  ReadRequest read =
      ReadAddressBox(window.ReadControlText(controls::kBaiduAddress), Service::kBaidu);
  Resolution resolution;
  if (read.failure) {
    resolution.failure = std::move(read.failure);
  } else {
    resolution = Guarded([&] { return resolver.ResolveShare(read.request, {}, &window); });
  }
  // The older flow tells of unreadable page data itself, before its last
  // request; a page without that data that today's flow cannot resolve
  // either is told the same way, unless it found files: then the box lists
  // them and the reason is said in words, which a filled box's placeholder
  // would hide.
  if (!resolution.legacyFlow && resolution.FirstFailure() != nullptr) {
    window.ShowMessageBox(resolution.files.empty() ? ResolveFailedMessage()
                                                   : Utf8ToGbk(resolution.FirstFailure()->message),
                          {});
  }
  window.WriteControlText(controls::kBaiduResult, ResultBoxText(resolution));
  ShowFailure(window, controls::kBaiduResult, resolution);
  NameUnnamedFiles(resolution, read.request.url);
  window.KeepResolution(controls::kBaiduResult, resolution);
}

void LanzouShareWorker(Text address, std::shared_ptr<WindowOperations> window, Settings settings) {
  if (!window) return;
  // Nothing may leave a thread's body.
  try {
    window->ShowPlaceholder(controls::kLanzouResult, {});
    ReadRequest read = ReadAddressBox(address, Service::kLanzou);
    Resolution resolution;
    if (read.failure) {
      resolution.failure = std::move(read.failure);
    } else {
      resolution = Guarded([&] { return ResolveLanzouShare(read.request, settings); });
    }
    // A share page without the older frame that today's flow cannot resolve
    // either leaves the box as it was, with the older handler's "解析失败".
    // Files found before a failure (part of a folder) are still written, and
    // the reason is said in words.
    const Failure* failure = resolution.FirstFailure();
    if (!resolution.legacyFlow && failure != nullptr && resolution.files.empty()) {
      window->ShowMessageBox(ResolveFailedMessage(), {});
    } else {
      window->WriteControlText(controls::kLanzouResult, ResultBoxText(resolution));
      if (!resolution.legacyFlow && failure != nullptr) {
        window->ShowMessageBox(Utf8ToGbk(failure->message), {});
      }
    }
    ShowFailure(*window, controls::kLanzouResult, resolution);
    NameUnnamedFiles(resolution, read.request.url);
    window->KeepResolution(controls::kLanzouResult, resolution);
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
    window->ShowPlaceholder(controls::kLanzouResult,
                            "The resolve could not start (the system refused a new thread): "
                            "close other programs and try again.");
  }
}

}  // namespace morvane
