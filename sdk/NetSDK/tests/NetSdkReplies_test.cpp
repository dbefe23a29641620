// The XM stand-in's reads of what devices send, on bodies made here: the records they fill and the
// bodies they refuse (short, counting more than the caller's room, numbers out of their range).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "sdk/NetSDK/NetSdkReplies.h"

namespace {

using devsim::BodyWriter;

std::vector<uint8_t> Alarm(uint32_t kind, uint32_t index, uint8_t on) {
  BodyWriter w;
  w.U32(kind).U32(index).U8(on);
  return w.bytes();
}

void PutRecording(BodyWriter& w, const std::string& name, uint32_t bytes) {
  w.Str(name);
  devsim::PutTime(w, {2026, 3, 1, 8, 0, 0});
  devsim::PutTime(w, {2026, 3, 1, 8, 10, 0});
  w.U32(bytes).U32(1);
}

TEST(NetSdkReplies, AlarmsAsTheMakesEvents) {
  struct Case {
    uint32_t kind, index;
    uint8_t on;
    bool passed;
    int32_t event, channel, status;
  };
  const Case cases[] = {
      {0, 1, 1, true, 1, 0, 0},             // input 1 is the first input
      {3, 2, 1, true, 4, 2, 0},             // motion on channel 2
      {2, 5, 0, true, 5, 5, 1},             // video loss ends
      {1, 1, 1, true, 2, 1, 0},             // disk full
      {9, 1, 1, false, 0, 0, 0},            // a kind the make has no event for
      {0, 0, 1, true, 1, -1, 0},            // inputs count from 1: input 0 is channel -1
      {0, 0x80000000u, 1, false, 0, 0, 0},  // nor one past the channel numbers' range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
    NETSDK_ALARM_MSG msg{};
    const bool passed = netreply::ReadAlarm(Alarm(c.kind, c.index, c.on), &msg);
    EXPECT_EQ(passed, c.passed);
    if (!passed || !c.passed) continue;
    EXPECT_EQ(msg.iEvent, c.event);
    EXPECT_EQ(msg.nChannel, c.channel);
    EXPECT_EQ(msg.iStatus, c.status);
  }
  NETSDK_ALARM_MSG msg{};
  auto short_body = Alarm(3, 1, 1);
  short_body.pop_back();
  EXPECT_FALSE(netreply::ReadAlarm(short_body, &msg));
}

TEST(NetSdkReplies, FileListFitsTheCallersRecords) {
  BodyWriter w;
  w.U32(2);
  PutRecording(w, std::string(200, 'n'), 1025);
  PutRecording(w, "b.h264", 2048);
  w.U32(1);
  NETSDK_FILE_DATA out[3];
  std::memset(out, 0x5a, sizeof out);
  uint32_t count = 0;
  bool more = false;
  ASSERT_TRUE(netreply::ReadFileList(w.bytes(), 4, std::span(out, 2), &count, &more));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(more);
  EXPECT_EQ(out[0].ch, 4);
  EXPECT_EQ(out[0].size, 2u);  // KB, rounded up
  EXPECT_EQ(out[1].size, 2u);
  EXPECT_EQ(std::string(out[0].sFileName), std::string(107, 'n'));
  EXPECT_EQ(out[1].stEndTime.minute, 10);
  EXPECT_EQ(static_cast<uint8_t>(out[2].sFileName[0]), 0x5a) << "a record past the count was written";

  // More recordings than the caller has room for, a record cut short, no closing flag.
  EXPECT_FALSE(netreply::ReadFileList(w.bytes(), 4, std::span(out, 1), &count, &more));
  EXPECT_EQ(static_cast<uint8_t>(out[1].sFileName[0]), static_cast<uint8_t>('b')) << "refused list wrote records";
  auto cut = w.bytes();
  cut.resize(cut.size() - 10);
  EXPECT_FALSE(netreply::ReadFileList(cut, 4, std::span(out, 3), &count, &more));
  cut = w.bytes();
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(netreply::ReadFileList(cut, 4, std::span(out, 3), &count, &more));
}

TEST(NetSdkReplies, LogRecordsStayInTheBuffer) {
  BodyWriter w;
  w.U32(1).Str(std::string(40, 't')).Str("disk full");
  devsim::PutTime(w, {2026, 2, 3, 4, 5, 6});
  w.U32(77);
  std::vector<uint8_t> buffer(4 + netreply::kLogRecordBytes, 0xee);
  ASSERT_TRUE(netreply::ReadLogRecords(w.bytes(), buffer));
  EXPECT_EQ(compat::LoadLE32(buffer.data()), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 4)), std::string(23, 't'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + 4 + 56)), "disk full");
  EXPECT_EQ(compat::LoadLE32(buffer.data() + 4 + 124), 2026u);
  EXPECT_EQ(compat::LoadLE32(buffer.data() + 4 + 148), 6u);
  EXPECT_EQ(compat::LoadLE32(buffer.data() + 4 + 156), 77u);

  // A count the buffer has no room for, a buffer too small for the count, a record cut short.
  buffer.pop_back();
  EXPECT_FALSE(netreply::ReadLogRecords(w.bytes(), buffer));
  std::vector<uint8_t> tiny(3);
  EXPECT_FALSE(netreply::ReadLogRecords(w.bytes(), tiny));
  auto cut = w.bytes();
  cut.pop_back();
  buffer.resize(4 + netreply::kLogRecordBytes);
  EXPECT_FALSE(netreply::ReadLogRecords(cut, buffer));
}

TEST(NetSdkReplies, SearchAndNetworkDatagrams) {
  std::vector<uint8_t> answer(4 + sizeof(NETSDK_SEARCH_RECORD), 0);
  std::memcpy(answer.data(), "XMSA", 4);
  std::memcpy(answer.data() + 4, "dvr-1", 5);
  NETSDK_SEARCH_RECORD record{};
  EXPECT_EQ(netreply::ReadSearchAnswer(answer.data(), answer.size(), &record), netreply::SearchAnswer::kRecord);
  EXPECT_STREQ(record.sHostName, "dvr-1");
  EXPECT_EQ(netreply::ReadSearchAnswer(answer.data(), answer.size() - 1, &record), netreply::SearchAnswer::kOther);
  EXPECT_EQ(netreply::ReadSearchAnswer(reinterpret_cast<const uint8_t*>("XMSE"), 4, &record),
            netreply::SearchAnswer::kEnd);
  EXPECT_EQ(netreply::ReadSearchAnswer(reinterpret_cast<const uint8_t*>("XM"), 2, &record),
            netreply::SearchAnswer::kOther);

  const uint8_t network[8] = {'X', 'M', 'N', 'A', 0xfe, 0xff, 0xff, 0xff};
  LONG result = 0;
  ASSERT_TRUE(netreply::ReadNetworkAnswer(network, sizeof network, &result));
  EXPECT_EQ(result, -2);
  EXPECT_FALSE(netreply::ReadNetworkAnswer(network, 7, &result));
}

TEST(NetSdkReplies, RegistrationFrame) {
  BodyWriter w;
  w.Str(std::string(80, 'i')).Str(std::string(70, 'x')).Str("127.0.0.1").U16(34567).Str("token");
  auto frame = devsim::EncodeFrame(devsim::Msg::Register, devsim::Status::Ok, 1, w.bytes());
  uint32_t length = 0;
  ASSERT_TRUE(netreply::ReadRegistrationHeader(frame.data(), &length));
  EXPECT_EQ(length, w.bytes().size());
  devsim::Registration reg;
  NETSDK_REG_RECORD record;
  ASSERT_TRUE(netreply::ReadRegistration(w.bytes(), &reg, &record));
  EXPECT_EQ(reg.port, 34567);
  EXPECT_EQ(reg.token, "token");
  EXPECT_EQ(std::string(record.sDeviceId, sizeof record.sDeviceId), std::string(64, 'i'));
  EXPECT_EQ(std::string(record.sText), std::string(63, 'x'));  // NUL-terminated in its field

  auto cut = w.bytes();
  cut.pop_back();
  EXPECT_FALSE(netreply::ReadRegistration(cut, &reg, &record));
  // A body longer than a dial-in needs, and a header of another protocol.
  compat::StoreLE32(frame.data() + 12, netreply::kMaxRegistrationBody + 1);
  EXPECT_FALSE(netreply::ReadRegistrationHeader(frame.data(), &length));
  compat::StoreLE32(frame.data() + 12, netreply::kMaxRegistrationBody);
  EXPECT_TRUE(netreply::ReadRegistrationHeader(frame.data(), &length));
  frame[0] = 'X';
  EXPECT_FALSE(netreply::ReadRegistrationHeader(frame.data(), &length));
}

}  // namespace
