#include "resolve/share_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/service_test_support.h"
#include "share/bounded_work.h"
#include "support/raw_server.h"

namespace morvane {
namespace {

using emulator::BaiduToday;
using emulator::ChengtongToday;
using emulator::EmulatorOptions;
using emulator::LanzouToday;
using emulator::ServiceEmulator;
using testing::EmulatorSettings;

// A whole resolve has one bound, whatever its exchanges' own bounds allow:
// four slow answers that each stay inside their own bound still end the
// resolve when its time is up, and the reason says so.
TEST(ShareResolver, AWholeResolveEndsAtItsTimeLimit) {
  ServiceEmulator emulator({.delay = std::chrono::milliseconds(400)});
  ASSERT_TRUE(emulator.Running());
  Settings settings = EmulatorSettings(emulator);
  settings.resolveTimeLimit = std::chrono::milliseconds(700);
  ShareResolver resolver(settings);
  const std::string url = emulator.LanzouShareUrl();

  const auto start = std::chrono::steady_clock::now();
  Resolution resolution = resolver.Resolve({url, url, Service::kLanzou, ""});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  const Failure* failure = resolution.FirstFailure();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, FailureKind::kNetwork);
  EXPECT_NE(failure->message.find("time allowed for the whole resolve ran out"), std::string::npos)
      << failure->message;
  // Nothing was wrong with the network: the message names what sets the time.
  EXPECT_NE(failure->message.find("--max-time"), std::string::npos) << failure->message;
  EXPECT_EQ(failure->message.find("network connection"), std::string::npos) << failure->message;

  // Each resolve gets its own time: the next one starts afresh.
  settings.resolveTimeLimit = std::chrono::seconds(30);
  ShareResolver patient(settings);
  Resolution whole = patient.Resolve({url, url, Service::kLanzou, ""});
  ASSERT_TRUE(whole.Succeeded()) << whole.FirstFailure()->message;
}

// A share page is of the older shape exactly when the older flow's own
// pattern reads it: Chengtong's and Lanzou's patterns match in any letter
// case, Baidu's markers only as written.
TEST(ShareResolver, OlderShapeIsWhatTheOlderFlowsPatternsRead) {
  ServiceEmulator emulator({.olderPagesInCapitals = true});
  ASSERT_TRUE(emulator.Running());
  ShareResolver resolver(EmulatorSettings(emulator));
  struct Case {
    Service service;
    std::string url;
    bool older;
    std::string link;  // of the older flow
  };
  const Case cases[] = {
      {Service::kChengtong, emulator.ChengtongShareUrl(), true, emulator.Chengtong().downloadUrl},
      {Service::kLanzou, emulator.LanzouShareUrl(), true, emulator.Lanzou().downloadUrl},
      {Service::kBaidu, emulator.BaiduShareUrl(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Resolution resolution = resolver.Resolve({c.url, c.url, c.service, ""});
    EXPECT_EQ(resolution.legacyFlow, c.older);
    if (c.older) {
      ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
      EXPECT_EQ(resolution.files[0].link, c.link);
    }
  }
  EXPECT_TRUE(emulator.RequestsTo("/api/sharedownload").empty());
}

// A share page that redirects for ever is the service's doing: the message
// says so and sends nobody to check the connection.
TEST(ShareResolver, RedirectLoopIsToldAsSuch) {
  test::RawServer loop(
      test::Answer(test::MakeResponse("HTTP/1.1 302 Found", {"Location: /f/again"}, "moved")));
  Settings settings;
  settings.http.proxy = std::string();
  ShareResolver resolver(settings);
  for (Service service : {Service::kChengtong, Service::kLanzou, Service::kBaidu}) {
    SCOPED_TRACE(std::string(ServiceName(service)));
    const std::string url = loop.Url("/f/1-2");
    Resolution resolution = resolver.Resolve({url, url, service, ""});
    const Failure* failure = resolution.FirstFailure();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, FailureKind::kNetwork);
    EXPECT_NE(failure->message.find("kept redirecting"), std::string::npos) << failure->message;
    EXPECT_EQ(failure->message.find("network connection"), std::string::npos) << failure->message;
  }
}

// Today's Baidu flow keeps its cookies in a jar of its own, so Baidu shares
// resolved at once go on side by side, from their first look at the share
// page on, once the host is known to serve today's pages: only a share of
// the older flow waits for another's. The requests of two shares then
// interleave where one share after the other would give two runs.
TEST(ShareResolver, BaiduSharesOfTodayResolveSideBySide) {
  ServiceEmulator emulator({.delay = std::chrono::milliseconds(150)});
  ASSERT_TRUE(emulator.Running());
  std::mutex mutex;
  std::string arrivals;  // 'o' or 'c' per request of each share, in order
  emulator.SetObserver([&](const emulator::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (request.target.find(BaiduToday::kOpenSurl) != std::string::npos) arrivals += 'o';
    if (request.target.find(BaiduToday::kCodedSurl) != std::string::npos) arrivals += 'c';
  });
  Settings settings;
  settings.http.connectTo = {emulator.ConnectToHttps()};
  settings.http.caFile = ServiceEmulator::CertificateFile();
  ShareResolver resolver(settings);
  const auto request = [](std::string_view surl, std::string_view code) {
    const std::string url = "https://pan.baidu.com/s/1" + std::string(surl);
    return ShareRequest{url, url, Service::kBaidu, std::string(code)};
  };

  // The resolver learns that pan.baidu.com serves today's pages; until it
  // knows, a share's first look takes the older flow's turn.
  ASSERT_TRUE(
      resolver.Resolve(request(BaiduToday::kOpenSurl, ""), {.listOnly = true}).Succeeded(true));
  {
    std::lock_guard lock(mutex);
    arrivals.clear();
  }
  Resolution open, coded;
  {
    std::jthread first(
        [&] { open = resolver.Resolve(request(BaiduToday::kOpenSurl, ""), {.listOnly = true}); });
    std::jthread second([&] {
      coded =
          resolver.Resolve(request(BaiduToday::kCodedSurl, BaiduToday::kCode), {.listOnly = true});
    });
  }
  emulator.SetObserver({});

  EXPECT_TRUE(open.Succeeded(true)) << open.FirstFailure()->message;
  EXPECT_TRUE(coded.Succeeded(true)) << coded.FirstFailure()->message;
  // Not even the first look at the share page waits for the other share's.
  ASSERT_GE(arrivals.size(), 2u);
  EXPECT_NE(arrivals[0], arrivals[1]) << arrivals;
  std::size_t runs = arrivals.empty() ? 0 : 1;
  for (std::size_t i = 1; i < arrivals.size(); ++i) runs += arrivals[i] != arrivals[i - 1];
  EXPECT_GT(runs, 2u) << arrivals;
}

// Shares of the older Baidu flow run one at a time, since the flow keeps
// the service's cookies from one resolve to the next; the wait for that turn
// is no part of a share's time. Three shares that each need well under their
// time limit all resolve, though the last ends long after the limit would
// have passed had it counted from the start.
TEST(ShareResolver, WaitingForTheOlderBaiduFlowsTurnIsNotCounted) {
  ServiceEmulator emulator({.delay = std::chrono::milliseconds(200)});
  ASSERT_TRUE(emulator.Running());
  Settings settings = EmulatorSettings(emulator);
  settings.resolveTimeLimit = std::chrono::milliseconds(1600);
  ShareResolver resolver(settings);
  // The older flow's interface requests, counted while the server holds
  // them: never two at once.
  std::mutex mutex;
  int inInterface = 0, mostInInterface = 0;
  EmulatorOptions options = emulator.Options();
  options.delayOf = [&](const emulator::RecordedRequest& request) {
    if (request.path != "/api/sharedownload") return std::chrono::milliseconds(0);
    {
      std::lock_guard lock(mutex);
      mostInInterface = std::max(mostInInterface, ++inInterface);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    --inInterface;
    return std::chrono::milliseconds(0);
  };
  emulator.SetOptions(options);

  const std::string ids[] = {"LegacyA111", "LegacyB222", "LegacyC333"};
  Resolution resolutions[3];
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        const std::string url = emulator.BaiduShareUrl(ids[i], false);
        resolutions[i] = resolver.Resolve({url, url, Service::kBaidu, ""});
      });
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_TRUE(resolutions[i].legacyFlow);
    ASSERT_TRUE(resolutions[i].Succeeded()) << resolutions[i].FirstFailure()->message;
    EXPECT_EQ(resolutions[i].files[0].link, emulator.Baidu(ids[i]).downloadUrl);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(mostInInterface, 1);
  EXPECT_EQ(emulator.RequestsTo("/api/sharedownload").size(), 3u);
  // Otherwise the test shows nothing: the last share ended past its limit.
  EXPECT_GT(elapsed, settings.resolveTimeLimit);
}

// A run keeps one pace towards Lanzou's folder listings, whichever folder
// share or worker asks: listing requests of folders resolved at once go
// out a second apart, as those of one folder do.
TEST(ShareResolver, FolderListingsKeepOnePaceAcrossTheRun) {
  ServiceEmulator emulator;
  ASSERT_TRUE(emulator.Running());
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> listings;
  emulator.SetObserver([&](const emulator::RecordedRequest& request) {
    if (request.path != "/filemoreajax.php") return;
    std::lock_guard lock(mutex);
    listings.push_back(std::chrono::steady_clock::now());
  });
  Settings settings;
  settings.http.connectTo = {emulator.ConnectToHttps()};
  settings.http.caFile = ServiceEmulator::CertificateFile();
  ShareResolver resolver(settings);
  const ShareRequest folders[] = {
      {"a", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFolderKey), Service::kLanzou,
       ""},
      {"b", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kSubfolderKey), Service::kLanzou,
       ""},
      {"c", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kPasswordFolderKey),
       Service::kLanzou, std::string(LanzouToday::kFolderPassword)},
  };
  Resolution resolutions[3];
  {
    WorkerPool workers(3);
    workers.ForEach(3, [&](std::size_t i) {
      resolutions[i] = resolver.Resolve(folders[i], {.workers = &workers});
    });
  }
  emulator.SetObserver({});
  for (const Resolution& resolution : resolutions) {
    ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
    EXPECT_FALSE(resolution.files.empty());
  }
  std::lock_guard lock(mutex);
  ASSERT_GE(listings.size(), 4u);
  std::sort(listings.begin(), listings.end());
  for (std::size_t i = 1; i < listings.size(); ++i) {
    // Arrival times, a second apart as sent: a new connection's handshake
    // (slow under a sanitizer) may hold up one request by a fraction of it.
    // Without one pace, listings of different folders go out together.
    EXPECT_GE(listings[i] - listings[i - 1], std::chrono::milliseconds(500)) << i;
  }
}

// A folder of a hundred files spans several listing pages of each service
// (Lanzou's filemoreajax pages, Chengtong's table rows, Baidu's list
// pages): every file is listed once with its name, and no page is asked
// for twice.
TEST(ShareResolver, HundredFileFoldersListEachFileOnceAcrossTheirPages) {
  ServiceEmulator emulator;
  ASSERT_TRUE(emulator.Running());
  std::vector<std::string> baidu, chengtong, lanzou;
  for (const auto& file : BaiduToday::Files(BaiduToday::kHundredSurl)) baidu.push_back(file.name);
  for (const auto* file : ChengtongToday::FolderFiles(ChengtongToday::kHundredFolderKey)) {
    chengtong.push_back(file->name);
  }
  for (const auto& file : LanzouToday::FolderFiles(LanzouToday::kHundredFolderKey)) {
    lanzou.push_back(file.name);
  }
  const struct {
    ShareRequest share;
    std::string listingPath;
    std::vector<std::string> names;
  } cases[] = {
      {{"", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kHundredFolderKey),
        Service::kLanzou, ""},
       "/filemoreajax.php",
       lanzou},
      {{"", "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kHundredFolderKey),
        Service::kChengtong, std::string(ChengtongToday::kHundredFolderCode)},
       "/iajax_guest.php",
       chengtong},
      {{"", "https://pan.baidu.com/s/1" + std::string(BaiduToday::kHundredSurl), Service::kBaidu,
        ""},
       "/share/list",
       baidu},
  };
  Settings settings;
  settings.http.connectTo = {emulator.ConnectToHttps()};
  settings.http.caFile = ServiceEmulator::CertificateFile();
  ShareResolver resolver(settings);
  WorkerPool workers(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share.url);
    ASSERT_EQ(c.names.size(), 100u);
    emulator.ClearRequests();
    const Resolution resolution =
        resolver.Resolve(c.share, {.listOnly = true, .workers = &workers});
    const Failure* failure = resolution.FirstFailure();
    ASSERT_TRUE(resolution.Succeeded(true)) << (failure != nullptr ? failure->message : "");
    std::vector<std::string> listed;
    for (const SharedFile& file : resolution.files) listed.push_back(file.name);
    std::vector<std::string> expected = c.names;
    std::ranges::sort(listed);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
    std::vector<std::string> pages;
    for (const auto& request : emulator.Requests()) {
      if (request.path == c.listingPath) pages.push_back(request.target + " " + request.body);
    }
    EXPECT_GE(pages.size(), 2u);
    std::ranges::sort(pages);
    EXPECT_EQ(std::ranges::adjacent_find(pages), pages.end()) << "a page asked for twice";
  }
}

TEST(ShareResolver, RequestWithoutServiceIsUnsupported) {
  ShareResolver resolver(Settings{});
  Resolution resolution = resolver.Resolve({"x", "https://example.com/", std::nullopt, ""});
  ASSERT_NE(resolution.FirstFailure(), nullptr);
  EXPECT_EQ(resolution.FirstFailure()->kind, FailureKind::kUnsupported);
}

}  // namespace
}  // namespace morvane
