/*
 * Keeps device sessions logged in from one thread and logs out handed-over ones on another. The
 * reconnect loop runs the auto-connect logins once, then makes its passes, sleeping in short
 * slices between them; Terminate cuts a sleep short, but a device call in progress has to return
 * first. The disconnect loop takes one entry at a time and works on it with its lock released, so
 * Enqueue does not wait for a logout.
 */
#include "client/sessions/ReConnThread.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "compat/clock.h"
#include "compat/export_guard.h"
#include "plugins/common/MakeCode.h"
#include "support/common/ComObjectAPI.h"

namespace {

constexpr int kPingMs = 300, kSecondPingMs = 500;

void Reconnect(TNetDVRBase& s) {
  s.LoginPending = true;
  s.SetActive(false);
  s.SetActive(true);
  s.LoginPending = false;
}

}  // namespace

SYSTEMTIME LocalSystemTime() {
  return compat::GetLocalTime();
}

// ---------------------------------------------------------------------------------------------
// TReConnThread

TReConnThread::TReConnThread(TDVRMgr* manager) : Manager(manager), thread_([this] { Execute(); }) {}

TReConnThread::~TReConnThread() {
  Terminate();
  WaitFor();
  // No login of this thread is pending any more (one that ended before its first pass left the
  // marks of SetAutoReconnect).
  for (const auto& s : Manager->Devices())
    if (s) s->LoginPending = false;
}

void TReConnThread::Terminate() {
  {
    // The flag is atomic but still set under wait_lock_; otherwise it could change between Sleep's
    // check and its wait, and the wake-up would be lost until the timeout.
    std::lock_guard g(wait_lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TReConnThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TReConnThread::Sleep(int ms) {
  std::unique_lock g(wait_lock_);
  wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
  return !terminated_;
}

// Logs in without a ping and records the outcome in LastReportedActive, so that the next Pass does
// not report it again. With no auto-connect hosts it raises no event, not even OnAutoConnectDone.
void TReConnThread::FirstPass() {
  const std::vector<std::string> hosts = Manager->AutoConnectHosts();
  if (hosts.empty()) return;
  for (const auto& s : Manager->Devices()) {
    if (terminated_) break;
    if (!s || std::find(hosts.begin(), hosts.end(), s->Host) == hosts.end()) continue;
    s->SetActive(true);
    s->LoginPending = false;
    s->PingFailures = 0;
    if (s->Active) s->SetTime(compat::GetLocalTime());
    s->LastReportedActive = s->Active.load();
    if (Manager->OnDeviceState) Manager->OnDeviceState(s->Host, static_cast<uint16_t>(s->Port), s->Active, s->Tag);
  }
  if (Manager->OnAutoConnectDone) Manager->OnAutoConnectDone(Manager);
}

void TReConnThread::Pass(bool Sync) {
  for (const auto& sp : Manager->Devices()) {
    if (terminated_) break;
    if (!sp || sp->Removed) continue;
    TNetDVRBase& s = *sp;
    const bool was_ping_state = s.PingState;
    if (s.Vendor != makecode::kSev && s.Vendor != makecode::kTutk) s.RefreshHostAddress();
    if (s.Active) {
      if (s.PingFirst) {
        if (TDVRMgr::PingHost(s.Host, 1, kPingMs)) {
          s.PingFailures = 0;
          if (s.PingOnlyMode) s.PingState = true;
        } else if (++s.PingFailures >= 2) {
          // In ping-only mode two misses in a row turn PingState off and keep the login; otherwise
          // the session is logged out. An answer sets the count back to 0, so a miss, an answer
          // and a miss do not reach 2.
          if (s.PingOnlyMode) {
            s.PingState = false;
          } else {
            s.SetActive(false);
            if (!s.Active) DebugLog("no act." + s.Host);
          }
        }
      }
    } else {
      if (s.PingFirst) {
        if (TDVRMgr::PingHost(s.Host, 1, kPingMs)) {
          Reconnect(s);
          s.PingFailures = 0;
          s.PingState = s.Active;
        } else if (!s.RetriedOnce) {
          // A silent device still gets one login try, since it may just not answer echoes.
          // RetriedOnce then bars further tries until a ping is answered, unless PingFirst was
          // cleared.
          Reconnect(s);
          // A device that takes logins but answers no echo is reconnected without pings.
          if (s.Active && !TDVRMgr::PingHost(s.Host, 1, kSecondPingMs)) s.PingFirst = false;
          s.PingState = s.Active;
          s.RetriedOnce = true;
        }
      } else {
        Reconnect(s);
        s.PingFailures = 0;
        s.PingState = s.Active;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each change is reported once, in the pass that made it, with the state it made.
    if (s.PingOnlyMode) {
      if (s.PingState != was_ping_state && Manager->OnDeviceState)
        Manager->OnDeviceState(s.Host, static_cast<uint16_t>(s.Port), s.PingState, s.Tag);
    } else if (s.Active != s.LastReportedActive) {
      s.LastReportedActive = s.Active.load();
      if (Manager->OnDeviceState) Manager->OnDeviceState(s.Host, static_cast<uint16_t>(s.Port), s.Active, s.Tag);
    }
    if (Sync) s.SetTime(compat::GetLocalTime());
    s.LoginPending = false;  // the thread's first login of it was tried (or it was online)
  }
}

void TReConnThread::Execute() {
  bool first = true;
  auto last_pass = std::chrono::steady_clock::time_point{};
  bool ever = false;
  while (!terminated_) {
    if (first) {
      FirstPass();
      first = false;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto period = std::chrono::milliseconds(static_cast<uint16_t>(PeriodMs.load()));
    // The steady clock's zero is arbitrary, so without ever the first pass could be held back by
    // up to a period.
    if (ever && now - last_pass < period) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(period - (now - last_pass));
      // The period runs from the start of the last pass. Slices of at most 1000 ms let a new
      // PeriodMs take effect soon: 2500 ms into a period of 10000, left is 7500 and the thread
      // sleeps 1000 before it looks again.
      Sleep(static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
      continue;
    }
    ever = true;
    last_pass = now;
    const int hours = SyncHours;
    // Taken, not read: a request made while this pass runs is kept for the next one.
    const bool requested = SyncRequested.exchange(false);
    const bool sync = (hours >= 1 && now - LastSync.load() > std::chrono::hours(hours)) || requested;
    // A requested sync restarts the schedule too: with SyncHours 24 and a request 10 hours after
    // the last sync, the next scheduled one falls due 24 hours after the request.
    if (sync) LastSync = now;
    compat::GuardBoundary("platform: a reconnect pass", [&] { Pass(sync); });
    ++Passes;
  }
}

// ---------------------------------------------------------------------------------------------
// TDisConnThread

TDisConnThread::TDisConnThread() : thread_([this] { Execute(); }) {}

TDisConnThread::~TDisConnThread() {
  Stop();
  // Stop has let the thread log out what was queued; an entry that came after the thread left is
  // only released here.
  ClearQueue();
}

void TDisConnThread::Enqueue(TSessionPtr Session, int Value) {
  {
    std::lock_guard g(lock_);
    queue_.push_back({std::move(Session), Value});
  }
  work_.notify_one();
}

void TDisConnThread::ClearQueue() {
  // Declared outside the lock's scope, so a session whose last reference is here is destroyed
  // after lock_ is released.
  std::deque<TEntry> dropped;
  {
    std::lock_guard g(lock_);
    dropped.swap(queue_);
  }
}

void TDisConnThread::Stop() {
  {
    std::lock_guard g(lock_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t TDisConnThread::Pending() const {
  std::lock_guard g(lock_);
  // busy_ keeps an entry counted from its removal from the queue to the end of its logout.
  return queue_.size() + busy_;
}

void TDisConnThread::Execute() {
  std::unique_lock g(lock_);
  for (;;) {
    work_.wait(g, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, and nothing is left to log out
    TEntry entry = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    g.unlock();
    if (entry.Session) {
      compat::GuardBoundary("platform: the disconnect thread switching a device off", [&] {
        entry.Session->SetActive(false);
        char line[512];
        std::snprintf(line, sizeof line, "[QVT] %s Device Disconnect %d, Sub:%d", entry.Session->Host.c_str(), 0, 0);
        DebugLog(line);
      });
    }
    entry.Session.reset();  // a session whose last holder this was is freed here, outside the lock
    g.lock();
    --busy_;
  }
}
