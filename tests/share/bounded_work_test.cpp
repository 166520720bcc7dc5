#include "share/bounded_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace morvane {
namespace {

// A batch handed to the workers, one job of which hands over a folder's
// files: every job runs once, the files spread over the workers that have
// nothing else to do (never over more threads than the pool's and the
// callers'), and a job of the pool that waits for its files never waits for
// a worker.
TEST(WorkerPool, FolderFilesSpreadOverIdleWorkers) {
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kShares = 3;
  constexpr std::size_t kFiles = 40;
  std::mutex mutex;
  std::set<std::thread::id> shareThreads, fileThreads;
  std::vector<std::atomic<int>> fileRuns(kFiles);
  std::atomic<int> shareRuns{0}, running{0}, mostRunning{0};
  std::atomic<std::size_t> finished{0};
  {
    WorkerPool workers(kWorkers);
    ASSERT_EQ(workers.Threads(), kWorkers);
    workers.Start(kShares, [&](std::size_t share) {
      {
        std::lock_guard lock(mutex);
        shareThreads.insert(std::this_thread::get_id());
      }
      ++shareRuns;
      if (share == 0) {
        workers.ForEach(kFiles, [&](std::size_t file) {
          const int now = ++running;
          int most = mostRunning;
          while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
          }
          {
            std::lock_guard lock(mutex);
            fileThreads.insert(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ++fileRuns[file];
          --running;
        });
      }
      ++finished;
    });
    while (finished < kShares) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(shareRuns, static_cast<int>(kShares));
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_EQ(fileRuns[i], 1) << i;
  // The folder's files went to more than its share's own thread.
  EXPECT_GT(fileThreads.size(), 1u);
  EXPECT_LE(mostRunning, static_cast<int>(kWorkers));
  EXPECT_NE(fileThreads.count(std::this_thread::get_id()), 1u);
}

// A pool whose workers could not start still runs every job, on the thread
// that hands them over.
TEST(WorkerPool, WithoutWorkersTheCallerRunsEveryJob) {
  WorkerPool workers(0);
  std::vector<int> runs(5, 0);
  workers.Start(5, [&](std::size_t i) { ++runs[i]; });
  EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1, 1}));
  workers.ForEach(5, [&](std::size_t i) { ++runs[i]; });
  EXPECT_EQ(runs, (std::vector<int>{2, 2, 2, 2, 2}));
}

}  // namespace
}  // namespace morvane
