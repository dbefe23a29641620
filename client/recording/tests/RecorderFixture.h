#pragma once
// The recorder over the simulated Hik NVR: a device manager holding the logged-in session, a
// stream manager that lists its channels, the record drive D as a test folder, the test clock
// set to a Monday, a notify window on a message loop of its own that keeps what it is posted, and
// the index read back through a second index object.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/FileIndex.h"
#include "client/recording/RecordCore.h"
#include "client/recording/RecordPlan.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/StreamMgr.h"
#include "compat/datetime.h"
#include "compat/drives.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace corvel::rectest {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
namespace fs = std::filesystem;

inline TDateTime Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  compat::DateTimeParts p;
  p.year = y;
  p.month = m;
  p.day = d;
  p.hour = hh;
  p.minute = mm;
  p.second = ss;
  TDateTime v = 0;
  compat::TryEncodeDateTime(p, &v);
  return v;
}

// 2024-01-01 was a Monday.
inline TDateTime Monday(int hh, int mm, int ss) {
  return Day(2024, 1, 1, hh, mm, ss);
}

// A window on a thread of its own that keeps every WM_RECORD_TASK_STATE it gets.
class NoticeWindow {
 public:
  NoticeWindow() {
    thread_ = std::thread([this] {
      compat::MessageLoop loop;
      HWND w = compat::CreateMessageWindow(loop, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_RECORD_TASK_STATE) {
          std::lock_guard<std::mutex> g(lock_);
          got_.push_back({wp, lp});
        }
        return 0;
      });
      {
        std::lock_guard<std::mutex> g(lock_);
        loop_ = &loop;
        hwnd_ = w;
      }
      loop.Run();
      compat::DestroyWindow(w);
    });
    WaitFor([this] { return hwnd() != nullptr; }, 5s);
  }
  ~NoticeWindow() {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (loop_) loop_->Quit();
    }
    thread_.join();
  }
  HWND hwnd() {
    std::lock_guard<std::mutex> g(lock_);
    return hwnd_;
  }
  int Count(WPARAM code) {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(std::count_if(got_.begin(), got_.end(), [&](const auto& n) { return n.first == code; }));
  }
  size_t Total() {
    std::lock_guard<std::mutex> g(lock_);
    return got_.size();
  }

 private:
  std::mutex lock_;
  compat::MessageLoop* loop_ = nullptr;         // guarded by lock_
  HWND hwnd_ = nullptr;                         // guarded by lock_
  std::vector<std::pair<WPARAM, LPARAM>> got_;  // guarded by lock_
  std::thread thread_;
};

// Holds the recorder's pass inside its record event, as a long clean-up or a slow plan open holds
// it: while held, the first event of a pass waits (at most 30 s) until the hold is let go.
class PassHold {
 public:
  void Install(TRecordCore& core) {
    core.OnRecordEvent = [this](TRecordCore*, int, uint8_t, TNetDVRDataBase*) { Wait(); };
  }
  void Hold() {
    std::lock_guard<std::mutex> g(lock_);
    held_ = true;
  }
  // The recorder thread waits inside the hold.
  bool WaitInside(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, timeout, [&] { return inside_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  void Wait() {
    std::unique_lock<std::mutex> g(lock_);
    if (!held_) return;
    inside_ = true;
    changed_.notify_all();
    changed_.wait_for(g, 30s, [&] { return !held_; });
    inside_ = false;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;    // guarded by lock_
  bool inside_ = false;  // guarded by lock_
};

class RecorderFixture : public ::testing::Test {
 protected:
  // Takes a reader of MakeReader out of the stream and frees it at the end of its scope, so a test
  // that ends early never leaves a callback running on the test's locals.
  struct ReaderGuard {
    ReaderGuard(TStreamMgr* s, TNetDVRDataBase* r) : streams(s), reader(r) {}
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;
    ~ReaderGuard() {
      streams->RemoveReader(reader);
      delete reader;
    }
    TStreamMgr* streams;
    TNetDVRDataBase* reader;
  };

  void SetUp() override {
    SetNotifyDispatcher(&notify_loop_);
    compat::SetTestClock(Monday(7, 59, 50));
    disk_ = test::HomeDir() / "diskD";
    fs::create_directories(disk_);
    compat::SetDriveOverride({{4, disk_, 64ull << 30, compat::DRIVE_FIXED}});
  }
  void TearDown() override {
    Finish();
    compat::ClearDriveOverride();
    compat::ClearTestClock();
    SetNotifyDispatcher(nullptr);
  }
  // The simulator, the session logged in, the managers, and a core not yet active.
  void Start(const std::string& extra = {}) {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig(extra));
    ASSERT_TRUE(sim_);
    devices_ = std::make_unique<TDVRMgr>();
    session_ = devices_->CreateDevice(0, 1);
    const auto ep = *sim_->DeviceEndpoint("dvr");
    session_->SetHost(ep.address);
    session_->Port = ep.port;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;  // the stream manager shares the callback's blocks
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
    session_->ConfiguredChannels = static_cast<uint8_t>(session_->ChannelCount);
    streams_ = std::make_unique<TStreamMgr>(nullptr);
    TStreamDVR* dvr = streams_->AddDevice(session_.get());
    for (int i = 0; i < session_->ChannelCount; ++i) dvr->AddChannel(i);
    streams_->SetActive(true);
    core_ = std::make_unique<TRecordCore>(devices_.get(), streams_.get());
    core_->RecordDisk = 4;
    core_->NotifyWindow = window_.hwnd();
    compat::ShowWindow(window_.hwnd(), compat::SW_SHOW);
  }
  // The session moved to To as a Modify of its entry moves it (logged out, readdressed, logged in
  // again there, its readers' streams opened again by the stream manager).
  void MoveSessionTo(const devsim::Simulator::Endpoint& To) {
    session_->SetActive(false);
    session_->SetHost(To.address);
    session_->Port = To.port;
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
    streams_->MoveEntry(session_.get());
  }
  // The core, the managers, the session and the simulator gone (a test's case before the next
  // one's Start).
  void Finish() {
    core_.reset();
    if (streams_) streams_->SetActive(false);
    streams_.reset();
    session_.reset();
    devices_.reset();
    if (sim_) sim_->Stop();
    sim_.reset();
  }
  // A preview cell's reader of the channel (manual type), listed and open; null on failure.
  std::unique_ptr<ReaderGuard> OpenCell(int channel, uint8_t sub = 0) {
    auto* reader = MakeReader(channel, sub, 2);
    if (!streams_->AddReader(reader)) {
      delete reader;
      return nullptr;
    }
    auto guard = std::make_unique<ReaderGuard>(streams_.get(), reader);
    if (!streams_->OpenSubChannel(reader, true, false)) return nullptr;
    return guard;
  }
  // A plan of channel `channel` with one span on the week day `day` (0 Sunday).
  void WritePlan(const std::vector<std::tuple<int, int, TDateTime, TDateTime>>& spans) {
    TRecordTaskMgr plan;
    for (const auto& [channel, day, from, to] : spans) {
      TRecordTask* t = plan.Find(session_->Host, session_->Port, 1, channel);
      if (!t) {
        t = plan.Add();
        t->Host = session_->Host;
        t->Port = static_cast<uint16_t>(session_->Port);
        t->Channel = static_cast<uint16_t>(channel);
      }
      TWorkTime* w = t->Days.GetDay(day)->AddWorkTime();
      w->StartTime = from;
      w->EndTime = to;
    }
    ASSERT_EQ(plan.Save(), 1);
  }
  // The record files of the device folder, by name.
  std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(disk_ / "FDB" / session_->Host, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The bytes of every recording file; a file renamed between the listing and its size counts 0.
  int64_t TotalBytes() {
    int64_t total = 0;
    for (const auto& f : Files()) {
      std::error_code ec;
      const auto size = fs::file_size(f, ec);
      if (!ec) total += static_cast<int64_t>(size);
    }
    return total;
  }
  // The index's rows (FILE values), read by an index object of the test's own.
  std::vector<std::string> Rows() {
    TFileIndex index((test::HomeDir() / "fiData2.idx").string());
    std::vector<TFileIndexData> rows;
    index.ReadAllRows(rows, 0);
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.FILE);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Index path of a file under D.
  std::string IndexPath(const fs::path& file) { return "D:\\FDB\\" + session_->Host + "\\" + file.filename().string(); }
  // The index paths of the device folder's files, sorted as Rows() is.
  std::vector<std::string> Indexed() {
    std::vector<std::string> out;
    for (const auto& f : Files()) out.push_back(IndexPath(f));
    std::sort(out.begin(), out.end());
    return out;
  }
  static int NameSeconds(const fs::path& file) {
    const std::string n = file.filename().string();
    return std::stoi(n.substr(15, 4));
  }
  // Waits for passes of the recorder (each about a second).
  bool WaitPasses(uint64_t n, std::chrono::milliseconds timeout = 30s) {
    TRecordThread* t = core_->Thread();
    const uint64_t target = t->Passes() + n;
    return WaitFor([&] { return t->Passes() >= target; }, timeout);
  }
  // A reader of the session without a player.
  TNetDVRDirect* MakeReader(int channel, uint8_t sub, uint8_t type) {
    auto* r = new TNetDVRDirect();
    r->Attach(session_.get(), 0, false);
    r->Host = session_->Host;
    r->Port = static_cast<uint16_t>(session_->Port);
    r->Channel = channel;
    r->Sub = sub;
    r->RecordType = type;
    return r;
  }

  compat::MessageLoop notify_loop_;
  NoticeWindow window_;
  fs::path disk_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TDVRMgr> devices_;
  TSessionPtr session_;
  std::unique_ptr<TStreamMgr> streams_;
  std::unique_ptr<TRecordCore> core_;
};

}  // namespace corvel::rectest
