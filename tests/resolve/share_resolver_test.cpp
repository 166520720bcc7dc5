#include "resolve/share_resolver.h"

#include <gtest/gtest.h>

#include <chrono>

#include "services/service_test_support.h"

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

  // Each resolve gets its own time: the next one starts afresh.
  settings.resolveTimeLimit = std::chrono::seconds(30);
  ShareResolver patient(settings);
  Resolution whole = patient.Resolve({url, url, Service::kLanzou, ""});
  ASSERT_TRUE(whole.Succeeded()) << whole.FirstFailure()->message;
}

TEST(ShareResolver, RequestWithoutServiceIsUnsupported) {
  ShareResolver resolver(Settings{});
  Resolution resolution = resolver.Resolve({"x", "https://example.com/", std::nullopt, ""});
  ASSERT_NE(resolution.FirstFailure(), nullptr);
  EXPECT_EQ(resolution.FirstFailure()->kind, FailureKind::kUnsupported);
}

}  // namespace
}  // namespace morvane
