// The stream manager over a Hik session against the simulated NVR: one device stream per key
// shared by every reader, the watchdog's closes and re-opens, the open thread and its reports,
// and the deferred free of released readers.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/sessions/HXRPCore.h"
#include "client/sessions/tests/StreamFixture.h"
#include "compat/debug.h"
#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

using namespace streamtest;

const std::string kOpenMain = "stream open ch=1 sub=0";
const std::string kCloseMain = "stream close ch=1 sub=0";

using StreamMgrTest = StreamFixture;

// The trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    compat::SetDebugSink([this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.push_back(line);
    });
  }
  ~TraceCapture() { compat::SetDebugSink(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// Two readers on one key: one device stream, both handed the callback's own buffer; one gone
// keeps the stream, both gone close it; a sub-stream reader joins the open main stream.
TEST_F(StreamMgrTest, ReadersOfOneKeyShareOneDeviceStream) {
  Start();
  mgr_->SetActive(true);
  // The buffer the SDK callback passed, seen by the session's own data event just before the
  // channel's; the readers must be handed that very pointer.
  std::atomic<const void*> sdk_buffer{nullptr};
  std::atomic<int> same{0}, other{0};
  session_->OnData = [&](TNetDVRBase*, TDVRChannel*, uint8_t, const void* b, int) { sdk_buffer = b; };
  auto* a = MakeReader(0, 0);
  auto* b = MakeReader(0, 0);
  b->OnRelayData = [&, b](TNetDVRDataBase*, const void* buffer, int size) {
    (buffer == sdk_buffer.load() && buffer == b->last.load() ? same : other)++;  // b->last is a's too
    b->blocks++;
    b->bytes += size;
  };
  a->OnRelayData = [&, a, b](TNetDVRDataBase*, const void* buffer, int) {
    a->blocks++;
    b->last = buffer;
  };
  ASSERT_TRUE(mgr_->AddReader(a));
  ASSERT_TRUE(mgr_->AddReader(b));
  ASSERT_TRUE(mgr_->OpenSubChannel(a, true, false));
  ASSERT_TRUE(mgr_->OpenSubChannel(b, true, false));
  EXPECT_TRUE(a->Opened);
  EXPECT_EQ(a->HeaderSize, 40);
  ASSERT_TRUE(WaitFor([&] { return b->blocks >= 25; }, 10s));
  EXPECT_EQ(other, 0);
  EXPECT_GE(same, 25);
  EXPECT_EQ(Count(kOpenMain), 1);

  // A sub-stream reader of the same camera is switched to the shared main stream.
  auto* c = MakeReader(0, 1);
  EXPECT_EQ(mgr_->PickOpenSubStream(c), 0);
  EXPECT_EQ(c->Sub, 0);
  ASSERT_TRUE(mgr_->AddReader(c));
  ASSERT_TRUE(mgr_->OpenSubChannel(c, true, false));
  ASSERT_TRUE(WaitFor([&] { return c->blocks >= 5; }, 10s));
  EXPECT_EQ(Count(kOpenMain), 1);
  EXPECT_EQ(Count("stream open ch=1 sub=1"), 0);
  auto* unknown = MakeReader(9, 0);
  EXPECT_EQ(mgr_->PickOpenSubStream(unknown), -1);
  EXPECT_FALSE(mgr_->AddReader(unknown));
  delete unknown;

  mgr_->RemoveReader(a);
  mgr_->RemoveReader(c);
  const int before = b->blocks;
  ASSERT_TRUE(WaitFor([&] { return b->blocks >= before + 30; }, 10s));  // more than a watchdog pass
  EXPECT_EQ(Count(kCloseMain), 0);
  mgr_->RemoveReader(b);
  EXPECT_TRUE(WaitCount(kCloseMain, 1, 3000ms));
  for (auto* r : {a, b, c}) mgr_->ReleaseReader(r);
}

// A camera's picture starts at a key frame: the header and the frames the device sends at once
// with it reach the open (nothing is sent before the callback is bound), and the key frame the
// open asks for is the first block the readers are handed, so no picture waits for the
// stream's next one (a second away in this clip).
TEST_F(StreamMgrTest, AnOpenHandsItsReadersAKeyFrameFirst) {
  Start();
  for (int channel = 0; channel < 4; ++channel) {
    SCOPED_TRACE(channel);
    auto* r = MakeReader(channel, 1);
    std::mutex lock;
    std::vector<bool> keys;
    r->OnRelayData = [&](TNetDVRDataBase*, const void* buffer, int size) {
      sdkmedia::FrameInfo info;
      uint32_t payload = 0;
      const bool parsed = sdkmedia::ParseFrameHeader(sdkmedia::Make::kHik, static_cast<const uint8_t*>(buffer),
                                                     static_cast<size_t>(size), &info, &payload);
      std::lock_guard g(lock);
      keys.push_back(parsed && info.key);
    };
    ASSERT_TRUE(mgr_->AddReader(r));
    ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
    ASSERT_TRUE(WaitFor(
        [&] {
          std::lock_guard g(lock);
          return keys.size() >= 3;
        },
        5000ms));
    {
      std::lock_guard g(lock);
      EXPECT_TRUE(keys.front()) << "the first block handed over is no key frame";
    }
    mgr_->RemoveReader(r);
    delete r;
  }
}

// A stalled stream is closed once silent for the limit and opened again, whoever reads it: a live
// cell's reader (the watchdog's own to re-open) and a plan or alarm recording's alone (the
// recorder's, which before waited closed until the recorder's next look at its silence); it comes
// back with data.
TEST_F(StreamMgrTest, StalledStreamIsClosedAndOpenedAgainForWhoeverReadsIt) {
  Start();
  TraceCapture traces;
  mgr_->SetActive(true);
  for (const uint8_t type : {0, 1, 4}) {
    SCOPED_TRACE("record type " + std::to_string(type));
    auto* r = MakeReader(0, 0);
    r->RecordType = type;
    ASSERT_TRUE(mgr_->AddReader(r));
    ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
    ASSERT_TRUE(WaitFor([&] { return r->blocks >= 5; }, 10s));
    const int opens = Count(kOpenMain);
    const int closes = Count(kCloseMain);
    ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
    ASSERT_TRUE(WaitCount(kCloseMain, closes + 1, 20s));
    // The trace follows the close.
    EXPECT_TRUE(WaitFor([&] { return traces.Has("[QVT] close read timeout."); }, 5s));
    EXPECT_TRUE(WaitCount(kOpenMain, opens + 1, 5s)) << "the stream stayed closed";
    ASSERT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
    const int before = r->blocks;
    EXPECT_TRUE(WaitFor([&] { return r->blocks >= before + 10; }, 10s));
    mgr_->RemoveReader(r);
    mgr_->ReleaseReader(r);
  }
}

// Data keeps coming but the reader's player shows no picture (here a port stuck on another
// make's stream format): after the silence limit the watchdog takes the reader for stalled and
// opens it again, which restarts its player, and pictures come.
TEST_F(StreamMgrTest, AReaderFedButShowingNoPictureIsOpenedAgain) {
  Start();
  TraceCapture traces;
  mgr_->SetActive(true);
  sdktest::TestWindow window(320, 180);
  auto* r = new TNetDVRDirect;
  r->Host = session_->Host;
  r->Port = static_cast<uint16_t>(session_->Port);
  r->Window = window.hwnd;
  r->Attach(session_.get(), 30, true);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
  auto pictures = [&] {
    std::lock_guard<std::mutex> g(r->PlayerLock);
    return r->Player ? r->Player->GetCurrentFrame() : -1;
  };
  ASSERT_TRUE(WaitFor([&] { return pictures() >= 0; }, 10s));
  {
    // The stuck player: an HX port told its stream is HX, fed the Hik stream.
    auto stuck = std::make_unique<THXRPC>();
    stuck->Window = window.hwnd;
    stuck->AssignPort(30);
    const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHX, {320, 180, 25});
    ASSERT_TRUE(stuck->SetStreamOpenMode(0));
    ASSERT_TRUE(stuck->OpenStream(header.data(), static_cast<int>(header.size())));
    ASSERT_TRUE(stuck->Play());
    std::lock_guard<std::mutex> g(r->PlayerLock);
    r->Player = std::move(stuck);
  }
  const uint32_t stuck_at = StreamTick();
  ASSERT_TRUE(WaitFor([&] { return pictures() >= 0; }, 25s));
  EXPECT_GE(StreamTick() - stuck_at, 10000u);  // not before the limit
  EXPECT_TRUE(traces.Has("[QVT] reopen read no picture."));
  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
}

// In ping-only mode a silent stream stays open past the limit: the watchdog re-opens the silent
// reader (the pass in which it would have closed the stream) and the stream stays.
TEST_F(StreamMgrTest, PingOnlySessionKeepsASilentStream) {
  Start();
  std::atomic<int> reopens{0};
  compat::SetDebugSink([&](const std::string& line) {
    if (line.find("[SS]ReOpenread") != std::string::npos) reopens++;
  });
  session_->PingOnlyMode = true;
  mgr_->SetActive(true);
  auto* r = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
  ASSERT_TRUE(WaitFor([&] { return r->blocks >= 5; }, 10s));
  ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  ASSERT_TRUE(WaitFor([&] { return reopens >= 2; }, 20s));
  EXPECT_EQ(Count(kCloseMain), 0);
  EXPECT_EQ(Count(kOpenMain), 1);
  TNetSubChannel* sub = mgr_->FindSubChannel(session_.get(), 0, 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->ReadOpen);
  sim_->Control("stall dvr 1 0 off");
  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
  compat::SetDebugSink(nullptr);
}

// A session that comes back after a lost connection has its registered readers opened again.
TEST_F(StreamMgrTest, ReadersComeBackWithTheirSession) {
  Start();
  mgr_->SetActive(true);
  auto* r = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, false, false));
  ASSERT_TRUE(WaitFor([&] { return r->blocks >= 5; }, 10s));
  session_->SetActive(false);
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  EXPECT_TRUE(WaitCount(kOpenMain, 2, 20s));
  const int before = r->blocks;
  EXPECT_TRUE(WaitFor([&] { return r->blocks >= before + 10; }, 10s));
  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
}

// While the simulator holds an open unanswered: a synchronous open of that stream fails at once,
// the UI thread's add, remove and queued open return, a queued open removed is cancelled, a
// removed running open reports nothing, and deactivation ends both threads.
TEST_F(StreamMgrTest, OpensInFlight) {
  Start();
  struct Report {
    TNetDVRDataBase* reader;
    bool ok;
  };
  std::mutex lock;
  std::vector<Report> reports;
  mgr_->OnOpened = [&](TNetSubChannel*, TNetDVRDataBase* r, bool ok) {
    std::lock_guard<std::mutex> g(lock);
    reports.push_back({r, ok});
  };
  auto reported = [&](TNetDVRDataBase* r) {
    std::lock_guard<std::mutex> g(lock);
    return std::any_of(reports.begin(), reports.end(), [&](const Report& x) { return x.reader == r; });
  };
  mgr_->SetActive(true);
  ASSERT_EQ(sim_->Control("fault dvr 32 1 delay=2000"), "ok");

  auto* held = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(held));
  ASSERT_TRUE(mgr_->OpenSubChannel(held, false, true));
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream held ch=1 sub=0", 5000));
  auto* sync = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(sync));
  EXPECT_FALSE(mgr_->OpenSubChannel(sync, true, false));
  auto* queued = MakeReader(1, 0);  // another key: waits behind the held open
  ASSERT_TRUE(mgr_->AddReader(queued));
  ASSERT_TRUE(mgr_->OpenSubChannel(queued, false, true));
  EXPECT_TRUE(mgr_->RemoveReader(queued));
  EXPECT_TRUE(mgr_->RemoveReader(held));
  EXPECT_TRUE(mgr_->RemoveReader(sync));
  // All of it returned before the device answered.
  EXPECT_EQ(Count(kOpenMain), 0);

  ASSERT_TRUE(WaitCount(kOpenMain, 1, 10s));
  // A later open with notice is reported: by then the held one has finished.
  auto* later = MakeReader(2, 0);
  ASSERT_TRUE(mgr_->AddReader(later));
  ASSERT_TRUE(mgr_->OpenSubChannel(later, false, true));
  ASSERT_TRUE(WaitFor([&] { return reported(later); }, 10s));
  EXPECT_FALSE(reported(held));
  EXPECT_FALSE(reported(queued));
  EXPECT_EQ(Count("stream open ch=2 sub=0"), 0);

  // Deactivation with an open in flight ends and joins both threads.
  ASSERT_EQ(sim_->Control("fault dvr 32 4 delay=1500"), "ok");
  auto* last = MakeReader(3, 0);
  ASSERT_TRUE(mgr_->AddReader(last));
  ASSERT_TRUE(mgr_->OpenSubChannel(last, false, false));
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream held ch=4 sub=0", 5000));
  mgr_->SetActive(false);
  EXPECT_FALSE(mgr_->Active());
  EXPECT_FALSE(mgr_->OpenSubChannel(last, false, false));  // no open thread any more
  mgr_->RemoveReader(later);
  mgr_->RemoveReader(last);
  for (auto* r : {held, sync, queued, later, last}) mgr_->ReleaseReader(r);  // inactive: freed at once
}

// A released reader waits on the deferred list and is freed at deactivation (or 30 s later).
TEST_F(StreamMgrTest, ReleasedReadersAreFreedLater) {
  Start();
  std::atomic<int> freed{0};
  mgr_->SetActive(true);
  auto* early = MakeReader(0, 0, &freed);
  auto* late = MakeReader(0, 0, &freed);
  ASSERT_TRUE(mgr_->AddReader(late));
  mgr_->RemoveReader(late);
  mgr_->ReleaseReader(late);
  EXPECT_EQ(mgr_->DeferredCount(), 1u);
  EXPECT_TRUE(WaitFor([&] { return freed == 1; }, 45s));  // about 30 s
  EXPECT_EQ(mgr_->DeferredCount(), 0u);
  mgr_->ReleaseReader(early);
  EXPECT_EQ(freed, 1);
  mgr_->SetActive(false);
  EXPECT_EQ(freed, 2);
}

// A relay reader that keeps every block it is handed, in order.
class KeepingReader : public TNetDVRDirect {
 public:
  KeepingReader() {
    Mode = 5;
    OnRelayData = [this](TNetDVRDataBase*, const void* buffer, int size) {
      const auto* b = static_cast<const uint8_t*>(buffer);
      std::lock_guard<std::mutex> g(lock);
      blocks.emplace_back(b, b + size);
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return blocks.size();
  }
  // The last block from which the kept blocks, joined, begin with Body; -1 when none does.
  int FindStart(const std::string& body) {
    std::lock_guard<std::mutex> g(lock);
    for (int i = static_cast<int>(blocks.size()) - 1; i >= 0; --i) {
      size_t at = 0;
      for (size_t k = static_cast<size_t>(i); k < blocks.size() && at < body.size(); ++k) {
        const size_t n = std::min(blocks[k].size(), body.size() - at);
        if (std::memcmp(blocks[k].data(), body.data() + at, n) != 0) break;
        at += n;
      }
      if (at == body.size()) return i;
    }
    return -1;
  }
  std::mutex lock;
  std::vector<std::vector<uint8_t>> blocks;  // guarded by lock
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pre-record buffer is filled only while armed: an alarm reader listed arms it (as does
// ArmPreRecord), and its file then begins with the blocks the stream delivered before the
// recording started, joined without a gap or a repeat to the blocks after. A stream nobody armed
// copies nothing, and a recording that asks for the pre-record there begins at its start.
TEST_F(StreamMgrTest, APreRecordHoldsTheBlocksBeforeAnAlarmStartWhileArmed) {
  Start();
  const auto dir = sdktest::TempDir();
  auto* watcher = MakeReader<KeepingReader>(0, 0);
  ASSERT_TRUE(mgr_->AddReader(watcher));
  ASSERT_TRUE(mgr_->OpenSubChannel(watcher, true, false));
  ASSERT_TRUE(WaitFor([&] { return watcher->Count() >= 10; }, 10s));
  TNetSubChannel* sub = mgr_->FindSubChannel(session_.get(), 0, 0);
  ASSERT_NE(sub, nullptr);
  std::vector<TBFRec::Frame> frames;
  EXPECT_EQ(sub->PreRecord.CopyFrames(frames), 0) << "a stream nobody armed copies its blocks";

  // Records with the pre-record asked for; the index of the first kept block the file holds and
  // the count of blocks kept when the recording started.
  auto record = [&](TNetDVRDataBase* r, const std::string& name) {
    const size_t before = watcher->Count();
    const auto path = dir / name;
    EXPECT_TRUE(r->StartRecord(path.string(), true));
    const size_t target = watcher->Count() + 10;
    EXPECT_TRUE(WaitFor([&] { return watcher->Count() >= target; }, 10s));
    r->StopRecord(true);
    const std::string file = ReadFile(path);
    EXPECT_GT(file.size(), 40u);
    return std::pair<int, int>(watcher->FindStart(file.substr(std::min<size_t>(40, file.size()))),
                               static_cast<int>(before));
  };

  // Unarmed: the file begins with the blocks from its start on.
  auto* plain = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(plain));
  ASSERT_TRUE(mgr_->OpenSubChannel(plain, true, false));
  const auto [plain_start, plain_before] = record(plain, "plain.bin");
  ASSERT_GE(plain_start, 0) << "the file is not the stream's blocks";
  EXPECT_GE(plain_start + 1, plain_before);  // a block in flight at the start may be in it
  mgr_->RemoveReader(plain);
  EXPECT_EQ(sub->PreRecord.CopyFrames(frames), 0);

  // An alarm reader arms the buffer while listed; its file holds the 5 blocks before its start.
  auto* alarm = MakeReader(0, 0);
  alarm->RecordType = 4;
  ASSERT_TRUE(mgr_->AddReader(alarm));
  EXPECT_TRUE(sub->PreRecordArmed());
  ASSERT_TRUE(mgr_->OpenSubChannel(alarm, true, false));
  const size_t armed_at = watcher->Count();
  ASSERT_TRUE(WaitFor([&] { return watcher->Count() >= armed_at + 10; }, 10s));
  const auto [alarm_start, alarm_before] = record(alarm, "alarm.bin");
  ASSERT_GE(alarm_start, 0) << "the file is not the stream's blocks, in order and once each";
  EXPECT_LE(alarm_start + 4, alarm_before) << "the file holds too few blocks from before its start";
  mgr_->RemoveReader(alarm);
  EXPECT_FALSE(sub->PreRecordArmed());
  frames.clear();
  EXPECT_EQ(sub->PreRecord.CopyFrames(frames), 0) << "disarmed, the buffer is emptied";

  // Armed by hand for a key; an unknown key is refused.
  EXPECT_TRUE(mgr_->ArmPreRecord(session_.get(), 0, 0, true));
  EXPECT_FALSE(mgr_->ArmPreRecord(session_.get(), 0, 99, true));
  const size_t hand_at = watcher->Count();
  ASSERT_TRUE(WaitFor([&] { return watcher->Count() >= hand_at + 8; }, 10s));
  EXPECT_EQ(sub->PreRecord.CopyFrames(frames), 5);
  EXPECT_TRUE(mgr_->ArmPreRecord(session_.get(), 0, 0, false));
  mgr_->RemoveReader(watcher);
  delete watcher;
  delete plain;
  delete alarm;
}

// A reader's call out runs outside the reader lock: while one reader's relay call is held, the
// UI thread adds and removes other readers at once and the watchdog's list is read. Removing the
// held reader waits for its call to end; once it returned, no block reaches it.
TEST_F(StreamMgrTest, ACallOutHoldsNoLockAndARemoveWaitsForIt) {
  Start();
  auto* held = MakeReader(0, 0);
  std::mutex gate;
  std::atomic<bool> holding{false}, removed{false};
  std::atomic<int> late{0};
  std::unique_lock<std::mutex> closed(gate);
  held->OnRelayData = [&](TNetDVRDataBase*, const void*, int) {
    if (removed) late++;
    if (holding.exchange(true)) return;
    std::lock_guard<std::mutex> wait(gate);  // the first call waits for the test to let it go
  };
  ASSERT_TRUE(mgr_->AddReader(held));
  ASSERT_TRUE(mgr_->OpenSubChannel(held, true, false));
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }, 10s));

  auto* other = MakeReader(0, 0);
  EXPECT_TRUE(mgr_->AddReader(other));  // before: waited on the lock the held call kept
  TNetSubChannel* sub = mgr_->FindSubChannel(session_.get(), 0, 0);
  EXPECT_EQ(sub->ReaderList().size(), 2u);
  EXPECT_TRUE(mgr_->RemoveReader(other));

  std::atomic<bool> remove_returned{false};
  std::thread remover([&] {
    mgr_->RemoveReader(held);
    removed = true;
    remove_returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(remove_returned) << "the remove returned while the reader's call was under way";
  closed.unlock();
  remover.join();
  std::this_thread::sleep_for(200ms);  // blocks keep coming
  EXPECT_EQ(late, 0);
  delete held;
  delete other;
}

// Readers come and go on four threads while the stream flows to them and to readers that stay
// (more than a dispatch holds inline): a reader is freed as soon as its remove returned, and none
// is called after that (ThreadSanitizer and AddressSanitizer see a late call as a use after free).
// A reader may also remove itself from its own call out, which returns without waiting for it;
// a remove from another thread then waits for that call to end before the reader is freed.
TEST_F(StreamMgrTest, ReadersRemovedWhileBlocksFlowAreNotCalledAfter) {
  Start();
  std::vector<CountingReader*> stay;
  for (int i = 0; i < 18; ++i) {
    stay.push_back(MakeReader(0, 0));
    ASSERT_TRUE(mgr_->AddReader(stay.back()));
  }
  ASSERT_TRUE(mgr_->OpenSubChannel(stay.front(), true, false));
  for (auto* r : stay) r->Opened = true;
  struct Churner : CountingReader {
    std::atomic<bool> gone{false};
    std::atomic<int>* late = nullptr;
  };
  std::atomic<int> late{0}, churned{0}, self_removed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        auto* r = MakeReader<Churner>(0, 0);
        r->late = &late;
        const bool self = (i + t) % 3 == 0;
        r->OnRelayData = [&, r, self](TNetDVRDataBase*, const void*, int) {
          if (r->gone) (*r->late)++;
          r->blocks++;
          if (self && r->blocks == 2) {
            mgr_->RemoveReader(r);
            r->gone = true;
            self_removed++;
          }
        };
        mgr_->AddReader(r);
        WaitFor([&] { return r->blocks >= 1 + (i % 3) || stop; }, 2s);
        if (!r->gone) {
          mgr_->RemoveReader(r);
          r->gone = true;
        }
        // One that removed itself is freed once the call it did that from has ended.
        mgr_->RemoveReader(r);
        delete r;
        churned++;
      }
    });
  }
  const int before = stay.back()->blocks;
  EXPECT_TRUE(WaitFor([&] { return churned >= 40 && stay.back()->blocks >= before + 50; }, 60s));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(late, 0);
  EXPECT_GT(self_removed, 0);
  for (auto* r : stay) {
    mgr_->RemoveReader(r);
    delete r;
  }
}

}  // namespace
