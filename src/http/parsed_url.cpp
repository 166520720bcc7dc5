/*
 * Wraps a libcurl URL handle. The constructor parses the text; if the handle cannot be made or
 * parsing fails, handle_ stays null, every getter returns an empty string and the setters do
 * nothing. Each getter copies the part libcurl allocates and then frees it.
 */
#include "http/parsed_url.h"

#include <curl/curl.h>

namespace morvane {

ParsedUrl::ParsedUrl(std::string_view url, bool anyScheme) : handle_(curl_url()) {
  if (handle_ != nullptr && curl_url_set(handle_, CURLUPART_URL, std::string(url).c_str(),
                                         anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0) != CURLUE_OK) {
    curl_url_cleanup(handle_);
    handle_ = nullptr;
  }
}

ParsedUrl::~ParsedUrl() {
  if (handle_ != nullptr) curl_url_cleanup(handle_);
}

std::string ParsedUrl::Part(int part, unsigned flags) const {
  std::string text;
  char* value = nullptr;
  if (handle_ != nullptr &&
      curl_url_get(handle_, static_cast<CURLUPart>(part), &value, flags) == CURLUE_OK &&
      value != nullptr) {
    text = value;
  }
  // curl_free does nothing on null, so it runs whether or not the get succeeded.
  curl_free(value);
  return text;
}

std::string ParsedUrl::Scheme() const { return Part(CURLUPART_SCHEME); }
std::string ParsedUrl::Host() const { return Part(CURLUPART_HOST); }
std::string ParsedUrl::Port() const { return Part(CURLUPART_PORT); }
std::string ParsedUrl::PortOrDefault() const { return Part(CURLUPART_PORT, CURLU_DEFAULT_PORT); }
std::string ParsedUrl::Path() const { return Part(CURLUPART_PATH); }
std::string ParsedUrl::Query() const { return Part(CURLUPART_QUERY); }
std::string ParsedUrl::Text() const { return Part(CURLUPART_URL); }

void ParsedUrl::SetPath(std::string_view path) {
  if (handle_ != nullptr) curl_url_set(handle_, CURLUPART_PATH, std::string(path).c_str(), 0);
}

void ParsedUrl::RemoveCredentials() {
  if (handle_ == nullptr) return;
  // Setting a part to nullptr clears it.
  curl_url_set(handle_, CURLUPART_USER, nullptr, 0);
  curl_url_set(handle_, CURLUPART_PASSWORD, nullptr, 0);
}

}  // namespace morvane
