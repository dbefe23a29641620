/*
 * Keeps a table of drives for COM clients, lets sixteen groups pick a current disk that has enough
 * free space, and reports changes as events. Startup builds the table, puts the enabled drives
 * into group 0 and starts the polling thread; SetUserDisk then spreads drives over the groups by
 * bit mask. ChooseGroup and CheckVanished work under lock_ and only queue events, and Raise
 * delivers them once the lock is released. The getters read the same state under the same lock,
 * and Invoke maps late-bound calls onto the same methods. The thread has to be stopped before
 * lock_ is taken to tear the table down, because a pass needs that lock to finish.
 */
#include "support/storvan/CoDiskManager.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "compat/ascii.h"
#include "compat/bytes.h"
#include "compat/drives.h"
#include "compat/export_guard.h"
#include "support/common/ComObjectAPI.h"
#include "support/storvan/DiskThread.h"

std::atomic<long> g_storvan_objects{0};

namespace {

constexpr uint64_t kMB = 1024ull * 1024ull;

// Rounds down, so a drive with less than 1 MB free counts as 0. The 32-bit result matches the
// record's fields.
uint32_t ToMB(uint64_t bytes) {
  return static_cast<uint32_t>(bytes / kMB);
}

// Free space of a drive in MB; 0 when it is not present.
uint32_t FreeMB(int drive) {
  auto space = compat::GetDiskFreeSpace(drive);
  return space ? ToMB(space->free_bytes) : 0;
}

// Drive 3 gives 67, which is 'C'. Drive 0, meaning no drive yet, gives '@', and that is what the
// trace of a group's first change shows as the old disk.
char Letter(int drive) {
  return static_cast<char>(64 + drive);
}

// Text beyond 255 characters is cut off by snprintf, which still terminates the line.
void Trace(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  DebugLog(line);
}

// Bit 0 stands for drive 1. With mask 0x18, drive 4 (D) tests bit 3 and drive 5 (E) tests bit 4,
// and both give 1. The range check keeps the shift within 0..31, since a shift outside the width
// of the type is undefined.
uint32_t MaskBit(uint32_t mask, int drive) {
  return drive >= 1 && drive <= 32 ? (mask >> (drive - 1)) & 1u : 0u;
}

}  // namespace

TCoDiskManager::TCoDiskManager() : events_(new compat::ConnectionPoint(this, DIID_ICoDiskManagerEvents, 1)) {
  // A group's number is its index in the array. It is set here once, and ResetGroups leaves it
  // alone.
  for (int i = 0; i < 16; ++i) groups_[static_cast<size_t>(i)].Number = i;
  ++g_storvan_objects;
}

TCoDiskManager::~TCoDiskManager() {
  // The thread works on this object, so it has to be gone before the connection point and the
  // table are.
  StopThread();
  events_->Clear();
  // Gives up this object's own reference. A client that got the point from FindConnectionPoint
  // holds another one.
  events_->Release();
  --g_storvan_objects;
}

// ---- IUnknown

HRESULT TCoDiskManager::QueryInterface(REFIID riid, void** object) {
  // Both base interfaces derive from IUnknown, so a plain cast to it would be ambiguous. IUnknown
  // is always answered through ICoDiskManager, which gives clients the one stable identity pointer
  // that COM asks for.
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ICoDiskManager) {
    *object = static_cast<ICoDiskManager*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TCoDiskManager::AddRef() {
  return refs_.Add();
}

ULONG TCoDiskManager::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const ULONG n = refs_.Drop();
  if (n == 0) delete this;
  return n;
}

// ---- IConnectionPointContainer

HRESULT TCoDiskManager::EnumConnectionPoints(void** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

HRESULT TCoDiskManager::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (!(riid == DIID_ICoDiskManagerEvents)) return CONNECT_E_NOCONNECTION;
  // The caller receives a reference of its own and has to release it.
  events_->AddRef();
  *point = events_;
  return S_OK;
}

// ---- the interface

const TDiskRecord* TCoDiskManager::CurrentOf(int group) const {
  // The index is not checked here; callers pass 0 or test the range first.
  return has_table_ ? groups_[static_cast<size_t>(group)].Current : nullptr;
}

// Leaves the text where compat::ErrorText finds it; Invoke copies it from there into the
// EXCEPINFO.
HRESULT TCoDiskManager::Fail(const char* what) {
  compat::SetErrorText(what);
  return E_FAIL;
}

// Wraps a method's body so that a C++ exception becomes a failure HRESULT with its text instead of
// crossing the COM boundary. A lock_guard inside the body is released before the catch clause
// runs.
#define STORVAN_GUARD_BEGIN try {
#define STORVAN_GUARD_END                          \
  }                                                \
  catch (const std::exception& e) {                \
    return Fail(e.what());                         \
  }                                                \
  catch (...) {                                    \
    return Fail("disk manager: unexpected error"); \
  }

// The reader runs with lock_ held, so it must not call anything that takes the lock again. On
// failure *Value is left untouched. A null needs_table means the getter also answers without a
// table, mostly with 0 for values that depend on a current disk.
template <class T, class F>
HRESULT TCoDiskManager::Get(T* Value, const char* needs_table, F&& read) {
  if (Value == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  if (needs_table != nullptr && !has_table_) return Fail(needs_table);
  *Value = static_cast<T>(read());
  return S_OK;
}

HRESULT TCoDiskManager::get_DriveCount(USHORT* Value) {
  return Get(Value, "DriveCount: the disk table is not built (Startup has not run)", [&] { return table_.size(); });
}

HRESULT TCoDiskManager::get_DiskCount(USHORT* Value) {
  return Get(Value, "DiskCount: the disk table is not built (Startup has not run)", [&] { return table_.size(); });
}

HRESULT TCoDiskManager::get_CurrentDisk(USHORT* Value) {
  return Get(Value, nullptr, [&] { return CurrentOf(0) != nullptr ? CurrentOf(0)->DriveNumber : 0; });
}

HRESULT TCoDiskManager::get_AllTotalSize(ULONG* Value) {
  return Get(Value, nullptr, [&] { return AllTotalSize; });
}

HRESULT TCoDiskManager::get_CurrentTotalSize(ULONG* Value) {
  // Usable is not measured here; it is the figure from the last RefreshCurrent of group 0.
  return Get(Value, nullptr, [&] { return CurrentOf(0) != nullptr ? groups_[0].Usable : 0u; });
}

HRESULT TCoDiskManager::get_AllUseSize(ULONG* Value) {
  return Get(Value, nullptr, [&] { return AllUseSize; });
}

HRESULT TCoDiskManager::get_CurrentUseSize(ULONG* Value) {
  return Get(Value, nullptr, [&] { return CurrentOf(0) != nullptr ? groups_[0].Used : 0u; });
}

HRESULT TCoDiskManager::GetDiskInfo(LONG nDisk, VARIANT* pDiskInfo, LONG* size) {
  if (pDiskInfo == nullptr || size == nullptr) return E_POINTER;
  if (nDisk < 0) return Fail("GetDiskInfo: negative disk index");
  STORVAN_GUARD_BEGIN
  TDiskRecord record{};
  {
    // The record is copied under the lock, so the variant can be filled afterwards without holding
    // it, even if another call frees the table meanwhile.
    std::lock_guard<std::mutex> hold(lock_);
    // An index past the end is not an error but gives size 0. A client can therefore count up from
    // 0 until the size comes back as 0; after a hit the size is 20, which is enough for the next
    // call.
    if (table_.empty() || static_cast<size_t>(nDisk) >= table_.size() || *size < 20) {
      *size = 0;
      return S_OK;
    }
    record = *table_[static_cast<size_t>(nDisk)];
  }
  // An in/out variant: what it held is the callee's to free.
  VariantClear(pDiskInfo);
  *size = COMObjectSetData(&record, sizeof record, pDiskInfo) ? 20 : 0;
  return S_OK;
  STORVAN_GUARD_END
}

HRESULT TCoDiskManager::Startup(VARIANT) {
  // The old thread is stopped before lock_ is taken. Waiting for it with the lock held would
  // deadlock, as its pass needs the same lock.
  STORVAN_GUARD_BEGIN
  StopThread();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // For a moment the groups point at freed records. ResetGroups follows within the same lock and
    // just drops those pointers without reading through them.
    table_.clear();
    ResetGroups();
    for (const compat::Drive& drive : compat::ListDrives()) {
      if (drive.number < 3 || drive.number > 26) continue;  // A: and B: are never listed
      // Records are allocated one by one, so the pointers kept in the groups stay valid when the
      // vector grows.
      auto record = std::make_unique<TDiskRecord>();
      // Clients receive the record as raw bytes, so the reserved fields have to be zero as well.
      std::memset(record.get(), 0, sizeof(TDiskRecord));
      record->DriveNumber = static_cast<uint8_t>(drive.number);
      record->DriveType = static_cast<uint8_t>(compat::GetDriveType(drive.number));
      // A drive that reports no space, such as an empty removable one, stays in the table with
      // Total and Free at 0.
      if (auto space = compat::GetDiskFreeSpace(drive.number)) {
        record->Total = ToMB(space->total_bytes);
        record->Free = ToMB(space->free_bytes);
      }
      record->Leave = LeaveSize;
      // C: is listed but not enabled; D: (4) and above start enabled.
      record->Enabled = drive.number > 3 ? 1 : 0;
      table_.push_back(std::move(record));
    }
    has_table_ = true;
    TotalsPassLocked();
    // All enabled drives begin in group 0 and the other fifteen groups stay empty until
    // SetUserDisk fills them. No current disk is set here; that is left to the first pass.
    for (auto& record : table_) {
      if (record->Enabled == 0) continue;
      groups_[0].Members.push_back(record.get());
      Trace("[Storvan]Add Disk %c to Group %d", Letter(record->DriveNumber), 0);
    }
  }
  // Created last and outside the lock, so the first pass finds a complete table and can take lock_
  // at once.
  thread_ = std::make_unique<TDiskThread>(this);
  return S_OK;
  STORVAN_GUARD_END
}

// Clearing RecordedDrive makes the next change report 0 as the old disk.
void TCoDiskManager::ResetGroups() {
  for (auto& g : groups_) {
    g.Members.clear();
    g.Current = nullptr;
    g.Usable = g.Used = 0;
    g.Selected = false;
    g.RecordedDrive = 0;
  }
}

// Destroys the thread object, or does nothing when there is none. Must be called without lock_
// held, because the running pass may be waiting for it.
void TCoDiskManager::StopThread() {
  thread_.reset();
}

HRESULT TCoDiskManager::Clean() {
  STORVAN_GUARD_BEGIN
  StopThread();
  std::lock_guard<std::mutex> hold(lock_);
  // The groups go first because their members point into the table. LeaveSize and ClearSize are
  // kept, so a later Startup uses the sizes last set.
  ResetGroups();
  table_.clear();
  has_table_ = false;
  return S_OK;
  STORVAN_GUARD_END
}

HRESULT TCoDiskManager::put_DiskFreeSize(ULONG) {
  return S_OK;
}

HRESULT TCoDiskManager::GetDiskTable(VARIANT* pDisk, ULONG* size) {
  if (pDisk == nullptr || size == nullptr) return E_POINTER;
  STORVAN_GUARD_BEGIN
  std::vector<TDiskRecord> records;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!has_table_) return Fail("GetDiskTable: the disk table is not built (Startup has not run)");
    // The table holds pointers, so the records are first copied into one contiguous block that can
    // be handed out as bytes. Three drives give 60 bytes.
    records.reserve(table_.size());
    for (const auto& r : table_) records.push_back(*r);
  }
  *size = static_cast<ULONG>(records.size() * sizeof(TDiskRecord));
  VariantClear(pDisk);
  COMObjectSetData(records.data(), static_cast<int32_t>(*size), pDisk);
  return S_OK;
  STORVAN_GUARD_END
}

// Caller holds lock_. Clearing Selected forces a new search in the next SelectDisk, while Current
// is kept as the place where that search starts. Drives up to C: are left out even if their bit is
// set: mask 0x1C has bits 2, 3 and 4, but only D: and E: become members.
void TCoDiskManager::SetMembers(TDiskGroup& group, uint32_t mask) {
  group.Selected = false;
  group.Members.clear();
  for (auto& record : table_) {
    if (record->DriveNumber > 3 && MaskBit(mask, record->DriveNumber) != 0) {
      group.Members.push_back(record.get());
      Trace("[Storvan]Add Disk %c to Group %d", Letter(record->DriveNumber), group.Number);
    }
  }
  RefreshCurrent(group);
}

HRESULT TCoDiskManager::SetUserDisk(VARIANT pDisk, ULONG) {
  STORVAN_GUARD_BEGIN
  if (pDisk.vt == VT_UI4) {
    const uint32_t mask = pDisk.ulVal;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!has_table_) return Fail("SetUserDisk: the disk table is not built (Startup has not run)");
      // The single mask decides which drives are enabled at all but changes the members of group 0
      // alone. Members of other groups that lose their flag fail HasRoom from now on.
      for (auto& record : table_)
        record->Enabled = record->DriveNumber > 3 ? static_cast<uint8_t>(MaskBit(mask, record->DriveNumber)) : 0;
      TotalsPassLocked();
      SetMembers(groups_[0], mask);
    }
    // The lock is released by now. The pass takes it itself, and an event handler may call back
    // into this object.
    if (thread_) thread_->RunPass();
    return S_OK;
  }
  if (pDisk.vt == (VT_ARRAY | VT_UI1)) {
    uint8_t bytes[64] = {};
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!has_table_) return Fail("SetUserDisk: the disk table is not built (Startup has not run)");
    }
    // A shorter array is refused by the copy itself.
    if (!COMObjectGetData(bytes, sizeof bytes, &pDisk))
      return Fail("SetUserDisk: the mask array must hold 64 bytes (16 masks)");
    uint32_t masks[16] = {};
    uint32_t all = 0;
    // Group i has its mask at byte 4 * i, so group 1 reads bytes 4 to 7. The union decides which
    // drives are enabled: masks 0x08 (D) and 0x30 (E, F) give 0x38.
    for (int i = 0; i < 16; ++i) {
      masks[i] = compat::LoadLE32(bytes + 4 * i);
      all |= masks[i];
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int i = 0; i < 16; ++i) {
        SetMembers(groups_[static_cast<size_t>(i)], masks[i]);
        Trace("Setuser disk %d=%d", i, static_cast<int>(masks[i]));
      }
    }
    // This pass still sees the enabled flags from before the call.
    if (thread_) thread_->RunPass();
    // A drive that gets its flag only here failed HasRoom in the pass above, so it can become
    // current from the next pass on.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& record : table_)
      record->Enabled = record->DriveNumber > 3 ? static_cast<uint8_t>(MaskBit(all, record->DriveNumber)) : 0;
    TotalsPassLocked();
    return S_OK;
  }
  return S_OK;
  STORVAN_GUARD_END
}

// This object keeps no copy of the period, so a thread made by a later Startup is not told about
// it.
HRESULT TCoDiskManager::put_Interval(ULONG Value) {
  if (thread_) thread_->SetInterval(Value);
  return S_OK;
}

HRESULT TCoDiskManager::get_GetUsedCount(ULONG* Value) {
  return Get(Value, "GetUsedCount: the disk table is not built (Startup has not run)", [&] {
    ULONG n = 0;
    for (const auto& r : table_) n += r->Enabled != 0 ? 1 : 0;
    return n;
  });
}

// Nothing is recomputed here. The totals and group figures follow at their next refresh, and the
// Leave field of existing records keeps the value from Startup.
HRESULT TCoDiskManager::SetSize(LONG leavsize, LONG clearsize) {
  std::lock_guard<std::mutex> hold(lock_);
  LeaveSize = static_cast<uint32_t>(leavsize);
  ClearSize = static_cast<uint32_t>(clearsize);
  return S_OK;
}

HRESULT TCoDiskManager::GetCurrentDiskEx(LONG nGroup, ULONG* Value) {
  return Get(Value, nullptr, [&] {
    // CurrentOf does not check its index, so the range is tested first.
    const TDiskRecord* current = nGroup >= 0 && nGroup <= 15 ? CurrentOf(nGroup) : nullptr;
    return current != nullptr ? current->DriveNumber : 0;
  });
}

// ---- figures and choice (lock_ held by the callers)

bool TCoDiskManager::HasRoom(const TDiskRecord& record) const {
  // Asks the drive afresh instead of using record.Free. The comparison is strict: with a reserve
  // of 5120 MB, 5120 free is not enough and 5121 is. A missing drive counts as 0 free and so has
  // no room.
  return record.Enabled != 0 && FreeMB(record.DriveNumber) > LeaveSize;
}

// With Total 100000, LeaveSize 5120 and 30000 free, Usable becomes 94880 and Used 64880. Both
// differences are taken in 64 bits so that a small or nearly empty disk gives a negative number,
// which becomes 0, instead of wrapping. If the drive does not answer, both figures stay 0 and
// Current is kept.
void TCoDiskManager::RefreshCurrent(TDiskGroup& group) {
  group.Usable = group.Used = 0;
  if (group.Current == nullptr) return;
  auto space = compat::GetDiskFreeSpace(group.Current->DriveNumber);
  if (!space) return;
  group.Current->Total = ToMB(space->total_bytes);
  const int64_t usable = int64_t{group.Current->Total} - LeaveSize;
  group.Usable = usable > 0 ? static_cast<uint32_t>(usable) : 0;
  const int64_t used = int64_t{group.Usable} - ToMB(space->free_bytes);
  group.Used = used > 0 ? static_cast<uint32_t>(used) : 0;
}

// Two enabled drives of 100000 and 50000 MB with a reserve of 5120 give a total of 94880 + 44880 =
// 139760. With 50000 MB free together, 89760 is in use. A drive no larger than the reserve adds
// nothing to the total, but its free space still counts, so the difference may fall below zero and
// is then set to 0.
void TCoDiskManager::TotalsPassLocked() {
  uint64_t total = 0;
  uint64_t free = 0;
  for (auto& record : table_) {
    if (record->Enabled == 0) continue;
    if (record->Total > LeaveSize) total += record->Total - LeaveSize;
    record->Free = FreeMB(record->DriveNumber);
    free += record->Free;
  }
  AllTotalSize = static_cast<uint32_t>(total);
  AllUseSize = total > free ? static_cast<uint32_t>(total - free) : 0;
}

// For callers without the lock. The mutex is not recursive, so code that already holds it calls
// TotalsPassLocked directly.
void TCoDiskManager::TotalsPass() {
  std::lock_guard<std::mutex> hold(lock_);
  TotalsPassLocked();
}

// Names the drive of the last reported change, which is 0 if the group has had none. The events
// are only queued, as the caller holds lock_.
void TCoDiskManager::ReportFull(TDiskGroup& group, std::vector<TDiskEvent>* events) {
  events->push_back({DISPID_OnDiskFullEx, {group.Number, group.RecordedDrive}, nullptr});
  events->push_back({DISPID_OnDiskFull, {group.RecordedDrive}, nullptr});
}

// Returns true when the search settled on a disk, which may be the same one again, and false when
// the current disk is kept or none has room. Caller holds lock_.
bool TCoDiskManager::SelectDisk(TDiskGroup& group, std::vector<TDiskEvent>* events) {
  RefreshCurrent(group);
  // Usable minus Used gives back the free space: 94880 - 64880 = 30000 in the example of
  // RefreshCurrent, well above 5120, so the disk is kept. A vanished disk has 0 for both and falls
  // through to the search.
  if (group.Current != nullptr && group.Selected && int64_t{group.Usable} - group.Used > int64_t{LeaveSize}) {
    int with_room = 0;
    for (const TDiskRecord* m : group.Members) with_room += HasRoom(*m) ? 1 : 0;
    // An early warning while recording can go on: with the default sizes, a last disk with 9000 MB
    // free is above the reserve of 5120 but below 10240. It is queued again on each pass for which
    // this holds.
    if (with_room == 1 && FreeMB(group.Current->DriveNumber) <= ClearSize) {
      Trace("[Storvan]IDisk full now, left=1. Group: %d", group.Number);
      ReportFull(group, events);
      Trace("[Storvan]IDisk full now. Group: %d", group.Number);
    }
    return false;
  }
  // The search starts at the current disk and wraps around. With members D, E, F and E current,
  // the order is E, F, D. If the current disk is no longer a member, or there is none, it starts
  // at the first.
  size_t start = 0;
  for (size_t i = 0; i < group.Members.size(); ++i) {
    if (group.Members[i] == group.Current) {
      start = i;
      break;
    }
  }
  TDiskRecord* found = nullptr;
  for (size_t i = start; i < group.Members.size() && found == nullptr; ++i)
    if (HasRoom(*group.Members[i])) found = group.Members[i];
  for (size_t i = 0; i < start && found == nullptr; ++i)
    if (HasRoom(*group.Members[i])) found = group.Members[i];
  if (found != nullptr) {
    // RecordedDrive is left alone here, because ChooseGroup still needs it as the old disk.
    group.Current = found;
    group.Selected = true;
    Trace("[Storvan]Current Disk is %d in %d", found->DriveNumber, group.Number);
    return true;
  }
  // Tells full disks from absent ones: if at least one enabled member answers, the group is
  // reported as full, otherwise as error "11".
  bool any_present = false;
  for (const TDiskRecord* m : group.Members)
    if (m->Enabled != 0 && compat::GetDiskFreeSpace(m->DriveNumber)) any_present = true;
  if (!any_present)
    events->push_back({DISPID_OnException, {0}, "11"});
  else
    ReportFull(group, events);
  return false;
}

int TCoDiskManager::GroupCurrentDrive(int group) {
  std::lock_guard<std::mutex> hold(lock_);
  const TDiskGroup& g = groups_[static_cast<size_t>(group)];
  if (g.Members.empty()) return -1;
  return g.Current != nullptr ? g.Current->DriveNumber : 0;
}

// The index must be 0..15. On a first change to D: the queue receives {index, 0, 4} for the Ex
// event and then {0, 4} for the plain one.
void TCoDiskManager::ChooseGroup(int index, std::vector<TDiskEvent>* events) {
  std::lock_guard<std::mutex> hold(lock_);
  TDiskGroup& group = groups_[static_cast<size_t>(index)];
  if (group.Members.empty()) return;
  const bool changed = SelectDisk(group, events);
  if (!changed || group.Current == nullptr) return;
  const int current = group.Current->DriveNumber;
  events->push_back({DISPID_OnDiskChangedEx, {index, group.RecordedDrive, current}, nullptr});
  Trace("[Storvan]Change %c to %c in %d", Letter(group.RecordedDrive), Letter(current), index);
  // Brings Usable and Used in line with the new disk before any handler can ask for them.
  RefreshCurrent(group);
  events->push_back({DISPID_OnDiskChanged, {group.RecordedDrive, current}, nullptr});
  Trace("[Storvan]Change old %c to %c in %d", Letter(group.RecordedDrive), Letter(current), index);
  // Has to come last, since both events and both traces above report the old drive from this
  // field.
  group.RecordedDrive = static_cast<uint8_t>(current);
}

// Walks the table backwards, so drives listed last are reported first. Nothing is remembered
// between calls, so a drive that stays away is reported each time.
void TCoDiskManager::CheckVanished(std::vector<TDiskEvent>* events) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = table_.rbegin(); it != table_.rend(); ++it) {
    const TDiskRecord& r = **it;
    if (r.Enabled == 0 || compat::GetDiskFreeSpace(r.DriveNumber)) continue;
    // A CD-ROM drive gives no figures while it is empty, so that does not count as vanished.
    if (compat::GetDriveType(r.DriveNumber) == compat::DRIVE_CDROM) continue;
    events->push_back({DISPID_OnException, {r.DriveNumber}, "10"});
  }
}

// Must be called without lock_ held: a handler may call a getter, which takes that lock on the
// same thread.
void TCoDiskManager::Raise(const std::vector<TDiskEvent>& events) {
  if (events.empty()) return;
  // Taken under the connection point's lock, called after it is released.
  const auto sinks = events_->Sinks();
  for (const auto& sink : sinks) {
    for (const TDiskEvent& e : events) {
      // The arguments are built anew for each sink and event, numbers first and then the text.
      std::vector<VARIANT> args;
      for (LONG n : e.Numbers) args.push_back(compat::VariantI4(n));
      if (e.Text != nullptr) args.push_back(compat::VariantBstr(e.Text));
      compat::GuardBoundary("storvan: a disk event sink", [&] {
        compat::InvokeMethod(sink.get(), e.Id, args);  // the sink's result is ignored
      });
      // Frees the BSTR made for the error text; the numbers need no freeing.
      for (auto& a : args) VariantClear(&a);
    }
  }
}

// ---- IDispatch

HRESULT TCoDiskManager::GetTypeInfoCount(UINT* count) {
  // A count of 0 tells clients there is no type information, so late binding goes through
  // GetIDsOfNames.
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT TCoDiskManager::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

namespace {
struct MemberName {
  const char* name;
  DISPID id;
};
// Properties are listed without get_ or put_, because a late-bound client uses one name for both
// and Invoke tells them apart by its flags.
constexpr MemberName kMembers[] = {
    {"DriveCount", DISPID_DriveCount},
    {"DiskCount", DISPID_DiskCount},
    {"CurrentDisk", DISPID_CurrentDisk},
    {"AllTotalSize", DISPID_AllTotalSize},
    {"CurrentTotalSize", DISPID_CurrentTotalSize},
    {"AllUseSize", DISPID_AllUseSize},
    {"CurrentUseSize", DISPID_CurrentUseSize},
    {"GetDiskInfo", DISPID_GetDiskInfo},
    {"Startup", DISPID_Startup},
    {"Clean", DISPID_Clean},
    {"DiskFreeSize", DISPID_DiskFreeSize},
    {"GetDiskTable", DISPID_GetDiskTable},
    {"SetUserDisk", DISPID_SetUserDisk},
    {"Interval", DISPID_Interval},
    {"GetUsedCount", DISPID_GetUsedCount},
    {"SetSize", DISPID_SetSize},
    {"GetCurrentDiskEx", DISPID_GetCurrentDiskEx},
};

// Late-bound out values: an argument passed by reference, as VT_BYREF of its type or of VARIANT.
template <class T>
bool StoreOut(DISPPARAMS* params, UINT index, VARTYPE vt, T value) {
  if (params == nullptr || index >= params->cArgs) return false;
  // COM passes arguments in reverse order. With three arguments, index 2 is rgvarg[0].
  VARIANT& v = params->rgvarg[params->cArgs - 1 - index];
  if (v.vt == (VT_BYREF | vt) && v.byref != nullptr) {
    *static_cast<T*>(v.byref) = value;
    return true;
  }
  VARIANT* target = compat::DispArg(params, index);
  // If the lookup leads back to the argument itself, it was passed by value and there is nowhere
  // to store the result.
  if (target == nullptr || target == &v) return false;
  VariantClear(target);
  target->vt = vt;
  // The members of the variant's union share their storage, so ulVal also serves a signed 32-bit
  // type.
  if constexpr (sizeof(T) == 4)
    target->ulVal = static_cast<ULONG>(value);
  else
    target->iVal = static_cast<SHORT>(value);
  return true;
}
}  // namespace

HRESULT TCoDiskManager::GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    // The first name is the member; any further ones are parameter names, which are not supported
    // and come back as unknown.
    if (i > 0 || names[i] == nullptr) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    std::string name;
    // Characters outside ASCII become '?', which no listed name contains, so such a name cannot
    // match by accident.
    for (const OLECHAR* c = names[i]; *c != 0; ++c) name.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    for (const auto& m : kMembers)
      if (compat::AsciiEqualNoCase(m.name, name)) ids[i] = m.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TCoDiskManager::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT*) {
  STORVAN_GUARD_BEGIN
  const bool get = (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const UINT argc = params != nullptr ? params->cArgs : 0;
  auto set_result_ui = [&](VARTYPE vt, ULONG value) {
    if (result == nullptr) return;
    // The result is a pure out value that may hold garbage, so it is initialised rather than
    // cleared.
    VariantInit(result);
    result->vt = vt;
    if (vt == 18)
      result->iVal = static_cast<SHORT>(value);  // VT_UI2
    else
      result->ulVal = value;
  };
  auto integer = [&](UINT index, LONGLONG* v) { return compat::DispArgInteger(params, index, v); };
  // Stays in force for a case that breaks off early, such as reading a write-only property.
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  LONGLONG a = 0, b = 0;
  switch (member) {
    case DISPID_DriveCount:
    case DISPID_DiskCount:
    case DISPID_CurrentDisk:
    case DISPID_AllTotalSize:
    case DISPID_CurrentTotalSize:
    case DISPID_AllUseSize:
    case DISPID_CurrentUseSize:
    case DISPID_GetUsedCount: {
      if (!get) break;
      using Get16 = HRESULT (TCoDiskManager::*)(USHORT*);
      using Get32 = HRESULT (TCoDiskManager::*)(ULONG*);
      static const std::pair<DISPID, Get16> k16[] = {{DISPID_DriveCount, &TCoDiskManager::get_DriveCount},
                                                     {DISPID_DiskCount, &TCoDiskManager::get_DiskCount},
                                                     {DISPID_CurrentDisk, &TCoDiskManager::get_CurrentDisk}};
      static const std::pair<DISPID, Get32> k32[] = {{DISPID_AllTotalSize, &TCoDiskManager::get_AllTotalSize},
                                                     {DISPID_CurrentTotalSize, &TCoDiskManager::get_CurrentTotalSize},
                                                     {DISPID_AllUseSize, &TCoDiskManager::get_AllUseSize},
                                                     {DISPID_CurrentUseSize, &TCoDiskManager::get_CurrentUseSize},
                                                     {DISPID_GetUsedCount, &TCoDiskManager::get_GetUsedCount}};
      for (const auto& [id, fn] : k16) {
        USHORT v = 0;
        // The id is compared first, so just the matching getter runs and sets hr.
        if (id == member && SUCCEEDED(hr = (this->*fn)(&v))) set_result_ui(18, v);  // VT_UI2
      }
      for (const auto& [id, fn] : k32) {
        ULONG v = 0;
        if (id == member && SUCCEEDED(hr = (this->*fn)(&v))) set_result_ui(VT_UI4, v);
      }
      break;
    }
    case DISPID_GetDiskInfo: {
      VARIANT* info = compat::DispArg(params, 1);
      // The size goes both ways: its incoming value is read here as the capacity, and the outgoing
      // one is stored through the same argument below.
      if (argc != 3 || !integer(0, &a) || info == nullptr || !integer(2, &b)) return DISP_E_BADPARAMCOUNT;
      LONG size = static_cast<LONG>(b);
      hr = GetDiskInfo(static_cast<LONG>(a), info, &size);
      if (SUCCEEDED(hr)) StoreOut<LONG>(params, 2, VT_I4, size);
      break;
    }
    case DISPID_Startup: {
      // Startup ignores its argument, so an empty variant stands in and whatever the client passed
      // is not looked at.
      VARIANT init;
      VariantInit(&init);
      hr = Startup(init);
      break;
    }
    case DISPID_Clean:
      hr = Clean();
      break;
    case DISPID_DiskFreeSize:
      if (!put) break;
      // The property can be written for compatibility with callers that set it, but the value is
      // dropped.
      hr = S_OK;
      break;
    case DISPID_GetDiskTable: {
      VARIANT* table = compat::DispArg(params, 0);
      if (argc != 2 || table == nullptr) return DISP_E_BADPARAMCOUNT;
      ULONG size = 0;
      hr = GetDiskTable(table, &size);
      if (SUCCEEDED(hr)) StoreOut<ULONG>(params, 1, VT_UI4, size);
      break;
    }
    case DISPID_SetUserDisk: {
      VARIANT* disk = compat::DispArg(params, 0);
      if (argc != 2 || disk == nullptr || !integer(1, &b)) return DISP_E_BADPARAMCOUNT;
      hr = SetUserDisk(*disk, static_cast<ULONG>(b));
      break;
    }
    case DISPID_Interval:
      // A read, or a value that is not an integer, ends as member not found.
      if (!put || !integer(0, &a)) break;
      hr = put_Interval(static_cast<ULONG>(a));
      break;
    case DISPID_SetSize:
      if (argc != 2 || !integer(0, &a) || !integer(1, &b)) return DISP_E_BADPARAMCOUNT;
      hr = SetSize(static_cast<LONG>(a), static_cast<LONG>(b));
      break;
    case DISPID_GetCurrentDiskEx: {
      if (argc < 1 || !integer(0, &a)) return DISP_E_BADPARAMCOUNT;
      ULONG v = 0;
      hr = GetCurrentDiskEx(static_cast<LONG>(a), &v);
      if (SUCCEEDED(hr)) set_result_ui(VT_UI4, v);
      break;
    }
    default:
      break;
  }
  // Late-bound callers get DISP_E_EXCEPTION with the real code in scode and the text in the
  // description. Wrong argument counts have already returned above, and an unknown member keeps
  // its own code.
  if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND && excep != nullptr) {
    // The caller looks at the other fields too, so they must be zero. It also takes over the
    // description string and frees it.
    std::memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    excep->bstrDescription = compat::BstrFromUtf8(compat::ErrorText());
    return DISP_E_EXCEPTION;
  }
  return hr;
  STORVAN_GUARD_END
}
