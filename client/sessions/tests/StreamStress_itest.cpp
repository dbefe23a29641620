// The stream manager under load from every side at once, against the simulated NVR: eight
// readers of one stream (relay readers and readers with a player) while SDK threads dispatch;
// the stream stalls until the watchdog closes and re-opens it, and the session drops and comes
// back, while players are restarted, records start and stop, synchronous and queued opens race
// the watchdog, and readers come, leave and are released. The ThreadSanitizer pass of .ci/run
// runs it; here it checks that every reader gets data again after the stall and the drop.

#include <thread>

#include "client/sessions/tests/StreamFixture.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

using namespace streamtest;

const std::string kOpenMain = "stream open ch=1 sub=0";
const std::string kCloseMain = "stream close ch=1 sub=0";

using StreamStress = StreamFixture;

// Repeats step every `pause` until stop is set.
template <class F>
std::thread Loop(std::atomic<bool>& stop, std::chrono::milliseconds pause, F step) {
  return std::thread([&stop, pause, step]() mutable {
    for (int i = 0; !stop; ++i) {
      step(i);
      std::this_thread::sleep_for(pause);
    }
  });
}

TEST_F(StreamStress, EightReadersOnAStallingStream) {
  Start();
  std::atomic<int> reports{0};
  mgr_->OnOpened = [&](TNetSubChannel*, TNetDVRDataBase*, bool) { reports++; };
  mgr_->SetActive(true);
  sdktest::TestWindow window(160, 90);
  const auto dir = sdktest::TempDir();

  // Six readers stay: four relay readers, two that also feed a player into the window. Two
  // more come and go on the churn thread, so eight read the stream at once.
  std::vector<CountingReader*> fixed;
  for (int i = 0; i < 6; ++i) {
    auto* r = MakeReader(0, 0);
    if (i >= 4) {
      r->Attach(session_.get(), i, true);
      r->Window = window.hwnd;
    }
    ASSERT_TRUE(mgr_->AddReader(r));
    mgr_->OpenSubChannel(r, i % 2 == 0, i % 2 != 0);  // a synchronous one fails while a queued one runs
    fixed.push_back(r);
  }
  auto* sub = MakeReader(0, 1);  // the camera's other stream delivers through the same channel
  ASSERT_TRUE(mgr_->AddReader(sub));
  ASSERT_TRUE(mgr_->OpenSubChannel(sub, false, false));
  auto all_fed = [&](std::vector<int> floor) {
    return WaitFor(
        [&] {
          for (size_t i = 0; i < fixed.size(); ++i)
            if (fixed[i]->blocks < floor[i]) return false;
          return true;
        },
        30s);
  };
  ASSERT_TRUE(all_fed(std::vector<int>(fixed.size(), 10)));

  // Every open of a reader restarts its stream's silence clock, so while the stream stalls the
  // opens go to another camera, and the watchdog sees the silence.
  std::atomic<bool> stop{false}, stalled{false};
  std::atomic<int> churned{0}, recorded{0};
  auto* other = MakeReader(1, 0);
  ASSERT_TRUE(mgr_->AddReader(other));
  std::vector<std::thread> threads;
  // Records start and stop on every reader, with and without the pre-record flush.
  threads.push_back(Loop(stop, 5ms, [&](int i) {
    auto* r = fixed[static_cast<size_t>(i) % fixed.size()];
    if (r->StartRecord((dir / ("r" + std::to_string(i % 6) + ".bin")).string(), i % 2 == 0)) recorded++;
    std::this_thread::sleep_for(10ms);
    r->GetRecordFileSize();
    r->GetRecordSeconds();
    r->StopRecord(i % 3 != 0);
  }));
  // The players are restarted and stopped while blocks reach them.
  threads.push_back(Loop(stop, 15ms, [&](int i) {
    auto* r = fixed[4 + static_cast<size_t>(i) % 2];
    if (i % 3 == 2) {
      r->StopPlay();
    } else {
      r->Play(window.hwnd);
    }
  }));
  // Synchronous and queued opens of readers already reading, against the watchdog's re-opens.
  threads.push_back(Loop(stop, 40ms, [&](int i) {
    auto* r = stalled ? other : fixed[static_cast<size_t>(i) % fixed.size()];
    mgr_->OpenSubChannel(r, i % 2 == 0, true);
    mgr_->PickOpenSubStream(sub);
    sub->Sub = 1;
  }));
  // Two readers at a time come, open, read a little, leave and are released.
  for (int slot = 0; slot < 2; ++slot) {
    threads.push_back(Loop(stop, 1ms, [&, slot](int i) {
      auto* r = MakeReader(stalled ? 1 : 0, 0);
      if ((i + slot) % 2 == 0) {
        r->Attach(session_.get(), 6 + slot, true);
        r->Window = window.hwnd;
      }
      mgr_->AddReader(r);
      mgr_->OpenSubChannel(r, false, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * slot));
      mgr_->RemoveReader(r);
      mgr_->ReleaseReader(r);
      churned++;
    }));
  }

  // The stream stalls until the watchdog has closed and opened it again, then delivers again.
  stalled = true;
  ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  EXPECT_TRUE(WaitCount(kCloseMain, 1, 30s));
  EXPECT_TRUE(WaitCount(kOpenMain, 2, 30s));
  ASSERT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
  stalled = false;
  std::vector<int> floor;
  for (auto* r : fixed) floor.push_back(r->blocks + 25);
  EXPECT_TRUE(all_fed(floor));

  // The connection drops and the session comes back (what the device manager's threads do):
  // the watchdog opens its readers again.
  session_->SetActive(false);
  session_->SetActive(true);
  ASSERT_TRUE(session_->Active);
  floor.clear();
  for (auto* r : fixed) floor.push_back(r->blocks + 25);
  EXPECT_TRUE(all_fed(floor));

  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(churned, 10);
  EXPECT_GT(recorded, 10);
  EXPECT_GT(reports, 0);
  EXPECT_GE(sub->blocks, 10);
  for (auto* r : fixed) mgr_->RemoveReader(r);
  mgr_->RemoveReader(sub);
  mgr_->RemoveReader(other);
  mgr_->SetActive(false);  // frees the released readers
  EXPECT_EQ(mgr_->DeferredCount(), 0u);
  for (auto* r : fixed) mgr_->ReleaseReader(r);
  mgr_->ReleaseReader(sub);
  mgr_->ReleaseReader(other);
}

}  // namespace
