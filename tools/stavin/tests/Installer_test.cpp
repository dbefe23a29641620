// The cabinet unpack of Installer.h on real cabinets made by gcab.
#include "tools/stavin/Installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestHome.h"

namespace stavin {
namespace {

namespace fs = std::filesystem;

// A cabinet of the two files under work: "small" (1 KiB) and "zeros" (the given size of zero
// bytes, which the cabinet holds in a few KiB).
fs::path MakeCabinet(const fs::path& work, size_t zeros) {
  fs::create_directories(work);
  std::ofstream(work / "small", std::ios::binary) << std::string(1024, 's');
  std::ofstream(work / "zeros", std::ios::binary) << std::string(zeros, '\0');
  const std::string make = "cd '" + work.string() + "' && gcab -c -z test.cab small zeros";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  return work / "test.cab";
}

TEST(Cabinet, UnpacksUpToTheBoundAndPastItStopsLeavingNothing) {
  const fs::path work = corvel::test::HomeDir() / "bound";
  const fs::path cabinet = MakeCabinet(work, 3 << 20);
  ASSERT_LT(fs::file_size(cabinet), 100u * 1024);
  struct Row {
    uint64_t bound;
    bool unpacks;
  } rows[] = {{(3 << 20) + 1024, true}, {(3 << 20) + 1023, false}, {1 << 20, false}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bound);
    const fs::path target = work / ("out" + std::to_string(n++));
    fs::create_directories(target);
    CabinetContext context{target / ""};
    std::string error;
    EXPECT_EQ(IterateCabinet(cabinet, context, &error, row.bound), row.unpacks) << error;
    if (row.unpacks) {
      EXPECT_EQ(fs::file_size(target / "zeros"), 3u << 20);
      continue;
    }
    EXPECT_NE(error.find("unpacks past " + std::to_string(row.bound) + " bytes"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(target));
  }
}

}  // namespace
}  // namespace stavin
