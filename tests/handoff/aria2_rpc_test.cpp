// The aria2 JSON-RPC client against answers that aria2 would not give.

#include "handoff/aria2_rpc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/raw_server.h"

namespace morvane {
namespace {

using test::RawServer;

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

}  // namespace
}  // namespace morvane
