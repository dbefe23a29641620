/*
 * Polls the disks on a dedicated thread: Execute alternates RunPass with a timed wait, which
 * SetInterval and the destructor can wake early. RunPass may also be called from another thread,
 * and Busy lets one pass run at a time. Events are gathered under pass_lock_ and raised after its
 * release.
 */
#include "support/storvan/DiskThread.h"

#include <chrono>
#include <vector>

#include "support/storvan/CoDiskManager.h"

TDiskThread::TDiskThread(TCoDiskManager* Manager) : manager_(Manager), thread_([this] { Execute(); }) {}

TDiskThread::~TDiskThread() {
  {
    // Taking wait_lock_ keeps the flag and the notify from slipping in between Execute's test of
    // terminated_ and its wait.
    std::lock_guard<std::mutex> hold(wait_lock_);
    terminated_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TDiskThread::SetInterval(uint32_t value) {
  interval_ms_.store(value);
  // Let a running wait measure against the new period.
  { std::lock_guard<std::mutex> hold(wait_lock_); }
  wake_.notify_all();
}

void TDiskThread::RunPass() {
  if (Busy.exchange(true)) return;
  for (int group = 0; group < 16; ++group) {
    const int current = manager_->GroupCurrentDrive(group);
    if (current < 0) continue;  // no members
    if (current > 0) manager_->Raise({TDiskEvent{DISPID_OnNewDisk, {current}, nullptr}});
    std::vector<TDiskEvent> events;
    {
      std::lock_guard<std::mutex> hold(pass_lock_);
      manager_->ChooseGroup(group, &events);
    }
    manager_->Raise(events);
  }
  manager_->TotalsPass();
  Busy.store(false);
}

void TDiskThread::Execute() {
  using Clock = std::chrono::steady_clock;
  uint64_t sum_ms = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(wait_lock_);
      if (terminated_) return;
    }
    RunPass();
    // The full 32-bit period counts, also above 65535 ms.
    sum_ms += interval_ms_.load();
    // At a steady 5000 ms this holds on every 12th pass; at 70000 ms on every 6th, when the sum
    // reaches 420000.
    if (sum_ms % 60000 == 0) {
      std::vector<TDiskEvent> events;
      manager_->CheckVanished(&events);
      manager_->Raise(events);
    }
    std::unique_lock<std::mutex> hold(wait_lock_);
    const auto start = Clock::now();
    while (!terminated_) {
      const uint32_t interval = interval_ms_.load();
      // Measured from the fixed start, so a wake-up never restarts the period.
      const auto limit = start + std::chrono::milliseconds(interval == 0 ? 1 : interval);
      if (Clock::now() >= limit) break;
      wake_.wait_until(hold, limit);
    }
  }
}
