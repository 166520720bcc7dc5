// A folder share of 100 files per service, resolved by the real morvane-cli
// with -j 8 through the relay that adds 25 ms one way to every chunk (and a
// round trip to every new connection), beside what one file's resolve
// promises for it and beside the floor the service's pace sets.
//
// One file: a share of one file of the same shape (the folder's own files as
// shares of their own for Lanzou and Chengtong, a one-file share for Baidu),
// resolved with -j 1 in a process of its own, three times; the command
// line's start-up (morvane-cli --version, measured in the same run) is taken
// off. reference = start-up + one file x files / jobs.
//
// The pace the run keeps (src/http/request_pacing.h and the services):
//  - at most 8 requests in flight to one host, whichever worker sends them;
//  - Lanzou: folder listing pages (filemoreajax.php) at least 1 s apart, run
//    wide; 50 files to a page, and the page after the last answers "no more";
//  - Baidu: the link interface (api/sharedownload) for 5 files at a time, a
//    share's calls at least 1 s apart (other shares of a run ask beside it);
//  - Chengtong: no gap; at most 8 files of one folder asked for at once, and
//    after a 429 a process-wide pause in which resolves fail at once (the
//    emulator answers no 429 here, so the pause never starts).
// pace_floor = start-up + (paced requests the run sent - 1) x gap: the
// least time the pace alone allows. paced_ratio = wall / max(reference,
// pace_floor).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_child.h"
#include "emulated_services.h"
#include "service_emulator.h"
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

constexpr int kJobs = 8;
constexpr int kOneFileRuns = 3;

using Services = morvane::bench::EmulatedServices;
using morvane::bench::TheServices;

using morvane::bench::TimedCliRun;

struct Folder {
  const char* name;
  std::string share;    // the folder share as a person pastes it
  std::string oneFile;  // a share of one file of the same shape
  std::size_t files;
  // The paced requests: their path at the emulator and the gap between them.
  std::string pacedPath;
  double gapSeconds;
  // Requests the folder's files each need to this path (checked).
  std::string perFilePath;
};

const std::vector<Folder>& Folders() {
  static const std::vector<Folder> folders = {
      {"Lanzou", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kHundredFolderKey),
       "https://wwx.lanzouw.com/iHundred001", LanzouToday::kHundredFiles, "/filemoreajax.php", 1.0,
       "/fn"},
      {"Chengtong",
       "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kHundredFolderKey) +
           "?p=" + std::string(ChengtongToday::kHundredFolderCode),
       "https://url86.ctfile.com/f/" +
           ChengtongToday::FolderFiles(ChengtongToday::kHundredFolderKey).front()->key +
           "?p=" + std::string(ChengtongToday::kHundredFolderCode),
       ChengtongToday::kHundredFiles, "", 0.0, "/get_down_url.php"},
      {"Baidu", "https://pan.baidu.com/s/1" + std::string(BaiduToday::kHundredSurl),
       "https://pan.baidu.com/s/1" + std::string(BaiduToday::kOneFileSurl),
       BaiduToday::kHundredFiles, "/api/sharedownload", 1.0, ""},
  };
  return folders;
}

std::size_t Count(const std::vector<RecordedRequest>& requests, const std::string& path) {
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [&](const RecordedRequest& request) { return request.path == path; }));
}

void BM_Folder(benchmark::State& state, const Folder& folder) {
  Services& services = TheServices();
  if (!services.Running()) return state.SkipWithError("the emulator or its front did not start");
  DelayProxy proxy(services.front.Port(), std::chrono::milliseconds(25));
  const std::vector<std::string> common = {"--proxy",      "",
                                           "--cacert",     ServiceEmulator::CertificateFile(),
                                           "--connect-to", proxy.ConnectTo(),
                                           "--cookies",    services.cookieFile};
  for (auto _ : state) {
    double startup = 0, one = 0;
    bool failed = false;
    for (int i = 0; i < kOneFileRuns; ++i) {
      const double version = TimedCliRun({"--version"});
      std::vector<std::string> arguments = common;
      arguments.insert(arguments.end(), {"-j", "1", folder.oneFile});
      const double single = TimedCliRun(arguments);
      failed = failed || version < 0 || single < 0;
      startup += version / kOneFileRuns;
      one += single / kOneFileRuns;
    }
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"-j", std::to_string(kJobs), folder.share});
    services.emulator.ClearRequests();
    proxy.ClearConnections();
    const double wall = TimedCliRun(arguments);
    const std::vector<RecordedRequest> requests = services.emulator.Requests();
    if (failed || wall < 0) {
      state.SkipWithError("a share failed to resolve");
      break;
    }
    if (!folder.perFilePath.empty() && Count(requests, folder.perFilePath) != folder.files) {
      state.SkipWithError("the folder's files were not each resolved once");
      break;
    }
    const std::size_t paced = folder.pacedPath.empty() ? 0 : Count(requests, folder.pacedPath);
    const double oneFile = std::max(0.0, one - startup);
    const double files = static_cast<double>(folder.files);
    const double reference = startup + oneFile * files / kJobs;
    const double floor =
        startup + folder.gapSeconds * static_cast<double>(paced > 0 ? paced - 1 : 0);
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["reference_s"] = reference;
    state.counters["ratio"] = wall / reference;
    state.counters["pace_floor_s"] = floor;
    state.counters["paced_ratio"] = wall / std::max(reference, floor);
    state.counters["one_file_ms"] = oneFile * 1000;
    state.counters["startup_ms"] = startup * 1000;
    state.counters["paced_requests"] = static_cast<double>(paced);
    state.counters["requests"] = static_cast<double>(requests.size());
    state.counters["connections"] = static_cast<double>(proxy.Connections().size());
    state.counters["files"] = files;
    state.counters["jobs"] = kJobs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (const Folder& folder : Folders()) {
    benchmark::RegisterBenchmark(
        ("Folder/" + std::string(folder.name) + "/" + std::to_string(folder.files) + "/j" +
         std::to_string(kJobs) + "/25ms")
            .c_str(),
        [&folder](benchmark::State& state) { BM_Folder(state, folder); })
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
