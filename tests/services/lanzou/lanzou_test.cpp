/*
 * Tests Lanzou link resolving against a local service emulator, both through the direct
 * ResolveLanzouLink and ResolveLanzouShare calls and through LanzouClickHandler, whose clicks
 * resolve on worker threads. Each test starts a ServiceEmulator, aims the settings at it with
 * EmulatorSettings, runs a resolver against a RecordingWindow, and then checks two records: the
 * window's events and box texts, and the emulator's requests in the order they arrived. The
 * failure and click tests use EmulatorOptions to make the emulator leave out one piece of its
 * answer, or to answer slowly.
 */
#include "services/lanzou/lanzou.h"
#include "services/lanzou/lanzou_legacy.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "services/service_test_support.h"
#include "text/charset.h"

namespace morvane {
namespace {

using emulator::EmulatorOptions;
using emulator::ServiceEmulator;
using testing::EmulatorSettings;
using testing::HasHeaderLinesInOrder;
using testing::kResolveFailedGbk;
using testing::RecordingWindow;

// Exact header line expected on the share page and frame page requests; HasHeaderLinesInOrder
// matches whole lines, so a different agent string fails the test.
constexpr const char* kChromeUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
// Expected only on the ajaxm.php POST, so the resolver sends two different agents within one
// resolution.
constexpr const char* kMsieUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The parameter chooses whether the share address uses https (true) or http (false); the
// instantiation below names the runs Https and Http.
class LanzouTest : public ::testing::TestWithParam<bool> {};

// Four requests: the share page where the address points, the frame page and
// the interface on the configured host over https, and the /file/ redirect,
// whose target is delivered and never fetched.
TEST_P(LanzouTest, ResolvesThroughFrameInterfaceAndRedirect) {
  bool https = GetParam();
  ServiceEmulator emulator;
  ASSERT_TRUE(emulator.Running());
  auto share = emulator.Lanzou();
  auto shareUrl = emulator.LanzouShareUrl(ServiceEmulator::kLanzouShareId, https);
  RecordingWindow window;

  ResolveLanzouLink(shareUrl, window, EmulatorSettings(emulator));

  // A single event: the written result, with no message box beside it.
  ASSERT_EQ(window.Events().size(), 1u);
  EXPECT_FALSE(window.Events()[0].messageBox);
  EXPECT_EQ(window.ControlText(controls::kLanzouResult), share.downloadUrl);

  auto requests = emulator.Requests();
  // The downloadUrl is delivered but never requested, so the fourth request is the last; the
  // /download/ check at the end confirms it.
  ASSERT_EQ(requests.size(), 4u);
  const auto& sharePage = requests[0];
  EXPECT_EQ(sharePage.scheme, https ? "https" : "http");
  EXPECT_EQ(sharePage.target, "/" + std::string(ServiceEmulator::kLanzouShareId));
  // The lines need only appear as a subsequence in this order; other header lines may sit between
  // them.
  EXPECT_TRUE(HasHeaderLinesInOrder(
      sharePage, {kChromeUserAgent, "Accept: */*", "Referer: " + shareUrl, "Accept-Language: zh-cn",
                  "Content-Type: application/x-www-form-urlencoded"}));

  // The frame page lives on the emulator's https base whatever scheme the share used, and it is
  // its own Referer.
  auto frameUrl = emulator.HttpsBase() + "/" + share.framePath;
  const auto& framePage = requests[1];
  EXPECT_EQ(framePage.scheme, "https");
  EXPECT_EQ(framePage.method, "GET");
  EXPECT_EQ(framePage.target, "/" + share.framePath);
  EXPECT_TRUE(HasHeaderLinesInOrder(
      framePage, {kChromeUserAgent, "Accept: */*", "Referer: " + frameUrl, "Accept-Language: zh-cn",
                  "Content-Type: application/x-www-form-urlencoded"}));

  const auto& interface = requests[2];
  EXPECT_EQ(interface.scheme, "https");
  EXPECT_EQ(interface.method, "POST");
  EXPECT_EQ(interface.target, "/ajaxm.php");
  // The form keeps the field order action, file_id, t, k, with each value taken from the
  // emulator's share data.
  EXPECT_EQ(interface.body, "action=" + share.action + "&file_id=" + share.fileId +
                                "&t=" + share.t + "&k=" + share.k);
  // Here the order differs from the GET requests: Referer comes first and the MSIE agent fourth.
  EXPECT_TRUE(HasHeaderLinesInOrder(
      interface, {"Referer: " + frameUrl, "Accept: */*", "Accept-Language: zh-cn", kMsieUserAgent,
                  "Content-Type: application/x-www-form-urlencoded"}));

  const auto& redirect = requests[3];
  EXPECT_EQ(redirect.method, "GET");
  EXPECT_EQ(redirect.target, "/file/" + share.url);
  // The Referer is rebuilt from the answer's dom joined with /file/ and its url.
  EXPECT_TRUE(redirect.HasHeaderLine("Referer: " + share.dom + "/file/" + share.url));

  // Each request carries exactly one User-Agent, so none of them may duplicate the agent, and none
  // sends a Cookie.
  for (const auto& request : requests) {
    EXPECT_EQ(request.HeaderCount("User-Agent"), 1) << request.target;
    EXPECT_FALSE(request.HasHeader("Cookie")) << request.target;
  }
  EXPECT_TRUE(emulator.RequestsTo("/download/").empty());
}

// The link is the value of the header named Location, whatever its letter
// case, never another line that merely holds "Location: ", without the blanks
// and tabs HTTP allows around a value, and its UTF-8 bytes stay as they came
// (the window gets them as GBK text).
TEST(LanzouLocationTest, ReadsTheLocationHeaderItself) {
  struct Case {
    const char* name;
    EmulatorOptions options;
  };
  const Case cases[] = {
      {"decoy lines", {.lanzouFileHeaderDecoys = true}},
      {"blanks and tabs around the value", {.lanzouFileLocationBlanks = true}},
  };
  for (const Case& c : cases) {
    ServiceEmulator emulator(c.options);
    ASSERT_TRUE(emulator.Running());
    // With decoy lines the emulator holds a second address, and that one must come from the real
    // Location header.
    const std::string expected = c.options.lanzouFileHeaderDecoys
                                     ? emulator.LanzouDecoyDownloadUrl()
                                     : emulator.Lanzou().downloadUrl;
    RecordingWindow window;
    ResolveLanzouLink(emulator.LanzouShareUrl(), window, EmulatorSettings(emulator));
    // The window receives the GBK form of the UTF-8 address, while ResolveLanzouShare below
    // returns the bytes unchanged.
    EXPECT_EQ(window.ControlText(controls::kLanzouResult), Utf8ToGbk(expected)) << c.name;

    const std::string shareUrl = emulator.LanzouShareUrl();
    Resolution resolution =
        ResolveLanzouShare({shareUrl, shareUrl, Service::kLanzou, ""}, EmulatorSettings(emulator));
    // gtest builds the streamed message only when the count is wrong.
    ASSERT_EQ(resolution.files.size(), 1u) << c.name << ": " << resolution.FirstFailure()->message;
    EXPECT_EQ(resolution.files[0].link, expected) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ShareSchemes, LanzouTest, ::testing::Values(true, false),
                         [](const auto& testInfo) { return testInfo.param ? "Https" : "Http"; });

// Without a frame the user is told once and the box keeps its text; every later
// failure is silent and empties the box.
TEST(LanzouFailureTest, ReportsMissingFrameAndEmptiesBoxOtherwise) {
  // One failure scenario, together with what the window and the emulator should record for it.
  struct Case {
    const char* name;
    EmulatorOptions options;
    bool unreachableSharePage;
    bool expectMessage;
    int expectedRequests;
    const char* expectedForm;  // nullptr: no POST
    bool expectRedirectRequest;
  };
  // For example, "frame without values" still posts, with every field empty, and stops after three
  // requests; "answer without url" reaches the /file/ request as a fourth.
  const Case cases[] = {
      {"page without frame", {.lanzouPageWithoutFrame = true}, false, true, 1, nullptr, false},
      {"unreachable share page", {}, true, true, 0, nullptr, false},
      {"frame without values",
       {.lanzouFrameWithoutValues = true},
       false,
       false,
       3,
       "action=&file_id=&t=&k=",
       false},
      {"answer without dom", {.lanzouAnswerWithoutDom = true}, false, false, 3, "", false},
      {"answer without url", {.lanzouAnswerWithoutUrl = true}, false, false, 4, "", true},
      {"redirect without Location", {.lanzouFileWithoutLocation = true}, false, false, 4, "", true},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    ServiceEmulator emulator(failure.options);
    ASSERT_TRUE(emulator.Running());
    // A port that nothing listens on, so none of the four requests reaches the emulator and the
    // count stays at zero.
    auto shareUrl = failure.unreachableSharePage
                        ? "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/iAbc"
                        : emulator.LanzouShareUrl();
    RecordingWindow window;
    // Pre-filled so the test can tell whether a failure keeps the text or empties it.
    window.SetControlText(controls::kLanzouResult, "earlier result");

    ResolveLanzouLink(shareUrl, window, EmulatorSettings(emulator));

    auto events = window.Events();
    ASSERT_EQ(events.size(), 1u);
    if (failure.expectMessage) {
      EXPECT_TRUE(events[0].messageBox);
      EXPECT_EQ(events[0].text, kResolveFailedGbk);
      EXPECT_EQ(events[0].title, "");
      EXPECT_EQ(window.ControlText(controls::kLanzouResult), "earlier result");
    } else {
      EXPECT_FALSE(events[0].messageBox);
      EXPECT_EQ(events[0].control, controls::kLanzouResult);
      EXPECT_EQ(window.ControlText(controls::kLanzouResult), "");
    }
    EXPECT_EQ(emulator.Requests().size(), static_cast<size_t>(failure.expectedRequests));
    auto posts = emulator.RequestsTo("/ajaxm.php");
    if (failure.expectedForm == nullptr) {
      EXPECT_TRUE(posts.empty());
    } else if (*failure.expectedForm != '\0') {
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0].body, failure.expectedForm);
    }
    EXPECT_EQ(emulator.RequestsTo("/file/").size(), failure.expectRedirectRequest ? 1u : 0u);
    EXPECT_TRUE(emulator.RequestsTo("/download/").empty());
  }
}

// Two clicks with different addresses: each thread resolves the address of its
// own click, although the box and the stored address moved on.
TEST(LanzouClickTest, TwoClicksResolveTheirOwnAddressesSideBySide) {
  // The 50 ms delay keeps the first click's exchange running while the second one starts.
  ServiceEmulator emulator({.delay = std::chrono::milliseconds(50)});
  ASSERT_TRUE(emulator.Running());
  auto window = std::make_shared<RecordingWindow>();
  LanzouClickHandler handler;
  const std::string firstId = "iFirst0001";
  const std::string secondId = "iSecond0002";

  window->SetControlText(controls::kLanzouAddress, emulator.LanzouShareUrl(firstId));
  handler.OnResolveLanzou(window, EmulatorSettings(emulator));
  window->SetControlText(controls::kLanzouAddress, emulator.LanzouShareUrl(secondId));
  handler.OnResolveLanzou(window, EmulatorSettings(emulator));
  // The handler keeps only the latest click's address.
  EXPECT_EQ(handler.lanzouAddress(), emulator.LanzouShareUrl(secondId));
  // Clearing the box shows that neither thread reads the address again after its click.
  window->SetControlText(controls::kLanzouAddress, "");

  ASSERT_TRUE(window->WaitForEvents(2));
  auto events = window->Events();
  ASSERT_EQ(events.size(), 2u);
  // A set, because the two threads may finish in either order.
  std::set<Text> written;
  for (const auto& event : events) {
    EXPECT_FALSE(event.messageBox);
    written.insert(event.text);
  }
  EXPECT_EQ(written, (std::set<Text>{emulator.Lanzou(firstId).downloadUrl,
                                     emulator.Lanzou(secondId).downloadUrl}));
  // The box ends with the result of the call that finished last.
  EXPECT_EQ(window->ControlText(controls::kLanzouResult), events.back().text);
  // Each share page is fetched exactly once, so no thread resolved the other's address.
  EXPECT_EQ(emulator.RequestsTo("/" + firstId).size(), 1u);
  EXPECT_EQ(emulator.RequestsTo("/" + secondId).size(), 1u);
  EXPECT_EQ(emulator.RequestsTo("/ajaxm.php").size(), 2u);

  // After Release the stored address is empty.
  handler.Release();
  EXPECT_EQ(handler.lanzouAddress(), "");
}

// OnResolveLanzou returns before the work is done, so the message box comes from the worker thread
// and has to be waited for.
TEST(LanzouClickTest, MissingFrameShowsMessageFromWorker) {
  ServiceEmulator emulator({.lanzouPageWithoutFrame = true});
  ASSERT_TRUE(emulator.Running());
  auto window = std::make_shared<RecordingWindow>();
  window->SetControlText(controls::kLanzouAddress, emulator.LanzouShareUrl());
  LanzouClickHandler handler;

  handler.OnResolveLanzou(window, EmulatorSettings(emulator));

  ASSERT_TRUE(window->WaitForEvents(1));
  auto boxes = window->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kResolveFailedGbk);
  // The message box is the only event; no write to the result box follows it.
  EXPECT_EQ(window->Events().size(), 1u);
}

}  // namespace
}  // namespace morvane
