// The device side of the remote playback window on a simulated Hik device: the 292-byte records
// of a day's search, and a file played into an HX port opened with the 16-byte header, the same
// HXVF frames appended to a download file, and the check mark of each block.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/sessions/HXRPCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/RemotePlayback.h"
#include "compat/datetime.h"
#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/devsim/tests/DevsimTesting.h"

namespace {

// Fixed to 5 January 2016, the day of the simulated recordings, so 0:00:00 to 23:59:59 spans all
// of them.
SYSTEMTIME Time(WORD h, WORD mi, WORD s) {
  SYSTEMTIME t{};
  t.wYear = 2016;
  t.wMonth = 1;
  t.wDay = 5;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

class RemotePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Channel 1 holds a plain record and an alarm record, channel 2 a plain one; the counts and
    // names expected in the tests below follow from these three lines.
    sim_ = devsim::testing::StartSimulator(
        devsim::testing::HikDeviceConfig("recording = 1 0 20160105080000 20160105090000 5242880 ch01_0800.mp4\n"
                                         "recording = 1 2 20160105100000 20160105100500 65536 ch01_alarm.mp4\n"
                                         "recording = 2 0 20160105080000 20160105090000 1048576 ch02_0800.mp4\n"));
    ASSERT_TRUE(sim_);
    THikNetDVR::Startup();
    const auto ep = *sim_->DeviceEndpoint("dvr");
    session_.SetHost(ep.address);
    session_.Port = ep.port;
    session_.UserName = "admin";
    session_.Password = "12345";
    session_.SetActive(true);
    ASSERT_TRUE(session_.Active);
  }
  // Logs out while the simulator is still running; the members are destroyed only after this.
  void TearDown() override { session_.SetActive(false); }
  std::unique_ptr<devsim::Simulator> sim_;
  THikNetDVR session_;
};

TEST_F(RemotePlaybackTest, SearchGivesTheWindowsRecords) {
  std::vector<remoteplay::TFindRecord> found;
  // This search counts channels from zero, so 0 is the device's channel 1. With the alarm flag
  // false both of its records come back; with true, further down, only the alarm one.
  ASSERT_EQ(remoteplay::FindFiles(session_, 0, false, Time(0, 0, 0), Time(23, 59, 59), &found), 2);
  // The record as the window reads it: name in the first 256 bytes, start at 256, end at 272,
  // size at 288.
  std::vector<uint8_t> raw(292);
  // Reading through raw bytes rather than the fields pins the layout: 256 for the name, two times
  // of 16 bytes each, then 4 for the size at 288, which ends at 292.
  std::memcpy(raw.data(), &found[0], raw.size());
  EXPECT_STREQ(reinterpret_cast<const char*>(raw.data()), "ch01_0800.mp4");
  SYSTEMTIME start{}, end{};
  std::memcpy(&start, raw.data() + 256, 16);
  std::memcpy(&end, raw.data() + 272, 16);
  EXPECT_EQ(start.wHour, 8);
  EXPECT_EQ(end.wHour, 9);
  uint32_t size = 0;
  std::memcpy(&size, raw.data() + 288, 4);
  EXPECT_EQ(size, 5242880u);
  ASSERT_EQ(remoteplay::FindFiles(session_, 0, true, Time(0, 0, 0), Time(23, 59, 59), &found), 1);
  EXPECT_STREQ(found[0].FileName, "ch01_alarm.mp4");
  // An existing channel without records answers 0, while a search that cannot be made answers -1,
  // so callers must tell the two apart.
  EXPECT_EQ(remoteplay::FindFiles(session_, 3, false, Time(0, 0, 0), Time(23, 59, 59), &found), 0);
  EXPECT_EQ(remoteplay::FindFiles(session_, 99, false, Time(0, 0, 0), Time(23, 59, 59), &found), -1);
}

TEST_F(RemotePlaybackTest, PlaysIntoTheHxPortAndTheDownloadFile) {
  std::vector<remoteplay::TFindRecord> found;
  ASSERT_EQ(remoteplay::FindFiles(session_, 0, false, Time(0, 0, 0), Time(23, 59, 59), &found), 2);
  sdktest::TestWindow window(320, 180);
  THXRPC port;
  port.Window = window.hwnd;
  port.AssignPort(80);
  const auto header = remoteplay::StreamHeader();
  ASSERT_EQ(header.size(), 16u);
  EXPECT_EQ(std::memcmp(header.data(), "HXVS", 4), 0);
  // The port is opened with the stream header and set playing before the playback starts, so it is
  // ready for the first frame.
  ASSERT_TRUE(port.OpenStream(header.data(), static_cast<int>(header.size())));
  ASSERT_TRUE(port.Play());

  const auto file = sdktest::TempDir() / "dl.mpg";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The test writes the header itself, because the playback only appends frames to the descriptor
  // it is given.
  ASSERT_EQ(write(fd, header.data(), header.size()), 16);

  remoteplay::TRemotePlayback playback;
  playback.SetDownloadFile(fd);
  const int handle = playback.Open(session_, found[0], &port);
  ASSERT_GT(handle, 0);
  ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->PresentedCount() >= 3; }));
  // The check at the end for at least 20 frames in the file rests on this wait.
  ASSERT_TRUE(sdktest::WaitFor([&] { return playback.Blocks() >= 20; }));
  EXPECT_NE(playback.CheckMark.load(), 0u);
  EXPECT_TRUE(playback.Pause(true));
  EXPECT_TRUE(playback.Pause(false));
  // Detach the file before closing it: the playback is still running, and a write after close
  // would fail or land in whatever file got the same descriptor number next.
  playback.SetDownloadFile(-1);
  close(fd);
  // The playback feeds the port, so it stops before the port's stream is closed.
  playback.Stop();
  EXPECT_EQ(playback.Handle(), 0);
  port.Stop();
  port.CloseStream();

  // The file: the header, then HXVF frames whose payloads are the clip's access units in order.
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(bytes.data(), header.data(), 16), 0);
  sdkmedia::FrameReader reader(sdkmedia::Make::kHX);
  // Feeding starts after the 16 header bytes, so that SkippedBytes counts only bytes that belong
  // to no frame.
  reader.Feed(std::span<const uint8_t>(bytes.data() + 16, bytes.size() - 16));
  const auto clip = sdktest::LoadClip("main.h264");
  sdkmedia::FrameRef ref;
  std::span<const uint8_t> payload;
  size_t frames = 0;
  while (reader.Next(&ref, &payload)) {
    // The device repeats the clip, hence the modulo: with a clip of 50 units, frame 50 is compared
    // with unit 0 again.
    const auto& unit = clip.units[frames % clip.units.size()];
    ASSERT_EQ(payload.size(), unit.size()) << frames;
    EXPECT_EQ(std::memcmp(payload.data(), unit.data(), unit.size()), 0) << frames;
    ++frames;
  }
  EXPECT_GE(frames, 20u);
  // Zero skipped bytes means the frames follow each other without gaps or torn blocks.
  EXPECT_EQ(reader.SkippedBytes(), 0u);
}

TEST_F(RemotePlaybackTest, OnALoginTheFramesGoToTheSink) {
  std::vector<remoteplay::TFindRecord> found;
  // On a bare login handle channels count from one, unlike the session search: 2 is the device's
  // channel 2.
  ASSERT_EQ(remoteplay::FindFilesOnLogin(session_.LoginHandle, 2, false, Time(0, 0, 0), Time(23, 59, 59), &found), 1);
  EXPECT_STREQ(found[0].FileName, "ch02_0800.mp4");
  EXPECT_EQ(remoteplay::FindFilesOnLogin(-1, 2, false, Time(0, 0, 0), Time(23, 59, 59), &found), -1);
  std::mutex lock;
  std::vector<std::vector<uint8_t>> frames;  // guarded by lock
  remoteplay::TRemotePlayback playback;
  ASSERT_GT(playback.Open(session_.LoginHandle, found[0],
                          [&](const uint8_t* b, size_t n) {
                            std::lock_guard g(lock);
                            // The bytes are copied, so the checks after Stop do not depend on how
                            // long the playback keeps its buffer.
                            frames.emplace_back(b, b + n);
                          }),
            0);
  ASSERT_TRUE(sdktest::WaitFor([&] {
    std::lock_guard g(lock);
    return frames.size() >= 5;
  }));
  // Stop comes before the lock is taken. Holding it here would block a sink call still under way,
  // and a Stop that waits for that call would never return.
  playback.Stop();
  std::lock_guard g(lock);
  const size_t at_stop = frames.size();
  const auto clip = sdktest::LoadClip("main.h264");
  for (size_t i = 0; i < at_stop; ++i) {
    ASSERT_GE(frames[i].size(), 16u);
    EXPECT_EQ(std::memcmp(frames[i].data(), "HXVF", 4), 0);
    // Each block is a 16-byte frame header plus one access unit, so a unit of 1000 bytes arrives
    // as 1016.
    EXPECT_EQ(frames[i].size() - 16, clip.units[i % clip.units.size()].size()) << i;
  }
}

TEST_F(RemotePlaybackTest, AFileTheDeviceDoesNotHavePlaysNothing) {
  remoteplay::TFindRecord rec{};
  std::strcpy(rec.FileName, "missing.mp4");
  THXRPC port;
  remoteplay::TRemotePlayback playback;
  // Without a port there is nowhere to play to, and Open answers 0, the same as for a file the
  // device lacks.
  EXPECT_EQ(playback.Open(session_, rec, nullptr), 0);
  EXPECT_EQ(playback.Open(session_, rec, &port), 0);  // the device has no such file
  // Stop after a failed Open must be harmless and leave the handle at 0.
  playback.Stop();
  EXPECT_EQ(playback.Handle(), 0);
}

}  // namespace
