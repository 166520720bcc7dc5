#include "resolvers/lanzou.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "http/fetch_request_object.h"
#include "resolvers/lanzou_current.h"
#include "resolvers/share_clicks.h"
#include "script/json_object.h"
#include "script/regex_object.h"
#include "text/charset.h"

namespace morvane {
namespace {

// The service serves its share and frame pages only to a current browser; the
// interface request keeps the fetcher's own User-Agent.
constexpr std::string_view kChromeUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
// Group 1: the frame's path without its leading "/".
constexpr std::string_view kFramePattern = R"re(ifr2"\sname="[\s\S]*?"\ssrc="\/(.*?)")re";
// Groups 1 to 4: the form values action, file_id, t and k of the frame's script.
constexpr std::string_view kFormValuesPattern =
    R"(=\s'(.*?)';[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)'[\S\s]*?=\s'(.*?)')";

const Text& ResolveFailedMessage() {
  static const Text message = Utf8ToGbk(std::string_view("解析失败"));
  return message;
}

}  // namespace

namespace {

// What the legacy flow found, step by step.
struct LegacyOutcome {
  bool frameFound = false;
  Text link;
  std::string error;  // the first failed exchange, in plain words
  std::string errorStep;
};

void NoteError(LegacyOutcome& outcome, std::string& error, std::string_view step) {
  if (!error.empty() && outcome.error.empty()) {
    outcome.error = std::move(error);
    outcome.errorStep = step;
  }
  error.clear();
}

// On connections, when given, the connection stays open for today's flow.
Bytes FetchSharePage(std::string_view shareUrl, const Settings& settings, std::string* error,
                     RequestObject* connections = nullptr) {
  Text shareHeaders(kChromeUserAgent);
  return FetchWithRequestObject(shareUrl, {.extraHeaders = &shareHeaders,
                                           .requestObject = connections,
                                           .settings = &settings.http,
                                           .error = error});
}

// The path of the share page's frame, without its leading "/"; empty when
// the page has none.
Text LegacyFramePath(const Text& sharePage) {
  RegexObject regex;
  regex.Search(kFramePattern, sharePage);
  return regex.MatchCount() < 1 ? Text() : regex.SubMatchText(1, 1);
}

// The value of the header line named Location (any letter case), bytes as
// they came; other lines that merely contain "Location: " do not count.
Text LocationOf(const Text& headerBlock) {
  bool statusLine = true;
  for (const Text& line : SplitText(headerBlock, "\r\n")) {
    if (std::exchange(statusLine, false)) continue;
    if (LowerCase(HeaderLineName(line)) == "location") return HeaderLineValue(line);
  }
  return {};
}

// From the frame to the redirect's Location, on the frame path of the share
// page.
void RunLegacyFromFrame(const Text& framePath, const Settings& settings, LegacyOutcome& outcome) {
  RegexObject regex;
  JsonObject json;
  std::string error;
  const Text siteBase = "https://" + settings.lanzouHost;
  const Text frameUrl = siteBase + "/" + framePath;

  Text frameHeaders(kChromeUserAgent);
  const Bytes framePage = FetchWithRequestObject(
      frameUrl, {.extraHeaders = &frameHeaders, .settings = &settings.http, .error = &error});
  NoteError(outcome, error, "frame page");
  regex.Search(kFormValuesPattern, Utf8ToGbk(ByteView(framePage)));
  // Missing values go out empty; the interface's answer then holds no address.
  const Text form = "action=" + regex.SubMatchText(1, 1) + "&file_id=" + regex.SubMatchText(1, 2) +
                    "&t=" + regex.SubMatchText(1, 3) + "&k=" + regex.SubMatchText(1, 4);

  Text interfaceHeaders = "Referer: " + frameUrl;
  const Bytes answer =
      FetchWithRequestObject(siteBase + "/ajaxm.php", {.method = 1,
                                                       .postData = form,
                                                       .extraHeaders = &interfaceHeaders,
                                                       .settings = &settings.http,
                                                       .error = &error});
  NoteError(outcome, error, "interface");
  json.Clear();
  json.Parse(TextFromBytes(answer));
  const Text fileUrl = json.GetText("dom") + "/file/" + json.GetText("url");

  // The redirect's target is the download itself: it is read from the
  // Location line, never fetched.
  Text responseHeaders;
  FetchWithRequestObject(fileUrl, {.responseHeaders = &responseHeaders,
                                   .noRedirect = true,
                                   .settings = &settings.http,
                                   .error = &error});
  NoteError(outcome, error, "download host");
  outcome.link = LocationOf(responseHeaders);
}

}  // namespace

void ResolveLanzouLink(std::string_view shareUrl, WindowOperations& window,
                       const Settings& settings) {
  const Text framePath =
      LegacyFramePath(Utf8ToGbk(ByteView(FetchSharePage(shareUrl, settings, nullptr))));
  // Without a frame there is nothing to follow: the only failure the user is
  // told about, and the result box keeps what it had.
  if (framePath.empty()) {
    window.ShowMessageBox(ResolveFailedMessage(), {});
    return;
  }
  LegacyOutcome outcome;
  RunLegacyFromFrame(framePath, settings, outcome);
  // The window speaks GBK; the address came as UTF-8.
  window.WriteControlText(controls::kLanzouResult, Utf8ToGbk(outcome.link));
}

Resolution ResolveLanzouShare(const ShareRequest& request, const Settings& settings,
                              const ResolveOptions& options) {
  Resolution resolution;
  std::string error;
  // The share page goes out as the legacy flow sends it, without the jar's
  // cookies, but on a connection of today's flow's jar: when the page turns
  // out to be today's, that flow goes on on it. The legacy flow's own later
  // requests keep connections of their own.
  auto jar = std::make_shared<CookieJar>();
  const Bytes sharePage = [&] {
    CookieJar::LentConnections lent = jar->LendConnections(request.url);
    return FetchSharePage(request.url, settings, &error, &lent.connections());
  }();
  if (!error.empty()) {
    resolution.failure = MakeFailure(FailureKind::kNetwork, "share page",
                                     "The share page could not be fetched: " + error);
    return resolution;
  }
  const std::string_view page(reinterpret_cast<const char*>(sharePage.data()), sharePage.size());
  const Text framePath = LegacyFramePath(Utf8ToGbk(ByteView(sharePage)));
  if (framePath.empty()) return ResolveLanzouToday(request, settings, options, page, jar);
  // Today's file pages carry a frame the legacy pattern finds as well: only
  // the frame page tells the flows apart.
  if (auto today = ResolveLanzouTodayUnlessLegacy(request, settings, options, page, jar)) {
    return std::move(*today);
  }

  resolution.legacyFlow = true;
  SharedFile file;
  if (!options.listOnly) {
    LegacyOutcome outcome;
    RunLegacyFromFrame(framePath, settings, outcome);
    file.link = std::move(outcome.link);
    if (!IsAcceptableLink(file.link)) {
      resolution.failure =
          !outcome.error.empty()
              ? MakeFailure(FailureKind::kNetwork, outcome.errorStep,
                            "The " + outcome.errorStep + " could not be fetched: " + outcome.error)
              : MakeFailure(FailureKind::kFailed, "download host",
                            "The service's answer held no download address");
      return resolution;
    }
  }
  resolution.files.push_back(std::move(file));
  return resolution;
}

void LanzouWorker(Text address, std::shared_ptr<WindowOperations> window, Settings settings) {
  if (!window) return;
  // Nothing may leave a thread's body; a resolve that cannot finish (out of
  // memory) ends as silently as a failed request does.
  try {
    ResolveLanzouLink(address, *window, settings);
  } catch (...) {
  }
}

Text LanzouClickHandler::TakeAddress(WindowOperations& window) {
  Text address = window.ReadControlText(controls::kLanzouAddress);
  std::lock_guard lock(mutex_);
  lanzouAddress_ = address;
  return address;
}

void LanzouClickHandler::OnResolveLanzou(std::shared_ptr<WindowOperations> window,
                                         const Settings& settings) {
  if (!window) return;
  Text address = TakeAddress(*window);
  // The worker owns its copies of the address, the window operations and the
  // settings, so later clicks and the exit routine never pull them away.
  try {
    std::thread(LanzouWorker, std::move(address), std::move(window), settings).detach();
  } catch (const std::system_error&) {
    // A thread that cannot start leaves the click without effect.
  }
}

void LanzouClickHandler::OnResolveLanzouShare(std::shared_ptr<WindowOperations> window,
                                              const Settings& settings) {
  if (!window) return;
  Text address = TakeAddress(*window);
  try {
    std::thread(LanzouShareWorker, std::move(address), window, settings).detach();
  } catch (const std::system_error&) {
    window->ShowPlaceholder(controls::kLanzouResult,
                            "The resolve could not start (the system refused a new thread): "
                            "close other programs and try again.");
  }
}

Text LanzouClickHandler::lanzouAddress() const {
  std::lock_guard lock(mutex_);
  return lanzouAddress_;
}

void LanzouClickHandler::Release() {
  std::lock_guard lock(mutex_);
  Text().swap(lanzouAddress_);
}

}  // namespace morvane
