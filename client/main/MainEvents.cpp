/*
 * Keeps the main window's event lines, the timed alarm marks of its cells and the clock's status
 * texts, and handles device and disk reports and the reload after set-up. Device and disk reports
 * may come from other threads, so widget changes are posted and the quiet flag is tested both
 * before posting and when the work runs. A reload runs on one worker thread with the window quiet;
 * reload_lock_ guards its start, its end and the final stop. The destructor waits for that worker.
 */
#include "client/main/MainEvents.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/base/PureAPI.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/uCPUInfo.h"
#include "client/recording/RecordCore.h"
#include "compat/power.h"

namespace corvel::mainwnd {

namespace {

std::tm LocalTime(std::time_t When) {
  std::tm parts{};
  // Uses the reentrant localtime_r, as the plain localtime shares one static buffer between
  // threads.
  localtime_r(&When, &parts);
  return parts;
}

std::string PadLeft2(int Value) {
  std::string text = std::to_string(Value);
  while (text.size() < 2) text.insert(text.begin(), ' ');
  return text;
}

// MemTotal and MemAvailable of /proc/meminfo in bytes; false when the file does not say.
bool ReadMemory(uint64_t& Total, uint64_t& Available) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  Total = Available = 0;
  while (in >> key >> kb) {
    // Swallows the rest of the line, with or without a unit, so that the next read starts at a
    // key.
    std::getline(in, unit);
    if (key == "MemTotal:") Total = kb * 1024;
    if (key == "MemAvailable:") Available = kb * 1024;
  }
  return Total > 0;
}

}  // namespace

std::string TEventLines::TimeText(std::time_t When) {
  const std::tm t = LocalTime(When);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string TEventLines::KindName(int Kind) {
  static const char* const kNames[] = {"Preview", "Control", "Alarm", "System"};
  // The double modulo brings negative kinds into range too: -1 gives 3, "System", and 5 gives 1,
  // "Control".
  return TranslateText(kNames[((Kind % 4) + 4) % 4]);
}

// Trims from the back before inserting at the front, so after a call the list holds at most
// kKeepBeforeInsert + 1 lines, newest first. The returned reference is to the stored line, not a
// copy.
const TEventLine& TEventLines::Add(int Kind, const std::string& Text, int Icon, std::time_t When) {
  while (lines_.size() > kKeepBeforeInsert) lines_.pop_back();
  TEventLine line;
  line.Time = TimeText(When);
  line.Kind = ((Kind % 4) + 4) % 4;
  line.KindName = KindName(line.Kind);
  line.Text = Text;
  line.Image = ImageOf(Icon);
  lines_.push_front(std::move(line));
  return lines_.front();
}

TAlarmMarks::TAlarmMarks(int Cells) : marks_(static_cast<size_t>(Cells > 0 ? Cells : 0), 0) {}

void TAlarmMarks::Resize(int Cells) {
  std::lock_guard<std::mutex> g(lock_);
  // Assigning clears every mark, including those of cells that remain.
  marks_.assign(static_cast<size_t>(Cells > 0 ? Cells : 0), 0);
}

int TAlarmMarks::Cells() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(marks_.size());
}

void TAlarmMarks::Set(int Cell, uint32_t TickMs) {
  std::lock_guard<std::mutex> g(lock_);
  if (Cell < 0 || static_cast<size_t>(Cell) >= marks_.size()) return;
  // Zero means "no mark" in this table, so a tick count of exactly 0 is stored as 1, one
  // millisecond off.
  marks_[static_cast<size_t>(Cell)] = TickMs == 0 ? 1 : TickMs;
}

bool TAlarmMarks::IsSet(int Cell) const {
  std::lock_guard<std::mutex> g(lock_);
  return Cell >= 0 && static_cast<size_t>(Cell) < marks_.size() && marks_[static_cast<size_t>(Cell)] != 0;
}

// Clears the marks older than kHoldMs and returns their cells in ascending order, so each expiry
// is reported once. A mark aged exactly kHoldMs stays. Set at 0xFFFFFF00 and checked at 0x100, a
// mark is 0x200, or 512 ms, old.
std::vector<int> TAlarmMarks::Expire(uint32_t NowMs) {
  std::vector<int> cleared;
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < marks_.size(); ++i) {
    // Unsigned difference: a tick count that wrapped since the mark still gives its age.
    if (marks_[i] != 0 && static_cast<uint32_t>(NowMs - marks_[i]) > kHoldMs) {
      marks_[i] = 0;
      cleared.push_back(static_cast<int>(i));
    }
  }
  return cleared;
}

std::string TMainClock::TimerText(std::time_t Now) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const std::tm t = LocalTime(Now);
  return TEventLines::TimeText(Now) + "[" + TranslateText(kDays[t.tm_wday % 7]) + "]";
}

// Loads of 7 and 35 with 60 percent memory give "CPU:  7%/35%  MEM: 60%". Only the CPU loads are
// padded.
std::string TMainClock::StateText(int OwnLoad, int SystemLoad, int MemoryPercent) {
  return "CPU: " + PadLeft2(OwnLoad) + "%/" + PadLeft2(SystemLoad) + "%  MEM: " + std::to_string(MemoryPercent) + "%";
}

int TMainClock::MemoryPercent(uint64_t TotalBytes, uint64_t AvailableBytes) {
  const int64_t total_mb = std::llround(static_cast<double>(TotalBytes) / (1024.0 * 1024.0));
  // Guards the divisions below against a zero total and the unsigned subtraction against wrapping.
  if (total_mb <= 0 || AvailableBytes > TotalBytes) return 0;
  const int64_t load = static_cast<int64_t>((TotalBytes - AvailableBytes) * 100 / TotalBytes);
  const int64_t used = total_mb * load / 100;
  // The percentage goes through whole megabytes and is cut off each time, so it can come out one
  // lower: with 8192 MB and a load of 33, used is 2703 and the result 32.
  return static_cast<int>(used * 100 / total_mb);
}

TClockTexts TMainClock::Tick(std::time_t Now) {
  // Run time counts calls, not elapsed time, so Tick must be called once a second.
  ++run_seconds_;
  TClockTexts out;
  out.Timer = TimerText(Now);
  uint64_t total = 0, available = 0;
  const int memory = ReadMemory(total, available) ? MemoryPercent(total, available) : 0;
  try {
    CollectCPUData();
    // Stored in members one after the other: if the second reading throws, the system load is
    // already the new one and the own load is still the old.
    system_load_ = static_cast<int>(std::lround(GetCPUUsage(0) * 100));
    own_load_ = static_cast<int>(std::lround(GetProcessCPUUsage()));
  } catch (const std::exception&) {
    // A failed sample keeps the last loads shown.
  }
  if (keep_awake_) {
    compat::SetKeepAwake(false);
    compat::DisableScreenSaver();
  }
  out.State = StateText(own_load_, system_load_, memory);
  out.RunTime = "[" + FormatDuration(run_seconds_, 1) + "]";
  return out;
}

TMainEvents::TMainEvents(IMainView& View, TParts Parts) : view_(View), parts_(std::move(Parts)) {}

TMainEvents::~TMainEvents() {
  StopReloads();
}

void TMainEvents::DeviceStateChanged(const std::string& Host, int Port, bool Online) {
  if (view_.Quiet()) return;
  IMainView* view = &view_;
  view_.Post([view, Host, Port, Online] {
    if (!view->Quiet()) view->SetDeviceImage(Host, Port, Online ? 4 : 5);
  });
}

void TMainEvents::DiskFullEvent() {
  // Without a log or a recorder, even the "No disk set!" line below is left out.
  if (view_.Quiet() || !parts_.UsedDiskCount || parts_.OperationLog == nullptr || parts_.Recorder == nullptr) return;
  if (parts_.UsedDiskCount() > 0) {
    // exchange: two reports racing each other still write one row.
    if (!parts_.Recorder->DiskFull.exchange(true)) {
      WriteOperationLog(parts_.OperationLog, 1, TranslateText("Disk is full!"),
                        parts_.UserName ? parts_.UserName() : std::string());
    }
    return;
  }
  IMainView* view = &view_;
  const std::string text = TranslateText("No disk set!");
  view_.Post([view, text] {
    if (!view->Quiet()) view->AddEventLine(3, text, 2);
  });
}

void TMainEvents::DiskChangedEvent(int DriveNumber) {
  if (view_.Quiet() || parts_.Recorder == nullptr) return;
  parts_.Recorder->SetRecordDisk(static_cast<uint8_t>(DriveNumber));
}

bool TMainEvents::ReloadAfterSetup(std::function<void()> Steps) {
  std::lock_guard<std::mutex> g(reload_lock_);
  if (stopped_ || view_.Quiet() || reloading_) return false;
  // A finished thread is still joinable, and assigning over a joinable std::thread terminates the
  // program.
  if (reload_thread_.joinable()) reload_thread_.join();  // the last reload has ended
  view_.SetQuiet(true);
  reloading_ = true;
  reload_thread_ = std::thread([this, steps = std::move(Steps)] {
    try {
      if (steps) steps();
    } catch (const std::exception&) {
      // A step that fails leaves the rest as it is; the window goes on.
    }
    // The worker needs the lock that the starter still holds, so even empty steps cannot finish
    // before reload_thread_ is assigned. Quiet ends before reloading_ clears, both under the lock,
    // so a new reload cannot slip in between.
    std::lock_guard<std::mutex> done(reload_lock_);
    view_.SetQuiet(false);
    reloading_ = false;
    reload_done_.notify_all();
  });
  return true;
}

void TMainEvents::StopReloads() {
  std::unique_lock<std::mutex> g(reload_lock_);
  // Set before waiting, because the wait releases the lock and a new reload could otherwise start
  // meanwhile.
  stopped_ = true;
  reload_done_.wait(g, [this] { return !reloading_; });
  if (reload_thread_.joinable()) reload_thread_.join();
}

}  // namespace corvel::mainwnd
