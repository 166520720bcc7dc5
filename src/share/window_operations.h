#pragma once
// The three window operations through which the click handlers and resolvers
// reach the user. The window implements them; so do the command line and the
// tests. Texts are GBK; control names are the controls' own (UTF-8) names.

#include <string_view>

#include "share/resolution.h"
#include "text/text.h"

namespace morvane {

namespace controls {
inline constexpr std::string_view kVersion = "版本";
inline constexpr std::string_view kBaiduAddress = "百度云解析地址";
inline constexpr std::string_view kBaiduResult = "百度云解析数据";
inline constexpr std::string_view kBaiduButton = "百度云解析按钮";
inline constexpr std::string_view kChengtongAddress = "诚通网盘解析地址";
inline constexpr std::string_view kChengtongResult = "诚通网盘解析数据";
inline constexpr std::string_view kChengtongButton = "诚通网盘解析按钮";
inline constexpr std::string_view kLanzouAddress = "蓝奏解析地址";
inline constexpr std::string_view kLanzouResult = "蓝奏解析数据";
inline constexpr std::string_view kLanzouButton = "蓝奏解析数据按钮";
inline constexpr std::string_view kClearAll = "一键清空所有解析数据";
}  // namespace controls

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  // The control's whole current text.
  virtual Text ReadControlText(std::string_view control) = 0;
  // Replaces the control's whole text; may be called from any thread.
  virtual void WriteControlText(std::string_view control, std::string_view text) = 0;
  // Shows text with an OK button and returns when it is closed; an empty title
  // means the caption "信息：". Blocks only the calling thread.
  virtual void ShowMessageBox(std::string_view text, std::string_view title) = 0;
  // Shows utf8Text (UTF-8) in the empty result box named control as its
  // placeholder, until the next one replaces it; empty text removes it. May
  // be called from any thread. A front end without placeholders ignores it.
  virtual void ShowPlaceholder(std::string_view control, std::string_view utf8Text) {
    (void)control;
    (void)utf8Text;
  }
  // Hands over the whole resolution behind the result box named control
  // (names, links and header lines that the box's text cannot carry), with
  // the share it came from, for passing its files on to a downloader. May be
  // called from any thread; a front end that passes nothing on ignores it.
  virtual void KeepResolution(std::string_view control, const ShareRequest& share,
                              const Resolution& resolution) {
    (void)control;
    (void)share;
    (void)resolution;
  }
  // The tab of the result box named control is resolving today's flow off
  // the window's thread (resolving true), or one such resolve has ended.
  // May be called from any thread; calls pair up, and overlap.
  virtual void ShowResolving(std::string_view control, bool resolving) {
    (void)control;
    (void)resolving;
  }
  // The tab's status line (UTF-8): progress while it resolves, then the
  // outcome, until the next resolve replaces it; empty text clears it. May
  // be called from any thread.
  virtual void ShowStatus(std::string_view control, std::string_view utf8Text) {
    (void)control;
    (void)utf8Text;
  }
  // The text (UTF-8) pasted into one tab holds a share of service: it moves
  // to that service's tab, which resolves it. May be called from any
  // thread. A front end without tabs ignores it.
  virtual void ResolveInTabOf(Service service, std::string_view utf8Text) {
    (void)service;
    (void)utf8Text;
  }
};

}  // namespace morvane
