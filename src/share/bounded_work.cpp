#include "share/bounded_work.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace morvane {

void ForEachBounded(std::size_t count, std::size_t limit,
                    const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const std::size_t threads = std::min(count, std::max<std::size_t>(limit, 1));
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // fewer threads; the ones running take the rest
    }
  }
  drain();
  for (std::thread& worker : workers) worker.join();
}

WorkerPool::WorkerPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; those running take every job
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    // Jobs already handed over still run.
    changed_.wait(lock, [&] { return open_.empty(); });
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::RunOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& batch) {
  const std::size_t index = batch->next++;
  ++batch->running;
  if (batch->next == batch->count) open_.remove(batch);
  lock.unlock();
  batch->work(index);
  lock.lock();
  --batch->running;
  if (batch->running == 0 && batch->next == batch->count) changed_.notify_all();
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !open_.empty(); });
    if (open_.empty()) return;  // ending, and nothing left to hand out
    // The batch handed over last first: a folder's files, handed over from
    // inside a share's job, go before the shares still waiting, so that a
    // share that started ends soon.
    const std::shared_ptr<Batch> batch = open_.back();
    RunOne(lock, batch);
    if (open_.empty()) changed_.notify_all();
  }
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  // The caller waits below until every job returned, so the reference stays
  // good for as long as a worker may call it.
  batch->work = [&work](std::size_t i) { work(i); };
  std::unique_lock lock(mutex_);
  open_.push_back(batch);
  changed_.notify_all();
  while (batch->next < batch->count) RunOne(lock, batch);
  changed_.wait(lock, [&] { return batch->running == 0; });
}

void WorkerPool::Start(std::size_t count, std::function<void(std::size_t)> work) {
  if (count == 0) return;
  if (workers_.empty()) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->work = std::move(work);
  {
    std::lock_guard lock(mutex_);
    open_.push_back(batch);
  }
  changed_.notify_all();
}

void ForEachFile(WorkerPool* workers, std::size_t count, std::size_t limit,
                 const std::function<void(std::size_t)>& work) {
  if (workers != nullptr) {
    workers->ForEach(count, work);
  } else {
    ForEachBounded(count, limit, work);
  }
}

}  // namespace morvane
