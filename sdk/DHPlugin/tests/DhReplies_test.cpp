// The DH plug-in's reads of the simulator's answers, on bodies made here: the records they fill
// and the bodies they refuse (short, numbers out of their range).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/DHPlugin/DhReplies.h"

namespace {

using devsim::BodyWriter;

TEST(DhReplies, AlarmsAsTheInterfacesKinds) {
  struct Case {
    uint32_t kind, index;
    uint8_t on;
    bool passed;
    LONG kind_out;
    int flag;
  };
  const Case cases[] = {
      {0, 1, 1, true, 0, 0},             // input 1 is the first input
      {3, 4, 1, true, 3, 4},             // motion on channel 4
      {2, 1, 1, true, 2, 1},             // video loss
      {3, 4, 0, false, 0, 0},            // an alarm ending is not passed on
      {1, 1, 1, false, 0, 0},            // disk full has no code
      {0, 0, 1, false, 0, 0},            // inputs count from 1: no input 0
      {3, 0x80000000u, 1, false, 0, 0},  // no channel past the flag's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
    BodyWriter w;
    w.U32(c.kind).U32(c.index).U8(c.on);
    LONG kind = -1;
    int flag = -1;
    const bool passed = dhreply::ReadAlarm(w.bytes(), &kind, &flag);
    EXPECT_EQ(passed, c.passed);
    if (!passed || !c.passed) continue;
    EXPECT_EQ(kind, c.kind_out);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST(DhReplies, BlockTextAndOsdTime) {
  std::vector<uint8_t> block(340, 0);
  std::memcpy(block.data() + 4, "Camera 01", 9);
  BodyWriter w;
  w.Blob(block);
  std::string text;
  ASSERT_TRUE(dhreply::ReadBlockText(w.bytes(), 4, 32, &text));
  EXPECT_EQ(text, "Camera 01");
  // A field without its NUL ends at its room; a block too short for the field gives no text.
  std::memset(block.data() + 4, 'c', 40);
  BodyWriter full;
  full.Blob(block);
  ASSERT_TRUE(dhreply::ReadBlockText(full.bytes(), 4, 32, &text));
  EXPECT_EQ(text, std::string(32, 'c'));
  ASSERT_TRUE(dhreply::ReadBlockText(full.bytes(), 320, 32, &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(dhreply::ReadBlockText(std::vector<uint8_t>{9, 0, 0, 0, 1}, 0, 1, &text));

  BodyWriter osd;
  osd.U32(0);
  devsim::PutTime(osd, {2026, 3, 1, 8, 5, 30});
  LONG seconds = 0, date = 0;
  ASSERT_TRUE(dhreply::ReadOsdTime(osd.bytes(), &seconds, &date));
  EXPECT_EQ(seconds, 8 * 3600 + 5 * 60 + 30);
  EXPECT_EQ(date, 20260301);
  auto cut = osd.bytes();
  cut.pop_back();
  EXPECT_FALSE(dhreply::ReadOsdTime(cut, &seconds, &date));
}

TEST(DhReplies, RecordingsAsTheInterfacesRecords) {
  BodyWriter w;
  w.U32(1).Str(std::string(300, 'f'));
  devsim::PutTime(w, {2026, 3, 1, 8, 0, 0});
  devsim::PutTime(w, {2026, 3, 1, 9, 0, 0});
  w.U32(4096).U32(2);
  std::vector<TPluginFindRecord> files;
  ASSERT_TRUE(dhreply::ReadRecordings(w.bytes(), &files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0].FileName), std::string(255, 'f'));
  EXPECT_EQ(files[0].Size, 4096u);
  EXPECT_EQ(files[0].End.wHour, 9);
  auto cut = w.bytes();
  cut.pop_back();
  EXPECT_FALSE(dhreply::ReadRecordings(cut, &files));
  EXPECT_TRUE(files.empty());
}

}  // namespace
