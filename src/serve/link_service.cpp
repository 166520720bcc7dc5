/*
 * Serves share files over a local HTTP server built on httplib, with two routes, /d and /list.
 * Every request first passes a pre-routing check of method, Host line and token. The routes then
 * read url= and pwd=, resolve the share through ShareCache, and answer with JSON, a redirect, a
 * list of addresses, or bytes streamed by AnswerWithFile. Connections run on a BoundedPool of
 * fixed size. The owner constructs the service, calls Bind, then calls Run on one thread. Stop may
 * come from any thread; the stopping flag and runState let it end Run even when it races with the
 * start of listening.
 */
#include "serve/link_service.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "handoff/handoff.h"
#include "handoff/link_service_address.h"
#include "handoff/share_json.h"
#include "http/web_session.h"
#include "resolve/share_resolver.h"
#include "serve/file_stream.h"
#include "share/share_message.h"
#include "translation/translation.h"

namespace morvane::serve {
namespace {

// A few query values and a share message fit easily; a longer request line
// or header line is refused by the server library before it reaches here.
constexpr std::size_t kMaxBodyBytes = 16 * 1024;

// A fixed set of threads serves the connections; when all are busy, the
// next connection waits to be accepted, so neither threads nor queued
// sockets grow with the number of clients.
class BoundedPool : public httplib::TaskQueue {
 public:
  // Starts every worker at once; the pool never adds or removes threads afterwards.
  explicit BoundedPool(std::size_t threads) : limit_(threads) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  // Does not join the workers: shutdown must have run before destruction, or a still-joinable
  // std::thread ends the program.
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(mutex_);
    // Blocks the caller while queued plus running jobs fill the limit. busy_ counts the running
    // ones, so with a limit of 4 and 4 jobs running, a fifth enqueue waits until one finishes.
    // Shutdown releases the wait.
    room_.wait(lock, [this] { return jobs_.size() + busy_ < limit_ || shutdown_; });
    jobs_.push_back(std::move(job));
    lock.unlock();
    work_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    // Both conditions are woken: workers so they see shutdown_, and any enqueue blocked on room_
    // so it cannot wait forever.
    work_.notify_all();
    room_.notify_all();
    // Joins each worker; a worker exits only once the queue is empty, so jobs queued before
    // shutdown still run.
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // An empty queue on waking can only mean shutdown; while jobs remain they are taken even
        // after shutdown_ is set.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted while the job runs outside the lock, so the limit in enqueue covers running jobs
        // as well as queued ones.
        ++busy_;
      }
      job();
      {
        std::lock_guard lock(mutex_);
        --busy_;
      }
      // Frees one place for a single blocked enqueue.
      room_.notify_one();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool shutdown_ = false;
  std::vector<std::thread> workers_;
};

bool AcceptsJson(const httplib::Request& request) {
  // A substring test: an Accept line that lists application/json among other types also gets a
  // JSON body.
  return request.get_header_value("Accept").find("application/json") != std::string::npos;
}

// Compares in time that does not depend on where the texts first differ.
bool SameSecret(const std::string& given, const std::string& expected) {
  // A length mismatch alone makes the result false, but the loop still runs over every byte of
  // given, so the time follows given's length only. expected must not be empty, since the modulo
  // would divide by zero; Admitted calls this only with a non-empty token.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

void Refuse(const httplib::Request& request, httplib::Response& response, int status,
            FailureKind kind, const std::string& message,
            std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // Retry-After is sent only with 429 and a positive count; a zero or missing delay sends no
  // header.
  if (status == 429 && retryAfter && retryAfter->count() > 0) {
    response.set_header("Retry-After", std::to_string(retryAfter->count()));
  }
  if (AcceptsJson(request)) {
    const nlohmann::json body = {{"kind", FailureKindName(kind)}, {"message", message}};
    // The replace error handler turns invalid UTF-8 in message into U+FFFD instead of letting dump
    // throw.
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  } else {
    response.set_content(message + "\n", "text/plain; charset=utf-8");
  }
}

void Refuse(const httplib::Request& request, httplib::Response& response, const Failure& failure) {
  // The status comes from the failure's kind through StatusOfFailure, so kRateLimited answers 429
  // and carries its retryAfter.
  Refuse(request, response, StatusOfFailure(failure.kind), failure.kind, failure.message,
         failure.retryAfter);
}

}  // namespace

std::optional<std::string> UnsafeOptions(const ServeOptions& options) {
  // A loopback address may run without a token; any other address needs one.
  if (!IsLoopbackHost(options.listenHost) && options.token.empty()) {
    return FillIn(Translate("Listening on {} lets other machines use the service: give it a "
                            "--serve-token."),
                  {options.listenHost});
  }
  return std::nullopt;
}

struct LinkService::Impl {
  Settings settings;
  ServeOptions options;
  ShareResolver resolver;
  ShareCache cache;
  std::atomic<bool> stopping{false};
  // 0 before Run, 1 while it runs, 2 once it has returned.
  std::atomic<int> runState{0};
  httplib::Server server;
  int port = -1;
  StreamContext streams;

  // The initializers rely on declaration order: resolver reads settings, the cache calls resolver
  // back through this, and streams holds references to settings.http, cache, stopping and
  // options.extraDomains, all declared earlier.
  Impl(Settings given, ServeOptions serveOptions)
      : settings(std::move(given)),
        options(std::move(serveOptions)),
        resolver(settings),
        cache([this](const ShareRequest& request) { return resolver.Resolve(request); },
              options.cache),
        streams{settings.http, cache, stopping, options.extraDomains} {}

  // The share a request names, or the failure to answer instead.
  ReadRequest ShareOf(const httplib::Request& request) const {
    const std::string url = request.get_param_value("url");
    // An absent url= reads as empty and is refused as unsupported before any resolve.
    if (url.empty()) {
      ReadRequest read;
      read.failure =
          Failure{FailureKind::kUnsupported,
                  Translate("Give the share's address as url=, percent-encoded."), "serve"};
      return read;
    }
    return MakeShareRequest(url, request.get_param_value("pwd"), std::nullopt,
                            options.extraDomains);
  }

  std::string ServeAddress(const httplib::Request& request, const ShareRequest& share,
                           const SharedFile& file) const {
    // The address is built from the Host line the client used, which Admitted has already matched
    // to this service, so the client can reach it under the same name; the scheme is always plain
    // http.
    return LinkServiceAddress("http://" + request.get_header_value("Host"), share, file);
  }

  bool Admitted(const httplib::Request& request, httplib::Response& response) const {
    // Runs before routing, so requests to unknown paths are checked too.
    if (request.method != "GET" && request.method != "HEAD") {
      Refuse(request, response, 405, FailureKind::kUnsupported,
             Translate("Only GET and HEAD are answered here."));
      return false;
    }
    // A web page that renames its own host to this address (DNS rebinding)
    // still sends its own name.
    if (!HostNamesService(request.get_header_value("Host"), options.listenHost, port)) {
      Refuse(request, response, 403, FailureKind::kUnsupported,
             Translate("The Host line does not name this service."));
      return false;
    }
    if (!options.token.empty()) {
      std::string given = request.get_param_value("token");
      const std::string authorization = request.get_header_value("Authorization");
      // An Authorization Bearer line wins over token= when both are present; "Bearer " is seven
      // characters, hence substr(7).
      if (authorization.starts_with("Bearer ")) given = authorization.substr(7);
      if (!SameSecret(given, options.token)) {
        // Set before Refuse so the 401 carries the challenge header.
        response.set_header("WWW-Authenticate", "Bearer");
        Refuse(request, response, 401, FailureKind::kUnsupported,
               Translate("This service wants its token (token= or Authorization: Bearer)."));
        return false;
      }
    }
    return true;
  }

  void List(const httplib::Request& request, httplib::Response& response) {
    const ReadRequest read = ShareOf(request);
    if (read.failure) {
      return Refuse(request, response, *read.failure);
    }
    const auto entry = cache.Get(read.request);
    const Failure* failure = entry->resolution.FirstFailure();
    // The status is a failure's only when the resolution as a whole failed; a share whose single
    // files failed still answers 200, with those failures in the JSON.
    response.status =
        failure != nullptr && entry->resolution.failure ? StatusOfFailure(failure->kind) : 200;
    response.set_header("Cache-Control", "no-store");
    // Status 429 can only come from the branch above, so failure is not null here.
    if (response.status == 429 && failure->retryAfter && failure->retryAfter->count() > 0) {
      response.set_header("Retry-After", std::to_string(failure->retryAfter->count()));
    }
    response.set_content(ShareJson(entry->request, entry->resolution,
                                   [&](const SharedFile& file) {
                                     return ServeAddress(request, entry->request, file);
                                   }) +
                             "\n",
                         "application/json");
  }

  void Download(const httplib::Request& request, httplib::Response& response) {
    const ReadRequest read = ShareOf(request);
    if (read.failure) {
      return Refuse(request, response, *read.failure);
    }
    const std::string mode = request.get_param_value("mode");
    // mode is checked before the cache, so a bad value costs no resolve.
    if (!mode.empty() && mode != "redirect" && mode != "proxy") {
      return Refuse(request, response, 400, FailureKind::kUnsupported,
                    Translate("mode= is redirect or proxy."));
    }
    auto entry = cache.Get(read.request);
    const Resolution& resolution = entry->resolution;
    if (resolution.failure) {
      return Refuse(request, response, *resolution.failure);
    }
    const SharedFile* file = nullptr;
    // An explicit file= must match a file. Otherwise a lone file is taken, a share with no files
    // answers 410, and several files answer 300 with one serve address per line.
    if (request.has_param("file")) {
      file = FindFile(resolution, request.get_param_value("file"));
      if (file == nullptr) {
        return Refuse(request, response, 404, FailureKind::kGone,
                      Translate("The share holds no file of that name (see /list)."));
      }
    } else if (resolution.files.size() == 1) {
      file = &resolution.files.front();
    } else if (resolution.files.empty()) {
      return Refuse(request, response, 410, FailureKind::kGone,
                    Translate("The share holds no files."));
    } else {
      // Several files: the client chooses one of their addresses.
      response.status = 300;
      std::string body;
      for (const SharedFile& each : resolution.files) {
        body += ServeAddress(request, entry->request, each) + "\n";
      }
      response.set_content(body, "text/uri-list; charset=utf-8");
      return;
    }
    // A share may resolve while one of its files failed; that file's own failure is answered.
    if (file->failure) {
      return Refuse(request, response, *file->failure);
    }
    // Without mode=, a link that needs header lines is streamed and any other link is redirected;
    // mode=redirect forces the redirect even for such links.
    const bool proxy = mode.empty() ? NeedsHeaderLines(*file) : mode == "proxy";
    if (!proxy) {
      response.status = 302;
      response.set_header("Location", file->link);
      // no-store keeps the short-lived link out of caches.
      response.set_header("Cache-Control", "no-store");
      return;
    }
    // The stream gets its own reference to the cached resolution rather than a bare pointer into
    // the cache. A refusal comes back instead of bytes and is answered like any other failure.
    if (auto refusal = AnswerWithFile(streams, request, response, entry, FileKey(*file))) {
      Refuse(request, response, refusal->status, refusal->kind, refusal->message,
             refusal->retryAfter);
    }
  }

  void Log(const httplib::Request& request, const httplib::Response& response) const {
    // Without a log sink no line is built.
    if (!options.log) return;
    std::string line = request.method + " " + request.path;
    const std::string url = request.get_param_value("url");
    if (!url.empty()) {
      // The url is parsed again with an empty code, and LoggableShareUrl drops the query and
      // fragment, so neither pwd= nor a code inside the address reaches the log; "?" is logged
      // when the address did not parse.
      const ReadRequest read = MakeShareRequest(url, {}, std::nullopt, options.extraDomains);
      line += " " + LoggableShareUrl(read.request.url.empty() ? "?" : read.request.url);
    }
    line += " -> " + std::to_string(response.status);
    options.log(line);
  }
};

LinkService::LinkService(Settings settings, ServeOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(options))) {
  Impl& impl = *impl_;
  // At least two threads, even when connections is 0 or 1.
  const std::size_t threads = std::max<std::size_t>(2, impl.options.connections);
  // httplib calls this to get its task queue and takes ownership of the returned pool.
  impl.server.new_task_queue = [threads] { return new BoundedPool(threads); };
  impl.server.set_read_timeout(std::chrono::seconds(10));
  // A player that pauses leaves its connection unread for a while.
  impl.server.set_write_timeout(std::chrono::seconds(60));
  impl.server.set_keep_alive_timeout(5);
  // Request bodies beyond kMaxBodyBytes are refused by httplib.
  impl.server.set_payload_max_length(kMaxBodyBytes);
  impl.server.set_pre_routing_handler(
      [&impl](const httplib::Request& request, httplib::Response& response) {
        // The service answers ranges itself; httplib would cut its streams
        // by the parsed ranges once more.
        const_cast<httplib::Request&>(request).ranges.clear();
        // Unhandled lets the request go on to the routes; Handled sends the refusal that Admitted
        // has already written.
        return impl.Admitted(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                : httplib::Server::HandlerResponse::Handled;
      });
  // The lambdas capture impl by reference. Impl lives on the heap behind impl_, and LinkService
  // can be neither copied nor moved, so the reference stays valid for the server's life.
  impl.server.Get("/d", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.Download(request, response);
  });
  impl.server.Get("/list", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.List(request, response);
  });
  impl.server.set_logger(
      [&impl](const httplib::Request& request, const httplib::Response& response) {
        impl.Log(request, response);
      });
}

// Stop waits for a Run in progress on another thread to end before Impl and its server are
// destroyed.
LinkService::~LinkService() { Stop(); }

bool LinkService::Bind(std::string* error) {
  Impl& impl = *impl_;
  // Unsafe options are refused before any socket is opened.
  if (auto unsafe = UnsafeOptions(impl.options)) {
    if (error != nullptr) *error = *unsafe;
    return false;
  }
  // Port 0 asks httplib for any free port and keeps the one it returns; a negative return means
  // failure.
  if (impl.options.port == 0) {
    impl.port = impl.server.bind_to_any_port(impl.options.listenHost);
  } else if (impl.server.bind_to_port(impl.options.listenHost, impl.options.port)) {
    impl.port = impl.options.port;
  }
  // port stays -1 when bind_to_port failed, so one test covers both paths. error may be null when
  // the caller wants no sentence.
  if (impl.port <= 0) {
    impl.port = -1;
    if (error != nullptr) {
      *error = FillIn(Translate("Cannot listen on {}:{} (in use, or not this machine's address)."),
                      {impl.options.listenHost, std::to_string(impl.options.port)});
    }
    return false;
  }
  return true;
}

int LinkService::Port() const { return impl_->port; }

void LinkService::Run() {
  // Marked running before the stopping check. A Stop that sees 1 keeps calling server.stop until
  // this returns, which covers a stop that came before listen_after_bind began.
  impl_->runState.store(1);
  // Returns at once when Bind failed or Stop already ran.
  if (impl_->port > 0 && !impl_->stopping.load()) impl_->server.listen_after_bind();
  impl_->runState.store(2);
}

void LinkService::Stop() {
  impl_->stopping.store(true);
  impl_->server.stop();
  // A stop that came before the server began listening did nothing: it is
  // repeated until Run has returned.
  while (impl_->runState.load() == 1) {
    // Polls every 10 ms. When Run was never called, runState is 0 and the loop is skipped; it also
    // ends as soon as Run stores 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl_->server.stop();
  }
}

const ShareCache& LinkService::cache() const { return impl_->cache; }

}  // namespace morvane::serve
