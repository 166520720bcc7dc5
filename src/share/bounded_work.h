#pragma once
// Runs many small jobs on a bounded number of threads.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

// Calls work(i) for every i below count, on at most limit threads at once,
// and returns when every call has returned. A thread that cannot start
// leaves its share to the others (and, failing every one, to the calling
// thread), so every index runs. work must not throw.
void ForEachBounded(std::size_t count, std::size_t limit,
                    const std::function<void(std::size_t)>& work);

// The workers of a run: a fixed number of threads that take jobs from every
// batch of jobs handed to them, the shares of a batch and the files of each
// folder share alike, so that a folder's files spread over whichever
// workers have nothing else to do while the run's threads stay bounded.
class WorkerPool {
 public:
  // Starts up to threads workers (fewer when the system refuses some).
  explicit WorkerPool(std::size_t threads);
  // Waits for the jobs handed over, then ends the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t Threads() const { return workers_.size(); }

  // Calls work(i) for every i below count on the workers and on the calling
  // thread, which takes jobs of this batch itself and so never waits for a
  // worker, even when it is one (a folder inside a share's job); returns
  // when every call has returned. work must not throw.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& work);

  // Hands count jobs to the workers alone and returns at once; the caller
  // learns of each job's end from the job itself. With no worker running,
  // the calling thread runs them all before returning.
  void Start(std::size_t count, std::function<void(std::size_t)> work);

 private:
  struct Batch {
    std::size_t count = 0;
    std::size_t next = 0;     // the next index to hand out
    std::size_t running = 0;  // handed out and not yet returned
    std::function<void(std::size_t)> work;
  };
  void Work();
  // Runs one job of batch, mutex_ held on entry and exit.
  void RunOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Batch>> open_;  // batches with jobs not yet handed out
  bool ending_ = false;
  std::vector<std::thread> workers_;
};

// The files of one share: on the run's workers when there are some, else on
// at most limit threads of their own.
void ForEachFile(WorkerPool* workers, std::size_t count, std::size_t limit,
                 const std::function<void(std::size_t)>& work);

}  // namespace morvane
