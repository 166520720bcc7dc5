#pragma once
// Baidu netdisk's older flow: share link -> direct download link of the
// first file, keeping the service's cookies from one resolve to the next.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "share/resolution.h"
#include "share/settings.h"
#include "share/window_operations.h"
#include "text/text.h"

namespace morvane {

class RequestObject;

// The share page as the older flow fetches it, in two visits. The first
// only collects the service's cookies; it sends and merges cookies, the ones
// kept from earlier resolves. The second, with that cookie, yields the page;
// its cookies (merged with the first one) replace the kept ones. On
// connections, when given, both go out on one connection, left open for
// today's flow.
Text FetchBaiduLegacySharePage(std::string_view shareUrl, const HttpSettings& settings,
                               Text& cookies, std::string* error, RequestObject* connections);

// The share entry of Baidu (ResolveShare, in baidu.cpp) is part of this
// resolver, since the older flow's kept cookies travel with its first look at
// the share page.
class BaiduResolver {
 public:
  explicit BaiduResolver(Settings settings);

  // The download link, or the empty text. Keeps cookies for later resolves.
  // window shows "解析失败" when the share page holds no page data.
  Text ResolveBaiduLink(std::string_view shareUrl, WindowOperations& window);
  Text MakeLogId() const;
  Text RandomDigits(int digitCount = 0) const;
  // text without backslashes, or without forward slashes when forwardSlash.
  Text RemoveSlashes(std::string_view text, bool forwardSlash = false) const;

  // The share in the result model: the flow above when the share page has
  // its page data, otherwise today's flow. Safe from several threads at
  // once: the flow above runs one resolve at a time, today's flow (and, on a
  // host known to serve today's pages, the share page's first look)
  // alongside others. window, when given, is told as
  // the click handler tells it when legacy page data cannot be read. With a
  // timeLimit, every exchange of the resolve ends that long after the
  // resolve's turn came, not after it began to wait for it.
  Resolution ResolveShare(const ShareRequest& request, const ResolveOptions& options = {},
                          WindowOperations* window = nullptr,
                          std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
  // The same, up to the share page: the older flow runs whole on this
  // thread; a page of today's shape leaves today's flow as the rest, which
  // keeps nothing of this object and may run on any thread. A page of
  // neither shape is finished here.
  StartedResolve StartShare(const ShareRequest& request, const ResolveOptions& options = {},
                            WindowOperations* window = nullptr,
                            std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

  const Text& cookies() const { return cookies_; }
  // The settings of the resolves to come (a person changed them).
  void SetSettings(Settings settings) { settings_ = std::move(settings); }

 private:
  // The two visits of the share page; error receives the first failure.
  Text FetchSharePage(std::string_view shareUrl, std::string* error);
  // The interface step on the page's data. window, when given, is told when
  // the page data cannot be read (and the request still goes out).
  Text AskForLink(std::string_view shareUrl, const Text& page, WindowOperations* window,
                  bool* pageDataRead, std::string* error);

  // Makes cookies_ the kept cookies of shareUrl's host (and port), keeping
  // those of the host before aside: kept cookies go only to the host that
  // set them.
  void UseCookiesOf(std::string_view shareUrl);

  // Held by the flow above, and briefly by the share page's first look, which
  // read and write the kept cookies (and settings_'s deadline).
  std::mutex legacyMutex_;
  // Counts the times the kept cookies were replaced.
  std::uint64_t cookiesGeneration_ = 0;
  // Per host (and port): whether its last share page was of today's shape.
  std::map<Text, bool> todaysShapeHosts_;
  Settings settings_;
  Text cookies_;
  Text cookiesHost_;
  std::map<Text, Text> otherHostsCookies_;
};

// True when the share page carries its data in yunData.setData(...).
bool IsLegacyBaiduPage(std::string_view page);

// Click handler of the Baidu "解析" button: read the box, resolve, write the box.
void OnResolveBaidu(WindowOperations& window, BaiduResolver& resolver);

}  // namespace morvane
