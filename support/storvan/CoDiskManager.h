#pragma once
// The disk manager object: the disk table, the 16 groups with their choice of disk, the totals,
// the polling thread and the one event connection point. Served to COM clients through the class
// factory of StorvanServer.cpp.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/com.h"
#include "support/storvan/DiskManager_TLB.h"

class TDiskThread;

// One of the 16 groups. Its members are records of the disk table (not owned).
struct TDiskGroup {
  int Number = 0;
  std::vector<TDiskRecord*> Members;
  TDiskRecord* Current = nullptr;
  uint32_t Usable = 0;  // MB of the current disk above the reserve
  uint32_t Used = 0;    // MB of Usable in use
  bool Selected = false;
  uint8_t RecordedDrive = 0;  // drive the group last changed to; 0 before the first change
};

// An event to raise once the lock is released.
struct TDiskEvent {
  DISPID Id = 0;
  std::vector<LONG> Numbers;
  const char* Text = nullptr;  // OnException's error text
};

class TCoDiskManager final : public ICoDiskManager, public IConnectionPointContainer {
 public:
  TCoDiskManager();

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_error) override;
  // ICoDiskManager
  HRESULT get_DriveCount(USHORT* Value) override;
  HRESULT get_DiskCount(USHORT* Value) override;
  HRESULT get_CurrentDisk(USHORT* Value) override;
  HRESULT get_AllTotalSize(ULONG* Value) override;
  HRESULT get_CurrentTotalSize(ULONG* Value) override;
  HRESULT get_AllUseSize(ULONG* Value) override;
  HRESULT get_CurrentUseSize(ULONG* Value) override;
  HRESULT GetDiskInfo(LONG nDisk, VARIANT* pDiskInfo, LONG* size) override;
  HRESULT Startup(VARIANT pInit) override;
  HRESULT Clean() override;
  HRESULT put_DiskFreeSize(ULONG Value) override;
  HRESULT GetDiskTable(VARIANT* pDisk, ULONG* size) override;
  HRESULT SetUserDisk(VARIANT pDisk, ULONG size) override;
  HRESULT put_Interval(ULONG Value) override;
  HRESULT get_GetUsedCount(ULONG* Value) override;
  HRESULT SetSize(LONG leavsize, LONG clearsize) override;
  HRESULT GetCurrentDiskEx(LONG nGroup, ULONG* Value) override;
  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(void** enumerator) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  // Used by the polling thread.
  // The group's current drive (0: none), or -1 when the group has no members.
  int GroupCurrentDrive(int group);
  // The choice step and the change reports of one group; events go to *events.
  void ChooseGroup(int group, std::vector<TDiskEvent>* events);
  void TotalsPass();
  void CheckVanished(std::vector<TDiskEvent>* events);
  void Raise(const std::vector<TDiskEvent>& events);

 private:
  ~TCoDiskManager();
  void StopThread();
  void ResetGroups();  // lock_ held
  bool SelectDisk(TDiskGroup& group, std::vector<TDiskEvent>* events);
  void RefreshCurrent(TDiskGroup& group);
  bool HasRoom(const TDiskRecord& record) const;
  void ReportFull(TDiskGroup& group, std::vector<TDiskEvent>* events);
  void SetMembers(TDiskGroup& group, uint32_t mask);
  void TotalsPassLocked();
  HRESULT Fail(const char* what);
  // A getter's frame: the lock, the table check when needs_table names the failure text.
  template <class T, class F>
  HRESULT Get(T* Value, const char* needs_table, F&& read);
  // The group's current disk, none without a table. lock_ held.
  const TDiskRecord* CurrentOf(int group) const;

  compat::RefCount refs_;
  compat::ConnectionPoint* events_;  // owned (one reference); one sink at a time

  // lock_ guards everything below up to thread_: the table, the groups, the sizes and totals.
  // The polling thread and the interface's callers both take it, briefly; events are raised
  // after it is released.
  mutable std::mutex lock_;
  bool has_table_ = false;
  std::vector<std::unique_ptr<TDiskRecord>> table_;
  std::array<TDiskGroup, 16> groups_;
  uint32_t AllTotalSize = 0;
  uint32_t AllUseSize = 0;
  uint32_t LeaveSize = 5120;
  uint32_t ClearSize = 10240;

  // Created by Startup and destroyed by Clean on the caller's thread only; the thread itself
  // never touches this pointer.
  std::unique_ptr<TDiskThread> thread_;
};

// Live objects and server locks, for DllCanUnloadNow.
extern std::atomic<long> g_storvan_objects;
