/*
 * Serializes one share request and its resolution as a single-line JSON object, with one entry per
 * file and the first failure as the share's error. ordered_json keeps keys in insertion order, so
 * fields appear in the order they are set here.
 */
#include "handoff/share_json.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace morvane {
namespace {

using Json = nlohmann::ordered_json;

Json NullOr(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

std::string ShareJson(const ShareRequest& request, const Resolution& resolution,
                      const std::function<std::string(const SharedFile&)>& serveAddress) {
  Json files = Json::array();
  for (const SharedFile& file : resolution.files) {
    Json headers = Json::object();
    // A header name that occurs twice keeps only its last value.
    for (const auto& [name, value] : file.headers) headers[name] = value;
    Json entry = {
        {"name", NullOr(file.name)},
        {"path", NullOr(file.path)},
        {"size", file.size ? Json(*file.size) : Json(nullptr)},
        {"link", NullOr(file.link)},
        {"headers", headers},
        {"expires", file.expires ? Json(*file.expires) : Json(nullptr)},
    };
    // Added after the fixed fields, so "sizeText", "serve" and "error" follow "expires" when
    // present.
    if (!file.sizeText.empty()) entry["sizeText"] = file.sizeText;
    if (serveAddress) entry["serve"] = serveAddress(file);
    if (file.failure) {
      entry["error"] = {{"kind", FailureKindName(file.failure->kind)},
                        {"message", file.failure->message}};
    }
    files.push_back(std::move(entry));
  }
  // The top-level "link" is the first file's link, an empty string rather than null when there are
  // no files.
  std::string firstLink = resolution.files.empty() ? std::string() : resolution.files[0].link;
  Json line = {
      {"input", request.input},
      {"url", NullOr(request.url)},
      {"service", request.service ? Json(ServiceName(*request.service)) : Json(nullptr)},
      {"password", NullOr(request.code)},
      {"files", std::move(files)},
      {"link", firstLink},
  };
  if (const Failure* failure = resolution.FirstFailure()) {
    line["error"] = {{"kind", FailureKindName(failure->kind)}, {"message", failure->message}};
  }
  // No indentation gives one line; ensure_ascii false keeps non-ASCII text as it is, and the
  // replace handler puts U+FFFD for invalid UTF-8 instead of throwing.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace morvane
