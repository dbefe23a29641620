// A reader's recording switched to a new file: every block written lands in exactly one of the
// two, the new one begins with the header and restarts the length, and a switch that cannot make
// its file (one of that name exists) leaves the old file recording and the other file untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/recording/tests/SentTap.h"
#include "client/sessions/StreamSession.h"
#include "compat/datetime.h"
#include "tests/support/TestHome.h"

namespace corvel::rectest {
namespace {

namespace fs = std::filesystem;

TEST(RecordSwitch, BlocksLandInOneFileAndAnExistingNameIsNeverTaken) {
  const fs::path dir = test::HomeDir() / "switch";
  fs::create_directories(dir);
  compat::SetTestClock(compat::Now());
  TNetDVRDirect reader;
  reader.Opened = true;
  reader.SetHeader("HEAD", 4);
  ASSERT_TRUE(reader.StartRecord((dir / "a").string(), false));
  EXPECT_EQ(reader.WriteRecordBlock("1", 1, nullptr), 1);
  compat::AdvanceTestClock(5000);

  { std::ofstream((dir / "taken").string()) << "keep"; }
  int seconds = -1;
  EXPECT_FALSE(reader.SwitchRecordFile((dir / "taken").string(), &seconds));
  EXPECT_EQ(seconds, -1);
  EXPECT_EQ(ReadAll(dir / "taken"), "keep");
  EXPECT_EQ(reader.WriteRecordBlock("2", 1, nullptr), 1);  // still the old file

  ASSERT_TRUE(reader.SwitchRecordFile((dir / "b").string(), &seconds));
  EXPECT_EQ(seconds, 5);
  EXPECT_EQ(reader.GetRecordSeconds(), 0);
  EXPECT_EQ(reader.WriteRecordBlock("3", 1, nullptr), 1);
  reader.StopRecord(true);
  EXPECT_FALSE(reader.SwitchRecordFile((dir / "c").string(), &seconds));  // not recording
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_EQ(ReadAll(dir / "a"), "HEAD12");
  EXPECT_EQ(ReadAll(dir / "b"), "HEAD3");
  compat::ClearTestClock();
}

}  // namespace
}  // namespace corvel::rectest
