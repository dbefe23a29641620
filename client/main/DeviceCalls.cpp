/*
 * Runs queued calls one at a time on a worker thread, which sleeps on wake_ until Post or the
 * destructor signals it and reports an empty queue through idle_.
 */
#include "client/main/DeviceCalls.h"

namespace corvel::mainwnd {

TDeviceCalls::TDeviceCalls() : worker_([this] { Run(); }) {}

TDeviceCalls::~TDeviceCalls() {
  {
    std::lock_guard g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void TDeviceCalls::Post(std::function<void()> Call) {
  {
    std::lock_guard g(lock_);
    calls_.push_back(std::move(Call));
  }
  wake_.notify_one();
}

void TDeviceCalls::Drain() {
  std::unique_lock g(lock_);
  idle_.wait(g, [this] { return calls_.empty() && !busy_; });
}

void TDeviceCalls::Run() {
  std::unique_lock g(lock_);
  for (;;) {
    wake_.wait(g, [this] { return stop_ || !calls_.empty(); });
    if (calls_.empty()) return;  // stopping, and nothing is left to do
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    busy_ = true;
    g.unlock();
    call();
    // Frees what the call captured while the lock is open and before Drain can return.
    call = nullptr;
    g.lock();
    busy_ = false;
    if (calls_.empty()) idle_.notify_all();
  }
}

}  // namespace corvel::mainwnd
