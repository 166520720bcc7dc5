#include "handoff/aria2_rpc.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "handoff/handoff.h"
#include "http/parsed_url.h"
#include "http/transport.h"
#include "script/json_answer.h"
#include "translation/translation.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// An answer of aria2 is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// The address to post to: the given one, with aria2's usual path when it
// names none.
std::string RpcAddress(const std::string& url) {
  ParsedUrl parsed(url);
  if (!parsed.Valid()) return url;
  const std::string path = parsed.Path();
  if (path.empty() || path == "/") parsed.SetPath("/jsonrpc");
  std::string address = parsed.Text();
  return address.empty() ? url : address;
}

// One call of method with params; target.url is the address to post to.
// On success, answerResult (when given) receives the answer's "result".
Aria2Outcome Call(const Aria2Target& target, const HttpSettings& http, const std::string& shownUrl,
                  std::string_view method, Json params, Json* answerResult = nullptr) {
  // The secret goes first as "token:...", in the body only, never in the
  // address that the exchange observer shows.
  if (!target.secret.empty()) params.insert(params.begin(), "token:" + target.secret);
  const Json call = {{"jsonrpc", "2.0"},
                     {"id", "morvane"},
                     {"method", std::string(method)},
                     {"params", std::move(params)}};
  const std::string body = call.dump(-1, ' ', false, Json::error_handler_t::replace);

  Aria2Outcome outcome;
  auto fail = [&outcome](std::string sentence, bool wholeAria2) {
    outcome.error = std::move(sentence);
    outcome.aria2Failed = wholeAria2;
    return outcome;
  };
  if (!IsHttpUrl(target.url)) {
    return fail(
        FillIn(Translate("The aria2 address {} is not an http or https address."), {shownUrl}),
        true);
  }
  ExchangeRequest request;
  request.method = "POST";
  request.url = target.url;
  request.headerLines = {"Content-Type: application/json", "Accept: application/json"};
  request.body = ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  request.proxy = {};
  request.connectTimeout = std::chrono::seconds(10);
  request.idleTimeout = std::chrono::seconds(30);
  // An answer of aria2 is small and near: with a time-out given, it bounds
  // the whole exchange, so that an answer trickling in a byte at a time
  // cannot hold the run (the idle time-out never fires on it).
  request.totalTimeout = http.timeout ? *http.timeout : std::chrono::milliseconds(60'000);
  request.maxBodyBytes = kMaxAnswerBytes;
  request.followRedirects = false;
  // A direct connection, whatever the environment's proxy variables say.
  HttpSettings direct = http;
  direct.proxy = std::string();
  request.settings = &direct;
  const ExchangeResult result = PerformExchange(request);
  if (result.stage != ExchangeStage::kDone) {
    return fail(FillIn(Translate("aria2 could not be reached at {}: {}. Start aria2 with "
                                 "--enable-rpc, or correct --aria2."),
                       {shownUrl, OneLine(result.error)}),
                true);
  }
  const Json answer =
      ParseJsonAnswer(
          std::string_view(reinterpret_cast<const char*>(result.body.data()), result.body.size()))
          .value_or(Json());
  if (!answer.is_object()) {
    return fail(FillIn(Translate("The answer at {} (HTTP {}) is not aria2's: check --aria2."),
                       {shownUrl, std::to_string(result.status)}),
                true);
  }
  if (const auto error = answer.find("error"); error != answer.end() && error->is_object()) {
    const std::string message = error->contains("message") && (*error)["message"].is_string()
                                    ? OneLine((*error)["message"].get<std::string>())
                                    : std::string(Translate("an unnamed error"));
    if (message == "Unauthorized") {
      return fail(
          target.secret.empty()
              ? FillIn(Translate("aria2 at {} wants a secret: give it with --aria2-secret."),
                       {shownUrl})
              : FillIn(Translate("aria2 at {} refused the secret: check --aria2-secret "
                                 "against its --rpc-secret."),
                       {shownUrl}),
          true);
    }
    return fail(message, false);
  }
  const auto value = answer.find("result");
  if (value == answer.end()) {
    return fail(FillIn(Translate("The answer at {} is not aria2's: check --aria2."), {shownUrl}),
                true);
  }
  if (answerResult != nullptr) *answerResult = std::move(*value);
  return outcome;
}

// aria2 names each download it takes by a GID of 16 hex digits. A printable
// word of sane length is taken as one; anything else (null, a number, an
// object, an empty text) means the file was not taken.
bool IsGid(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

Aria2Client::Aria2Client(Aria2Target target, const HttpSettings& http)
    : target_(std::move(target)) {
  target_.url = RpcAddress(target_.url);
  http_.caFile = http.caFile;
  http_.insecure = http.insecure;
  http_.timeout = http.timeout;
  http_.onExchange = http.onExchange;
}

std::string Aria2Client::ShownUrl() const {
  ParsedUrl parsed(target_.url);
  if (!parsed.Valid()) return OneLine(target_.url);
  parsed.RemoveCredentials();
  return OneLine(parsed.Text());
}

Aria2Outcome Aria2Client::Check() {
  return Call(target_, http_, ShownUrl(), "aria2.getVersion", Json::array());
}

Aria2Outcome Aria2Client::Add(const SharedFile& file) {
  Json options = Json::object();
  // A relative "dir" would be taken against aria2's working directory, not
  // its --dir: the share's folders go into "out", which aria2 places under
  // its dir, and "dir" is sent only when the person named one.
  options["out"] = PathInShare(file);
  if (!target_.directory.empty()) options["dir"] = OneLine(target_.directory);
  if (!file.headers.empty()) {
    Json headers = Json::array();
    for (const auto& [name, value] : file.headers) {
      headers.push_back(OneLine(name) + ": " + OneLine(value));
    }
    options["header"] = std::move(headers);
  }
  Json params = Json::array({Json::array({file.link}), std::move(options)});
  Json result;
  Aria2Outcome outcome =
      Call(target_, http_, ShownUrl(), "aria2.addUri", std::move(params), &result);
  if (outcome.ok() && IsGid(result)) {
    outcome.gid = result.get<std::string>();
    return outcome;
  }
  if (outcome.ok()) {
    // An answer without a download id is not aria2 taking the file; what
    // answered it would answer every file alike.
    outcome.error = FillIn(Translate("The answer at {} gave no download id (GID) for the file: it "
                                     "is not aria2's; check --aria2."),
                           {ShownUrl()});
    outcome.aria2Failed = true;
    return outcome;
  }
  if (!outcome.aria2Failed) {
    outcome.error =
        FillIn(Translate("aria2 did not take {}: {}"), {OneLine(file.name), outcome.error});
  }
  return outcome;
}

}  // namespace morvane
