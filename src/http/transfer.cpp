#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "http/exchange_parts.h"
#include "http/header_lines.h"

namespace morvane::transport_internal {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view LineName(std::string_view line) {
  std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : TrimSpaces(line.substr(0, colon));
}

// Where the response just received redirects to, or null when it does not.
// libcurl works the address out, once the response is done, even when it is
// not asked to follow.
const char* RedirectTarget(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* target = nullptr;
  if (status / 100 != 3 || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK) {
    return nullptr;
  }
  return target;
}

namespace {

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  state.lastActivity = Clock::now();
  // Every response of a redirect chain (and every interim 1xx) passes here;
  // only the last one's block and body are kept.
  if (line.starts_with("HTTP/")) {
    state.result->headerBlock.clear();
    state.result->body.clear();
    state.result->bodyText.clear();
    state.bodyReserved = false;
    state.locationSeen = false;
    state.phase = Phase::kHeaders;
  }
  if (state.phase != Phase::kHeaders) return length;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    state.phase = Phase::kBody;
    // libcurl works the redirect's address out only once the response is
    // done; a 3xx with a Location line is one it will give.
    long status = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
    state.skippingBody = state.followingByHand && state.locationSeen && status / 100 == 3;
  } else {
    state.locationSeen = state.locationSeen || EqualsIgnoringCase(LineName(line), "Location");
    state.result->headerBlock.append(line).append("\r\n");
  }
  return length;
}

template <typename Buffer>
std::size_t AppendBody(ExchangeState& state, Buffer& body, const char* data, std::size_t length) {
  if (!state.bodyReserved) {
    state.bodyReserved = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      body.reserve(std::min(static_cast<std::size_t>(announced), state.maxBodyBytes));
    }
  }
  std::size_t room = state.maxBodyBytes - std::min(body.size(), state.maxBodyBytes);
  std::size_t taken = std::min(length, room);
  // Of the buffer's own type, so that the insert is one block copy.
  const auto* first = reinterpret_cast<const typename Buffer::value_type*>(data);
  body.insert(body.end(), first, first + taken);
  if (taken < length) {
    state.bodyTooLarge = true;
    return 0;  // any count but length ends the transfer
  }
  return length;
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<ExchangeState*>(user);
  state.lastActivity = Clock::now();
  state.phase = Phase::kBody;
  if (state.skippingBody) return size * count;
  return state.bodyAsText ? AppendBody(state, state.result->bodyText, data, size * count)
                          : AppendBody(state, state.result->body, data, size * count);
}

int OnConnected(void* user, char*, char*, int, int) {
  auto& state = *static_cast<ExchangeState*>(user);
  state.phase = Phase::kSending;
  state.lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnNewSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<ExchangeState*>(user)->phase = Phase::kConnecting;
  return CURL_SOCKOPT_OK;
}

}  // namespace

void InstallCallbacks(CURL* easy, ExchangeState& state) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnNewSocket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state);
}

ExchangeStage StageOfFailure(CURLcode code, const ExchangeState& state, bool timedOut,
                             bool uploadComplete) {
  if (state.bodyTooLarge) return ExchangeStage::kBody;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      // The address itself was checked before; this is a redirect gone wrong.
      return ExchangeStage::kResponse;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ExchangeStage::kConnect;
    default:
      break;
  }
  switch (state.phase) {
    case Phase::kConnecting:
      return ExchangeStage::kConnect;
    case Phase::kSending:
      if (code == CURLE_SEND_ERROR || (timedOut && !uploadComplete)) return ExchangeStage::kSend;
      return ExchangeStage::kResponse;
    case Phase::kHeaders:
      return ExchangeStage::kResponse;
    case Phase::kBody:
      return ExchangeStage::kBody;
  }
  return ExchangeStage::kResponse;
}

// Runs the easy handle's transfer on the multi handle until it ends, its
// deadline passes or the line stays silent for idleTimeout.
//
// libcurl's own low-speed check only looks once a second; the loop measures
// silence itself, between any two pieces sent or received (a header line
// counts once its line end has arrived). Silence alone misses a server that
// trickles a byte now and then, so the loop also ends the transfer at the
// exchange's total bound.
TransferEnd Transfer(CURLM* multi, CURL* easy, ExchangeState& state, Clock::time_point deadline,
                     std::chrono::milliseconds idleTimeout) {
  TransferEnd end;
  curl_off_t uploaded = 0;
  state.phase = Phase::kConnecting;
  state.lastActivity = Clock::now();
  curl_multi_add_handle(multi, easy);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      end.code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          end.code = message->data.result;
        }
      }
      break;
    }
    Clock::time_point now = Clock::now();
    curl_off_t uploadedNow = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploadedNow);
    if (uploadedNow != uploaded) {
      uploaded = uploadedNow;
      state.lastActivity = now;
    }
    if (now >= deadline) {
      end.code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    auto wait = std::min(std::chrono::milliseconds{1000},
                         std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (state.phase != Phase::kConnecting) {
      auto silence =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - state.lastActivity);
      if (silence >= idleTimeout) {
        end.idleExpired = true;
        end.code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      wait = std::min(wait, idleTimeout - silence);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(1, wait.count())),
                    nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return end;
}

}  // namespace morvane::transport_internal
