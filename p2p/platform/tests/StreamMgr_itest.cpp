// The stream manager over a Hik session against the simulated NVR: one device stream per key
// shared by every reader, the watchdog's closes and re-opens, the open thread and its reports,
// and the deferred free of released readers.

#include <thread>

#include "HXRPCore.h"
#include "PlayerTesting.h"
#include "StreamFixture.h"
#include "compat/debug.h"
#include "media/MediaFormat.h"

namespace {

using namespace streamtest;

const std::string kOpenMain = "stream open ch=1 sub=0";
const std::string kCloseMain = "stream close ch=1 sub=0";

using StreamMgrTest = StreamFixture;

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

// A stalled stream is closed once silent for the limit and opened again; it comes back with data.
TEST_F(StreamMgrTest, StalledStreamIsClosedAndOpenedAgain) {
  Start();
  std::vector<std::string> traces;
  std::mutex trace_lock;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(trace_lock);
    traces.push_back(line);
  });
  mgr_->SetActive(true);
  auto* r = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, true, false));
  ASSERT_TRUE(WaitFor([&] { return r->blocks >= 5; }, 10s));
  ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  ASSERT_TRUE(WaitCount(kCloseMain, 1, 20s));
  // The trace follows the close.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(trace_lock);
        return std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
          return t.find("[QVT] close read timeout.") != std::string::npos;
        });
      },
      5s));
  EXPECT_TRUE(WaitCount(kOpenMain, 2, 5s));
  ASSERT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
  const int before = r->blocks;
  EXPECT_TRUE(WaitFor([&] { return r->blocks >= before + 10; }, 10s));
  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
  compat::SetDebugSink(nullptr);
}

// Data keeps coming but the reader's player shows no picture (here a port stuck on another
// make's stream format): after the silence limit the watchdog takes the reader for stalled and
// opens it again, which restarts its player, and pictures come.
TEST_F(StreamMgrTest, AReaderFedButShowingNoPictureIsOpenedAgain) {
  Start();
  std::vector<std::string> traces;
  std::mutex trace_lock;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(trace_lock);
    traces.push_back(line);
  });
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
  {
    std::lock_guard<std::mutex> g(trace_lock);
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
      return t.find("[QVT] reopen read no picture.") != std::string::npos;
    }));
  }
  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
  compat::SetDebugSink(nullptr);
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
  TNetSubChannel* sub = mgr_->FindSubChannel(session_->Host, session_->Port, 0, 0);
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

}  // namespace
