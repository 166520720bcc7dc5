/*
 * Turns Baidu's responses at each step into typed answers or Failures, and reads a link's expiry
 * from its query. Each reader first asks BaiduExchangeFailure whether anything answered, then
 * ReadObject for a JSON object, then ErrorOf for a non-zero error number, which BaiduErrorFailure
 * maps through kErrorMeanings, where an entry for the step wins over a general one. Only after
 * these three checks pass does a reader take its own fields, and a missing field fails the step as
 * a page change. The download host's reader takes a redirect before any of this JSON handling.
 */
#include "services/baidu/baidu_answers.h"

#include <algorithm>
#include <array>

#include "services/baidu/baidu_json.h"
#include "translation/translation.h"

namespace morvane {
namespace {

using baidu_json::DigitsOf;
using baidu_json::IntegerOf;
using baidu_json::Member;
using baidu_json::TextOf;
using baidu_json::UnsignedOf;

// The error numbers a person can act on. An entry without a step holds at
// every step that has no entry of its own for the number.
struct ErrorMeaning {
  std::optional<BaiduStep> step;
  std::int64_t code;
  FailureKind kind;
  const char* text;  // English, translated where it is shown
};

// Look-ups return an entry for the step at once wherever it stands, so -9 means a wrong code at
// kCodeCheck but a vanished share at any other step; among general entries the first with the code
// wins.
constexpr std::array<ErrorMeaning, 15> kErrorMeanings = {{
    {BaiduStep::kCodeCheck, -9, FailureKind::kWrongPassword,
     ForTranslation("Baidu says the code is wrong")},
    {BaiduStep::kCodeCheck, -12, FailureKind::kPasswordRequired,
     ForTranslation("Baidu says the code is missing")},
    {BaiduStep::kCodeCheck, -62, FailureKind::kRateLimited,
     ForTranslation("Baidu wants a picture check after too many code attempts")},
    {{},
     -9,
     FailureKind::kGone,
     ForTranslation("Baidu says the file or the share no longer exists")},
    {{}, 116, FailureKind::kGone, ForTranslation("Baidu says the share no longer exists")},
    {{},
     9019,
     FailureKind::kAccountRefused,
     ForTranslation(
         "Baidu asks that this account be verified before it gives links (error 9019, \"need "
         "verify\")")},
    {{},
     -6,
     FailureKind::kAccountRefused,
     ForTranslation(
         "Baidu says the account is not signed in: its cookie has expired or was signed out "
         "(error -6)")},
    {{},
     110,
     FailureKind::kAccountRefused,
     ForTranslation("Baidu has restricted this account or this address (error 110)")},
    {{},
     8001,
     FailureKind::kAccountRefused,
     ForTranslation("Baidu has restricted this account or this address (error 8001)")},
    {{},
     9013,
     FailureKind::kAccountRefused,
     ForTranslation("Baidu has restricted this account or this address (error 9013)")},
    {{},
     118,
     FailureKind::kFailed,
     ForTranslation(
         "Baidu says the account may not have the share's files: the share's code did not reach it "
         "(error 118)")},
    {{},
     -20,
     FailureKind::kRateLimited,
     ForTranslation("Baidu wants a picture check (captcha) before it gives more links")},
    {{},
     -62,
     FailureKind::kRateLimited,
     ForTranslation("Baidu wants a picture check after too many requests")},
    {{},
     112,
     FailureKind::kFailed,
     ForTranslation("Baidu says the page's signature has expired (error 112)")},
    {{},
     31326,
     FailureKind::kFailed,
     ForTranslation(
         "Baidu's download host refused the User-Agent (error 31326): it serves only its netdisk "
         "client, and no longer accepts the netdisk User-Agent this version sends")},
}};

// BaiduStepName indexes this array with the step's numeric value, so its order must follow
// BaiduStep's values and its size must cover every step.
constexpr std::array<std::string_view, 6> kStepNames = {
    "code check", "share page", "listing", "signature", "interface", "download host",
};

// The answer's error number: errno on the web interfaces, error_code on the
// download hosts.
std::optional<std::int64_t> ErrorNumberOf(const nlohmann::json& answer) {
  // errno is tried first; error_code is read only when errno yields no integer.
  if (auto number = IntegerOf(Member(answer, "errno"))) return number;
  return IntegerOf(Member(answer, "error_code"));
}

// The answer as a JSON object, or the failure of an exchange or of a body
// that is none.
std::optional<Failure> ReadObject(BaiduStep step, const WebResponse& response,
                                  nlohmann::json& object) {
  // A failed exchange is reported as a network failure before the body is looked at.
  if (auto failure = BaiduExchangeFailure(step, response)) return failure;
  auto parsed = baidu_json::ParseObject(response.body);
  if (parsed) {
    object = std::move(*parsed);
    return std::nullopt;
  }
  // A body that is no JSON object counts as the host's own trouble for statuses of 500 and up
  // (kFailed), and as a changed interface otherwise: 502 with an HTML body gives kFailed, 200 with
  // one gives kPageChanged.
  const std::string status = std::to_string(response.status);
  if (response.status >= 500) {
    return MakeFailure(FailureKind::kFailed, BaiduStepName(step),
                       FillIn(Translate("Baidu's {} answered HTTP {}"),
                              {StepInWords(BaiduStepName(step)), status}));
  }
  return MakeFailure(FailureKind::kPageChanged, BaiduStepName(step),
                     FillIn(Translate("Baidu's {} answered HTTP {} in a shape this version does "
                                      "not read"),
                            {StepInWords(BaiduStepName(step)), status}));
}

// The failure of an answer whose error number is not 0; nullopt for 0.
std::optional<Failure> ErrorOf(BaiduStep step, const nlohmann::json& answer) {
  auto code = ErrorNumberOf(answer);
  // An answer with no error number is not taken as success but as a shape this code does not know.
  if (!code) {
    return MakeFailure(FailureKind::kPageChanged, BaiduStepName(step),
                       "Baidu's answer carries no error number");
  }
  if (*code == 0) return std::nullopt;
  return BaiduErrorFailure(step, *code);
}

}  // namespace

// No range check: a step whose value lies outside kStepNames reads past the array.
std::string_view BaiduStepName(BaiduStep step) {
  return kStepNames[static_cast<std::size_t>(step)];
}

// Traced: code 116 at the listing step finds no listing entry, keeps the general kGone entry and
// returns it; code 999 matches nothing and gives kFailed with "error 999 at the listing step".
Failure BaiduErrorFailure(BaiduStep step, std::int64_t code) {
  const ErrorMeaning* general = nullptr;
  for (const ErrorMeaning& meaning : kErrorMeanings) {
    if (meaning.code != code) continue;
    // An empty step never equals the given step, so general entries only reach the fallback below.
    if (meaning.step == step)
      return MakeFailure(meaning.kind, BaiduStepName(step), Translate(meaning.text));
    if (!meaning.step && general == nullptr) general = &meaning;
  }
  if (general != nullptr)
    return MakeFailure(general->kind, BaiduStepName(step), Translate(general->text));
  return MakeFailure(FailureKind::kFailed, BaiduStepName(step),
                     FillIn(Translate("Baidu answered error {} at the {} step"),
                            {std::to_string(code), StepInWords(BaiduStepName(step))}));
}

std::optional<Failure> BaiduExchangeFailure(BaiduStep step, const WebResponse& response) {
  if (response.Answered()) return std::nullopt;
  return MakeFailure(FailureKind::kNetwork, BaiduStepName(step),
                     FillIn(Translate("Baidu's {} could not be reached: {}"),
                            {StepInWords(BaiduStepName(step)), response.error}));
}

BaiduVerifyAnswer ReadBaiduVerifyAnswer(const WebResponse& response) {
  BaiduVerifyAnswer result;
  nlohmann::json answer;
  if ((result.failure = ReadObject(BaiduStep::kCodeCheck, response, answer))) return result;
  if ((result.failure = ErrorOf(BaiduStep::kCodeCheck, answer))) return result;
  // randsk is not checked for presence here; success with an empty value passes on to the caller.
  result.randsk = TextOf(Member(answer, "randsk"));
  return result;
}

BaiduListAnswer ReadBaiduListAnswer(const WebResponse& response) {
  BaiduListAnswer result;
  nlohmann::json answer;
  if ((result.failure = ReadObject(BaiduStep::kListing, response, answer))) return result;
  if ((result.failure = ErrorOf(BaiduStep::kListing, answer))) return result;
  const nlohmann::json* list = Member(answer, "list");
  if (list == nullptr || !list->is_array()) {
    result.failure = MakeFailure(FailureKind::kPageChanged, BaiduStepName(BaiduStep::kListing),
                                 "Baidu's listing holds no list of files");
    return result;
  }
  result.entries.reserve(list->size());
  for (const nlohmann::json& row : *list) {
    BaiduEntry entry;
    entry.fsId = DigitsOf(Member(row, "fs_id"));
    entry.name = TextOf(Member(row, "server_filename"));
    entry.path = TextOf(Member(row, "path"));
    auto isDir = IntegerOf(Member(row, "isdir"));
    entry.size = UnsignedOf(Member(row, "size"));
    // One bad row fails the whole listing: a row needs an id, a name and an integer isdir, and a
    // directory also needs a path; size is taken as it comes.
    if (entry.fsId.empty() || entry.name.empty() || !isDir || (*isDir == 1 && entry.path.empty())) {
      result.failure = MakeFailure(FailureKind::kPageChanged, BaiduStepName(BaiduStep::kListing),
                                   "A row of Baidu's listing lacks its name, id or kind");
      // Cleared so a failed listing never carries the rows read before the bad one.
      result.entries.clear();
      return result;
    }
    // Only isdir equal to 1 marks a directory; any other integer counts as a file.
    entry.isDir = *isDir == 1;
    result.entries.push_back(std::move(entry));
  }
  return result;
}

BaiduSign ReadBaiduTplconfigAnswer(const WebResponse& response) {
  BaiduSign result;
  nlohmann::json answer;
  if ((result.failure = ReadObject(BaiduStep::kSignature, response, answer))) return result;
  if ((result.failure = ErrorOf(BaiduStep::kSignature, answer))) return result;
  const nlohmann::json* data = Member(answer, "data");
  // sign and timestamp sit under "data" when the answer has that member, else at its top level.
  result.sign = TextOf(Member(data == nullptr ? answer : *data, "sign"));
  result.timestamp = DigitsOf(Member(data == nullptr ? answer : *data, "timestamp"));
  if (result.sign.empty() || result.timestamp.empty()) {
    result.failure = MakeFailure(FailureKind::kPageChanged, BaiduStepName(BaiduStep::kSignature),
                                 "Baidu's answer holds no sign and timestamp");
  }
  return result;
}

BaiduDlinks ReadBaiduShareDownloadAnswer(const WebResponse& response) {
  BaiduDlinks result;
  nlohmann::json answer;
  if ((result.failure = ReadObject(BaiduStep::kInterface, response, answer))) return result;
  // 112 is caught before ErrorOf so that signExpired tells the caller the signature, not the
  // share, is at fault; an answer with no number compares unequal here and falls to ErrorOf.
  if (ErrorNumberOf(answer) == 112) {
    result.signExpired = true;
    result.failure = BaiduErrorFailure(BaiduStep::kInterface, 112);
    return result;
  }
  if ((result.failure = ErrorOf(BaiduStep::kInterface, answer))) return result;
  const nlohmann::json* list = Member(answer, "list");
  if (list == nullptr || !list->is_array()) {
    result.failure = MakeFailure(FailureKind::kPageChanged, BaiduStepName(BaiduStep::kInterface),
                                 "Baidu's answer holds no list of links");
    return result;
  }
  for (const nlohmann::json& row : *list) {
    std::string fsId = DigitsOf(Member(row, "fs_id"));
    std::string dlink = TextOf(Member(row, "dlink"));
    // Rows lacking an id or a link are skipped without failing; for a repeated fs_id emplace keeps
    // the first link.
    if (!fsId.empty() && !dlink.empty()) result.dlinkByFsId.emplace(fsId, std::move(dlink));
  }
  return result;
}

BaiduDownloadHostAnswer ReadBaiduDownloadHostAnswer(const WebResponse& response) {
  BaiduDownloadHostAnswer result;
  if ((result.failure = BaiduExchangeFailure(BaiduStep::kDownloadHost, response))) return result;
  // Only these five statuses count as a redirect; 300 and 304 go on to be read as JSON.
  const bool redirect = response.status == 301 || response.status == 302 ||
                        response.status == 303 || response.status == 307 || response.status == 308;
  if (redirect) {
    result.link = response.Header("Location");
    // On an unusable Location the link is emptied, so a caller never sees a link beside a failure.
    if (!IsAcceptableLink(result.link)) {
      result.link.clear();
      result.failure = MakeFailure(FailureKind::kFailed, BaiduStepName(BaiduStep::kDownloadHost),
                                   "Baidu's download host redirected to no usable address");
    }
    return result;
  }
  nlohmann::json answer;
  if ((result.failure = ReadObject(BaiduStep::kDownloadHost, response, answer))) return result;
  auto code = ErrorNumberOf(answer);
  // Without a redirect the host has failed either way: a non-zero number is mapped, while zero or
  // no number means an answer this code does not read.
  result.failure =
      code && *code != 0
          ? BaiduErrorFailure(BaiduStep::kDownloadHost, *code)
          : MakeFailure(FailureKind::kPageChanged, BaiduStepName(BaiduStep::kDownloadHost),
                        "Baidu's download host answered without a redirect");
  return result;
}

// Traced: "?time=1000&expires=2h" gives issued 1000 and lifetime 2 × 3600 = 7200, so 8200; a link
// without both fields, or with a field it cannot read, gives nullopt.
std::optional<std::int64_t> BaiduLinkExpiry(std::string_view link) {
  const std::size_t query = link.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  // Digits of at most 12 places, then what follows them: a number that
  // cannot be a time is no time (-1).
  auto number = [](std::string_view text, std::string_view* unit) -> std::int64_t {
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // Twelve digits at most keep value below 10^12, so even times 3600 stays far inside int64; a
      // thirteenth digit makes the field unreadable.
      if (digits == 12) return -1;
      value = value * 10 + (text[digits++] - '0');
    }
    *unit = text.substr(digits);
    // A field with no leading digits is unreadable; unit always receives what follows the digits.
    return digits > 0 ? value : -1;
  };
  std::int64_t issued = -1;
  std::int64_t lifetime = -1;
  std::string_view rest = link.substr(query + 1);
  while (!rest.empty()) {
    const std::string_view field = rest.substr(0, rest.find('&'));
    // The last field has no '&' after it, and min keeps the removal within rest.
    rest.remove_prefix(std::min(rest.size(), field.size() + 1));
    std::string_view unit;
    if (field.starts_with("time=")) {
      issued = number(field.substr(5), &unit);
      // time must be digits only: "time=12x" is rejected.
      if (!unit.empty()) issued = -1;
    } else if (field.starts_with("expires=")) {
      lifetime = number(field.substr(8), &unit);
      // Hours, minutes, seconds or no suffix are read; any other suffix makes the lifetime
      // unreadable.
      const std::int64_t scale = unit == "h"                   ? 3600
                                 : unit == "m"                 ? 60
                                 : unit == "s" || unit.empty() ? 1
                                                               : -1;
      // A repeated field overwrites the earlier one, so a later unreadable expires cancels a good
      // one before it.
      lifetime = lifetime < 0 || scale < 0 ? -1 : lifetime * scale;
    }
  }
  if (issued < 0 || lifetime < 0) return std::nullopt;
  return issued + lifetime;
}

}  // namespace morvane
