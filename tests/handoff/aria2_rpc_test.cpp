// The aria2 JSON-RPC client against answers that aria2 would not give.

#include "handoff/aria2_rpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "support/raw_server.h"

namespace morvane {
namespace {

using test::RawReply;
using test::RawRequest;
using test::RawServer;
using test::ReplyStream;

std::string AnswerWithResult(std::string_view result) {
  return test::MakeResponse(
      "HTTP/1.1 200 OK", {"Content-Type: application/json"},
      R"({"jsonrpc":"2.0","id":"morvane","result":)" + std::string(result) + "}");
}

SharedFile SampleFile() {
  SharedFile file;
  file.name = "a.zip";
  file.link = "https://dl.example/a.zip";
  return file;
}

// aria2 takes a file by answering its GID. Any other result means the file
// was not taken, and whatever answered would answer every file alike.
TEST(Aria2Client, OnlyAGidMeansTheFileWasTaken) {
  const struct {
    std::string_view result;
    bool taken;
  } cases[] = {
      {R"("2089b05ecca3d829")", true},
      {"null", false},
      {"5", false},
      {"{}", false},
      {R"(["2089b05ecca3d829"])", false},
      {R"("")", false},
      {R"("gid\nmore")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    RawServer server(test::Answer(AnswerWithResult(c.result)));
    Aria2Client client({server.Url("/jsonrpc"), "", ""}, HttpSettings{});
    const Aria2Outcome outcome = client.Add(SampleFile());
    EXPECT_EQ(outcome.ok(), c.taken) << outcome.error;
    if (c.taken) {
      EXPECT_EQ(outcome.gid, "2089b05ecca3d829");
    } else {
      EXPECT_TRUE(outcome.gid.empty());
      EXPECT_TRUE(outcome.aria2Failed);
      EXPECT_NE(outcome.error.find("no download id"), std::string::npos) << outcome.error;
    }
  }
}

// An answer whose body trickles in a byte at a time never lets the idle
// time-out fire; the person's time-out bounds the whole exchange with aria2.
TEST(Aria2Client, TimeOutBoundsAnAnswerThatTrickles) {
  RawServer server([](const RawRequest&) {
    const std::string body = R"({"jsonrpc":"2.0","id":"morvane","result":{"version":"1.36.0"}})";
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n",
                    RawReply::Then::kClose, [body](ReplyStream& stream) {
                      for (char c : body) {
                        if (!stream.Pause(std::chrono::milliseconds(500))) return;
                        if (!stream.Send(std::string_view(&c, 1))) return;
                      }
                    }};
  });
  HttpSettings http;
  http.timeout = std::chrono::seconds(1);
  Aria2Client client({server.Url("/jsonrpc"), "", ""}, http);
  auto checking = std::async(std::launch::async, [&client] { return client.Check(); });
  // Far more than the time-out, far less than the half minute the answer takes.
  ASSERT_EQ(checking.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Aria2Outcome outcome = checking.get();
  EXPECT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.aria2Failed);
}

}  // namespace
}  // namespace morvane
