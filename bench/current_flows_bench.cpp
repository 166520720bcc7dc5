// Today's flows of the three services on a network with real round trips.
//
// The emulator answers under the services' own host names behind a front
// that keeps connections open, as the services' servers do; a relay in front
// of both adds a one-way delay to every chunk and a round trip to every new
// connection (0, 25 and 100 ms one way). Each row resolves one share through
// the resolvers' entry and, alternately, replays the very exchanges that
// resolve sent (method, address, header lines, body) with bare libcurl on one
// handle, which keeps one connection per host.
//
// Round trips, counted from what the relay and the emulator saw: each new
// connection costs one for TCP and one for TLS 1.3, each request one. The
// minimum a flow's round trips allow is every request on one connection per
// host: rtt_min = 2 x hosts + requests; the flow's own count is
// rtt_flow = 2 x connections + requests. The minimum time at a delay d is
// rtt_min x 2d plus the bare replay's time at 0 ms (the work of client and
// servers on loopback) plus any wait the service forces; ratio = resolve
// time / minimum. At 0 ms the minimum is the bare replay itself, so the ratio
// there is the resolve beside bare libcurl doing the same exchanges. One row
// takes Lanzou's other road, the download host's verify page, whose form the
// service takes no sooner than two seconds after serving the page; the
// replay waits as long.
//
// The batch rows run the real morvane-cli: 200 shares of a service with -j 8
// at 25 ms, against 200 / 8 times the time of one resolve, taken from a -j 1
// run of the same command line over fewer shares (start-up included), and
// the connections the relay saw against hosts x jobs; and 16 Baidu shares
// with -j 8 against the same 16 with -j 1 (jobs_ratio).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "emulated_services.h"
#include "http/cookie_file.h"
#include "resolve/share_resolver.h"
#include "service_emulator.h"
#include "share/share_message.h"
#include "support/delay_proxy.h"
#include "support/keep_alive_front.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::emulator::BaiduToday;
using morvane::emulator::ChengtongToday;
using morvane::emulator::LanzouToday;
using morvane::emulator::RecordedRequest;
using morvane::emulator::ServiceEmulator;
using morvane::test::DelayProxy;
using std::chrono::milliseconds;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

using Services = morvane::bench::EmulatedServices;
using morvane::bench::TheServices;

struct Flow {
  const char* name;
  std::string input;  // the share message a person pastes
  std::vector<int> delays = {0, 25, 100};
  // A wait the service forces before requests to this path (empty: none).
  std::string waitsBefore = {};
  milliseconds forcedWait{0};
  bool lanzouVerifyPage = false;  // Lanzou's download host answers its verify page
};

const std::vector<Flow>& Flows() {
  static const std::vector<Flow> flows = {
      {"Chengtong", "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
                        "?p=" + std::string(ChengtongToday::kFileCode)},
      {"Lanzou", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey)},
      {"Baidu", "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                    std::string(BaiduToday::kCode)},
      // The download host's verify page takes its form no sooner than two
      // seconds after it was served.
      {"Lanzou verify page",
       "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey),
       {25},
       "/file/ajax.php",
       milliseconds(2000),
       true},
  };
  return flows;
}

// Switches the emulator to the flow's variant of its service, and back.
class Variant {
 public:
  Variant(Services& services, const Flow& flow) : services_(services), flow_(flow) {
    if (!flow.lanzouVerifyPage) return;
    morvane::emulator::LanzouTodayOptions options = services.emulator.lanzouToday().Options();
    options.verifyPage = true;
    services.emulator.lanzouToday().SetOptions(options);
  }
  ~Variant() {
    if (!flow_.lanzouVerifyPage) return;
    morvane::emulator::LanzouTodayOptions options = services_.emulator.lanzouToday().Options();
    options.verifyPage = false;
    services_.emulator.lanzouToday().SetOptions(options);
  }

 private:
  Services& services_;
  const Flow& flow_;
};

// What one resolve sent and opened.
struct Trace {
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::size_t hosts = 0;
  std::string lastLink;
};

// One resolve through the resolvers' entry, with the relay in front.
bool Resolve(const Flow& flow, const DelayProxy& proxy, Trace* trace) {
  Services& services = TheServices();
  morvane::Settings settings;
  settings.http.connectTo = {proxy.ConnectTo()};
  settings.http.caFile = ServiceEmulator::CertificateFile();
  settings.http.cookieFile = morvane::LoadCookieFile(services.cookieFile).file;
  const morvane::ReadRequest read = morvane::MakeShareRequest(flow.input);
  if (read.failure) return false;
  morvane::ShareResolver resolver(settings);
  const morvane::Resolution resolution = resolver.Resolve(read.request);
  if (!resolution.Succeeded() || resolution.files.empty()) return false;
  if (trace != nullptr) {
    trace->requests = services.emulator.Requests();
    std::set<std::string> hosts;
    for (const auto& connection : proxy.Connections()) hosts.insert(connection.serverName);
    trace->connections = proxy.Connections().size();
    trace->hosts = hosts.size();
    trace->lastLink = resolution.files.back().link;
  }
  return true;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool NamedLine(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// The exchanges of a resolve replayed with bare libcurl on one handle: the
// same methods, addresses, header lines and bodies, one connection per host,
// the cheapest trust store (the test certificate alone), no redirects
// followed (every hop was recorded as a request of its own). The last
// answer must hold the link the resolve gave.
bool Replay(const Flow& flow, const std::vector<RecordedRequest>& requests, const DelayProxy& proxy,
            const std::string& lastLink) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  const std::string connectTo = proxy.ConnectTo();
  const std::string caFile = ServiceEmulator::CertificateFile();
  curl_slist* mapping = curl_slist_append(nullptr, connectTo.c_str());
  bool ok = true;
  std::string answer;
  for (const RecordedRequest& request : requests) {
    if (!flow.waitsBefore.empty() && request.path == flow.waitsBefore) {
      std::this_thread::sleep_for(flow.forcedWait);
    }
    // Options go, open connections and TLS sessions stay.
    curl_easy_reset(easy);
    const std::string url = "https://" + request.Header("Host") + request.target;
    curl_slist* lines = nullptr;
    bool hasAccept = false;
    for (const std::string& line : request.headerLines) {
      if (NamedLine(line, "Host") || NamedLine(line, "Content-Length")) continue;
      hasAccept = hasAccept || NamedLine(line, "Accept");
      lines = curl_slist_append(lines, line.c_str());
    }
    if (!hasAccept) lines = curl_slist_append(lines, "Accept:");
    lines = curl_slist_append(lines, "Expect:");
    answer.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, mapping);
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer);
    long status = 0;
    ok = ok && curl_easy_perform(easy) == CURLE_OK &&
         curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status < 400;
    curl_slist_free_all(lines);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(mapping);
  std::string unescaped;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == '\\' && i + 1 < answer.size() && answer[i + 1] == '/') continue;
    unescaped += answer[i];
  }
  return ok && unescaped.find(lastLink) != std::string::npos;
}

// The bare replay's time at 0 ms per flow: the floor of every minimum.
std::map<std::string, double>& BareFloors() {
  static std::map<std::string, double> floors;
  return floors;
}

void BM_CurrentFlow(benchmark::State& state, const Flow& flow, milliseconds delay) {
  Services& services = TheServices();
  if (!services.Running()) return state.SkipWithError("the emulator or its front did not start");
  DelayProxy proxy(services.front.Port(), delay);
  Variant variant(services, flow);
  // One resolve to record its exchanges and warm both sides up.
  services.emulator.ClearRequests();
  Trace trace;
  if (!Resolve(flow, proxy, &trace)) return state.SkipWithError("the share did not resolve");
  if (!Replay(flow, trace.requests, proxy, trace.lastLink)) {
    return state.SkipWithError("the bare replay did not give the link");
  }
  const std::size_t requests = trace.requests.size();
  const std::size_t roundTripsMinimum = 2 * trace.hosts + requests;
  const std::size_t roundTripsFlow = 2 * trace.connections + requests;

  double resolveTotal = 0, bareTotal = 0;
  bool failed = false;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    failed = !Replay(flow, trace.requests, proxy, trace.lastLink) || failed;
    Clock::time_point middle = Clock::now();
    failed = !Resolve(flow, proxy, nullptr) || failed;
    Clock::time_point end = Clock::now();
    bareTotal += Milliseconds(middle - start);
    resolveTotal += Milliseconds(end - middle);
    state.SetIterationTime(std::chrono::duration<double>(end - middle).count());
  }
  if (failed) return state.SkipWithError("a resolve or a replay failed");
  const double iterations = static_cast<double>(state.iterations());
  const double resolveMs = resolveTotal / iterations;
  const double bareMs = bareTotal / iterations;
  if (delay.count() == 0) BareFloors()[flow.name] = bareMs - Milliseconds(flow.forcedWait);
  if (!BareFloors().contains(flow.name)) {
    // No 0 ms row ran: a few replays without delay (and without the
    // service's wait) stand in for it.
    DelayProxy direct(services.front.Port(), milliseconds(0));
    constexpr int kReplays = 3;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kReplays; ++i) Replay(flow, trace.requests, direct, trace.lastLink);
    BareFloors()[flow.name] =
        Milliseconds(Clock::now() - start) / kReplays - Milliseconds(flow.forcedWait);
  }
  const double floorMs = BareFloors()[flow.name];
  const double minimumMs =
      static_cast<double>(roundTripsMinimum) * 2.0 * static_cast<double>(delay.count()) +
      Milliseconds(flow.forcedWait) + floorMs;
  state.counters["resolve_ms"] = resolveMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["minimum_ms"] = minimumMs;
  state.counters["ratio"] = resolveMs / minimumMs;
  state.counters["bare_ratio"] = bareMs / minimumMs;
  state.counters["rtt_min"] = static_cast<double>(roundTripsMinimum);
  state.counters["rtt_flow"] = static_cast<double>(roundTripsFlow);
  state.counters["connections"] = static_cast<double>(trace.connections);
  state.counters["hosts"] = static_cast<double>(trace.hosts);
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["delay_ms"] = static_cast<double>(delay.count());
  state.counters["forced_wait_ms"] = Milliseconds(flow.forcedWait);
}

using morvane::bench::TimedCliRun;

// A batch of one service's shares: count lines of share, each a share of
// its own to the command line (the Lanzou emulator takes any key as a file of
// its own).
struct Batch {
  const char* name;
  std::function<std::string(int)> share;  // the line of share i
  int shares = 200;
  int jobs = 8;
  std::vector<std::string> arguments = {};  // beyond the common ones
  // Hosts a share's exchanges go to; the shares of a run need at most one
  // connection per host and job.
  int hosts = 2;
};

const std::vector<Batch>& Batches() {
  static const std::vector<Batch> batches = {
      {"Lanzou",
       [](int i) { return "https://wwx.lanzouw.com/iBatch" + std::to_string(10000 + i); }},
      {"Chengtong",
       [](int) {
         return "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
                "?p=" + std::string(ChengtongToday::kFileCode);
       }},
      // Without links (no account asked) and with them: the Baidu shares of
      // a batch go side by side either way.
      {"Baidu list",
       [](int) {
         return "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                std::string(BaiduToday::kCode);
       },
       200,
       8,
       {"--list"},
       1},
      {"Baidu list",
       [](int) {
         return "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                std::string(BaiduToday::kCode);
       },
       16,
       8,
       {"--list"},
       1},
      {"Baidu links",
       [](int) {
         return "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                std::string(BaiduToday::kCode);
       },
       16,
       8,
       {},
       2},
  };
  return batches;
}

std::string WriteBatch(const Batch& batch, int count) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("morvane-batch-" + std::to_string(::getpid()) + "-" + std::to_string(count) + ".txt"))
          .string();
  std::ofstream file(path);
  for (int i = 0; i < count; ++i) file << batch.share(i) << '\n';
  return path;
}

// The batch with -j jobs at 25 ms, beside shares / jobs times one resolve
// of a -j 1 run (over 8 shares, start-up included); its connections beside
// hosts x jobs.
void BM_Batch(benchmark::State& state, const Batch& batch) {
  constexpr int kReferenceShares = 8;
  Services& services = TheServices();
  if (!services.Running()) return state.SkipWithError("the emulator or its front did not start");
  DelayProxy proxy(services.front.Port(), milliseconds(25));
  std::vector<std::string> common = {"--proxy",      "",
                                     "--cacert",     ServiceEmulator::CertificateFile(),
                                     "--connect-to", proxy.ConnectTo(),
                                     "--cookies",    services.cookieFile};
  common.insert(common.end(), batch.arguments.begin(), batch.arguments.end());
  const std::string many = WriteBatch(batch, batch.shares);
  const std::string few = WriteBatch(batch, kReferenceShares);
  for (auto _ : state) {
    std::vector<std::string> one = common;
    one.insert(one.end(), {"-j", "1", "-a", few});
    const double single = TimedCliRun(one);
    std::vector<std::string> all = common;
    all.insert(all.end(), {"-j", std::to_string(batch.jobs), "-a", many});
    services.emulator.ClearRequests();
    proxy.ClearConnections();
    const double wall = TimedCliRun(all);
    if (single < 0 || wall < 0) {
      state.SkipWithError("a share failed to resolve");
      break;
    }
    const double perShare = single / kReferenceShares;
    const double reference = perShare * batch.shares / batch.jobs;
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["reference_s"] = reference;
    state.counters["ratio"] = wall / reference;
    state.counters["one_resolve_ms"] = perShare * 1000;
    state.counters["single_s"] = single * batch.shares / kReferenceShares;
    state.counters["jobs_ratio"] = wall / (single * batch.shares / kReferenceShares);
    state.counters["connections"] = static_cast<double>(proxy.Connections().size());
    state.counters["connections_reference"] = static_cast<double>(batch.hosts * batch.jobs);
    state.counters["requests"] = static_cast<double>(services.emulator.Requests().size());
    state.counters["shares"] = batch.shares;
    state.counters["jobs"] = batch.jobs;
  }
  std::filesystem::remove(many);
  std::filesystem::remove(few);
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The 0 ms rows come first: they measure the floor of the later minimums.
  for (int delay : {0, 25, 100}) {
    for (const Flow& flow : Flows()) {
      if (std::ranges::find(flow.delays, delay) == flow.delays.end()) continue;
      const int iterations = delay == 0 ? 20 : delay == 25 ? 5 : 3;
      benchmark::RegisterBenchmark(
          (std::string(flow.name) + "/" + std::to_string(delay) + "ms").c_str(),
          [&flow, delay](benchmark::State& state) {
            BM_CurrentFlow(state, flow, milliseconds(delay));
          })
          ->UseManualTime()
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const Batch& batch : Batches()) {
    benchmark::RegisterBenchmark(
        ("Batch/" + std::string(batch.name) + "/" + std::to_string(batch.shares) + "/j" +
         std::to_string(batch.jobs) + "/25ms")
            .c_str(),
        [&batch](benchmark::State& state) { BM_Batch(state, batch); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
