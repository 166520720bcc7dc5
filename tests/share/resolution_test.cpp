#include "share/resolution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace morvane {
namespace {

// One style for every size a person reads: binary units with one decimal
// from bytes, the service's own text when it gave no bytes.
TEST(SizeLabel, BinaryUnitsFromBytesElseTheServicesText) {
  struct Case {
    std::uint64_t bytes;
    const char* label;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1258291, "1.2 MiB"},
      {10485760, "10.0 MiB"},
      {5368709120, "5.0 GiB"},
      {1073741823, "1.0 GiB"},  // a byte short of 1 GiB rounds up into the next unit
      {1048575, "1.0 MiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeLabel(c.bytes), c.label) << c.bytes;

  SharedFile file;
  EXPECT_EQ(SizeLabel(file), "");
  file.sizeText = "49.8 M";
  EXPECT_EQ(SizeLabel(file), "49.8 M");
  file.size = 52218675;
  EXPECT_EQ(SizeLabel(file), "49.8 MiB");
}

}  // namespace
}  // namespace morvane
