#include "services/baidu/baidu_legacy.h"

#include <memory>
#include <utility>

#include "http/fetch_winhttp.h"
#include "http/url.h"
#include "script/json_object.h"
#include "text/charset.h"

namespace morvane {
namespace {

const Text& ResolveFailedMessage() {
  static const Text message = Utf8ToGbk(std::string_view("解析失败"));
  return message;
}

// Only the first file of a share is resolved.
constexpr std::string_view kFileIndex = "0";

Text FileListPath(std::string_view key) {
  return "file_list.list[" + Text(kFileIndex) + "]." + Text(key);
}

}  // namespace

BaiduResolver::BaiduResolver(Settings settings) : settings_(std::move(settings)) {}

Text FetchBaiduLegacySharePage(std::string_view shareUrl, const HttpSettings& settings,
                               Text& cookies, std::string* error, RequestObject* connections) {
  Text responseHeaders;
  FetchWithWinHttp(shareUrl, {.cookies = &cookies,
                              .responseHeaders = &responseHeaders,
                              .noRedirect = true,
                              .settings = &settings,
                              .error = error,
                              .requestObject = connections});
  Text firstCookie = TextBetween(responseHeaders, "Set-Cookie: ", "FG=1;");

  std::string secondError;
  Text finalUrl;
  Text received;
  // The visit merges what it receives into the cookie text it sends.
  const Text shareHostCookie = firstCookie;
  Text page = FetchWithWinHttp(shareUrl, {.cookies = &firstCookie,
                                          .receivedCookies = &received,
                                          .finalUrl = &finalUrl,
                                          .settings = &settings,
                                          .error = &secondError,
                                          .requestObject = connections});
  if (error != nullptr && error->empty()) *error = std::move(secondError);
  // The cookies the page's visit gathered are kept for the interface only
  // when the share's own host set them: a redirect to another host must not
  // plant an account cookie that then goes to the interface.
  if (finalUrl.empty()) return page;  // no answer: the kept cookies stay as they were
  if (UrlHost(finalUrl) == UrlHost(shareUrl)) {
    cookies = std::move(received);
  } else {
    cookies = shareHostCookie;
  }
  return page;
}

void BaiduResolver::UseCookiesOf(std::string_view shareUrl) {
  const Text host = UrlHost(shareUrl, true);
  if (host == cookiesHost_) return;
  if (!cookiesHost_.empty() && !cookies_.empty()) otherHostsCookies_[cookiesHost_] = cookies_;
  auto kept = otherHostsCookies_.find(host);
  if (kept != otherHostsCookies_.end()) {
    cookies_ = std::move(kept->second);
    otherHostsCookies_.erase(kept);
  } else {
    cookies_.clear();
  }
  cookiesHost_ = host;
}

Text BaiduResolver::FetchSharePage(std::string_view shareUrl, std::string* error) {
  UseCookiesOf(shareUrl);
  return FetchBaiduLegacySharePage(shareUrl, settings_.http, cookies_, error, nullptr);
}

Text BaiduResolver::AskForLink(std::string_view shareUrl, const Text& page,
                               WindowOperations* window, bool* pageDataRead, std::string* error) {
  JsonObject json;

  // A password-protected share is passed on only through the BDCLND cookie the
  // service set. The cookie may be the last item of the text, where no ";"
  // follows it.
  Text bdclnd = TextBetween(cookies_ + ";", "BDCLND=", ";");
  // The value goes into the form as it is: one holding anything but what a
  // real one holds (letters, digits and "%+/=-_.~") would add form fields.
  if (bdclnd.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+/=-_.~") != Text::npos) {
    bdclnd.clear();
  }
  const Text extra = bdclnd.empty() ? Text() : "{\"sekey\":\"" + bdclnd + "\"}";

  // Unreadable page data is told to the user, and the request still goes out
  // with empty values: the answer then holds no link.
  const bool read = json.Parse(TextBetween(page, "yunData.setData(", ");"));
  if (pageDataRead != nullptr) *pageDataRead = read;
  if (!read && window != nullptr) window->ShowMessageBox(ResolveFailedMessage(), {});
  const Text sign = json.GetText("sign");
  const Text timestamp = json.GetText("timestamp");
  const Text bdstoken = json.GetText("bdstoken");
  const Text logId = MakeLogId();
  // In JSON notation, so that the 16-digit id keeps all its digits.
  const Text fsId = json.GetText(FileListPath("fs_id"), true);
  const Text appId = json.GetText(FileListPath("app_id"));
  const Text uk = json.GetText("uk");
  const Text shareId = json.GetText("shareid");

  // Values go in unencoded and in this order, as the service's own page sends them.
  const Text url = "http://" + settings_.baiduHost + "/api/sharedownload?sign=" + sign +
                   "&timestamp=" + timestamp + "&bdstoken=" + bdstoken +
                   "&channel=chunlei&clienttype=0&web=1&app_id=" + appId + "&logid=" + logId;
  const Text form = "encrypt=0&product=share&uk=" + uk + "&primaryid=" + shareId +
                    "&vcode_input=" + "&vcode_str=" + "&extra=" + extra + "&fid_list=%5B" + fsId +
                    "%5D";
  const Text referer = "Referer:" + Text(shareUrl);
  const Text answer = FetchWithWinHttp(url, {.method = 1,
                                             .postData = form,
                                             .cookies = &cookies_,
                                             .extraHeaders = referer,
                                             .settings = &settings_.http,
                                             .error = error});

  // The link's slashes come JSON-escaped as "\/"; nothing else is unescaped.
  return RemoveSlashes(TextBetween(answer, "dlink\":\"", "\""));
}

Text BaiduResolver::ResolveBaiduLink(std::string_view shareUrl, WindowOperations& window) {
  const Text page = FetchSharePage(shareUrl, nullptr);
  return AskForLink(shareUrl, page, &window, nullptr, nullptr);
}

bool IsLegacyBaiduPage(std::string_view page) {
  // The older shape is whatever the older flow cuts its page data from: both
  // markers, in this letter case, as its TextBetween finds them.
  return !TextBetween(page, "yunData.setData(", ");").empty();
}

Text BaiduResolver::MakeLogId() const { return ::morvane::MakeLogId(); }

Text BaiduResolver::RandomDigits(int digitCount) const {
  return ::morvane::RandomDigits(digitCount);
}

Text BaiduResolver::RemoveSlashes(std::string_view text, bool forwardSlash) const {
  return ReplaceText(text, forwardSlash ? "/" : "\\", {});
}

void OnResolveBaidu(WindowOperations& window, BaiduResolver& resolver) {
  const Text address = window.ReadControlText(controls::kBaiduAddress);
  const Text result = resolver.ResolveBaiduLink(address, window);
  window.WriteControlText(controls::kBaiduResult, result);
}

}  // namespace morvane
