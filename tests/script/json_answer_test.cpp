/*
 * Checks that ParseJsonAnswer reads a JSON answer only when its nesting stays within
 * kMaxAnswerDepth, counts brackets only outside strings, and refuses text that is not one whole
 * JSON value. One table of cases drives a single loop, and then one answer is read back to show
 * that a string containing brackets keeps them.
 */
#include "script/json_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

// Builds depth copies of open, then inside, then depth copies of close; with depth 2, "[" and "]"
// it gives "[[]]".
std::string Nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inside = {}) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inside;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Answers are read up to the depth bound and refused beyond it; brackets in
// strings are text, whatever escapes come before them.
TEST(JsonAnswerTest, ReadsAnswersWithinTheDepthBound) {
  // Ten levels past the bound, so the string cases below would be refused if brackets inside
  // strings were counted.
  const std::string manyBrackets = Nested(kMaxAnswerDepth + 10, "[", "]");
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"arrays at the bound", Nested(kMaxAnswerDepth, "[", "]"), true},
      {"arrays past the bound", Nested(kMaxAnswerDepth + 1, "[", "]"), false},
      {"objects past the bound", Nested(kMaxAnswerDepth + 1, R"({"a":)", "}", "1"), false},
      {"mixed past the bound", Nested(kMaxAnswerDepth / 2 + 1, R"([{"a":)", "}]", "1"), false},
      {"never closed", std::string(8 << 20, '['), false},
      {"brackets in a string", R"({"name":")" + manyBrackets + R"("})", true},
      {"after an escaped quote", R"({"name":"\")" + manyBrackets + R"("})", true},
      {"after an escaped backslash", R"({"name":"\\",")" + manyBrackets + R"(":1})", true},
      {"string ends at an escaped backslash", R"(["\\",)" + manyBrackets + "]", false},
      {"not JSON", "<html>[[[</html>", false},
      {"trailing text", R"({"zt":1} {"zt":2})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseJsonAnswer(c.text).has_value(), c.read);
  }
  const auto answer = ParseJsonAnswer(R"({"zt":1,"text":[{"id":"iA1","name_all":"[a].apk"}]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["text"][0]["name_all"], "[a].apk");
}

}  // namespace
}  // namespace morvane
