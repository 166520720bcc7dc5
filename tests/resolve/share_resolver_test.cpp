#include "resolve/share_resolver.h"

#include <gtest/gtest.h>

#include <chrono>

#include "services/service_test_support.h"
#include "support/raw_server.h"

namespace morvane {
namespace {

using emulator::EmulatorOptions;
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

TEST(ShareResolver, RequestWithoutServiceIsUnsupported) {
  ShareResolver resolver(Settings{});
  Resolution resolution = resolver.Resolve({"x", "https://example.com/", std::nullopt, ""});
  ASSERT_NE(resolution.FirstFailure(), nullptr);
  EXPECT_EQ(resolution.FirstFailure()->kind, FailureKind::kUnsupported);
}

}  // namespace
}  // namespace morvane
