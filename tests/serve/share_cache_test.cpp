// The kept shares: reused while their links live, dropped when refused,
// bounded in number and size, one resolve for simultaneous requests.

#include "serve/share_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::serve {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;

// A fixed start keeps every expiry exact; tests move the fixture's clock forward from it.
const system_clock::time_point kStart = system_clock::time_point(seconds(1'800'000'000));

// The id appears in the URL, so different ids are different shares, and each link is derived from
// that URL.
ShareRequest Share(const std::string& id) {
  return {id, "https://wwx.lanzouw.com/" + id, Service::kLanzou, ""};
}

// Resolves every share to one file whose link lives the given time.
struct CountingResolver {
  // Tests compare this count to tell a reused share from a fresh resolve.
  std::atomic<int> calls{0};
  // With reuse ending a minute before expiry, a 45 minute link is reused for 44 minutes.
  seconds linkLife{minutes(45)};
  std::string nameOf = "file.bin";
  bool fail = false;
  // Points at the fixture's clock, so expiries follow the same time the cache reads.
  system_clock::time_point* now = nullptr;

  Resolution operator()(const ShareRequest& request) {
    ++calls;
    Resolution resolution;
    // A failing resolve carries a rate-limited failure and no files.
    if (fail) {
      resolution.failure = MakeFailure(FailureKind::kRateLimited, "share page");
      return resolution;
    }
    SharedFile file;
    file.name = nameOf;
    file.link = request.url + "/link";
    file.expires =
        std::chrono::duration_cast<seconds>((*now + linkLife).time_since_epoch()).count();
    resolution.files.push_back(file);
    return resolution;
  }
};

struct CacheFixture {
  system_clock::time_point now = kStart;
  CountingResolver resolver;
  ShareCache cache;
  // Both lambdas capture this, so the cache calls this fixture's resolver and reads its now.
  explicit CacheFixture(CacheLimits limits = {})
      : cache([this](const ShareRequest& request) { return resolver(request); }, limits,
              [this] { return now; }) {
    // Set after construction so the resolver and the cache share one clock.
    resolver.now = &now;
  }
};

// Trace: resolve at 0; at 43 minutes it is still inside the 44 minutes of reuse; at 44 minutes 1
// second it resolves again, making 2 calls.
TEST(ShareCache, ReusesUntilShortlyBeforeTheLinksExpireAndForgetsRefusedOnes) {
  CacheFixture fixture;
  auto first = fixture.cache.Get(Share("iA"));
  EXPECT_EQ(fixture.cache.Get(Share("iA")), first);
  fixture.now += minutes(43);
  EXPECT_EQ(fixture.cache.Get(Share("iA")), first);
  fixture.now += minutes(1) + seconds(1);  // within the last minute
  auto second = fixture.cache.Get(Share("iA"));
  EXPECT_NE(second, first);
  EXPECT_EQ(fixture.resolver.calls, 2);

  // Dropping an older outcome leaves the newer one.
  fixture.cache.Drop(first);
  EXPECT_EQ(fixture.cache.Get(Share("iA")), second);
  // Dropping the outcome the cache still holds forces a third resolve.
  fixture.cache.Drop(second);
  EXPECT_NE(fixture.cache.Get(Share("iA")), second);
  EXPECT_EQ(fixture.resolver.calls, 3);
}

// A failure is not kept, so each Get resolves again.
TEST(ShareCache, FailedResolvesAreNeverReused) {
  CacheFixture fixture;
  fixture.resolver.fail = true;
  EXPECT_TRUE(fixture.cache.Get(Share("iA"))->resolution.failure);
  EXPECT_TRUE(fixture.cache.Get(Share("iA"))->resolution.failure);
  EXPECT_EQ(fixture.resolver.calls, 2);
}

// Trace: iA and iB make 2 calls. Reusing iA makes it the most recent, so iC, the third call,
// pushes out iB. iA is still kept, and iB needs a fourth call.
TEST(ShareCache, KeepsAtMostItsLimitDroppingTheLeastRecentlyUsed) {
  CacheFixture byCount(CacheLimits{.entries = 2});
  byCount.cache.Get(Share("iA"));
  byCount.cache.Get(Share("iB"));
  byCount.cache.Get(Share("iA"));
  byCount.cache.Get(Share("iC"));  // pushes out iB, used least recently
  EXPECT_EQ(byCount.resolver.calls, 3);
  byCount.cache.Get(Share("iA"));
  EXPECT_EQ(byCount.resolver.calls, 3);
  byCount.cache.Get(Share("iB"));
  EXPECT_EQ(byCount.resolver.calls, 4);

  // Shares with long names fill the bytes long before the count.
  CacheFixture bySize(CacheLimits{.entries = 100, .bytes = 64 * 1024});
  // At most three 20 KiB names fit in 64 KiB, so after five shares i5 is kept (5 calls) while i1,
  // the oldest, is gone (6 calls).
  bySize.resolver.nameOf = std::string(20 * 1024, 'x');
  for (const char* id : {"i1", "i2", "i3", "i4", "i5"}) bySize.cache.Get(Share(id));
  bySize.cache.Get(Share("i5"));
  EXPECT_EQ(bySize.resolver.calls, 5);
  bySize.cache.Get(Share("i1"));
  EXPECT_EQ(bySize.resolver.calls, 6);
}

TEST(ShareCache, SimultaneousRequestsShareOneResolve) {
  // The resolver holds until every request has arrived.
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  constexpr int kRequests = 8;
  std::atomic<int> calls{0};
  ShareCache cache([&](const ShareRequest& request) {
    ++calls;
    std::unique_lock lock(mutex);
    // The first resolve waits until the seven other threads have arrived, so all eight Get calls
    // overlap it. The 5 second limit keeps the test from hanging if they never do.
    arrived.wait_for(lock, seconds(5), [&] { return waiting == kRequests - 1; });
    Resolution resolution;
    resolution.files.emplace_back().link = request.url + "/link";
    return resolution;
  });
  std::vector<std::thread> requests;
  std::vector<std::shared_ptr<const CachedShare>> outcomes(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&, i] {
      // Thread 0 does not count itself, which is why the wait is for kRequests - 1.
      if (i > 0) {
        std::lock_guard lock(mutex);
        ++waiting;
        arrived.notify_all();
      }
      outcomes[i] = cache.Get(Share("iSame"));
    });
  }
  for (auto& request : requests) request.join();
  EXPECT_EQ(calls, 1);
  // All eight threads hold the same shared outcome.
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, outcomes.front());
}

}  // namespace
}  // namespace morvane::serve
