#include "http/request_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// However many workers send to one host at once, no more than the bound are
// in flight there; another host has its own bound; and the time a request
// waited for its place is told.
TEST(RequestPacing, BoundsRequestsInFlightPerHost) {
  RequestPacing pacing(2);
  std::mutex mutex;
  std::map<std::string, int> inFlight, most;
  WaitedTime waited;
  std::latch ready(12);
  auto send = [&](const std::string& url, const std::string& host) {
    // All ask at once, however slowly the threads start.
    ready.arrive_and_wait();
    RequestPacing::InFlight place = pacing.Enter(url, &waited);
    {
      std::lock_guard lock(mutex);
      most[host] = std::max(most[host], ++inFlight[host]);
    }
    std::this_thread::sleep_for(milliseconds(100));
    std::lock_guard lock(mutex);
    --inFlight[host];
  };
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < 6; ++i) {
      workers.emplace_back(send, "https://wwx.lanzouw.com/i" + std::to_string(i), "a");
      workers.emplace_back(send, "https://webapi.ctfile.com:443/x?" + std::to_string(i), "b");
    }
  }
  EXPECT_EQ(most["a"], 2);
  EXPECT_EQ(most["b"], 2);
  // Six per host, two at a time: per host two waited one turn, two waited
  // two turns.
  EXPECT_GE(waited.Total(), 2 * milliseconds(2 * 100 + 2 * 200) - milliseconds(100));
}

// Requests of one kind go out gap apart across every thread of the run, in
// the order they asked; other kinds are not held up by them.
TEST(RequestPacing, SpacesRequestsOfOneKindAcrossThreads) {
  RequestPacing pacing;
  std::mutex mutex;
  std::vector<Clock::time_point> listings;
  WaitedTime waited;
  std::latch ready(4);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        // All ask at once, however slowly the threads start.
        ready.arrive_and_wait();
        pacing.Space("listing", milliseconds(100), &waited);
        std::lock_guard lock(mutex);
        listings.push_back(Clock::now());
      });
    }
  }
  pacing.Space("other", milliseconds(100));
  EXPECT_LT(Clock::now() - listings.back(), milliseconds(100));
  std::sort(listings.begin(), listings.end());
  ASSERT_EQ(listings.size(), 4u);
  for (std::size_t i = 1; i < listings.size(); ++i) {
    EXPECT_GE(listings[i] - listings[i - 1], milliseconds(95)) << i;
  }
  // The three behind the first waited one, two and three gaps.
  EXPECT_GE(waited.Total(), milliseconds(100 + 200 + 300 - 60));
}

}  // namespace
}  // namespace morvane
