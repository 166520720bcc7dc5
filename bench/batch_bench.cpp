// A batch of 2,000 shares through the real morvane-cli with -j 8 against the
// service emulator, whose every answer waits 25 ms as a server on a real
// network would. Beside it, the reference the pool is measured against:
// 2,000 / 8 times the time of one resolve, taken from a -j 1 run of the same
// command line over fewer shares (start-up included, spread over them). The
// child's peak thread count is polled from /proc; its peak resident memory
// comes from wait4().

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "service_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvane::emulator::EmulatorOptions;
using morvane::emulator::ServiceEmulator;

struct ChildRun {
  double seconds = 0;
  int peakThreads = 0;
  double peakResidentMb = 0;
  int status = -1;
};

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

ChildRun RunCli(const std::vector<std::string>& arguments) {
  ChildRun run;
  const auto start = Clock::now();
  const pid_t pid = morvane::bench::StartCli(arguments);
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (true) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    run.peakThreads = std::max(run.peakThreads, ThreadsOf(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakResidentMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string WriteBatch(const ServiceEmulator& emulator, int count, const std::string& name) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream file(path);
  for (int i = 0; i < count; ++i) {
    file << emulator.ChengtongShareUrl("batch-" + std::to_string(i)) << '\n';
  }
  return path;
}

void BM_Batch2000Jobs8(benchmark::State& state) {
  constexpr int kShares = 2000;
  constexpr int kJobs = 8;
  constexpr int kReferenceShares = 40;
  EmulatorOptions options;
  options.delay = std::chrono::milliseconds(25);
  options.serverThreads = 64;
  ServiceEmulator emulator(options);
  if (!emulator.Running()) {
    state.SkipWithError("the emulator did not start");
    return;
  }
  const std::vector<std::string> common = {
      "--proxy", "", "--cacert", ServiceEmulator::CertificateFile(), "-s", "chengtong"};
  const std::string batch = WriteBatch(emulator, kShares, "morvane-batch-2000.txt");
  const std::string reference = WriteBatch(emulator, kReferenceShares, "morvane-batch-40.txt");

  for (auto _ : state) {
    std::vector<std::string> one = common;
    one.insert(one.end(), {"-j", "1", "-a", reference});
    ChildRun single = RunCli(one);
    std::vector<std::string> many = common;
    many.insert(many.end(), {"-j", std::to_string(kJobs), "-a", batch});
    ChildRun run = RunCli(many);
    if (run.status != 0 || single.status != 0) {
      state.SkipWithError("a share failed to resolve");
      return;
    }
    const double perShare = single.seconds / kReferenceShares;
    const double minimum = perShare * kShares / kJobs;
    state.SetIterationTime(run.seconds);
    state.counters["wall_s"] = run.seconds;
    state.counters["reference_s"] = minimum;
    state.counters["ratio"] = run.seconds / minimum;
    state.counters["one_resolve_ms"] = perShare * 1000;
    state.counters["peak_threads"] = run.peakThreads;
    state.counters["peak_rss_mb"] = run.peakResidentMb;
  }
  std::filesystem::remove(batch);
  std::filesystem::remove(reference);
}
BENCHMARK(BM_Batch2000Jobs8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
