#pragma once
// The record plan: for each camera, the times of each weekday at which the recorder makes plan
// recordings. Kept in RecordTask.xml in the data folder (XmlDataFile's convention: root `Root`
// with `Ver` 1 and the do-not-edit comment as its first child, every value an attribute, GB2312).
//
// File layout: R1..Rn (read by position, any name) with HOST, PORT, CHANNEL, USER, PWD, SUB and
// VENDOR; each holds W1..W7 with WEEK 0..6 (W1 = Sunday); each W holds T1..Tn (read by position)
// with ST and ET, the span's start and end as fractions of the day, written with '.' whatever
// the locale. PWD is written protected (Base64 of the user's data-protection blob); a value that
// does not open is taken as the clear password of an older file.
//
// TRecordTaskMgr is the editable plan of the record-plan window (the seven days of a task are
// W1..W7 by position); TRecWorkMgr is the recorder's read-only view of one weekday (the element
// named W<day + 1>). A save replaces the file atomically, so a reader meets the old plan or the
// new one, never a half-written file; a file that does not parse is kept aside as "<name>.bad"
// by the load, before any save can replace it.
//
// Not thread-safe: each object is used by one thread (the window's or the recorder's).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/XmlDataFile.h"
#include "compat/datetime.h"

namespace pugi {
class xml_node;
}

namespace corvel {

using compat::TDateTime;

// The file in the data folder.
std::filesystem::path RecordTaskFilePath();

// One recording span of a day; only the time of day (the fraction) counts.
struct TWorkTime {
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  // Frac(StartTime) <= Frac(now) <= Frac(EndTime).
  bool IsActiveNow(TDateTime now) const;
};

// The fraction of a day (the time of day) of a value.
double DayFraction(TDateTime value);

// One weekday of a plan, with its spans (owned).
class TWeekTask {
 public:
  explicit TWeekTask(uint8_t Week) : Week(Week) {}
  TWorkTime* AddWorkTime();
  void Clear() { spans_.clear(); }
  TWorkTime* GetWorkTime(int Index) const;
  int Count() const { return static_cast<int>(spans_.size()); }
  // False for a null source; otherwise the spans become copies of the source's, and the result
  // says whether the counts agree.
  bool Assign(const TWeekTask* Source);
  // The first span active at `now`; spans are sorted by start after loading.
  TWorkTime* FindActiveSpan(TDateTime now) const;
  // Clears, then one span per child element (ST, ET; 0 when missing), then sorts; returns 1.
  int LoadFromXml(const pugi::xml_node& Element);
  // Ascending by start; equal starts keep their order.
  void SortSpans();

  uint8_t Week;  // 0 Sunday .. 6 Saturday

 private:
  std::vector<std::unique_ptr<TWorkTime>> spans_;
};

// The seven days of a plan, week numbers 0..6.
class TWeekTaskMgr {
 public:
  TWeekTaskMgr();
  TWeekTask* GetDay(int Index) const;
  static int DayCount() { return 7; }

 private:
  std::vector<std::unique_ptr<TWeekTask>> days_;
};

// The camera a plan entry is for.
struct TRecordBase {
  std::string Host;
  uint16_t Port = 8000;
  std::string User = "admin";
  std::string Password;
  uint8_t Sub = 0;       // 0 main, 1 sub stream
  uint8_t Kind = 1;      // 1 plan; not stored
  uint16_t Channel = 0;  // 0-based
  int32_t Vendor = 0;
};

// The owned entries of a plan file, in file order.
template <class T>
class TPlanList {
 public:
  void Clear() { items_.clear(); }
  T* Add() {
    items_.push_back(std::make_unique<T>());
    return items_.back().get();
  }
  T* GetItem(int Index) const {
    return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)].get() : nullptr;
  }
  int Count() const { return static_cast<int>(items_.size()); }

 protected:
  std::vector<std::unique_ptr<T>> items_;
};

// One camera's plan.
struct TRecordTask : TRecordBase {
  TWeekTaskMgr Days;
};

class TRecordTaskMgr : public TPlanList<TRecordTask> {
 public:
  explicit TRecordTaskMgr(std::filesystem::path File = {});
  // The first task with this host (exact text), port, kind and channel.
  TRecordTask* Find(const std::string& Host, int Port, int Kind, int Channel) const;
  // Copies each day of Source into Target's; true when every day was copied.
  static bool CopyPlan(TRecordTask* Target, const TRecordTask* Source);
  // Clears, then reads the file; a missing file or one that does not parse gives an empty plan
  // (the latter kept aside; LastLoad says which). Returns 1.
  int Load();
  XmlLoadResult LastLoad() const { return last_load_; }
  // Replaces the file with the whole list: 1, or 0 when it could not be written (a password
  // that cannot be protected, a write error; *error says which), the old file then unchanged.
  int Save(std::string* error = nullptr);
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  XmlLoadResult last_load_ = XmlLoadResult::kMissing;
};

// One camera of the recorder's plan for one day.
struct TRecWorkWeek : TRecordBase {
  void SetCurrentSpan(TWorkTime* Span) { CurrentSpan = Span; }
  TWorkTime* CurrentSpan = nullptr;  // a span of Day, or null
  bool Pending = false;              // a plan recording is to be started on this pass
  TWeekTask Day{0};                  // the spans of the loaded day
};

class TRecWorkMgr : public TPlanList<TRecWorkWeek> {
 public:
  explicit TRecWorkMgr(std::filesystem::path File = {});
  // Clears, then one entry per R element with the spans of its W<DayIndex + 1> (none when it
  // has no such child). DayIndex 0 is Sunday. Returns 1, also for a missing or damaged file.
  int LoadDay(int DayIndex);

 private:
  std::filesystem::path file_;
};

// The record-plan window's 48 half-hour slots of a day.
struct TSlotRange {
  int First = 0;
  int Last = 0;
};
TSlotRange ConvertWorkTimeToSlots(const TWorkTime& Span);
void ConvertSlotsToWorkTime(TWorkTime& Span, int First, int Last);

}  // namespace corvel
