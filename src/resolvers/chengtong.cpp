#include "resolvers/chengtong.h"

#include <nlohmann/json.hpp>

#include "http/fetch_request_object.h"
#include "resolvers/chengtong_current.h"
#include "resolvers/chengtong_pause.h"
#include "script/json_object.h"
#include "script/regex_object.h"
#include "text/charset.h"

namespace morvane {
namespace {

// Group 1: scheme and host of the share address, without the slash after them.
constexpr std::string_view kSiteBasePattern = R"((http[s]*\://.*?)/)";
// Groups 1 to 3: user id, file id and file check value. The gap between the
// abuse link and the free_down call spans lines.
constexpr std::string_view kPageValuesPattern =
    R"(abuse\?uid\=(.*?)&[\s\S]*?free\_down\('(.*?)',\s0,\s'(.*?)')";

// The share page, as GBK text.
Text FetchSharePage(std::string_view shareUrl, const Settings& settings, std::string* error) {
  const Bytes sharePage =
      FetchWithRequestObject(shareUrl, {.settings = &settings.http, .error = error});
  return Utf8ToGbk(ByteView(sharePage));
}

// The interface step: the values of the share page (empty when it lacks
// them) go in as the page holds them, and the answer's "downurl" comes back.
//
// wholeLink, when given, receives "downurl" read from the answer's own bytes
// (UTF-8), whole: the value the older reading hands back passes through GBK
// and ends at a zero character, which may alter it.
Text AskForLink(std::string_view shareUrl, const Text& page, const Settings& settings,
                std::string* error, std::string* wholeLink = nullptr) {
  RegexObject regex;
  JsonObject json;
  regex.Search(kSiteBasePattern, shareUrl);
  const Text siteBase = regex.SubMatchText(1, 1);

  regex.Search(kPageValuesPattern, page);
  const Text uid = regex.SubMatchText(1, 1);
  const Text fid = regex.SubMatchText(1, 2);
  const Text fileChk = regex.SubMatchText(1, 3);

  // The service expects the verification code key with nothing after it.
  const Text apiUrl = siteBase + "/get_file_url.php?uid=" + uid + "&fid=" + fid +
                      "&file_chk=" + fileChk + "&verifycode=";
  const Bytes answer = FetchWithRequestObject(apiUrl, {.settings = &settings.http, .error = error});
  json.Parse(TextFromBytes(answer));
  if (wholeLink != nullptr) {
    std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    wholeLink->clear();
    if (parsed.is_object() && parsed.contains("downurl") && parsed["downurl"].is_string()) {
      *wholeLink = parsed["downurl"].get<std::string>();
    }
  }
  return json.GetText("downurl");
}

}  // namespace

bool IsLegacyChengtongPage(std::string_view page) {
  return page.find("abuse?uid=") != std::string_view::npos &&
         page.find("free_down(") != std::string_view::npos;
}

Text ResolveChengtongLink(std::string_view shareUrl, const Settings& settings) {
  // Every step runs on whatever the one before produced: a share page that
  // failed or lacks the values still leads to an interface request, whose
  // answer then holds no address.
  const Text page = FetchSharePage(shareUrl, settings, nullptr);
  return AskForLink(shareUrl, page, settings, nullptr);
}

Resolution ResolveChengtongShare(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options) {
  Resolution resolution;
  // While the service refuses this address, nothing is asked of it at all.
  if (auto paused = ChengtongPauseFailure("share page")) {
    resolution.failure = std::move(paused);
    return resolution;
  }
  std::string error;
  const Text page = FetchSharePage(request.url, settings, &error);
  if (!error.empty()) {
    resolution.failure = MakeFailure(FailureKind::kNetwork, "share page",
                                     "The share page could not be fetched: " + error);
    return resolution;
  }
  if (!IsLegacyChengtongPage(page)) {
    return ResolveChengtongToday(request, settings, options);
  }
  resolution.legacyFlow = true;
  // The legacy page names no file; its interface gives only the address.
  SharedFile file;
  if (!options.listOnly) {
    AskForLink(request.url, page, settings, &error, &file.link);
    resolution.failure =
        InterfaceStepFailure(error, file.link, "The service's answer held no download address");
    if (resolution.failure) return resolution;
  }
  resolution.files.push_back(std::move(file));
  return resolution;
}

void OnResolveChengtong(WindowOperations& window, const Settings& settings) {
  const Text address = window.ReadControlText(controls::kChengtongAddress);
  const Text result = ResolveChengtongLink(address, settings);
  window.WriteControlText(controls::kChengtongResult, result);
}

}  // namespace morvane
