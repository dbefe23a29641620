// The Hik stand-in's reads of the simulator's answers, on bodies made here: the records they fill
// and the bodies they refuse (short, of another size, numbers past the record's fields).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/HCNetSDK/HcReplies.h"

namespace {

using devsim::BodyWriter;

TEST(HcReplies, AlarmsMarkOnlyTheRecordsFields) {
  struct Case {
    uint32_t kind, index;
    int channel_at, disk_at;  // -1: none marked
  };
  const Case cases[] = {
      {3, 1, 0, -1},  {3, 64, 63, -1}, {3, 65, -1, -1},  // motion: channels 1 to 64
      {2, 0, -1, -1}, {1, 33, -1, 32}, {5, 34, -1, -1},  // disks 1 to 33
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
    BodyWriter w;
    w.U32(c.kind).U32(c.index).U8(1);
    NET_DVR_ALARMINFO_V30 info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(hcreply::ReadAlarm(w.bytes(), &info));
    EXPECT_EQ(info.dwAlarmType, c.kind);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(info.byChannel[i], i == c.channel_at ? 1 : 0) << i;
    for (int i = 0; i < 33; ++i) EXPECT_EQ(info.byDiskNumber[i], i == c.disk_at ? 1 : 0) << i;
  }
  BodyWriter input;
  input.U32(0).U32(4).U8(1);
  NET_DVR_ALARMINFO_V30 info;
  ASSERT_TRUE(hcreply::ReadAlarm(input.bytes(), &info));
  EXPECT_EQ(info.dwAlarmInputNumber, 3u);
  // An alarm ending has no V30 form; a short body is no alarm.
  BodyWriter ended;
  ended.U32(3).U32(1).U8(0);
  EXPECT_FALSE(hcreply::ReadAlarm(ended.bytes(), &info));
  auto cut = input.bytes();
  cut.pop_back();
  EXPECT_FALSE(hcreply::ReadAlarm(cut, &info));
}

TEST(HcReplies, PtzListIsReadToItsTwoHundredNames) {
  std::vector<uint8_t> list(hcreply::kPtzListBytes, 0);
  const uint32_t count = 1000;  // more than the record holds
  std::memcpy(list.data(), &count, 4);
  std::memcpy(list.data() + 8, "PELCO-D-AND-MORE-TEXT", 21);
  std::memcpy(list.data() + 8 + 199 * 24, "LAST", 4);
  BodyWriter w;
  w.Blob(list);
  NET_DVR_PTZCFG cfg;
  ASSERT_TRUE(hcreply::ReadPtzProtocols(w.bytes(), &cfg));
  EXPECT_EQ(cfg.dwPtzNum, 200u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.struPtz[0].byDescribe), 15), "PELCO-D-AND-MOR");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.struPtz[199].byDescribe)), "LAST");
  list.pop_back();
  BodyWriter shorter;
  shorter.Blob(list);
  EXPECT_FALSE(hcreply::ReadPtzProtocols(shorter.bytes(), &cfg));
}

TEST(HcReplies, RecordingsCarryTheRequestsChannel) {
  BodyWriter w;
  w.U32(2);
  for (const char* name : {"a.mp4", "b.mp4"}) {
    w.Str(name);
    devsim::PutTime(w, {2026, 3, 1, 8, 0, 0});
    devsim::PutTime(w, {2026, 3, 1, 9, 0, 0});
    w.U32(4096).U32(2);
  }
  std::vector<devsim::RecordingInfo> files;
  ASSERT_TRUE(hcreply::ReadRecordings(w.bytes(), 7, &files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].name, "b.mp4");
  EXPECT_EQ(files[1].channel, 7);
  EXPECT_EQ(files[1].type, 2u);
  EXPECT_EQ(files[1].end.hour, 9u);
  auto cut = w.bytes();
  cut.pop_back();
  EXPECT_FALSE(hcreply::ReadRecordings(cut, 7, &files));
  EXPECT_TRUE(files.empty());
  // A count far past what the body holds ends at the body.
  BodyWriter lying;
  lying.U32(0xffffffffu).Str("x");
  EXPECT_FALSE(hcreply::ReadRecordings(lying.bytes(), 7, &files));
}

}  // namespace
