#include "services/chengtong/chengtong_legacy.h"

#include <nlohmann/json.hpp>

#include "http/fetch_request_object.h"
#include "script/json_answer.h"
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

}  // namespace

Text FetchChengtongSharePage(std::string_view shareUrl, const Settings& settings,
                             std::string* error, RequestObject* connections) {
  const Bytes sharePage = FetchWithRequestObject(
      shareUrl, {.requestObject = connections, .settings = &settings.http, .error = error});
  return Utf8ToGbk(ByteView(sharePage));
}

Text AskChengtongForLink(std::string_view shareUrl, const Text& page, const Settings& settings,
                         std::string* error, std::string* wholeLink) {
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
    const std::optional<nlohmann::json> parsed = ParseJsonAnswer(text);
    wholeLink->clear();
    if (parsed && parsed->is_object() && parsed->contains("downurl") &&
        (*parsed)["downurl"].is_string()) {
      *wholeLink = (*parsed)["downurl"].get<std::string>();
    }
  }
  return json.GetText("downurl");
}

bool IsLegacyChengtongPage(std::string_view page) {
  // The older shape is whatever the older flow reads: its own pattern, in
  // any letter case as every pattern of that flow is matched.
  RegexObject regex;
  regex.Search(kPageValuesPattern, Text(page));
  return regex.MatchCount() >= 1;
}

Text ResolveChengtongLink(std::string_view shareUrl, const Settings& settings) {
  // Every step runs on whatever the one before produced: a share page that
  // failed or lacks the values still leads to an interface request, whose
  // answer then holds no address.
  const Text page = FetchChengtongSharePage(shareUrl, settings, nullptr);
  return AskChengtongForLink(shareUrl, page, settings, nullptr);
}

void OnResolveChengtong(WindowOperations& window, const Settings& settings) {
  const Text address = window.ReadControlText(controls::kChengtongAddress);
  const Text result = ResolveChengtongLink(address, settings);
  window.WriteControlText(controls::kChengtongResult, result);
}

}  // namespace morvane
