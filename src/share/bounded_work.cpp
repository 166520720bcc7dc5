#include "share/bounded_work.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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

}  // namespace morvane
