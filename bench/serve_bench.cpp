// The local link service: a real morvane-cli serve child in front of the
// emulator's Chengtong file host, whose links need a Referer and a
// User-Agent, so the service streams them. Each figure stands beside its
// reference from the same run: a streamed download beside libcurl fetching
// the direct link with the same header lines; the first byte through the
// stream beside the first byte after the service's 302 (the same file,
// mode=redirect); and the service's peak resident memory once 16 streams
// have run at once.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/web_session.h"
#include "service_emulator.h"
#include "support/loopback.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using morvane::emulator::ChengtongToday;
using morvane::emulator::ServiceEmulator;

struct Fetch {
  std::uint64_t bytes = 0;
  double seconds = 0;
  double firstByteSeconds = 0;
  long status = 0;
};

struct FetchState {
  Clock::time_point start;
  Fetch* fetch;
  bool stopAtFirstByte;
};

std::size_t Discard(char*, std::size_t size, std::size_t count, void* data) {
  auto* state = static_cast<FetchState*>(data);
  if (state->fetch->bytes == 0) {
    state->fetch->firstByteSeconds =
        std::chrono::duration<double>(Clock::now() - state->start).count();
  }
  state->fetch->bytes += size * count;
  return state->stopAtFirstByte ? 0 : size * count;
}

// One GET with libcurl, following redirects, its body thrown away.
Fetch Get(const std::string& url, const std::vector<std::string>& headers,
          const std::string& connectTo, bool stopAtFirstByte = false) {
  Fetch fetch;
  FetchState state{Clock::now(), &fetch, stopAtFirstByte};
  CURL* easy = curl_easy_init();
  curl_slist* lines = nullptr;
  for (const std::string& line : headers) lines = curl_slist_append(lines, line.c_str());
  curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
  curl_easy_setopt(easy, CURLOPT_CAINFO, ServiceEmulator::CertificateFile().c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &fetch.status);
  fetch.seconds = std::chrono::duration<double>(Clock::now() - state.start).count();
  curl_slist_free_all(lines);
  curl_slist_free_all(connect);
  curl_easy_cleanup(easy);
  return fetch;
}

// The emulator and a serve child for the whole run.
class Setup {
 public:
  Setup() {
    port_ = morvane::test::FreeLoopbackPort();
    const std::filesystem::path cli =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" /
        "cli" / "morvane-cli";
    std::vector<std::string> arguments = {cli.string(),
                                          "serve",
                                          "--ignore-config",
                                          "--listen",
                                          "127.0.0.1:" + std::to_string(port_),
                                          "--proxy",
                                          "",
                                          "--connect-to",
                                          emulator_.ConnectToHttps(),
                                          "--cacert",
                                          ServiceEmulator::CertificateFile()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One log line per request would flood the report.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) != 0) child_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int attempt = 0; attempt < 250 && !morvane::test::AcceptsOnLoopback(port_); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The direct link and its header lines, as the service's /list gives them.
    std::string body;
    CURL* easy = curl_easy_init();
    const std::string list = "http://127.0.0.1:" + std::to_string(port_) +
                             "/list?url=" + morvane::PercentEncode(Share()) + "&pwd=1234";
    curl_easy_setopt(easy, CURLOPT_URL, list.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && !json["files"].empty()) {
      const auto& file = json["files"][0];
      link_ = file.value("link", "");
      for (const auto& [name, value] : file["headers"].items()) {
        headers_.push_back(name + ": " + value.get<std::string>());
      }
      size_ = file.value("size", std::uint64_t{0});
    }
  }
  ~Setup() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
    }
  }

  static std::string Share() {
    return "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey);
  }
  bool Ready() const { return child_ > 0 && !link_.empty(); }
  std::string Served(const std::string& mode) const {
    return "http://127.0.0.1:" + std::to_string(port_) +
           "/d?url=" + morvane::PercentEncode(Share()) + "&pwd=1234&mode=" + mode;
  }
  const std::string& link() const { return link_; }
  const std::vector<std::string>& headers() const { return headers_; }
  // Only the file host leads to the emulator: the service itself stays where
  // it is.
  std::string connectTo() const {
    return std::string(ChengtongToday::kDownloadHost) + ":443:" + emulator_.HttpsHost();
  }
  std::uint64_t size() const { return size_; }
  // The child's peak resident memory so far, in MiB.
  double PeakResidentMb() const {
    std::ifstream status("/proc/" + std::to_string(child_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  ServiceEmulator emulator_;
  int port_ = 0;
  pid_t child_ = -1;
  std::string link_;
  std::vector<std::string> headers_;
  std::uint64_t size_ = 0;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// A streamed download beside the direct one, alternating so that both see
// the same machine; the manual time is the streamed one's.
void BM_StreamBesideDirect(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.Ready()) return state.SkipWithError("the serve child or its /list did not answer");
  double streamed = 0, direct = 0;
  for (auto _ : state) {
    const Fetch through = Get(setup.Served("proxy"), {}, setup.connectTo());
    const Fetch bare = Get(setup.link(), setup.headers(), setup.connectTo());
    if (through.bytes != setup.size() || bare.bytes != setup.size()) {
      return state.SkipWithError("a download came out short");
    }
    streamed += through.seconds;
    direct += bare.seconds;
    state.SetIterationTime(through.seconds);
  }
  const double megabytes = static_cast<double>(setup.size()) / (1 << 20) * state.iterations();
  state.SetBytesProcessed(static_cast<std::int64_t>(setup.size() * state.iterations()));
  state.counters["streamed_mib_s"] = megabytes / streamed;
  state.counters["direct_mib_s"] = megabytes / direct;
  state.counters["ratio"] = direct / streamed;
}
BENCHMARK(BM_StreamBesideDirect)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first byte of the file through the stream beside the first byte after
// the service's 302 to the same link (sent with the same header lines).
void BM_FirstByteStreamBesideRedirect(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.Ready()) return state.SkipWithError("the serve child or its /list did not answer");
  double streamed = 0, redirected = 0;
  for (auto _ : state) {
    const Fetch through = Get(setup.Served("proxy"), {}, setup.connectTo(), true);
    const Fetch redirect = Get(setup.Served("redirect"), setup.headers(), setup.connectTo(), true);
    if (through.bytes == 0 || redirect.bytes == 0) return state.SkipWithError("no first byte");
    streamed += through.firstByteSeconds;
    redirected += redirect.firstByteSeconds;
    state.SetIterationTime(through.firstByteSeconds);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["stream_ms"] = streamed / runs * 1000;
  state.counters["redirect_ms"] = redirected / runs * 1000;
  state.counters["added_ms"] = (streamed - redirected) / runs * 1000;
}
BENCHMARK(BM_FirstByteStreamBesideRedirect)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sixteen streams at once; the counter is the service's peak resident memory
// (its whole run so far, this the heaviest part of it).
void BM_SixteenParallelStreams(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.Ready()) return state.SkipWithError("the serve child or its /list did not answer");
  constexpr int kStreams = 16;
  for (auto _ : state) {
    std::atomic<std::uint64_t> bytes{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < kStreams; ++i) {
      clients.emplace_back(
          [&] { bytes += Get(setup.Served("proxy"), {}, setup.connectTo()).bytes; });
    }
    for (auto& client : clients) client.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (bytes != setup.size() * kStreams) return state.SkipWithError("a stream came out short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(setup.size() * kStreams * state.iterations()));
  state.counters["peak_rss_mb"] = setup.PeakResidentMb();
}
BENCHMARK(BM_SixteenParallelStreams)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
