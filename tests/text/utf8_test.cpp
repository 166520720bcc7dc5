#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

// Every length's first and last point is written so that the strict reader
// reads it back whole; what UTF-8 cannot hold is written as nothing.
TEST(Utf8Test, WritesWhatItReadsBackAndNothingElse) {
  for (std::uint32_t point :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    SCOPED_TRACE(point);
    std::string out = "x";
    AppendUtf8(out, point);
    ASSERT_GT(out.size(), 1u);
    const Utf8Character read = ReadUtf8Character(out, 1);
    EXPECT_EQ(read.length, out.size() - 1);
    EXPECT_EQ(read.point, point);
  }
  for (std::uint32_t point : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string out = "x";
    AppendUtf8(out, point);
    EXPECT_EQ(out, "x") << point;
  }
}

}  // namespace
}  // namespace morvane
