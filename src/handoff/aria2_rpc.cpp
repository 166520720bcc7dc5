#include "handoff/aria2_rpc.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "handoff/handoff.h"
#include "http/parsed_url.h"
#include "http/transport.h"
#include "script/json_answer.h"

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
Aria2Outcome Call(const Aria2Target& target, const HttpSettings& http, const std::string& shownUrl,
                  std::string_view method, Json params) {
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
    return fail("The aria2 address " + shownUrl + " is not an http or https address.", true);
  }
  ExchangeRequest request;
  request.method = "POST";
  request.url = target.url;
  request.headerLines = {"Content-Type: application/json", "Accept: application/json"};
  request.body = ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  request.proxy = {};
  request.connectTimeout = std::chrono::seconds(10);
  request.idleTimeout = std::chrono::seconds(30);
  request.totalTimeout = std::chrono::seconds(60);
  request.maxBodyBytes = kMaxAnswerBytes;
  request.followRedirects = false;
  // A direct connection, whatever the environment's proxy variables say.
  HttpSettings direct = http;
  direct.proxy = std::string();
  request.settings = &direct;
  const ExchangeResult result = PerformExchange(request);
  if (result.stage != ExchangeStage::kDone) {
    return fail("aria2 could not be reached at " + shownUrl + ": " + OneLine(result.error) +
                    ". Start aria2 with --enable-rpc, or correct --aria2.",
                true);
  }
  const Json answer =
      ParseJsonAnswer(
          std::string_view(reinterpret_cast<const char*>(result.body.data()), result.body.size()))
          .value_or(Json());
  if (!answer.is_object()) {
    return fail("The answer at " + shownUrl + " (HTTP " + std::to_string(result.status) +
                    ") is not aria2's: check --aria2.",
                true);
  }
  if (const auto error = answer.find("error"); error != answer.end() && error->is_object()) {
    const std::string message = error->contains("message") && (*error)["message"].is_string()
                                    ? OneLine((*error)["message"].get<std::string>())
                                    : std::string("an unnamed error");
    if (message == "Unauthorized") {
      return fail(target.secret.empty()
                      ? "aria2 at " + shownUrl + " wants a secret: give it with --aria2-secret."
                      : "aria2 at " + shownUrl +
                            " refused the secret: check --aria2-secret against its --rpc-secret.",
                  true);
    }
    return fail(message, false);
  }
  const auto value = answer.find("result");
  if (value == answer.end()) {
    return fail("The answer at " + shownUrl + " is not aria2's: check --aria2.", true);
  }
  if (value->is_string()) outcome.gid = OneLine(value->get<std::string>());
  return outcome;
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
  options["out"] = SafeFileName(file.name);
  if (const std::string folder = DownloadFolder(file, target_.directory); !folder.empty()) {
    options["dir"] = OneLine(folder);
  }
  if (!file.headers.empty()) {
    Json headers = Json::array();
    for (const auto& [name, value] : file.headers) {
      headers.push_back(OneLine(name) + ": " + OneLine(value));
    }
    options["header"] = std::move(headers);
  }
  Json params = Json::array({Json::array({file.link}), std::move(options)});
  Aria2Outcome outcome = Call(target_, http_, ShownUrl(), "aria2.addUri", std::move(params));
  if (!outcome.ok() && !outcome.aria2Failed) {
    outcome.error = "aria2 did not take " + OneLine(file.name) + ": " + outcome.error;
  }
  return outcome;
}

}  // namespace morvane
