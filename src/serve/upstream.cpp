#include "serve/upstream.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>

#include "handoff/handoff.h"
#include "http/cookie_file.h"
#include "http/transport.h"
#include "http/trust_store.h"

namespace morvane::serve {
namespace {

// A response head larger than this is no file host's.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr long kMaxRedirects = 5;
// The body reaches the client in pieces of up to this much: TLS hands it
// over a record (16 KiB) at a time, and one write per record costs the
// client's connection more than the copy into one piece does.
constexpr long kPieceBytes = 256L * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
    if (c != name[i]) return false;
  }
  return true;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  }
};

}  // namespace

struct Upstream::State {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  SList headers, connectTo;
  const std::atomic<bool>* stop = nullptr;
  UpstreamHead head;
  bool headDone = false;
  bool locationSeen = false;
  std::size_t headBytes = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;
  std::vector<char> piece;  // body bytes not yet handed to the sink
  UpstreamEnd end;
  char errorText[CURL_ERROR_SIZE] = {};

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const std::size_t bytes = size * count;
    state->headBytes += bytes;
    if (state->headBytes > kMaxHeadBytes) return 0;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      // Each response of a redirect chain starts anew.
      state->head = {};
      state->locationSeen = false;
      const auto space = line.find(' ');
      long status = 0;
      if (space != std::string_view::npos && line.size() >= space + 4) {
        std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
      }
      state->head.status = status;
    } else if (Trim(line).empty()) {
      const long status = state->head.status;
      const bool redirect = status >= 300 && status < 400 && state->locationSeen;
      if (status >= 200 && !redirect) state->headDone = true;
    } else if (NameIs(line, "content-length")) {
      const std::string_view value = Trim(line.substr(15));
      std::uint64_t length = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc() && end == value.data() + value.size()) {
        state->head.contentLength = length;
      }
    } else if (NameIs(line, "content-range")) {
      state->head.contentRange = Trim(line.substr(14));
    } else if (NameIs(line, "content-type")) {
      state->head.contentType = Trim(line.substr(13));
    } else if (NameIs(line, "etag")) {
      state->head.etag = Trim(line.substr(5));
    } else if (NameIs(line, "last-modified")) {
      state->head.lastModified = Trim(line.substr(14));
    } else if (NameIs(line, "location")) {
      state->locationSeen = true;
    }
    return bytes;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const std::size_t bytes = size * count;
    // Until the client's connection takes the body, libcurl keeps this piece
    // and reads nothing more.
    if (state->sink == nullptr) return CURL_WRITEFUNC_PAUSE;
    const std::size_t room = static_cast<std::size_t>(kPieceBytes);
    if (state->piece.size() + bytes > room && !state->Flush()) return 0;
    if (bytes >= room) {
      if (!state->Hand(data, bytes)) return 0;
    } else {
      state->piece.insert(state->piece.end(), data, data + bytes);
    }
    return bytes;
  }

  bool Hand(const char* data, std::size_t bytes) {
    if (!(*sink)(data, bytes)) {
      end.sinkRefused = true;
      return false;
    }
    end.delivered += bytes;
    return true;
  }

  // Hands over the piece gathered so far.
  bool Flush() {
    if (piece.empty()) return true;
    const bool taken = Hand(piece.data(), piece.size());
    piece.clear();
    return taken;
  }

  // Drives the transfer until it ends, or until the head is there when
  // untilHead.
  void Pump(bool untilHead) {
    while (!finished && !(untilHead && headDone)) {
      if (stop != nullptr && stop->load()) {
        finished = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (finished || (untilHead && headDone)) break;
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
  }
};

Upstream::Upstream(const HttpSettings& settings, const UpstreamRequest& request,
                   const std::atomic<bool>* stop)
    : state_(std::make_unique<State>()) {
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  State& state = *state_;
  state.stop = stop;
  state.multi = curl_multi_init();
  state.easy = curl_easy_init();
  if (state.multi == nullptr || state.easy == nullptr) {
    state.finished = true;
    state.result = CURLE_OUT_OF_MEMORY;
    return;
  }
  CURL* easy = state.easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A link of https stays on https through its redirects.
  const bool https = request.url.starts_with("https://");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state.errorText);
  if (request.headOnly) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  const long seconds = settings.timeout ? static_cast<long>(settings.timeout->count() / 1000) : 30;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, std::max(1L, seconds));
  // A host that stays silent this long has stopped; a slow client does
  // not count, as the transfer waits for it in the write callback.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, seconds) * 2);
  // Larger pieces mean fewer writes to the client; 16 streams still hold
  // only a few MiB.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kPieceBytes);
  // File bytes go on as they come, never decoded.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  SetTrust(easy, &settings);

  if (!settings.proxy) {
    // The environment's proxy variables apply, as libcurl reads them.
  } else if (settings.proxy->empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy->c_str());
  }
  for (const std::string& entry : settings.connectTo) state.connectTo.Add(entry);
  if (state.connectTo.list != nullptr) {
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, state.connectTo.list);
  }
  if (request.withCookies &&
      (settings.cookieFile != nullptr || settings.browserCookies != nullptr)) {
    // The engine scopes the person's cookies to their own domains on every
    // hop of the redirects libcurl follows here.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (settings.cookieFile != nullptr) AddFileCookies(easy, *settings.cookieFile, request.url);
    if (settings.browserCookies != nullptr) {
      AddBrowserCookies(easy, nullptr, *settings.browserCookies);
    }
  }

  bool agentGiven = false;
  for (const auto& [name, value] : request.headers) {
    state.headers.Add(OneLine(name) + ": " + OneLine(value));
    agentGiven = agentGiven || NameIs(name + ":", "user-agent");
  }
  // libcurl would add none; a file host may want to see one.
  if (!agentGiven) state.headers.Add("User-Agent: Mozilla/5.0");
  if (!request.range.empty()) state.headers.Add("Range: " + OneLine(request.range));
  if (!request.ifRange.empty()) state.headers.Add("If-Range: " + OneLine(request.ifRange));
  state.headers.Add("Accept-Encoding: identity");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.headers.list);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_multi_add_handle(state.multi, easy);
}

Upstream::~Upstream() {
  if (state_->multi != nullptr && state_->easy != nullptr) {
    curl_multi_remove_handle(state_->multi, state_->easy);
  }
  if (state_->easy != nullptr) curl_easy_cleanup(state_->easy);
  if (state_->multi != nullptr) curl_multi_cleanup(state_->multi);
}

const UpstreamHead& Upstream::Head() {
  State& state = *state_;
  state.Pump(true);
  if (!state.headDone) {
    state.head.status = 0;
    state.head.error =
        state.errorText[0] != '\0' ? state.errorText : curl_easy_strerror(state.result);
  }
  return state.head;
}

UpstreamEnd Upstream::Body(const std::function<bool(const char*, std::size_t)>& sink) {
  State& state = *state_;
  state.sink = &sink;
  if (!state.finished) {
    // Hands over the piece held back while the head was awaited.
    curl_easy_pause(state.easy, CURLPAUSE_CONT);
    state.Pump(false);
  }
  // What arrived before the end (or the break) is the client's too.
  if (!state.end.sinkRefused) state.Flush();
  state.sink = nullptr;
  const std::uint64_t expected = state.head.contentLength.value_or(0);
  state.end.complete = state.finished && state.result == CURLE_OK && !state.end.sinkRefused &&
                       (!state.head.contentLength || state.end.delivered == expected);
  return state.end;
}

}  // namespace morvane::serve
