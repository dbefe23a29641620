// Files split one after another lose no block and repeat none: with the simulator's main streams
// tapped, the files of each recording, in start order and each without its stream header, join
// into one run of the bytes the device sent, for manual recordings and for alarm recordings
// whose streams keep a pre-record buffer.
#include "client/recording/tests/RecorderFixture.h"
#include "client/recording/tests/SentTap.h"

#include <atomic>
#include <set>

namespace corvel::rectest {
namespace {

using RecorderSplitTest = RecorderFixture;

constexpr size_t kHeaderBytes = 40;
constexpr int kCameras = 4;  // more splits at once: a gap between two files shows in more of them

// The files of one channel in start order (their names carry it) join into one run of `sent`.
void ExpectOneRun(const std::vector<fs::path>& files, const Sent& sent) {
  // The first file's body lies wherever it begins a block (the clip starts again on every
  // connection), each later one right where the one before ended.
  size_t end = std::string::npos;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string content = ReadAll(f);
    ASSERT_GT(content.size(), kHeaderBytes);
    const std::string body = content.substr(kHeaderBytes);
    if (end != std::string::npos && sent.bytes.compare(end, body.size(), body) == 0) {
      end += body.size();
      continue;
    }
    // Not where the one before ended: the blocks between them were lost, or repeated.
    const std::string lead = body.substr(0, std::min<size_t>(body.size(), 256));
    size_t at = std::string::npos;
    for (size_t p = sent.bytes.find(lead); p != std::string::npos; p = sent.bytes.find(lead, p + 1)) {
      if (sent.BlockAt(p) < 0 || sent.bytes.compare(p, body.size(), body) != 0) continue;
      at = p;
      if (end == std::string::npos || p + 1 >= end) break;
    }
    ASSERT_NE(at, std::string::npos) << "not a run of the sent bytes";
    if (end != std::string::npos)
      ADD_FAILURE() << "starts at block " << sent.BlockAt(at) << ", the one before ended with block "
                    << sent.BlockOf(end - 1);
    end = at + body.size();
  }
}

TEST_F(RecorderSplitTest, SplitFilesJoinIntoTheSentStream) {
  for (const uint8_t type : {uint8_t{2}, uint8_t{4}}) {
    SCOPED_TRACE("record type " + std::to_string(type));
    const fs::path taps = test::HomeDir() / ("taps" + std::to_string(type));
    fs::create_directories(taps);
    fs::remove_all(disk_ / "FDB");
    // A fast stream: more blocks come in any gap between two files.
    Start("fps = 100\n");
    for (int ch = 0; ch < kCameras; ++ch)
      ASSERT_EQ(sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 " + (taps / std::to_string(ch)).string()),
                "ok");
    core_->SplitSeconds = 1;
    core_->AlarmLen = 600;
    core_->SetActive(true);
    TRecordThread* t = core_->Thread();
    ASSERT_TRUE(WaitPasses(1));
    std::vector<TNetDVRDataBase*> readers;
    for (int ch = 0; ch < kCameras; ++ch) {
      auto* reader = MakeReader(ch, 0, type);
      ASSERT_TRUE(streams_->AddReader(reader));
      ASSERT_TRUE(streams_->OpenSubChannel(reader, type == 2, type != 2));
      readers.push_back(reader);
    }
    // An alarm reader arms its stream's pre-record buffer: it fills before the first file.
    std::this_thread::sleep_for(1500ms);
    for (auto* reader : readers) ASSERT_TRUE(t->AddRecording(reader));
    constexpr size_t kFiles = 8;  // a camera's
    ASSERT_TRUE(WaitFor([&] { return Files().size() >= kFiles * kCameras; }, 30s)) << Files().size();
    core_->SetActive(false);  // closes and renames the open files
    if (type == 2) {
      for (auto* reader : readers) {
        streams_->RemoveReader(reader);
        delete reader;
      }
    }  // alarm readers were the recorder's, released with their recordings
    for (int ch = 0; ch < kCameras; ++ch)
      ASSERT_EQ(sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 off"), "ok");

    const auto all = Files();
    for (int ch = 0; ch < kCameras; ++ch) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      Sent sent;
      sent.Load(taps / std::to_string(ch));
      std::vector<fs::path> files;
      for (const auto& f : all)
        if (std::stoi(f.filename().string().substr(1, 2)) == ch + 1) files.push_back(f);
      EXPECT_GE(files.size(), kFiles - 1);  // the last may have gone at the stop, under 10240 bytes
      ExpectOneRun(files, sent);
    }
    Finish();
  }
}

// Alarm recordings started while the blocks flow, with the readers' locks taken often from another
// thread (as the record page's size queries take them), so that a start meets a dispatch between
// its look at the pending pre-record and its write whenever that can happen: each recording's
// files, pre-record first, are still one run of the sent bytes, no block twice.
TEST_F(RecorderSplitTest, AlarmStartsWhileBlocksFlowWriteEachBlockOnce) {
  const fs::path taps = test::HomeDir() / "taps-alarm";
  fs::create_directories(taps);
  Start("fps = 100\n");
  for (int ch = 0; ch < kCameras; ++ch)
    ASSERT_EQ(sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 " + (taps / std::to_string(ch)).string()), "ok");
  core_->SplitSeconds = 1;
  core_->AlarmLen = 3;
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  constexpr int kRounds = 4;
  std::vector<std::vector<std::vector<fs::path>>> recordings(kCameras);  // by channel, by round
  std::set<fs::path> seen;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<TNetDVRDataBase*> readers;
    for (int ch = 0; ch < kCameras; ++ch) {
      auto* reader = MakeReader(ch, 0, 4);
      ASSERT_TRUE(streams_->AddReader(reader));
      ASSERT_TRUE(streams_->OpenSubChannel(reader, false, true));
      readers.push_back(reader);
    }
    ASSERT_TRUE(WaitFor(
        [&] { return std::all_of(readers.begin(), readers.end(), [](auto* r) { return r->Opened.load(); }); }, 10s));
    std::this_thread::sleep_for(300ms);  // the pre-record rings fill
    std::atomic<bool> stop{false};
    std::vector<std::thread> takers;
    for (auto* reader : readers) {
      takers.emplace_back([&stop, reader] {
        while (!stop) {
          reader->Lock(true);
          std::this_thread::sleep_for(3ms);
          reader->Lock(false);
          std::this_thread::sleep_for(100us);
        }
      });
    }
    for (auto* reader : readers) EXPECT_TRUE(t->AddRecording(reader));  // the recorder's from here
    const bool started = WaitFor([&] { return Files().size() >= seen.size() + kCameras; }, 10s);
    std::this_thread::sleep_for(1s);
    stop = true;
    for (auto& th : takers) th.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 20s));  // each ends after AlarmLen
    for (int ch = 0; ch < kCameras; ++ch) recordings[ch].emplace_back();
    for (const auto& f : Files()) {
      if (!seen.insert(f).second) continue;
      recordings[std::stoi(f.filename().string().substr(1, 2)) - 1].back().push_back(f);
    }
  }
  core_->SetActive(false);
  for (int ch = 0; ch < kCameras; ++ch) ASSERT_EQ(sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 off"), "ok");
  for (int ch = 0; ch < kCameras; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    Sent sent;
    sent.Load(taps / std::to_string(ch));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      EXPECT_FALSE(recordings[ch][round].empty());
      ExpectOneRun(recordings[ch][round], sent);
    }
  }
}

}  // namespace
}  // namespace corvel::rectest
