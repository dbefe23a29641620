// The disk manager as the client uses it: created through COM from the registry, fed real
// folders standing in for drives of stated sizes, watched through its event sink.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "compat/com.h"
#include "compat/drives.h"
#include "compat/library.h"
#include "compat/registry.h"
#include "support/common/ComObjectAPI.h"
#include "support/storvan/DiskManager_TLB.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Event {
  DISPID id = 0;
  std::vector<LONG> numbers;
  std::string text;
  bool operator==(const Event&) const = default;
};

std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    out += std::to_string(e.id) + "(";
    for (LONG n : e.numbers) out += std::to_string(n) + ",";
    out += e.text + ") ";
  }
  return out;
}

// The client's event sink: records every event with its arguments, raised on whatever thread.
class Sink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_ICoDiskManagerEvents) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e;
    e.id = id;
    // Arguments arrive in reverse order.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      if (v.vt == VT_I4)
        e.numbers.push_back(v.lVal);
      else if (v.vt == VT_BSTR)
        e.text = compat::Utf8FromBstr(v.bstrVal);
      else
        e.text = "bad type " + std::to_string(v.vt);
    }
    if (hook) hook(e);
    {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(e);
    }
    changed_.notify_all();
    return S_OK;
  }

  // Waits (bounded) until the events seen so far contain the sequence, consecutive; returns the
  // index just after it, or -1.
  long WaitFor(const std::vector<Event>& sequence, size_t from = 0, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> hold(lock_);
    long found = -1;
    changed_.wait_for(hold, limit, [&] {
      for (size_t i = from; i + sequence.size() <= events_.size(); ++i) {
        if (std::equal(sequence.begin(), sequence.end(), events_.begin() + static_cast<long>(i))) {
          found = static_cast<long>(i + sequence.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }

  std::function<void(const Event&)> hook;  // runs on the raising thread

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;  // guarded by lock_
};

Event NewDisk(LONG d) {
  return {DISPID_OnNewDisk, {d}, ""};
}
Event Changed(LONG from, LONG to) {
  return {DISPID_OnDiskChanged, {from, to}, ""};
}
Event ChangedEx(LONG g, LONG from, LONG to) {
  return {DISPID_OnDiskChangedEx, {g, from, to}, ""};
}
Event Full(LONG d) {
  return {DISPID_OnDiskFull, {d}, ""};
}
Event FullEx(LONG g, LONG d) {
  return {DISPID_OnDiskFullEx, {g, d}, ""};
}
Event Exception(LONG d, const char* text) {
  return {DISPID_OnException, {d}, text};
}

constexpr uint64_t kMB = 1024 * 1024;

// Uses up a drive folder's space with a sparse file, leaving free_mb of its 100 MB.
void LeaveFree(const fs::path& folder, uint64_t free_mb) {
  const fs::path file = folder / "fill.bin";
  { std::ofstream(file, std::ios::binary | std::ios::trunc); }
  fs::resize_file(file, (100 - free_mb) * kMB);
}

class DiskManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = corvel::test::HomeDir() / "drives";
    for (const char* name : {"C", "D", "E"}) fs::create_directories(root_ / name);
    compat::SetDriveOverride({{3, root_ / "C", 100 * kMB, compat::DRIVE_FIXED},
                              {4, root_ / "D", 100 * kMB, compat::DRIVE_FIXED},
                              {5, root_ / "E", 100 * kMB, compat::DRIVE_REMOVABLE}});
    CoInitialize(nullptr);
    manager_ = Create();
    ASSERT_TRUE(manager_);
  }
  void TearDown() override {
    if (manager_) {
      manager_->Clean();
      if (cookie_ != 0) point_->Unadvise(cookie_);
    }
    point_ = {};
    manager_ = {};
    CoUninitialize();
    compat::ClearDriveOverride();
  }

  // As the client does it: create; when the class is not registered, register the library
  // from the program folder and try once more.
  static compat::ComPtr<ICoDiskManager> Create() {
    compat::ComPtr<ICoDiskManager> m;
    HRESULT hr = CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, m.put_void());
    if (FAILED(hr)) {
      if (compat::RegisterServerLibrary("Storvan.dll") != S_OK) return {};
      hr = CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, m.put_void());
    }
    return SUCCEEDED(hr) ? m : compat::ComPtr<ICoDiskManager>();
  }

  void Connect() {
    compat::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(manager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID_ICoDiskManagerEvents, point_.put()), S_OK);
    ASSERT_EQ(point_->Advise(&sink_, &cookie_), S_OK);
  }

  void Start(LONG leave_mb = 10, LONG clear_mb = 20) {
    ASSERT_EQ(manager_->SetSize(leave_mb, clear_mb), S_OK);
    VARIANT none;
    VariantInit(&none);
    ASSERT_EQ(manager_->Startup(none), S_OK);
  }

  std::vector<uint8_t> Table() {
    VARIANT v;
    VariantInit(&v);
    ULONG size = 0;
    EXPECT_EQ(manager_->GetDiskTable(&v, &size), S_OK);
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(COMObjectGetData(bytes.data(), static_cast<int32_t>(size), &v));
    VariantClear(&v);
    return bytes;
  }

  // Starts the manager with the first polling pass held inside its first event, sets the
  // period while it is held and lets the pass go on: the pass then adds exactly that period to
  // the thread's running sum.
  void StartWithFirstPeriod(ULONG interval_ms) {
    // The hook stays installed (it only holds the first change event): the polling thread may
    // call it at any time, so it and what it uses outlive this call.
    sink_.hook = [this](const Event& e) {
      if (e.id != DISPID_OnDiskChangedEx || holding_.exchange(true)) return;
      std::unique_lock<std::mutex> hold(gate_lock_);
      gate_.wait_for(hold, 5s, [&] { return released_; });
    };
    Start();
    for (int i = 0; i < 500 && !holding_; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(holding_);
    manager_->put_Interval(interval_ms);
    if (on_hold) on_hold();
    {
      std::lock_guard<std::mutex> hold(gate_lock_);
      released_ = true;
    }
    gate_.notify_all();
    ASSERT_GE(sink_.WaitFor({Changed(0, 4)}), 0) << Describe(sink_.Events());
  }
  std::mutex gate_lock_;
  std::condition_variable gate_;
  bool released_ = false;  // guarded by gate_lock_
  std::atomic<bool> holding_{false};
  std::function<void()> on_hold;  // runs while the first pass is held

  fs::path root_;
  compat::ComPtr<ICoDiskManager> manager_;
  compat::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  Sink sink_;
};

TEST(DiskManagerServer, RegistersItselfAndIsCreatedFromTheRegistry) {
  compat::ComPtr<ICoDiskManager> m;
  EXPECT_EQ(CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, m.put_void()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(compat::RegisterServerLibrary("Storvan.dll"), S_OK);

  auto server = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot,
                                          "CLSID\\{E3E61910-D99D-4C4D-AA45-CFCC2D3808B1}\\InprocServer32");
  ASSERT_TRUE(server.IsOpen());
  EXPECT_EQ(fs::path(server.ReadString("").value_or("")).filename(), "libStorvan.so");
  EXPECT_EQ(server.ReadString("ThreadingModel").value_or(""), "Apartment");
  auto lib = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot,
                                       "TypeLib\\{DF661317-0412-4ED4-97D0-B1760E1A859E}\\1.0");
  EXPECT_EQ(lib.ReadString("").value_or(""), "DiskManager Library");

  ASSERT_EQ(CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, m.put_void()),
            S_OK);
  compat::ComPtr<IDispatch> dispatch;
  EXPECT_EQ(m->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  m = {};
  dispatch = {};

  auto library = compat::Library::Load("Storvan.dll");
  ASSERT_TRUE(library);
  EXPECT_EQ(library->Entry<DllCanUnloadNowFn>("DllCanUnloadNow")(), S_OK);

  // The byte routines are exported by name; the copy out refuses a length beyond the array.
  auto set_data = library->Entry<bool (*)(const void*, int32_t, VARIANT*)>("COMObjectSetData");
  auto get_data = library->Entry<bool (*)(void*, int32_t, const VARIANT*)>("COMObjectGetData");
  ASSERT_NE(set_data, nullptr);
  ASSERT_NE(get_data, nullptr);
  VARIANT v;
  VariantInit(&v);
  const uint8_t record[20] = {4, 3};
  ASSERT_TRUE(set_data(record, 20, &v));
  uint8_t out[21] = {};
  EXPECT_FALSE(get_data(out, 21, &v));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(get_data(out, 20, &v));
  EXPECT_EQ(out[0], 4);
  VariantClear(&v);
  EXPECT_EQ(compat::UnregisterServerLibrary("Storvan.dll"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, m.put_void()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(DiskManagerTest, TableNeedsStartupAndHoldsTwentyByteRecords) {
  USHORT count = 0;
  EXPECT_TRUE(FAILED(manager_->get_DriveCount(&count)));
  EXPECT_FALSE(compat::ErrorText().empty());
  ULONG current = 99;
  EXPECT_EQ(manager_->GetCurrentDiskEx(0, &current), S_OK);
  EXPECT_EQ(current, 0u);

  LeaveFree(root_ / "D", 70);
  Start();
  ASSERT_EQ(manager_->get_DriveCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  ULONG used = 0;
  ASSERT_EQ(manager_->get_GetUsedCount(&used), S_OK);
  EXPECT_EQ(used, 2u);  // C: is never enabled at first

  const std::vector<uint8_t> expected = {
      3, 3, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0,  // C: fixed, not enabled
      4, 3, 0, 0, 100, 0, 0, 0, 70,  0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0,  // D: 30 MB used
      5, 2, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0,  // E: removable
  };
  EXPECT_EQ(Table(), expected);

  // Totals over the enabled drives: (100 - 10) * 2 usable, 30 MB of it used.
  ULONG total = 0, all_used = 0;
  manager_->get_AllTotalSize(&total);
  manager_->get_AllUseSize(&all_used);
  EXPECT_EQ(total, 180u);
  EXPECT_EQ(all_used, 10u);  // 180 - (70 + 100)

  VARIANT info;
  VariantInit(&info);
  LONG size = 19;
  ASSERT_EQ(manager_->GetDiskInfo(1, &info, &size), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(info.vt, VT_EMPTY);
  size = 20;
  ASSERT_EQ(manager_->GetDiskInfo(1, &info, &size), S_OK);
  ASSERT_EQ(size, 20);
  uint8_t record[20] = {};
  ASSERT_TRUE(COMObjectGetData(record, 20, &info));
  EXPECT_TRUE(std::equal(record, record + 20, expected.begin() + 20));
  // A length beyond the array is refused and nothing is copied.
  uint8_t longer[21] = {};
  EXPECT_FALSE(COMObjectGetData(longer, 21, &info));
  EXPECT_EQ(longer[0], 0);
  VariantClear(&info);
  size = 20;
  EXPECT_EQ(manager_->GetDiskInfo(3, &info, &size), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(FAILED(manager_->GetDiskInfo(-1, &info, &size)));
  EXPECT_EQ(manager_->GetCurrentDiskEx(16, &current), S_OK);
  EXPECT_EQ(current, 0u);

  ASSERT_EQ(manager_->Clean(), S_OK);
  EXPECT_TRUE(FAILED(manager_->get_DiskCount(&count)));
}

TEST_F(DiskManagerTest, FirstChoiceThenSwitchThenNoRoom) {
  Connect();
  Start();
  manager_->put_Interval(20);
  // The first pass tells the client its first disk as a change from 0.
  long at = sink_.WaitFor({ChangedEx(0, 0, 4), Changed(0, 4)});
  ASSERT_GE(at, 0) << Describe(sink_.Events());
  at = sink_.WaitFor({NewDisk(4), NewDisk(4)}, static_cast<size_t>(at));
  ASSERT_GE(at, 0) << "a usable disk is only reported again: " << Describe(sink_.Events());
  USHORT current = 0;
  manager_->get_CurrentDisk(&current);
  EXPECT_EQ(current, 4);
  ULONG usable = 0;
  manager_->get_CurrentTotalSize(&usable);
  EXPECT_EQ(usable, 90u);

  // D: passes its reserve: the group moves on to E:.
  LeaveFree(root_ / "D", 10);
  // The last OnNewDisk(4) seen may already be the one of the switching pass.
  at = sink_.WaitFor({NewDisk(4), ChangedEx(0, 4, 5), Changed(4, 5), NewDisk(5)}, static_cast<size_t>(at - 1));
  ASSERT_GE(at, 0) << Describe(sink_.Events());

  // E: is the last disk with room and has less than ClearSize free: full, though it stays current.
  LeaveFree(root_ / "E", 15);
  at = sink_.WaitFor({NewDisk(5), FullEx(0, 5), Full(5), NewDisk(5)}, static_cast<size_t>(at));
  ASSERT_GE(at, 0) << Describe(sink_.Events());
  manager_->get_CurrentDisk(&current);
  EXPECT_EQ(current, 5);

  // No disk has room: the search wraps around, finds none and reports the group full.
  LeaveFree(root_ / "E", 5);
  at = sink_.WaitFor({NewDisk(5), FullEx(0, 5), Full(5), NewDisk(5), FullEx(0, 5), Full(5)}, static_cast<size_t>(at));
  ASSERT_GE(at, 0) << Describe(sink_.Events());

  // Room again on D: the wrapped search takes it.
  fs::remove(root_ / "D" / "fill.bin");
  at = sink_.WaitFor({NewDisk(5), ChangedEx(0, 5, 4), Changed(5, 4)}, static_cast<size_t>(at));
  ASSERT_GE(at, 0) << Describe(sink_.Events());
  for (const Event& e : sink_.Events()) EXPECT_NE(e.id, DISPID_OnNewDiskEx);
}

TEST_F(DiskManagerTest, VanishedDriveIsReportedAtTheMinuteMark) {
  Connect();
  // With a period of 60000 ms the running sum is 60000 right after the first pass.
  on_hold = [&] { fs::remove_all(root_ / "E"); };
  StartWithFirstPeriod(60000);
  const long at = sink_.WaitFor({Changed(0, 4), Exception(5, "10")});
  EXPECT_GE(at, 0) << Describe(sink_.Events());
  // Clean ends the 60-second wait at once.
  EXPECT_EQ(manager_->Clean(), S_OK);
}

TEST_F(DiskManagerTest, CurrentDriveVanishesAndThenEveryMember) {
  Connect();
  Start();
  ASSERT_GE(sink_.WaitFor({Changed(0, 4)}), 0) << Describe(sink_.Events());
  const size_t seen = sink_.Count();
  fs::remove_all(root_ / "D");
  // SetUserDisk runs a pass at once on this thread (unless the polling pass is running, which
  // makes the same choice).
  VARIANT mask;
  VariantInit(&mask);
  mask.vt = VT_UI4;
  mask.ulVal = 0x18;  // D: and E:
  ASSERT_EQ(manager_->SetUserDisk(mask, 4), S_OK);
  manager_->put_Interval(20);
  long at = sink_.WaitFor({ChangedEx(0, 4, 5), Changed(4, 5)}, seen);
  ASSERT_GE(at, 0) << Describe(sink_.Events());
  fs::remove_all(root_ / "E");
  at = sink_.WaitFor({Exception(0, "11")}, static_cast<size_t>(at));
  ASSERT_GE(at, 0) << Describe(sink_.Events());
}

TEST_F(DiskManagerTest, UserDiskMasksAndGroups) {
  Start();
  manager_->put_Interval(20);
  VARIANT mask;
  VariantInit(&mask);
  mask.vt = VT_UI4;
  mask.ulVal = 4;  // C: only, which is never enabled
  ASSERT_EQ(manager_->SetUserDisk(mask, 4), S_OK);
  ULONG used = 9;
  manager_->get_GetUsedCount(&used);
  EXPECT_EQ(used, 0u);

  mask.ulVal = 0xFFFFFFF8;
  ASSERT_EQ(manager_->SetUserDisk(mask, 4), S_OK);
  manager_->get_GetUsedCount(&used);
  EXPECT_EQ(used, 2u);

  // Sixteen masks: group 0 gets D:, group 3 gets E:.
  uint32_t masks[16] = {};
  masks[0] = 1u << 3;
  masks[3] = 1u << 4;
  VARIANT array;
  VariantInit(&array);
  ASSERT_TRUE(COMObjectSetData(masks, sizeof masks, &array));
  ASSERT_EQ(manager_->SetUserDisk(array, 64), S_OK);
  ULONG disk = 0;
  for (int i = 0; i < 1000 && disk != 5; ++i) {
    manager_->GetCurrentDiskEx(3, &disk);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(disk, 5u);
  manager_->GetCurrentDiskEx(0, &disk);
  EXPECT_EQ(disk, 4u);
  VariantClear(&array);

  // A short mask array is refused; a variant of another type changes nothing.
  ASSERT_TRUE(COMObjectSetData(masks, 20, &array));
  EXPECT_TRUE(FAILED(manager_->SetUserDisk(array, 20)));
  VariantClear(&array);
  VARIANT other;
  VariantInit(&other);
  other.vt = VT_I2;
  EXPECT_EQ(manager_->SetUserDisk(other, 0), S_OK);
  manager_->get_GetUsedCount(&used);
  EXPECT_EQ(used, 2u);
}

TEST_F(DiskManagerTest, LateBoundCallsReachTheSameMembers) {
  Start();
  compat::ComPtr<IDispatch> dispatch;
  ASSERT_EQ(manager_->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  std::u16string name = u"DriveCount";
  OLECHAR* names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_DriveCount);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.iVal, 3);

  // GetDiskTable(pDisk in/out VARIANT, size in/out): by reference.
  VARIANT table;
  VariantInit(&table);
  ULONG size = 0;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_BYREF | VT_VARIANT;  // first argument
  args[1].byref = &table;
  args[0].vt = VT_BYREF | VT_UI4;
  args[0].byref = &size;
  DISPPARAMS params{args, nullptr, 2, 0};
  ASSERT_EQ(dispatch->Invoke(DISPID_GetDiskTable, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(SafeArrayElementCount(table.parray), 60u);
  VariantClear(&table);

  manager_->Clean();
  EXCEPINFO excep{};
  EXPECT_EQ(dispatch->Invoke(DISPID_DriveCount, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_FALSE(compat::Utf8FromBstr(excep.bstrDescription).empty());
  SysFreeString(excep.bstrDescription);
}

TEST_F(DiskManagerTest, IntervalAboveSixteenBitsWaitsInFull) {
  Connect();
  StartWithFirstPeriod(70000);
  // Cut to 16 bits, 70000 would be a wait of 4464 ms; the full period brings no pass here.
  std::this_thread::sleep_for(4700ms);
  for (const Event& e : sink_.Events()) EXPECT_NE(e.id, DISPID_OnNewDisk) << Describe(sink_.Events());
}

}  // namespace
