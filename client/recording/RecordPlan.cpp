/*
 * Turns the weekly plan XML into owned objects and back, and converts spans to half-hour slots.
 * Loading walks the camera elements, fills the fields shared by both managers through one reader,
 * and hands each day element to the day's own loader, which sorts its spans. The editing side
 * takes days by position and can write the whole list back; the recorder side picks one day by
 * element name. Pointers handed out are borrowed from the lists and die when the owning list is
 * cleared, which each load does first.
 */
#include "client/recording/RecordPlan.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

#include "client/base/HomeLayout.h"
#include "client/core/SettingsFile.h"
#include "client/core/XmlDataFile.h"

namespace corvel {

namespace {

constexpr const char* kComment = "注意，不能自行修改内容！";
constexpr double kSecondsPerDay = 86400.0;

// Reads one R element's camera attributes.
void ReadCamera(const pugi::xml_node& node, TRecordBase& entry, bool with_vendor) {
  entry.Host = ReadAttrText(node, "HOST");
  // The bounds are those of the field's type, so the narrowing cast cannot change a value within
  // them.
  entry.Port = static_cast<uint16_t>(ReadAttrRanged(node, "PORT", 8000, 0, 65535));
  entry.Channel = static_cast<uint16_t>(ReadAttrRanged(node, "CHANNEL", 0, 0, 65535));
  entry.User = ReadAttrText(node, "USER", "admin");
  entry.Password = UnprotectText(ReadAttrText(node, "PWD"));
  entry.Sub = static_cast<uint8_t>(ReadAttrRanged(node, "SUB", 0, 0, 255));
  // Without the flag the entry keeps its default Vendor of 0.
  if (with_vendor) entry.Vendor = static_cast<int32_t>(ReadAttrRanged(node, "VENDOR", 0, INT32_MIN, INT32_MAX));
}

// Parses the plan file into doc; false when it is missing or does not parse (then kept aside).
bool LoadPlanFile(XmlDataFile& file) {
  return file.Load(nullptr, XmlPartial::kDiscard) == XmlLoadResult::kLoaded;
}

template <class T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& list, int index) {
  // The sign is tested before the cast, as -1 cast to size_t would become a huge index.
  return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)].get() : nullptr;
}

}  // namespace

std::filesystem::path RecordTaskFilePath() {
  return HomePath(THomeFile::RecordTask);
}

double DayFraction(TDateTime value) {
  return value - std::floor(value);
}

bool TWorkTime::IsActiveNow(TDateTime now) const {
  const double t = DayFraction(now);
  // Both ends count as active. A span whose end is earlier in the day than its start matches no
  // time, so recording across midnight takes a span on each of the two days.
  return DayFraction(StartTime) <= t && t <= DayFraction(EndTime);
}

// ---- TWeekTask

TWorkTime* TWeekTask::AddWorkTime() {
  // Each span has its own allocation, so the returned pointer survives later additions and
  // sorting. The span is appended unsorted.
  spans_.push_back(std::make_unique<TWorkTime>());
  return spans_.back().get();
}

TWorkTime* TWeekTask::GetWorkTime(int Index) const {
  return ItemAt(spans_, Index);
}

bool TWeekTask::Assign(const TWeekTask* Source) {
  if (Source == nullptr) return false;
  // Must come before Clear, which would otherwise empty the very list to be copied.
  if (Source == this) return true;
  Clear();
  for (const auto& s : Source->spans_) *AddWorkTime() = *s;
  return Count() == Source->Count();
}

TWorkTime* TWeekTask::FindActiveSpan(TDateTime now) const {
  for (const auto& s : spans_) {
    // Where spans overlap, the earlier in the list wins; that is the earliest start only while the
    // list is sorted, so call SortSpans after adding or editing spans.
    if (s->IsActiveNow(now)) return s.get();
  }
  return nullptr;
}

int TWeekTask::LoadFromXml(const pugi::xml_node& Element) {
  Clear();
  for (pugi::xml_node t = Element.first_child(); t; t = t.next_sibling()) {
    if (t.type() != pugi::node_element) continue;
    TWorkTime* span = AddWorkTime();
    span->StartTime = ReadAttrReal(t, "ST", 0);
    span->EndTime = ReadAttrReal(t, "ET", 0);
  }
  SortSpans();
  return 1;
}

void TWeekTask::SortSpans() {
  std::stable_sort(spans_.begin(), spans_.end(),
                   [](const auto& a, const auto& b) { return a->StartTime < b->StartTime; });
}

// ---- TWeekTaskMgr

TWeekTaskMgr::TWeekTaskMgr() {
  // The seven days are created once and not removed, which is why loading, saving and copying use
  // GetDay for 0 to 6 without a null check.
  for (uint8_t w = 0; w < 7; ++w) days_.push_back(std::make_unique<TWeekTask>(w));
}

TWeekTask* TWeekTaskMgr::GetDay(int Index) const {
  return ItemAt(days_, Index);
}

// ---- TRecordTaskMgr

TRecordTaskMgr::TRecordTaskMgr(std::filesystem::path File)
    : file_(File.empty() ? RecordTaskFilePath() : std::move(File)) {}

TRecordTask* TRecordTaskMgr::Find(const std::string& Host, int Port, int Kind, int Channel) const {
  for (const auto& t : items_) {
    // Kind is not stored in the file, so freshly loaded tasks have the default of 1 and a search
    // for another kind misses them.
    if (t->Host == Host && t->Port == Port && t->Kind == Kind && t->Channel == Channel) return t.get();
  }
  return nullptr;
}

bool TRecordTaskMgr::CopyPlan(TRecordTask* Target, const TRecordTask* Source) {
  if (Target == nullptr || Source == nullptr) return false;
  bool all = true;
  for (int d = 0; d < TWeekTaskMgr::DayCount(); ++d) {
    // A failed day does not stop the loop; the remaining days are still copied. The target's
    // camera fields stay as they are.
    if (!Target->Days.GetDay(d)->Assign(Source->Days.GetDay(d))) all = false;
  }
  return all;
}

int TRecordTaskMgr::Load() {
  Clear();
  XmlDataFile file(file_);
  last_load_ = file.Load(nullptr, XmlPartial::kDiscard);
  if (last_load_ != XmlLoadResult::kLoaded) return 1;
  pugi::xml_node root = file.document().document_element();
  for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element) continue;
    TRecordTask* task = Add();
    ReadCamera(r, *task, true);
    int day = 0;
    for (pugi::xml_node w = r.first_child(); w && day < TWeekTaskMgr::DayCount(); w = w.next_sibling()) {
      if (w.type() != pugi::node_element) continue;
      // Only elements advance the day, so a comment between them shifts nothing. Elements past the
      // seventh are ignored, and days without an element stay empty.
      task->Days.GetDay(day++)->LoadFromXml(w);
    }
  }
  return 1;
}

int TRecordTaskMgr::Save(std::string* error) {
  XmlDataFile file(file_);
  file.Reset();
  pugi::xml_node root = file.Root();
  root.append_child(pugi::node_comment).set_value(kComment);
  AppendAttrInt(root, "Ver", 1);
  for (size_t i = 0; i < items_.size(); ++i) {
    const TRecordTask& task = *items_[i];
    std::string pwd;
    // Returning here leaves the old file alone, because the document is built in memory and
    // written only by the final Save.
    if (!ProtectText(task.Password, &pwd, error)) return 0;
    pugi::xml_node r = root.append_child(("R" + std::to_string(i + 1)).c_str());
    AppendAttr(r, "HOST", task.Host);
    AppendAttrInt(r, "PORT", task.Port);
    AppendAttrInt(r, "CHANNEL", task.Channel);
    AppendAttr(r, "USER", task.User);
    AppendAttr(r, "PWD", pwd);
    AppendAttrInt(r, "SUB", task.Sub);
    AppendAttrInt(r, "VENDOR", task.Vendor);
    for (int d = 0; d < TWeekTaskMgr::DayCount(); ++d) {
      const TWeekTask* day = task.Days.GetDay(d);
      pugi::xml_node w = r.append_child(("W" + std::to_string(d + 1)).c_str());
      AppendAttrInt(w, "WEEK", d);
      for (int s = 0; s < day->Count(); ++s) {
        const TWorkTime* span = day->GetWorkTime(s);
        pugi::xml_node t = w.append_child(("T" + std::to_string(s + 1)).c_str());
        // The date part is dropped: 46000.75 is stored as the fraction 0.75, or 18:00.
        AppendAttr(t, "ST", FormatReal(DayFraction(span->StartTime), 15));
        AppendAttr(t, "ET", FormatReal(DayFraction(span->EndTime), 15));
      }
    }
  }
  std::error_code ec;
  // The result is not checked here; if the folder is still missing, the save below is what reports
  // failure.
  std::filesystem::create_directories(file_.parent_path(), ec);
  return file.Save(error) ? 1 : 0;
}

// ---- TRecWorkMgr

TRecWorkMgr::TRecWorkMgr(std::filesystem::path File) : file_(File.empty() ? RecordTaskFilePath() : std::move(File)) {}

int TRecWorkMgr::LoadDay(int DayIndex) {
  Clear();
  XmlDataFile file(file_);
  if (!LoadPlanFile(file)) return 1;
  const std::string day_name = "W" + std::to_string(DayIndex + 1);
  pugi::xml_node root = file.document().document_element();
  for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element) continue;
    TRecWorkWeek* entry = Add();
    ReadCamera(r, *entry, false);
    // A camera without this day's element still gets an entry, with no spans. DayIndex 1 looks for
    // W2.
    if (pugi::xml_node w = FindChild(r, day_name)) entry->Day.LoadFromXml(w);
  }
  return 1;
}

// ---- slots

TSlotRange ConvertWorkTimeToSlots(const TWorkTime& Span) {
  // Only hour and minute are used below, so the added whole day does not affect the slots. A span
  // from 08:30 to 17:59:59 gives First 17 and Last 35.
  const auto start = compat::DecodeDateTime(DayFraction(Span.StartTime) + 1);
  const auto end = compat::DecodeDateTime(DayFraction(Span.EndTime) + 1);
  TSlotRange r;
  r.First = start.hour * 2 + (start.minute > 29 ? 1 : 0);
  r.Last = end.hour * 2 + (end.minute > 30 ? 1 : 0);
  return r;
}

void ConvertSlotsToWorkTime(TWorkTime& Span, int First, int Last) {
  const int start_s = (First / 2) * 3600 + (First % 2 != 0 ? 30 * 60 : 0);
  // Last is inclusive, so the end is the final second of its slot: 35 gives 17 * 3600 + 3540 + 59
  // = 64799 s, or 17:59:59, and 34 gives 17:29:59.
  const int end_s = (Last / 2) * 3600 + (Last % 2 != 0 ? 59 * 60 : 29 * 60) + 59;
  Span.StartTime = start_s / kSecondsPerDay;
  Span.EndTime = end_s / kSecondsPerDay;
}

}  // namespace corvel
