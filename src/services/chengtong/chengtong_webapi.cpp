/*
 * Talks to Chengtong's JSON interface for one share. ReadShareAddress splits a share address into
 * origin, kind and key. Every WebApi request goes through Ask, which checks the process-wide
 * pause, sends a browser-like GET that carries the share as Referer and Origin, starts the pause
 * on HTTP 429 and turns the answer's "code" into a Failure. AskFile's FileInfo feeds AskDownload's
 * query, and AskFolder's listing path is what AskListingPage pages through. AskFile and
 * AskListingPage fill their output only on success; AskDownload and AskFolder may leave part of
 * theirs set when they fail.
 */
#include "services/chengtong/chengtong_webapi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <random>
#include <utility>
#include <vector>

#include "http/parsed_url.h"
#include "script/json_answer.h"
#include "services/chengtong/chengtong_pause.h"
#include "translation/translation.h"

namespace morvane::chengtong {
namespace {

constexpr std::string_view kAcceptJson = "application/json, text/javascript, */*";
// The service's own messages go into sentences; a longer one is cut.
constexpr std::size_t kMaxMessageBytes = 300;

// A share key is 1 to 200 ASCII letters, digits, '-' or '_'.
bool IsKeyText(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  for (char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

// A random fraction as the page script's Math.random() writes it.
std::string RandomFraction() {
  // Each thread gets one engine, seeded once, so concurrent resolves share no generator state; the
  // result is "0." followed by 16 decimal digits.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> digit(0, 9);
  std::string text = "0.";
  for (int i = 0; i < 16; ++i) text += static_cast<char>('0' + digit(engine));
  return text;
}

// Strings come back as they are and integers in decimal; a missing member, a float, a boolean or a
// container gives empty text.
std::string ScalarText(const nlohmann::json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  return {};
}

bool HasScalar(const nlohmann::json& object, std::string_view name) {
  auto found = object.find(name);
  return found != object.end() &&
         (found->is_string() || found->is_number_integer() || found->is_number_unsigned());
}

// The whole text must be decimal digits that fit in 64 bits; "", "12a" and "-1" give nullopt.
std::optional<std::uint64_t> Unsigned(std::string_view text) {
  std::uint64_t value = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// An integer code is taken as it is; a string code must be decimal digits below 100000. Any other
// value, or no code at all, gives nullopt.
std::optional<long> AnswerCode(const nlohmann::json& answer) {
  auto found = answer.find("code");
  if (found == answer.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<long>();
  if (found->is_string()) {
    if (auto value = Unsigned(found->get_ref<const std::string&>()); value && *value < 100000) {
      return static_cast<long>(*value);
    }
  }
  return std::nullopt;
}

// The service's own words: "file.message", else "message", as plain text.
std::string ServiceMessage(const nlohmann::json& answer) {
  std::string message;
  if (auto file = answer.find("file"); file != answer.end() && file->is_object()) {
    message = ScalarText(*file, "message");
  }
  if (message.empty()) message = ScalarText(answer, "message");
  message = CellText(message);
  // The cut steps back from byte 300 past UTF-8 continuation bytes, so it falls on the first byte
  // of a character and no character is split.
  if (message.size() > kMaxMessageBytes) {
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    message += "…";
  }
  return message;
}

std::string WithMessage(std::string sentence, std::string_view message) {
  // TRANSLATORS: a sentence, then what the service said in its own words.
  if (!message.empty()) return FillIn(Translate("{}: {}"), {sentence, message});
  return sentence;
}

// A missing or non-numeric Retry-After, such as the HTTP-date form, gives zero, and Begin then
// uses the usual pause length.
std::chrono::seconds RetryAfter(const WebResponse& response) {
  auto seconds = Unsigned(response.Header("Retry-After"));
  // Bounded far above any pause; the pause bounds it again.
  return std::chrono::seconds(seconds ? std::min<std::uint64_t>(*seconds, 86400) : 0);
}

// Every code gives a failure. For 423, the kind depends on codeGiven: kWrongPassword when a code
// was sent, kPasswordRequired when none was. Codes 404 and 403 both count as gone. For 429 the
// pause starts at its usual length, because no response headers reach this function. Any other
// code names its number.
std::optional<Failure> CodeFailure(std::string_view step, long code, bool codeGiven,
                                   const nlohmann::json& answer) {
  const std::string message = ServiceMessage(answer);
  switch (code) {
    case 423:
      return codeGiven
                 ? MakeFailure(FailureKind::kWrongPassword, step,
                               WithMessage(Translate("Chengtong did not accept the code"), message))
                 : MakeFailure(FailureKind::kPasswordRequired, step,
                               WithMessage(Translate("The share is protected by a code"), message));
    case 404:
      return MakeFailure(FailureKind::kGone, step,
                         WithMessage(Translate("Chengtong has no such share"), message));
    case 403:
      return MakeFailure(FailureKind::kGone, step,
                         WithMessage(Translate("Chengtong restricts this share"), message));
    case 429:
      ChengtongRequestPause().Begin();
      return MakeFailure(
          FailureKind::kRateLimited, step,
          WithMessage(Translate("Chengtong refuses more requests from this address for now"),
                      message));
    default:
      return MakeFailure(
          FailureKind::kFailed, step,
          WithMessage(FillIn(Translate("Chengtong answered code {}"), {std::to_string(code)}),
                      message));
  }
}

// A path and query on the interface host, as a folder's answer names its
// listing: nothing that could lead the request to another host or break its
// request line.
bool IsInterfacePath(std::string_view path) {
  // A path starting with "//" would be read as another host. Every byte must be printable ASCII
  // other than '\\' and '#', so "/a b" fails on its space.
  if (path.size() < 2 || path.size() > 4096 || path.front() != '/' || path[1] == '/') return false;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '\\' || c == '#') return false;
  }
  return true;
}

}  // namespace

std::optional<ShareAddress> ReadShareAddress(std::string_view url) {
  const ParsedUrl parsed(url);
  if (!parsed.Valid()) return std::nullopt;
  ShareAddress share;
  share.url = url;
  const std::string scheme = parsed.Scheme();
  const std::string host = parsed.Host();
  const std::string port = parsed.Port();
  if ((scheme != "http" && scheme != "https") || host.empty()) return std::nullopt;
  share.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port);

  std::string_view path;
  const std::string pathText = parsed.Path();
  path = pathText;
  std::vector<std::string_view> segments;
  while (!path.empty() && segments.size() < 2) {
    auto slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  if (segments.size() < 2) return std::nullopt;
  if (segments[0] != "f" && segments[0] != "file" && segments[0] != "d" && segments[0] != "dir") {
    return std::nullopt;
  }
  if (!IsKeyText(segments[1])) return std::nullopt;
  share.kind = segments[0];
  share.key = segments[1];
  return share;
}

WebApi::WebApi(const Settings& settings, const ShareAddress& share, std::shared_ptr<CookieJar> jar)
    : settings_(settings), share_(share), session_(settings.http, std::move(jar)) {}

// The pause check comes first, so a running pause fails the step without a request. The 429 check
// comes before parsing, because that body need not be JSON. A body that is not a JSON object
// counts as kFailed at status 500 and above and as kPageChanged below. codeOptional lets answers
// without "code" through; codeGiven only chooses the 423 kind.
std::optional<Failure> WebApi::Ask(std::string_view step, std::string_view pathAndQuery,
                                   bool codeGiven, bool codeOptional, nlohmann::json& answer) {
  if (auto paused = ChengtongPauseFailure(step)) return paused;
  const WebResponse response = session_.Get(
      "https://" + settings_.ctfileApiHost + std::string(pathAndQuery),
      {"User-Agent: " + std::string(kBrowserAgent), "Accept: " + std::string(kAcceptJson),
       "X-Requested-With: XMLHttpRequest", "Referer: " + share_.url, "Origin: " + share_.origin});
  if (!response.Answered()) {
    return MakeFailure(
        FailureKind::kNetwork, step,
        FillIn(Translate("Chengtong's interface could not be reached: {}"), {response.error}));
  }
  if (response.status == 429) {
    ChengtongRequestPause().Begin(RetryAfter(response));
    // Remaining is used instead of the asked length, because an earlier, longer pause may still be
    // running.
    const auto pause = ChengtongRequestPause().Remaining();
    Failure failure = MakeFailure(
        FailureKind::kRateLimited, step,
        FillIn(Translate("Chengtong answered \"too many requests\" (HTTP 429); this program "
                         "stops asking it for {}"),
               {SecondsText(pause)}));
    failure.retryAfter = pause;
    return failure;
  }
  std::optional<nlohmann::json> parsed = ParseJsonAnswer(response.body);
  if (!parsed || !parsed->is_object()) {
    if (response.status >= 500) {
      return MakeFailure(FailureKind::kFailed, step,
                         FillIn(Translate("Chengtong's interface answered HTTP {}"),
                                {std::to_string(response.status)}));
    }
    return MakeFailure(
        FailureKind::kPageChanged, step,
        FillIn(Translate("Chengtong's interface gave an answer that is not of a known shape "
                         "(HTTP {})"),
               {std::to_string(response.status)}));
  }
  answer = std::move(*parsed);
  const std::optional<long> code = AnswerCode(answer);
  if (!code) {
    if (codeOptional) return std::nullopt;
    return MakeFailure(FailureKind::kPageChanged, step,
                       "Chengtong's interface gave an answer without a code");
  }
  if (*code != 200) return CodeFailure(step, *code, codeGiven, answer);
  return std::nullopt;
}

std::optional<Failure> WebApi::AskFile(std::string_view path, std::string_view key,
                                       std::string_view code, FileInfo& file) {
  constexpr std::string_view kStep = "file information";
  nlohmann::json answer;
  const std::string query = "/getfile.php?path=" + PercentEncode(path) +
                            "&f=" + PercentEncode(key) + "&passcode=" + PercentEncode(code) +
                            "&r=" + RandomFraction() + "&ref=&url=" + PercentEncode(share_.url);
  if (auto failure = Ask(kStep, query, !code.empty(), false, answer)) return failure;
  auto found = answer.find("file");
  if (found == answer.end() || !found->is_object()) {
    return MakeFailure(FailureKind::kPageChanged, kStep,
                       "Chengtong's file information holds no file");
  }
  const nlohmann::json& values = *found;
  // These five members go into AskDownload's query, so a missing one fails here; file_name and
  // file_size are optional and read as empty text.
  for (std::string_view name : {"userid", "file_id", "file_chk", "start_time", "wait_seconds"}) {
    if (!HasScalar(values, name)) {
      return MakeFailure(FailureKind::kPageChanged, kStep,
                         FillIn(Translate("Chengtong's file information lacks \"{}\""), {name}));
    }
  }
  file.name = ScalarText(values, "file_name");
  file.sizeText = ScalarText(values, "file_size");
  file.userId = ScalarText(values, "userid");
  file.fileId = ScalarText(values, "file_id");
  file.fileCheck = ScalarText(values, "file_chk");
  file.startTime = ScalarText(values, "start_time");
  file.waitSeconds = ScalarText(values, "wait_seconds");
  return std::nullopt;
}

std::optional<Failure> WebApi::AskDownload(const FileInfo& file, DownloadInfo& download) {
  constexpr std::string_view kStep = "download address";
  nlohmann::json answer;
  const std::string query =
      "/get_down_url.php?uid=" + PercentEncode(file.userId) + "&fid=" + PercentEncode(file.fileId) +
      "&file_chk=" + PercentEncode(file.fileCheck) +
      "&start_time=" + PercentEncode(file.startTime) +
      "&wait_seconds=" + PercentEncode(file.waitSeconds) + "&rd=" + RandomFraction();
  if (auto failure = Ask(kStep, query, false, false, answer)) return failure;
  // link is set before the check, so after a failure it still holds the rejected value; size is
  // nullopt unless file_size is a digit string or an integer.
  download.link = ScalarText(answer, "downurl");
  if (!IsAcceptableLink(download.link)) {
    return MakeFailure(FailureKind::kPageChanged, kStep,
                       "Chengtong's answer holds no usable download address");
  }
  download.name = ScalarText(answer, "file_name");
  download.size = Unsigned(ScalarText(answer, "file_size"));
  return std::nullopt;
}

std::optional<Failure> WebApi::AskFolder(std::string_view folderId, std::string_view folderKey,
                                         std::string_view code, FolderInfo& folder) {
  constexpr std::string_view kStep = "folder information";
  nlohmann::json answer;
  const std::string query = "/getdir.php?path=" + PercentEncode(share_.kind) +
                            "&d=" + PercentEncode(share_.key) +
                            "&folder_id=" + PercentEncode(folderId) +
                            "&fk=" + PercentEncode(folderKey) + "&passcode=" + PercentEncode(code) +
                            "&r=" + RandomFraction() + "&ref=&url=" + PercentEncode(share_.url);
  if (auto failure = Ask(kStep, query, !code.empty(), false, answer)) return failure;
  auto found = answer.find("file");
  if (found != answer.end() && found->is_object()) {
    folder.listPath = ScalarText(*found, "url");
    folder.name = ScalarText(*found, "folder_name");
  }
  // When the answer has no "file" object, listPath keeps the value it had on entry and is checked
  // as it stands.
  if (!IsInterfacePath(folder.listPath)) {
    return MakeFailure(FailureKind::kPageChanged, kStep,
                       "Chengtong's folder information names no listing");
  }
  return std::nullopt;
}

std::optional<Failure> WebApi::AskListingPage(std::string_view listPath, std::size_t offset,
                                              std::size_t length, ListingPage& page) {
  constexpr std::string_view kStep = "folder listing";
  nlohmann::json answer;
  // The paging values follow '&' when listPath already has a query and '?' otherwise.
  // "/list.php?d=1" with offset 100 and length 100 becomes
  // "/list.php?d=1&iDisplayStart=100&iDisplayLength=100".
  const std::string query =
      std::string(listPath) + (listPath.find('?') == std::string_view::npos ? "?" : "&") +
      "iDisplayStart=" + std::to_string(offset) + "&iDisplayLength=" + std::to_string(length);
  // Listing answers may lack "code"; here a missing table is what fails the step.
  if (auto failure = Ask(kStep, query, false, true, answer)) return failure;
  std::optional<ListingPage> read = ReadListingPage(answer);
  if (!read) {
    return MakeFailure(FailureKind::kPageChanged, kStep,
                       "Chengtong's folder listing holds no table");
  }
  page = std::move(*read);
  return std::nullopt;
}

}  // namespace morvane::chengtong
