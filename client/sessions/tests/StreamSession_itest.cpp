// Stream sessions against the simulated NVR: recording through the manager and through the
// reader's own open, real write failures on /dev/full, and the players Attach makes.

#include <fstream>
#include <iterator>

#include "client/sessions/hikRPCore.h"
#include "client/sessions/tests/StreamFixture.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

using namespace streamtest;

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using StreamSessionTest = StreamFixture;

TEST(StreamSession, AttachPicksThePlayerOfTheMake) {
  THikNetDVR session;
  struct Case {
    uint8_t vendor;
    bool player;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{10, true}, Case{18, true}, Case{37, false}}) {
    session.Vendor = c.vendor;
    TNetDVRDirect r;
    r.Attach(&session, 7, true);
    EXPECT_EQ(r.Vendor, c.vendor);
    EXPECT_EQ(r.Player != nullptr, c.player) << int(c.vendor);
    if (r.Player) {
      EXPECT_EQ(r.Player->SourceBufferSize, 614400);
      EXPECT_EQ(r.PortIndex, 7);
    } else {
      EXPECT_TRUE(r.Play(nullptr));  // nothing to play
    }
    TNetDVRDirect none;
    none.Attach(&session, 3, false);
    EXPECT_EQ(none.Player, nullptr);
  }
  session.Vendor = 0;
  TNetDVRDirect r;
  EXPECT_EQ(r.GetRecordSeconds(), 0);
  EXPECT_EQ(r.GetRecordFileSize(), 0);
}

TEST_F(StreamSessionTest, RecordingThroughTheManager) {
  Start();
  const auto dir = sdktest::TempDir();
  auto* r = MakeReader(0, 0);
  // Before an open there is no header: no recording and no file.
  EXPECT_FALSE(r->StartRecord((dir / "early.mp4").string(), false));
  EXPECT_FALSE(std::filesystem::exists(dir / "early.mp4"));

  std::mutex lock;
  std::vector<std::vector<uint8_t>> blocks;  // guarded by lock
  r->OnRelayData = [&](TNetDVRDataBase*, const void* b, int size) {
    std::lock_guard<std::mutex> g(lock);
    const auto* p = static_cast<const uint8_t*>(b);
    blocks.emplace_back(p, p + size);
  };
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
  const auto file = dir / "rec.mp4";
  ASSERT_TRUE(r->StartRecord(file.string(), true));
  EXPECT_TRUE(r->Recording);
  ASSERT_TRUE(WaitFor([&] { return r->GetRecordFileSize() > 200000; }, 20s));
  EXPECT_TRUE(r->StopRecord(true));
  EXPECT_FALSE(r->Recording);
  mgr_->RemoveReader(r);

  // The header, then a run of the delivered blocks, byte for byte.
  const auto bytes = ReadAll(file);
  ASSERT_GT(bytes.size(), 40u);
  ASSERT_TRUE(std::equal(r->Header, r->Header + r->HeaderSize, bytes.begin()));
  std::vector<uint8_t> run;
  {
    std::lock_guard<std::mutex> g(lock);
    size_t first = 0;
    while (first < blocks.size() && !(bytes.size() - 40 >= blocks[first].size() &&
                                      std::equal(blocks[first].begin(), blocks[first].end(), bytes.begin() + 40)))
      ++first;
    ASSERT_LT(first, blocks.size());
    for (size_t i = first; i < blocks.size() && run.size() < bytes.size() - 40; ++i)
      run.insert(run.end(), blocks[i].begin(), blocks[i].end());
  }
  EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.end(), run.begin(), run.begin() + (bytes.size() - 40)));
  // It plays in the make's player.
  THikRPC port;
  ASSERT_TRUE(port.OpenFile(file.string()));
  EXPECT_GT(port.GetTotalFrames(), 10);
  port.CloseFile(false);

  // Make 19 never records.
  r->Vendor = 19;
  EXPECT_FALSE(r->StartRecord((dir / "make19.mp4").string(), false));
  EXPECT_FALSE(std::filesystem::exists(dir / "make19.mp4"));
  delete r;
}

// Through the manager every failed write sets WriteFailed and the recording goes on.
TEST_F(StreamSessionTest, SharedWritesFailingOnAFullDiskSetWriteFailed) {
  Start();
  auto* r = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
  ASSERT_TRUE(r->StartRecord("/dev/full", false));
  ASSERT_TRUE(WaitFor([&] { return r->WriteFailed.load(); }, 10s));
  r->WriteFailed = false;
  ASSERT_TRUE(WaitFor([&] { return r->WriteFailed.load(); }, 10s));
  EXPECT_TRUE(r->Recording);
  r->StopRecord(true);
  mgr_->RemoveReader(r);
  delete r;
}

// Through the reader's own open the 20th consecutive failure (never the 19th) raises
// OnWriteError once and ends the recording.
TEST_F(StreamSessionTest, OwnOpenStopsRecordingAtTheTwentiethFailure) {
  Start();
  TNetDVRDirect r;
  r.Attach(session_.get(), 0, false);
  std::atomic<bool> start{false};
  std::atomic<int> since_start{0}, errors{0}, blocks_at_error{0}, code{0};
  r.OnData = [&](TNetDVRDataBase* self, const void*, int) {
    if (start.exchange(false)) self->StartRecord("/dev/full", false);  // before this block's write
    if (self->Recording) since_start++;
  };
  r.OnWriteError = [&](TNetDVRDataBase*, const std::string& name, int error) {
    EXPECT_EQ(name, "/dev/full");
    code = error;
    blocks_at_error = since_start.load();
    errors++;
  };
  ASSERT_TRUE(r.Open(session_->Host, 0, "", 0, 0, nullptr));
  EXPECT_GE(r.StreamHandle, 0);
  EXPECT_EQ(r.HeaderSize, 40);
  start = true;
  ASSERT_TRUE(WaitFor([&] { return errors > 0; }, 10s));
  EXPECT_EQ(blocks_at_error, 20);
  EXPECT_EQ(code, ENOSPC);
  EXPECT_TRUE(r.WriteFailed);
  EXPECT_FALSE(r.Recording);
  const int n = since_start;
  ASSERT_TRUE(WaitFor([&] { return r.LastDataTick != 0 && StreamTick() - r.LastDataTick < 100; }, 5s));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(since_start, n);
  EXPECT_GT(r.CloseStream(false), 0);
  EXPECT_EQ(r.StreamHandle, -1);
  EXPECT_TRUE(WaitCount("stream close ch=1 sub=0", 1, 3000ms));
}

}  // namespace
