/*
 * Runs a loop on its own thread that posts phase 0, waits, posts phase 1 and waits again, until
 * the flag set under lock_ ends it.
 */
#include "client/admin/MapBlink.h"

#include "compat/message.h"

TMapBlinkThread::TMapBlinkThread(HWND Window, int MapId) : Window(Window), MapId(MapId) {
  thread_ = std::thread([this] { Execute(); });
}

TMapBlinkThread::~TMapBlinkThread() {
  Terminate();
  WaitFor();
}

void TMapBlinkThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TMapBlinkThread::WaitFor() {
  // A second call finds nothing to join, and the blink thread itself must not join, as it would
  // wait for its own end.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TMapBlinkThread::Sleep(std::chrono::milliseconds Time) {
  std::unique_lock<std::mutex> g(lock_);
  // The flag is tested before waiting, so an earlier Terminate is not missed.
  return !wake_.wait_for(g, Time, [this] { return terminated_; });
}

void TMapBlinkThread::Post(int Phase) {
  const HWND w = Window.load();
  if (w == nullptr) return;
  compat::PostMessage(w, WM_MAP_BLINK, static_cast<WPARAM>(MapId.load() - 1), Phase);
  ++Posted;
}

void TMapBlinkThread::Execute() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (terminated_) return;
    }
    Post(0);
    if (!Sleep(kHideMs)) return;
    Post(1);
    if (!Sleep(kShowMs)) return;
  }
}
