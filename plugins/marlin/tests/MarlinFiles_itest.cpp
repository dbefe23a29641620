// File search, playback and download through the exports against the simulator.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugins/marlin/tests/MarlinTesting.h"

namespace marlin::test {
namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// count recordings of channel 0, one a minute from 2024-03-01 00:00:00, each ending where the next
// starts; sizes 3072 bytes.
std::string Recordings(int count, const std::string& prefix = "rec") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    auto at = [](int minutes) {
      char t[32];
      // Splits a running minute count into day, hour and minute. Minute 1501 gives day 1, hour 1,
      // minute 1, which prints as 20240302010100. The month is fixed, so the count must stay below
      // 31 days, or 44640 minutes; the largest list here ends at minute 5010, on 4 March.
      const int days = minutes / 1440, h = minutes % 1440 / 60, m = minutes % 60;
      std::snprintf(t, sizeof t, "202403%02d%02d%02d00", 1 + days, h, m);
      return std::string(t);
    };
    char name[64];
    std::snprintf(name, sizeof name, "/idea0/%s%05d.h264", prefix.c_str(), i);
    // Using at(i + 1) as the end makes neighbours share a boundary, which is what puts the
    // search's continuation to the test.
    out += "recording = 0 1 " + at(i) + " " + at(i + 1) + " 3072 " + name + "\n";
  }
  return out;
}

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// The span covers the whole of March, so a search with it finds whatever Recordings has made.
const SYSTEMTIME kFrom = Time(2024, 3, 1);
const SYSTEMTIME kTo = Time(2024, 3, 31, 23, 59, 59);

std::vector<TPluginFindRecord> CopyOut(LONG id, LONG count) {
  std::vector<TPluginFindRecord> out(static_cast<size_t>(count));
  // The buffer size is given in bytes, not records, and the answer is 1 for success, not the
  // number copied.
  EXPECT_EQ(Marlin_FindGetData(id, 0, out.data(), count * static_cast<LONG>(sizeof(TPluginFindRecord))), 1);
  return out;
}

TEST_F(MarlinTest, SearchKeepsAtMost4999AndDropsThePageThatWouldReach5000) {
  // The first page brings 4990 records and the remaining 20 would make 5010. The second page is
  // dropped whole rather than cut at 4999, so the result stays at 4990 although two searches were
  // sent.
  StartDevices({}, "find_page = 4990\n" + Recordings(5010));
  const LONG id = LoginTo();
  EXPECT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 4990);
  EXPECT_EQ(LogLines("find ch=0").size(), 2u);
  const auto records = CopyOut(id, 4990);
  EXPECT_STREQ(records.front().FileName, "/idea0/rec00000.h264");
  EXPECT_STREQ(records.back().FileName, "/idea0/rec04989.h264");
}

TEST_F(MarlinTest, SearchDropsTheRecordsRepeatedAtContinuationStarts) {
  StartDevices({}, "find_page = 3\n" + Recordings(7));
  const LONG id = LoginTo();
  EXPECT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 7);
  // Seven records at three to a page need at least three searches. The names checked below run
  // from 0 to 6 in order, so no record is repeated or lost where one page follows another.
  EXPECT_EQ(LogLines("find ch=0").size(), 3u);
  const auto records = CopyOut(id, 7);
  for (int i = 0; i < 7; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/idea0/rec%05d.h264", i);
    EXPECT_STREQ(records[static_cast<size_t>(i)].FileName, name);
  }
  const TPluginFindRecord& r = records[2];
  EXPECT_EQ(r.Start.wYear, 2024);
  EXPECT_EQ(r.Start.wMonth, 3);
  EXPECT_EQ(r.Start.wDay, 1);
  EXPECT_EQ(r.Start.wMinute, 2);
  EXPECT_EQ(r.End.wMinute, 3);
  // 1 March 2024 was a Friday, which would be 5; the day of the week is left at 0 and not worked
  // out.
  EXPECT_EQ(r.Start.wDayOfWeek, 0);
  EXPECT_EQ(r.End.wMilliseconds, 0);
  EXPECT_EQ(r.Size, 3072u);  // 3 KB
  // A buffer smaller than one record copies nothing and still answers 1.
  TPluginFindRecord one;
  // The pattern reveals any write. A record takes 292 bytes, so a buffer of 291 has no room for
  // one and FileName must keep its 0x5A.
  std::memset(&one, 0x5A, sizeof one);
  EXPECT_EQ(Marlin_FindGetData(id, 0, &one, 291), 1);
  EXPECT_EQ(static_cast<uint8_t>(one.FileName[0]), 0x5A);
  EXPECT_EQ(Marlin_FindGetData(id, 1, &one, 292), 0);  // no list of channel 1
  // Closing discards the channel's list, so the same copy that would have worked before now
  // answers 0.
  EXPECT_EQ(Marlin_FindClose(id, 0), 1);
  EXPECT_EQ(Marlin_FindGetData(id, 0, &one, 292), 0);
  // A span with no files stores nothing.
  const SYSTEMTIME empty_from = Time(2025, 1, 1), empty_to = Time(2025, 1, 2);
  EXPECT_EQ(Marlin_FindFile(id, 0, 0, 0, &empty_from, &empty_to), 0);
  EXPECT_EQ(Marlin_FindGetData(id, 0, &one, 292), 0);
}

// Counts the blocks of one playback. The fields are atomic because the test reads them while the
// stream is running. The handle is stored before the count goes up, so a test that has seen ten
// blocks also sees the handle.
struct Playback {
  std::atomic<int> blocks{0};
  std::atomic<LONG> handle{0};
  static LONG COMPAT_STDCALL OnData(LONG handle, LONG, const BYTE*, LONG length, intptr_t user) {
    auto* self = reinterpret_cast<Playback*>(user);
    self->handle = handle;
    if (length > 0) ++self->blocks;
    return 1;
  }
};

TEST_F(MarlinTest, PlaybackByNameAndByTimeDeliverTheStream) {
  StartDevices({}, Recordings(3));
  const LONG id = LoginTo();
  ASSERT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 3);
  // Not a real window, just a value that is not null. The loop plays once with it and once with
  // none, and the data callback must deliver in both cases.
  HWND window = reinterpret_cast<HWND>(uintptr_t{1});
  for (HWND w : {window, HWND{}}) {
    Playback p;
    const LONG h = Marlin_FilePlay(id, "/idea0/rec00001.h264", w, Playback::OnData, reinterpret_cast<intptr_t>(&p));
    ASSERT_GT(h, 0);
    EXPECT_TRUE(WaitFor([&] { return p.blocks >= 10; }, 10s));
    EXPECT_EQ(p.handle.load(), h);
    // Stopped inside the loop, because p goes out of scope there and the callback holds its
    // address.
    EXPECT_EQ(Marlin_FilePlayStop(h), 1);
  }
  EXPECT_EQ(LogLines("playback open name=/idea0/rec00001.h264").size(), 2u);
  EXPECT_EQ(Marlin_FilePlay(id, "/idea0/none.h264", window, Playback::OnData, 1), 0);

  Playback p;
  // From 00:01:30 to 00:02:30 begins in the middle of recording 1 and ends in the middle of
  // recording 2, so the span matches no single file.
  const SYSTEMTIME from = Time(2024, 3, 1, 0, 1, 30), to = Time(2024, 3, 1, 0, 2, 30);
  const LONG h = Marlin_FilePlayByTime(id, 0, 0, &from, &to, window, Playback::OnData, reinterpret_cast<intptr_t>(&p));
  ASSERT_GT(h, 0);
  EXPECT_TRUE(WaitFor([&] { return p.blocks >= 10; }, 10s));
  EXPECT_EQ(Marlin_FilePlayControl(h, 4097, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(Marlin_FilePlayControl(h, 4096, nullptr, 0, 0, 0), 1);
  LONG percent = 50;
  EXPECT_EQ(Marlin_FilePlayControl(h, 4104, &percent, 0, 0, 0), 1);
  LONG untouched = 77;
  // Command 4103 is refused, and the caller's variable must then stay as it was.
  EXPECT_EQ(Marlin_FilePlayControl(h, 4103, &untouched, 0, 0, 0), 0);
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(Marlin_FilePlayControl(0, 4096, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(Marlin_FilePlayControl(h, 4102, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(Marlin_FilePlayStop(0), 0);
}

// A callback slow enough to be inside when the stop comes: the stop returns only after it.
struct SlowPlayback {
  std::atomic<bool> inside{false};
  static LONG COMPAT_STDCALL OnData(LONG, LONG, const BYTE*, LONG, intptr_t user) {
    auto* self = reinterpret_cast<SlowPlayback*>(user);
    self->inside = true;
    // Long enough that the stop below will normally arrive while the callback is still inside.
    std::this_thread::sleep_for(50ms);
    self->inside = false;
    return 1;
  }
};

TEST_F(MarlinTest, FilePlayStopReturnsOnceNoCallbackRuns) {
  StartDevices({}, Recordings(2));
  const LONG id = LoginTo();
  ASSERT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 2);
  HWND window = reinterpret_cast<HWND>(uintptr_t{1});
  for (int round = 0; round < 3; ++round) {
    SlowPlayback p;
    const LONG h =
        Marlin_FilePlay(id, "/idea0/rec00000.h264", window, SlowPlayback::OnData, reinterpret_cast<intptr_t>(&p));
    ASSERT_GT(h, 0);
    // The stop is called only once a callback has been seen inside. If it returned early, inside
    // could still be true, and p would be destroyed under a running callback at the end of the
    // round. Three rounds give the timing more than one chance to go wrong.
    ASSERT_TRUE(WaitFor([&] { return p.inside.load(); }, 10s));
    EXPECT_EQ(Marlin_FilePlayStop(h), 1);
    EXPECT_FALSE(p.inside.load()) << round;
  }
}

// The device's rate after each action 7 it was told, oldest first.
std::vector<int32_t> Rates(const std::vector<std::string>& lines) {
  std::vector<int32_t> out;
  // Read as unsigned and then narrowed, so that a rate of -1 comes out right whether it is logged
  // as -1 or as 4294967295.
  for (const auto& l : lines) out.push_back(static_cast<int32_t>(std::stoul(l.substr(l.find("value=") + 6))));
  return out;
}

TEST_F(MarlinTest, SpeedLevelsAreKeptPerPlayback) {
  StartDevices({}, Recordings(2));
  const LONG id = LoginTo();
  ASSERT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 2);
  HWND window = reinterpret_cast<HWND>(uintptr_t{1});
  Playback pa, pb;
  const LONG a = Marlin_FilePlay(id, "/idea0/rec00000.h264", window, Playback::OnData, reinterpret_cast<intptr_t>(&pa));
  const LONG b = Marlin_FilePlay(id, "/idea0/rec00001.h264", window, Playback::OnData, reinterpret_cast<intptr_t>(&pb));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(Control("clear xm"), "ok");
  // Playback b is stepped between the calls for a, so a level shared by the two would show at
  // once: b would get 3 instead of 1. The fifth step of a passes the highest level, 4, and starts
  // at 1 again.
  for (LONG h : {a, a, b, a, a, a}) EXPECT_EQ(Marlin_FilePlayControl(h, 4098, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(Marlin_FilePlayControl(b, 4099, nullptr, 0, 0, 0), 1);
  // Each 4098 sends slow 0 then fast at the level: a 1, 2; b 1; a 3, 4, then 1 again; b slower 1.
  EXPECT_EQ(Rates(LogLines("playback action=7")), (std::vector<int32_t>{0, 1, 0, 2, 0, 1, 0, 3, 0, 4, 0, 1, 0, -1}));
  Marlin_FilePlayStop(a);
  Marlin_FilePlayStop(b);
}

TEST_F(MarlinTest, PlaybackAndDownloadLookOnlyInTheLoginsOwnLists) {
  // Both devices hold a recording of the same name, so a refusal for b cannot come from the file
  // being absent. What b lacks is a search of its own.
  StartDevices(devsim::testing::XmDeviceConfig("other", "127.0.0.6", Recordings(1)), Recordings(1));
  const LONG a = LoginTo("xm");
  const LONG b = LoginTo("other");
  ASSERT_EQ(Marlin_FindFile(a, 0, 0, 0, &kFrom, &kTo), 1);
  HWND window = reinterpret_cast<HWND>(uintptr_t{1});
  EXPECT_EQ(Marlin_FilePlay(b, "/idea0/rec00000.h264", window, Playback::OnData, 1), 0);
  EXPECT_EQ(Marlin_GetFileByName(b, 0, "/idea0/rec00000.h264", "/dev/null", 0), 0);
  // The names are looked up before the device is asked, so the second device must not have seen
  // any request.
  EXPECT_TRUE(LogLines("playback open", "other").empty());
  EXPECT_TRUE(LogLines("download", "other").empty());
}

TEST_F(MarlinTest, DownloadIsByteIdenticalToTheDevicesFile) {
  StartDevices({}, Recordings(2));
  const LONG id = LoginTo();
  ASSERT_EQ(Marlin_FindFile(id, 0, 0, 0, &kFrom, &kTo), 2);
  const auto target = std::filesystem::path(std::getenv("CORVEL_HOME")) / "download.h264";
  // The value -5 is one no call would report, so it shows whether a variable was written. Handle 0
  // leaves done alone, in contrast to the unknown handle at the end, which sets it to 1.
  LONG position = -5, done = -5;
  EXPECT_EQ(Marlin_GetFileDownloadPos(0, &position, &done), 0);
  EXPECT_EQ(done, -5);
  const LONG h = Marlin_GetFileByName(id, 0, "/idea0/rec00001.h264", target.c_str(), 0);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        Marlin_GetFileDownloadPos(h, &position, &done);
        // The return value is ignored while polling; the position reaching 100 is what ends the
        // wait.
        return position == 100;
      },
      10s));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Marlin_StopDownload(h), 1);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string expected = read(devsim::testing::FixtureDir() / "main.h264");
  // A file that cannot be opened reads as an empty string, so without this check a missing fixture
  // would match an empty download.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(read(target), expected);
  // Once the download is complete, just the target's own name may remain, with no partial file
  // beside it.
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  EXPECT_EQ(Marlin_StopDownload(0), 0);
  EXPECT_EQ(Marlin_GetFileByName(id, 0, "/idea0/none.h264", target.c_str(), 0), 0);
  // A handle that never reported a position still says done.
  position = -5;
  done = -5;
  EXPECT_EQ(Marlin_GetFileDownloadPos(987654, &position, &done), 0);
  EXPECT_EQ(position, -5);
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace marlin::test
