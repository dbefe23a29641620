#include "client/sessions/CruiseCore.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>

#include "compat/export_guard.h"
#include "support/common/ComObjectAPI.h"

namespace {

constexpr size_t kGroup = 6, kField = 3;
constexpr int32_t kDefaultDwell = 3;

bool ParseField(const std::string& text, size_t at, int32_t& value) {
  const char* first = text.data() + at;
  const char* last = first + kField;
  const auto r = std::from_chars(first, last, value);
  return r.ec == std::errc() && r.ptr == last;
}

int32_t NextId() {
  static std::atomic<int32_t> next{0};
  return ++next;
}

}  // namespace

TCruise::TCruise() : id_(NextId()) {
  timer_.SetEnabled(false);
  timer_.SetInterval(1000);
  timer_.SetOnTimer([this](TMSTimer*) { Step(); });
}

TCruise::~TCruise() {
  {
    std::lock_guard g(lock_);
    ++generation_;
  }
  timer_.SetEnabled(false);  // waits for a tick in flight
  WaitForStep();
}

void TCruise::WaitForStep() {
  std::unique_lock g(lock_);
  if (stepping_ && stepThread_ == std::this_thread::get_id()) return;
  stepDone_.wait(g, [this] { return !stepping_; });
}

void TCruise::ClearStops() {
  std::lock_guard g(lock_);
  stops_.clear();
}

void TCruise::SetCruiseText(const std::string& Text) {
  std::vector<TStop> stops;
  for (size_t at = 0; at + kGroup <= Text.size(); at += kGroup) {
    TStop s;
    if (!ParseField(Text, at, s.Preset) || s.Preset < 0) s.Preset = 0;
    if (!ParseField(Text, at + kField, s.DwellSeconds)) s.DwellSeconds = kDefaultDwell;
    stops.push_back(s);
  }
  std::lock_guard g(lock_);
  stops_ = std::move(stops);
}

std::vector<TCruise::TStop> TCruise::Stops() const {
  std::lock_guard g(lock_);
  return stops_;
}

bool TCruise::Start(const std::string& Text) {
  {
    std::lock_guard g(lock_);
    ++generation_;
  }
  timer_.SetEnabled(false);  // a step in flight no longer re-arms
  WaitForStep();
  if (Text.size() > 5) {
    SetCruiseText(Text);
    timer_.SetEnabled(true);
  }
  return true;
}

void TCruise::Step() {
  TStop stop;
  uint64_t generation = 0;
  {
    std::lock_guard g(lock_);
    if (stops_.empty()) return;
    stepping_ = true;
    stepThread_ = std::this_thread::get_id();
    generation = generation_;
    if (position_ >= static_cast<int32_t>(stops_.size())) position_ = 0;
    stop = stops_[static_cast<size_t>(position_)];
    ++position_;
  }
  timer_.SetEnabled(false);
  compat::GuardBoundary("platform: a cruise step's handler", [&] {
    if (OnStep) OnStep(this, stop.Preset);
  });
  {
    // Under the lock, so that a Start or a destruction that came meanwhile wins: it has counted
    // itself before waiting for this step, and the timer stays as it left it.
    std::lock_guard g(lock_);
    if (generation == generation_) {
      // A dwell of 0 (or less) would step as fast as the timer runs: it waits 1 s.
      timer_.SetInterval(static_cast<uint32_t>(std::max(stop.DwellSeconds, 1)) * 1000u);
      timer_.SetEnabled(true);
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "CRUISE SITE: %d, %d", static_cast<int>(id_), stop.Preset);
  DebugLog(line);
  // The step's last touch of the cruise: a waiting destructor may free it once the lock is left.
  std::lock_guard g(lock_);
  stepping_ = false;
  stepDone_.notify_all();
}
