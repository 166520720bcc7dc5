#pragma once
// The exchanges of Lanzou's current flow: the header lines each kind of
// request sends, the bot check passed on any of them, and answers read as
// pages (comments removed) or JSON objects. Every failure comes back as a
// value naming its step.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/web_session.h"
#include "share/resolution.h"

namespace morvane::lanzou {

// A desktop Chrome on Windows: other systems' browsers get other links
// (itms-services: for an Apple one).
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
// Without it the last step may give no link.
inline constexpr std::string_view kAcceptLanguage = "zh-CN,zh;q=0.9";
inline constexpr std::string_view kNavigationAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
    "*;q=0.8";
inline constexpr std::string_view kAjaxAccept = "application/json, text/javascript, */*";
inline constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headerLines;
  bool followRedirects = false;
};

// A page a browser navigates to, redirects followed (older domains send
// their shares on); extraLines follow the usual ones.
Request NavigationRequest(std::string url, std::string_view referer = {},
                          std::vector<std::string> extraLines = {});
// A form POST as the pages' scripts send it.
Request AjaxRequest(std::string url, std::string body, std::string_view referer,
                    std::vector<std::string> extraLines = {});

struct Answer {
  WebResponse response;
  std::string page;  // the body with its comments removed
  std::optional<Failure> failure;
};

class Exchanges {
 public:
  // Exchanges that resolve the files of one share at once share one jar.
  Exchanges(const HttpSettings& settings, std::shared_ptr<CookieJar> jar);

  // Sends request; a bot-check page is answered (below). A failed exchange,
  // an HTTP error status or a check not passed is the answer's failure.
  Answer Send(std::string_view step, const Request& request);
  // The same for an answer that arrived by other means (the share page the
  // caller fetched): only a bot-check page makes it send request again.
  Answer Continue(std::string_view step, const Request& request, std::string_view body);

  const std::shared_ptr<CookieJar>& jar() const { return session_.sharedJar(); }

 private:
  WebResponse Perform(const Request& request);
  Answer Finish(std::string_view step, const Request& request, WebResponse response);

  WebSession session_;
};

// The answer's body as a JSON object; nullopt when it is not one.
std::optional<nlohmann::json> JsonObjectOf(std::string_view body);
// A field that is a string, or a number written as text; "" otherwise.
std::string JsonText(const nlohmann::json& object, std::string_view key);
// A field that is an integer or a string of digits ("zt" comes as both).
std::optional<long long> JsonInteger(const nlohmann::json& object, std::string_view key);

// scheme://host[:port] of url, or "" when url is not absolute.
std::string OriginOf(std::string_view url);
// A form body: each value percent-encoded, fields joined by "&".
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

Failure NetworkFailure(std::string_view step, std::string_view error);
Failure PageChanged(std::string_view step, std::string_view sentence);

}  // namespace morvane::lanzou
