// Alarms, configuration blocks and the operations on them, and the serial channel, through the
// exports against the simulator.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "compat/bytes.h"
#include "plugins/marlin/tests/MarlinTesting.h"

namespace marlin::test {
namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// Collects alarm callbacks for the test thread. The object's address travels as the user value and
// is cast back in OnAlarm, so the recorder must outlive the callbacks. The flags and the address
// are copied, which lets a test examine them after the callback has returned.
struct AlarmRecorder {
  struct Alarm {
    LONG kind;
    std::vector<BYTE> flags;
    std::string address;
    LONG port;
  };
  std::mutex lock;
  std::vector<Alarm> alarms;  // guarded by lock

  static void COMPAT_STDCALL OnAlarm(LONG kind, const BYTE* flags, LONG count, const char* address, LONG port,
                                     intptr_t user) {
    auto* self = reinterpret_cast<AlarmRecorder*>(user);
    std::lock_guard g(self->lock);
    self->alarms.push_back({kind, std::vector<BYTE>(flags, flags + count), address, port});
  }
  size_t Count() {
    // Takes the lock itself, so it must not be called while the caller holds it: std::mutex is not
    // recursive.
    std::lock_guard g(lock);
    return alarms.size();
  }
};

TEST_F(MarlinTest, AlarmEventsBecomeKindsAndFlags) {
  StartDevices();
  AlarmRecorder rec;
  EXPECT_EQ(Marlin_SetAlarmCallback(AlarmRecorder::OnAlarm, reinterpret_cast<intptr_t>(&rec)), 1);
  const LONG id = LoginTo();
  ASSERT_NE(Marlin_StartAlarm(id, 0, 0), 0);
  struct Case {
    const char* control;  // simulator kind index [off]
    int kind;             // -1: no callback
    int flag;             // the flag set, -1 none
  };
  const Case cases[] = {
      {"0 3", 0, 2},        // alarm input 3 = channel 2, event 1
      {"3 5", 3, 5},        // motion, event 4
      {"2 7", 2, 7},        // video loss, event 5
      {"4 1", 4, 1},        // video blind, event 6
      {"0 41", 0, -1},      // event 1 on channel 40: no flag
      {"0 0", 0, -1},       // channel -1: no flag
      {"0 3 off", -1, -1},  // state 1
      {"1 1", -1, -1},      // disk full, event 2
      {"5 1", -1, -1},      // disk error, event 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Each case sends its own alarm and then a marker alarm, so the count grows by 2 when a
    // callback is expected and by 1 when not. The first six cases bring it to 12; for "0 3 off"
    // the test then waits for 13, and a callback that should not have come would make the count
    // differ.
    const size_t before = rec.Count();
    ASSERT_EQ(Control(std::string("alarm xm ") + c.control), "ok sent=1");
    // An alarm that gives no callback is followed by one that does, so its absence is seen.
    ASSERT_EQ(Control("alarm xm 3 0"), "ok sent=1");
    ASSERT_TRUE(WaitFor([&] { return rec.Count() >= before + 1; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return rec.Count() >= before + (c.kind >= 0 ? 2 : 1); }, 5s));
    // Held to the end of the iteration, because a refers into the vector and a push_back from a
    // late callback could move its elements.
    std::lock_guard g(rec.lock);
    ASSERT_EQ(rec.alarms.size(), before + (c.kind >= 0 ? 2 : 1));
    if (c.kind < 0) continue;
    const auto& a = rec.alarms[before];
    EXPECT_EQ(a.kind, c.kind);
    ASSERT_EQ(a.flags.size(), 32u);
    // Compares the 32 flags one by one, so a wrong extra flag fails as well. With c.flag at -1 no
    // index matches and they must all be 0: the alarm is still reported, just without a channel.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.flags[static_cast<size_t>(i)], i == c.flag ? 1 : 0) << i;
    EXPECT_EQ(a.address, Address());
    EXPECT_EQ(a.port, Port());
  }
  EXPECT_EQ(Marlin_StopAlarm(id), 1);
  // The close reaches the simulator's log on its own time, so the test waits for it instead of
  // reading the log once.
  EXPECT_TRUE(WaitForLog("alarm close"));
}

// The schedule bytes StartAlarm writes: every day's first section 00:00:00 to 23:59:59, enabled.
void ExpectWholeDays(const std::vector<uint8_t>& b, size_t offset) {
  // A day takes 168 bytes, which is six sections of 28, and a section is seven little-endian
  // words: the enable word, then hour, minute and second of the start and of the end. Day 2 of a
  // schedule at 612 therefore starts at 612 + 336 = 948.
  for (int day = 0; day < 7; ++day) {
    const uint8_t* s = b.data() + offset + static_cast<size_t>(day) * 168;
    const uint32_t expected[7] = {1, 0, 0, 0, 23, 59, 59};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(compat::LoadLE32(s + i * 4), expected[i]) << "day " << day << " word " << i;
    // Byte 28 is the enable word of the day's second section. It was 0 before, so a 1 here would
    // mean that more than the first section was written.
    EXPECT_EQ(compat::LoadLE32(s + 28), 0u) << "the second section stays";
  }
}

TEST_F(MarlinTest, StartAlarmEnablesMotionAndInputZeroOnlyWhenOff) {
  // Motion detection of channel 0 is already on; alarm input 0 is off.
  StartDevices({}, "config.24.0 = 01000000\n");
  const LONG id = LoginTo();
  ASSERT_NE(Marlin_StartAlarm(id, 0, 0), 0);
  // Motion detection is already on, so StartAlarm must not write block 24 at all; rewriting it
  // could overwrite the user's own schedule.
  EXPECT_TRUE(LogLines("set cmd=24").empty());
  ASSERT_EQ(LogLines("set cmd=27 ch=0 size=1888").size(), 1u);
  const auto in = Block(27, 0);
  ASSERT_EQ(in.size(), 1888u);
  EXPECT_EQ(in[0], 1);
  // The seven days cover bytes 612 to 1787, so the byte at 1801 checked next lies behind the
  // schedule.
  ExpectWholeDays(in, 612);
  EXPECT_EQ(in[1801], 1);

  // A device with both off gets the motion block too.
  ASSERT_EQ(Control("clear xm"), "ok");
  // Switches motion detection off with a block of zeros. Input 0 stays on from the first
  // StartAlarm, so the second one has just the motion block to write.
  ASSERT_EQ(Marlin_SetDVRConfig(id, 24, 0, std::vector<uint8_t>(2016, 0).data(), 2016), 1);
  ASSERT_NE(Marlin_StartAlarm(id, 0, 0), 0);
  const auto motion = Block(24, 0);
  ASSERT_EQ(motion.size(), 2016u);
  EXPECT_EQ(motion[0], 1);
  EXPECT_EQ(compat::LoadLE32(motion.data() + 4), 4u);
  // Bytes 8 to 135 are filled with ones. The offsets after them are those of the input block plus
  // 128: 612 becomes 740 and 1801 becomes 1929.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(motion[8 + static_cast<size_t>(i)], 0xFF);
  ExpectWholeDays(motion, 740);
  EXPECT_EQ(motion[1929], 1);
  EXPECT_TRUE(LogLines("set cmd=27").empty()) << "input 0 is on now and stays untouched";
}

TEST_F(MarlinTest, DateFormatFixAndPassThrough) {
  StartDevices();
  const LONG id = LoginTo();
  // Command 0x9000 takes no buffer. It is carried out as a change to block 18, whose word at 124
  // must end up as 2, and is not passed on under its own number.
  EXPECT_EQ(Marlin_SetDVRConfig(id, 0x9000, 0, nullptr, 0), 1);
  const auto general = Block(18, 0);
  ASSERT_EQ(general.size(), 192u);
  EXPECT_EQ(compat::LoadLE32(general.data() + 124), 2u);
  // 1 even when the write is refused.
  ASSERT_EQ(Control("fault xm 18 0 write=-11402"), "ok");
  EXPECT_EQ(Marlin_SetDVRConfig(id, 0x9000, 0, nullptr, 0), 1);
  // Pass-through keeps the SDK's results.
  std::vector<uint8_t> buffer(300, 0);
  // The size goes in as the buffer's capacity and comes back as the number of bytes read, so it
  // has to be set to 300 again before the next call.
  LONG size = 300;
  EXPECT_EQ(Marlin_GetDVRConfig(id, 20, 0, buffer.data(), &size), 1);
  EXPECT_EQ(size, 144);
  ASSERT_EQ(Control("fault xm 20 0 short=100"), "ok");
  size = 300;
  EXPECT_EQ(Marlin_GetDVRConfig(id, 20, 0, buffer.data(), &size), 1);
  EXPECT_EQ(size, 100);
  ASSERT_EQ(Control("fault xm 22 -1 result=-11401"), "ok");
  // The negative code comes back unchanged here. Marlin_SetVideoParam differs: it turns the same
  // -11401 into a reboot and answers 1.
  EXPECT_EQ(Marlin_SetDVRConfig(id, 22, -1, buffer.data(), 104), -11401);
  ASSERT_EQ(Control("fault xm 22 -1 result=0"), "ok");
  EXPECT_EQ(Marlin_SetDVRConfig(id, 22, -1, buffer.data(), 104), 0);
  ASSERT_EQ(Control("fault xm 22 -1 delay=1500"), "ok");
  // The simulator answers after 1500 ms, later than the call waits, so the result must be an error
  // and not the late success.
  EXPECT_LT(Marlin_SetDVRConfig(id, 22, -1, buffer.data(), 104), 0) << "the 1000 ms time-out is honoured";
  EXPECT_EQ(Marlin_DeviceControl(id, 10, 0), 0);
  // Control 1 reboots the device, whereas 10 in the line above is answered with 0.
  EXPECT_EQ(Marlin_DeviceControl(id, 1, 0), 1);
  EXPECT_TRUE(WaitForLog("reboot"));
}

TEST_F(MarlinTest, VideoParametersAndPictureSizes) {
  StartDevices();
  const LONG id = LoginTo();
  // The values are reordered and partly recoded on the way into the block: 1024 and 25 arrive
  // unchanged as words 4 and 3 of main_expected, and the extra stream's 256 and 15 do the same.
  TPluginVideoParam main{0, 1024, 25, 30, 1, 2, 10, 0};
  EXPECT_EQ(Marlin_SetVideoParam(id, 3, &main, 32), 1);
  TPluginVideoParam extra{1, 256, 15, 50, 0, 9, 99, 0};
  EXPECT_EQ(Marlin_SetVideoParam(id, 3, &extra, 32), 1);
  const auto b = Block(68, -1);
  ASSERT_EQ(b.size(), 5632u);
  // The block holds 64 channels of 88 bytes, with the extra stream 44 bytes into each, so channel
  // 3 starts at 264 and its extra stream at 308. Both streams are checked after both saves, so the
  // second save must have kept what the first one wrote.
  const uint8_t* m = b.data() + 3 * 88;
  const uint32_t main_expected[6] = {12, 0, 4, 25, 1024, 2};
  const uint32_t extra_expected[6] = {11, 1, 1, 15, 256, 12};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(compat::LoadLE32(m + 4 + i * 4), main_expected[i]) << "main field " << i;
    EXPECT_EQ(compat::LoadLE32(m + 44 + 4 + i * 4), extra_expected[i]) << "extra field " << i;
  }
  // The picture size of every resolution code, main and extra.
  const struct {
    uint32_t code;
    LONG w, h;
  } sizes[] = {{0, 704, 576},   {4, 176, 144},   {5, 640, 480},    {6, 320, 240}, {8, 160, 120},
               {11, 1280, 720}, {12, 1280, 960}, {14, 1920, 1080}, {3, 352, 288}, {99, 352, 288}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.code);
    // Read afresh each time, so that the write changes just the resolution word of channel 5's
    // extra stream, at 440 + 44 + 4 = 488. Code 99 shows that an unknown code yields 352 by 288,
    // the same as code 3.
    auto block = Block(68, -1);
    compat::StoreLE32(block.data() + 5 * 88 + 44 + 4, s.code);
    ASSERT_EQ(Marlin_SetDVRConfig(id, 68, -1, block.data(), 5632), 1);
    LONG wh[2] = {0, 0};
    // Success is 0 here, unlike the calls in this test that answer 1; a refusal is -1.
    EXPECT_EQ(Marlin_GetVideoSize(id, 5, 1, wh, 0), 0);
    EXPECT_EQ(wh[0], s.w);
    EXPECT_EQ(wh[1], s.h);
  }
  // Refused before any read: a wrong size, channels outside 0 to 63.
  ASSERT_EQ(Control("clear xm"), "ok");
  LONG wh[2] = {0, 0};
  EXPECT_EQ(Marlin_SetVideoParam(id, 3, &main, 28), -1);
  EXPECT_EQ(Marlin_SetVideoParam(id, 64, &main, 32), -1);
  EXPECT_EQ(Marlin_SetVideoParam(id, -1, &main, 32), -1);
  EXPECT_EQ(Marlin_GetVideoSize(id, 64, 0, wh, 0), -1);
  EXPECT_EQ(Marlin_GetVideoSize(id, -1, 0, wh, 0), -1);
  // The log was cleared before the refused calls, so a missing read of block 68 proves that the
  // arguments were checked first.
  EXPECT_TRUE(LogLines("get cmd=68").empty());
  // A save that needs a reboot reboots the device.
  ASSERT_EQ(Control("fault xm 68 -1 result=-11401"), "ok");
  // The device's "needs a reboot" code counts as a successful save for the caller, and the reboot
  // follows from the same call.
  EXPECT_EQ(Marlin_SetVideoParam(id, 3, &main, 32), 1);
  EXPECT_TRUE(WaitForLog("reboot"));
}

TEST_F(MarlinTest, DigitalChannelOperations) {
  StartDevices();
  const LONG id = LoginTo();
  const struct {
    int32_t first;
    int mode;
  } modes[] = {{4, 48}, {8, 49}, {9, 50}, {16, 51}, {1, 47}};
  for (const auto& m : modes) {
    int32_t record[2] = {m.first, 0};
    // The record's first word selects the mode that is stored: 4 gives 48, 8 gives 49, and so on
    // through the table. The mode is read back from block 0xFFFF0011 rather than judged by the
    // return value.
    EXPECT_EQ(Marlin_DecoderSetConfig(id, 100, record, 8), 1);
    const auto b = Block(0xFFFF0011u, 0);
    ASSERT_EQ(b.size(), 8u);
    EXPECT_EQ(compat::LoadLE32(b.data()), static_cast<uint32_t>(m.mode));
  }
  // The 0xEE fill shows which bytes the call sets itself. The first word picks channel 2, and
  // 19364 less 8 leading bytes gives the 19356 that are stored. The word at 12 and byte 16 come
  // back as 0, while bytes 0 and 17 keep the fill.
  std::vector<uint8_t> record(19364, 0xEE);
  compat::StoreLE32(record.data(), 2);
  compat::StoreLE32(record.data() + 4, 3000);
  EXPECT_EQ(Marlin_DecoderSetConfig(id, 101, record.data(), 19364), 1);
  auto b = Block(79, 2);
  ASSERT_EQ(b.size(), 19356u);
  EXPECT_EQ(compat::LoadLE32(b.data() + 12), 0u);
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(b[0], 0xEE);
  EXPECT_EQ(b[17], 0xEE);
  // One byte short is refused, so the size must match exactly.
  EXPECT_EQ(Marlin_DecoderSetConfig(id, 101, record.data(), 19363), -1);
  EXPECT_EQ(Marlin_DecoderSetConfig(id, 102, record.data(), 19364), 1);
  b = Block(79, 2);
  // Operation 102 uses the record for its channel and stores zeros, ignoring the 0xEE contents.
  EXPECT_EQ(b, std::vector<uint8_t>(19356, 0));
  EXPECT_EQ(Marlin_DecoderSetConfig(id, 103, record.data(), 19364), -1);
}

TEST_F(MarlinTest, SerialChannelEchoes) {
  StartDevices();
  const LONG id = LoginTo();
  struct Echo {
    std::mutex lock;
    std::string bytes;  // guarded by lock
    LONG handle = 0;
    static void COMPAT_STDCALL OnSerial(LONG handle, const BYTE* data, LONG length, intptr_t user) {
      auto* self = reinterpret_cast<Echo*>(user);
      std::lock_guard g(self->lock);
      self->handle = handle;
      // Appended, since the echo may arrive in more than one piece; the wait below goes by the
      // total length.
      self->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
  } echo;
  // The login is unknown, so the open fails and the user value 1, which is no valid pointer, is
  // never used.
  EXPECT_EQ(Marlin_TransparentChannelOpen(987654, 0, 0, Echo::OnSerial, 1), -1);
  const LONG h = Marlin_TransparentChannelOpen(id, 0, 0, Echo::OnSerial, reinterpret_cast<intptr_t>(&echo));
  // The channel has no number of its own: its handle is the login's id, and the callback reports
  // the same value.
  ASSERT_EQ(h, id);
  const std::string text = "\xA0\x01\x00\x08\x00\x20\xAF hello";
  EXPECT_EQ(
      Marlin_TransparentChannelWrite(h, reinterpret_cast<const BYTE*>(text.data()), static_cast<LONG>(text.size())), 1);
  EXPECT_TRUE(WaitFor(
      [&] {
        std::lock_guard g(echo.lock);
        return echo.bytes.size() >= text.size();
      },
      5s));
  {
    std::lock_guard g(echo.lock);
    EXPECT_EQ(echo.bytes, text);
    EXPECT_EQ(echo.handle, id);
  }
  EXPECT_TRUE(WaitForLog("serial open port=1 baud=9600"));
  // Closed while echo still exists, because the callback writes through its address.
  EXPECT_EQ(Marlin_TransparentChannelClose(h), 1);
  EXPECT_EQ(Marlin_TransparentChannelWrite(-1, nullptr, 0), 0);
  EXPECT_EQ(Marlin_TransparentChannelClose(-1), 0);
}

}  // namespace
}  // namespace marlin::test
