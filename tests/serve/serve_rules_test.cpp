// The service's small decisions where a mistake opens it to others or
// sends the wrong bytes: Host lines, byte ranges, and how long links live.

#include "serve/serve_rules.h"

#include <gtest/gtest.h>

namespace morvane::serve {
namespace {

TEST(ServeRules, OnlyHostLinesNamingTheServiceAreItsOwn) {
  const struct {
    const char* hostLine;
    const char* listen;
    bool own;
  } cases[] = {
      {"127.0.0.1:7420", "127.0.0.1", true},
      {"localhost:7420", "127.0.0.1", true},
      {"LocalHost:7420", "127.0.0.1", true},
      {"[::1]:7420", "::1", true},
      {"192.168.1.5:7420", "192.168.1.5", true},
      {"127.0.0.1:7421", "127.0.0.1", false},  // another port
      {"127.0.0.1", "127.0.0.1", false},       // port 80
      {"evil.example:7420", "127.0.0.1", false},
      {"localhost.evil.example:7420", "127.0.0.1", false},
      {"127.0.0.1:7420@evil", "127.0.0.1", false},
      {"", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // Streaming the Host value names the failing case in the message.
    EXPECT_EQ(HostNamesService(c.hostLine, c.listen, 7420), c.own) << c.hostLine;
  }
}

// A range comes back only for a single well-formed "bytes=" spec, with either end left empty for
// the open "100-" and suffix "-500" forms. The unit may be in any letter case. Several ranges,
// reversed ends, no digits, other text, another unit or a number beyond 64 bits all give no range.
TEST(ServeRules, ReadsOneByteRangeAndNothingElse) {
  const struct {
    const char* header;
    std::optional<std::uint64_t> first, last;
    bool range;
  } cases[] = {
      {"bytes=0-99", 0, 99, true},
      {"bytes=100-", 100, std::nullopt, true},
      {"bytes=-500", std::nullopt, 500, true},
      {"BYTES=5-5", 5, 5, true},
      {"bytes=0-9,20-29", {}, {}, false},  // several: the whole file
      {"bytes=9-0", {}, {}, false},
      {"bytes=-", {}, {}, false},
      {"bytes=a-b", {}, {}, false},
      {"items=0-9", {}, {}, false},
      {"bytes=99999999999999999999-", {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto range = ParseByteRange(c.header);
    // The ASSERT stops a missing range from being dereferenced below, and continue skips the value
    // checks for refused headers.
    ASSERT_EQ(range.has_value(), c.range) << c.header;
    if (!range) continue;
    EXPECT_EQ(range->first, c.first) << c.header;
    EXPECT_EQ(range->last, c.last) << c.header;
  }
  // An end before its start is refused, and so is an end equal to the total, since the last byte
  // of 100 is 99.
  EXPECT_FALSE(ParseContentRange("bytes 10-5/100"));
  EXPECT_FALSE(ParseContentRange("bytes 0-100/100"));
  const auto sent = ParseContentRange("bytes 10-19/100");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->total, 100u);
}

// Reuse ends a minute before a link's expiry, or a quarter of its life before it when the life is
// short (8 s gives 6 s). Without an expiry, or with one already past, the service's own lifetime
// less a minute applies. That lifetime less a minute is also the cap, so Baidu's 48 hours become 8
// hours less 60 s.
TEST(ServeRules, LinksAreReusedUntilShortlyBeforeTheirOwnExpiry) {
  using std::chrono::seconds;
  const auto now = std::chrono::system_clock::time_point(seconds(1'800'000'000));
  // Converts an offset from now into Unix seconds, as a link's expires field carries them.
  const auto unix = [&](seconds after) { return (now + after).time_since_epoch() / seconds(1); };
  const struct {
    std::optional<std::int64_t> expires;
    Service service;
    seconds reuse;
  } cases[] = {
      {unix(seconds(2700)), Service::kLanzou, seconds(2640)},           // a minute before
      {unix(seconds(8)), Service::kLanzou, seconds(6)},                 // a quarter of a short life
      {std::nullopt, Service::kChengtong, seconds(1800 - 60)},          // the service's lifetime
      {unix(seconds(-3600)), Service::kBaidu, seconds(8 * 3600 - 60)},  // clocks disagree
      {unix(seconds(48 * 3600)), Service::kBaidu, seconds(8 * 3600 - 60)},  // never beyond it
  };
  for (const auto& c : cases) {
    Resolution resolution;
    resolution.files.emplace_back().expires = c.expires;
    EXPECT_EQ(ReuseUntil(resolution, c.service, now) - now, c.reuse);
  }
}

}  // namespace
}  // namespace morvane::serve
