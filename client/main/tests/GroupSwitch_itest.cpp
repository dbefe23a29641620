// Camera-group switching against the simulated NVR, without widgets: a test view stands for the
// preview frame (this thread is its user-interface thread and runs what is posted to it), the
// device session and the stream manager are real. The pages as the cells receive them and as the
// device sees the opens; the cells kept and reopened around a whole-layout switch; and stops,
// restarts and shut-downs while the device holds an open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/core/CameraGroup.h"
#include "client/main/MainEngine.h"
#include "client/main/PreviewThread.h"
#include "client/main/tests/TestView.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/message.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;
using corvel::TCameraGroup;
using corvel::mainwnd::IGroupView;
using corvel::mainwnd::TGroupCell;
using corvel::mainwnd::TGroupSwitch;
using corvel::mainwnd::TWorkData;

// The device channel of a camera index of the simulated NVR: 4 analog, then IP channels from 33.
int DeviceChannel(int camera) {
  return camera < 4 ? camera + 1 : camera - 4 + 33;
}

class TestCells : public IGroupView {
 public:
  struct Cell {
    TNetDVRDataBase* reader = nullptr;
    bool previewing = false;
    std::string name;
  };
  TestCells(TDVRMgr* devices, TStreamMgr* streams, std::string host, int port)
      : devices_(devices), streams_(streams), host_(std::move(host)), port_(port) {}
  ~TestCells() override { CloseAllCells(); }

  // IDesktopView.
  int ChannelCount() const override { return static_cast<int>(cells.size()); }
  int Splitter() const override { return split; }
  void SetSplitter(int Count) override { split = Count; }
  std::vector<TWorkData> OpenCells() const override {
    std::vector<TWorkData> open;
    for (size_t i = 0; i < cells.size(); ++i)
      if (cells[i].reader != nullptr && cells[i].previewing)
        open.push_back({cells[i].reader->Host, cells[i].reader->Port, static_cast<uint8_t>(cells[i].reader->Channel),
                        static_cast<uint8_t>(i)});
    return open;
  }
  std::vector<TDeviceRef> DeviceNodes() const override { return {{host_, port_, 6, nullptr}}; }
  bool OpenCamera(const TDeviceRef&, int Camera, int CellIndex) override {
    auto session = devices_->FindDevice(host_, port_);
    if (!session) return false;
    auto* r = new TNetDVRDirect;
    r->Attach(session.get(), CellIndex, false);
    r->Host = host_;
    r->Port = static_cast<uint16_t>(port_);
    r->Channel = Camera;
    r->Sub = 1;
    Close(CellIndex);
    cells[static_cast<size_t>(CellIndex)] = {r, true, "desktop"};
    streams_->AddReader(r);
    streams_->OpenSubChannel(r, false, false);
    return true;
  }

  // IGroupView.
  void Post(std::function<void()> Work) override {
    std::lock_guard g(lock_);
    posted_.push_back(std::move(Work));
  }
  TGroupCell CellAt(int Position) override {
    return {Position, Position, nullptr, &cells[static_cast<size_t>(Position)]};
  }
  void CloseAllCells() override {
    for (size_t i = 0; i < cells.size(); ++i) Close(static_cast<int>(i));
  }
  void CloseCell(int Position) override { Close(Position); }
  bool CameraAllowed(const std::string&, int, int Channel) override { return denied.count(Channel) == 0; }
  void BindGroupReader(int Position, TNetDVRDirect* Reader, bool Opened, const std::string& Name) override {
    Close(Position);
    cells[static_cast<size_t>(Position)] = {Reader, Opened, Name};
    binds.emplace_back(Position, DeviceChannel(Reader->Channel));
  }
  void CloseGroupReader(int Position, TNetDVRDirect* Reader) override {
    if (cells[static_cast<size_t>(Position)].reader == Reader) Close(Position);
  }
  void ClearGroupCell(int Position) override {
    Cell& c = cells[static_cast<size_t>(Position)];
    if (c.reader == nullptr) c = {};
  }
  int SpeedSplitter() const override { return 1; }
  TDVRMgr* Devices() override { return devices_; }
  TStreamMgr* Streams() override { return streams_; }

  // This thread's message loop: runs what was posted until Done holds (at most Limit).
  bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    for (;;) {
      RunPosted();
      if (Done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  void RunPosted() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard g(lock_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
    }
  }
  int OpenCount() const {
    return static_cast<int>(
        std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.reader != nullptr; }));
  }

  std::vector<Cell> cells = std::vector<Cell>(16);
  int split = 9;
  std::set<int> denied;                    // camera indexes the user may not watch
  std::vector<std::pair<int, int>> binds;  // (cell, device channel), in order

 private:
  // The window's one close routine, as the live view has it.
  void Close(int Position) {
    Cell& c = cells[static_cast<size_t>(Position)];
    if (c.reader == nullptr) return;
    streams_->RemoveReader(c.reader);
    streams_->ReleaseReader(c.reader);
    c = {};
  }
  TDVRMgr* devices_;
  TStreamMgr* streams_;
  std::string host_;
  int port_;
  std::mutex lock_;
  std::deque<std::function<void()>> posted_;  // guarded by lock_
};

class GroupSwitching : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNotifyDispatcher(&notify_loop_);
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    devices_ = std::make_unique<TDVRMgr>();
    session_ = devices_->CreateDevice(0, 1);
    session_->SetHost(ep_.address);
    session_->Port = ep_.port;
    session_->UserName = "admin";
    session_->Password = "12345";
    session_->UseDataCallback = true;
    session_->SetActive(true);
    ASSERT_TRUE(session_->Active);
    session_->ConfiguredChannels = static_cast<uint8_t>(session_->ChannelCount);
    streams_ = std::make_unique<TStreamMgr>(nullptr);
    TStreamDVR* dvr = streams_->AddDevice(session_.get());
    for (int i = 0; i < session_->ChannelCount; ++i) dvr->AddChannel(i);
    streams_->SetActive(true);
    cells_ = std::make_unique<TestCells>(devices_.get(), streams_.get(), ep_.address, ep_.port);
    switch_ = std::make_unique<TGroupSwitch>(cells_.get(), corvel::test::HomeDir() / "data" / "Desktop.xml");
  }
  void TearDown() override {
    // The thread goes before the cells it feeds, the cells before the streams.
    switch_.reset();
    if (cells_) cells_->RunPosted();
    cells_.reset();
    if (streams_) streams_->SetActive(false);
    streams_.reset();
    session_.reset();
    devices_.reset();
    SetNotifyDispatcher(nullptr);
  }
  TCameraGroup Group(int cameras, int split = 4, uint32_t interval = 1) {
    TCameraGroup g;
    g.NAME = "g";
    g.SPLITTER = static_cast<uint8_t>(split);
    g.INTERVAL = interval;
    for (int i = 0; i < cameras; ++i) {
      auto* item = g.AddItem();
      item->HOST = ep_.address;
      item->PORT = static_cast<uint32_t>(ep_.port);
      item->CHANNEL = static_cast<uint8_t>(i);
      item->NAME = "Cam " + std::to_string(i + 1);
    }
    return g;
  }
  std::vector<int> Opens() {
    std::vector<int> opens;
    for (const std::string& l : sim_->Log("dvr"))
      if (l.rfind("stream open ch=", 0) == 0) opens.push_back(std::stoi(l.substr(15)));
    return opens;
  }
  int Held() {
    int n = 0;
    for (const std::string& l : sim_->Log("dvr")) n += l.rfind("stream held ch=1 ", 0) == 0 ? 1 : 0;
    return n;
  }
  bool Pages(int n, std::chrono::milliseconds limit = 30s) {
    return cells_->PumpUntil([&] { return switch_->Thread() != nullptr && switch_->Thread()->Pages() >= n; }, limit);
  }

  compat::MessageLoop notify_loop_;
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TDVRMgr> devices_;
  std::shared_ptr<TNetDVRBase> session_;
  std::unique_ptr<TStreamMgr> streams_;
  std::unique_ptr<TestCells> cells_;
  std::unique_ptr<TGroupSwitch> switch_;
};

TEST_F(GroupSwitching, SixCamerasOnFourCellsPageOnAndThreeStayAndTheEarlierCellsComeBack) {
  // Before the switch: layout 9, camera 6 in cell 3.
  cells_->OpenCamera({}, 5, 2);
  ASSERT_TRUE(cells_->PumpUntil([&] { return !Opens().empty(); }, 30s));

  const TCameraGroup six = Group(6);
  ASSERT_TRUE(switch_->Start(six, -1));
  EXPECT_TRUE(switch_->Switching());
  EXPECT_EQ(cells_->split, 4);
  ASSERT_TRUE(Pages(3));
  ASSERT_TRUE(cells_->PumpUntil([&] { return cells_->binds.size() >= 10; }, 30s));
  using Bind = std::pair<int, int>;
  const std::vector<Bind> pages = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 33}, {1, 34}, {0, 1}, {1, 2}, {2, 3}, {3, 4}};
  EXPECT_EQ(std::vector<Bind>(cells_->binds.begin(), cells_->binds.begin() + 10), pages);
  // The device saw the second page's IP cameras opened after the first page's.
  const std::vector<int> opens = Opens();
  const auto at33 = std::find(opens.begin(), opens.end(), 33);
  ASSERT_NE(at33, opens.end());
  EXPECT_NE(std::find(opens.begin(), at33, 4), at33);

  switch_->Stop(true);
  EXPECT_FALSE(switch_->Switching());
  // Restored: layout 9 and camera 6 in cell 3, nothing else.
  EXPECT_EQ(cells_->split, 9);
  EXPECT_EQ(cells_->OpenCount(), 1);
  ASSERT_NE(cells_->cells[2].reader, nullptr);
  EXPECT_EQ(cells_->cells[2].reader->Channel, 5);

  // Three cameras fit on one page: shown once, then left as they are.
  cells_->binds.clear();
  ASSERT_TRUE(switch_->Start(Group(3), -1));
  ASSERT_TRUE(Pages(1));
  cells_->PumpUntil([] { return false; }, 3s);  // three intervals
  EXPECT_EQ(cells_->binds, (std::vector<Bind>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(cells_->OpenCount(), 3);
  switch_->Stop(false);
  EXPECT_EQ(cells_->OpenCount(), 0);
}

TEST_F(GroupSwitching, AForbiddenCameraLeavesItsCellEmptyAndASingleCellStaysOnItsOneCamera) {
  cells_->denied = {1};
  ASSERT_TRUE(switch_->Start(Group(3), -1));
  ASSERT_TRUE(Pages(1));
  cells_->RunPosted();
  EXPECT_EQ(cells_->binds, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(cells_->cells[1].reader, nullptr);
  EXPECT_FALSE(cells_->cells[1].previewing);
  switch_->Stop(false);

  cells_->denied.clear();
  cells_->binds.clear();
  ASSERT_TRUE(switch_->Start(Group(1), 5));
  EXPECT_EQ(cells_->split, 4);  // a single-cell switch keeps the layout
  ASSERT_TRUE(Pages(1));
  cells_->PumpUntil([] { return false; }, 2500ms);
  EXPECT_EQ(cells_->binds, (std::vector<std::pair<int, int>>{{5, 1}}));
  // Stopping a single-cell switch leaves that cell empty (nothing to restore).
  switch_->Stop(true);
  EXPECT_EQ(cells_->OpenCount(), 0);
  EXPECT_FALSE(switch_->Start(Group(0), -1));  // a group without cameras does not start
  EXPECT_FALSE(switch_->Switching());
}

// The main window while a real tour runs: it switches as long as the switch does.
class TourWindow : public corvel::mainwnd::test::TestView {
 public:
  explicit TourWindow(const TGroupSwitch& tour) : tour_(tour) {}
  bool GroupSwitching() const override { return tour_.Switching(); }

 private:
  const TGroupSwitch& tour_;
};

// A record drive that refuses renames, told (once per drive, on the recorder's thread) while a
// tour pages on: no line and no notice during the tour, the one line and the one notice when the
// tour's switch ends.
TEST_F(GroupSwitching, ARecorderEventDuringATourIsShownWhenTheTourEnds) {
  TourWindow window(*switch_);
  corvel::mainwnd::TMainEngine engine(window, {});
  switch_->OnStopped = [&] { engine.ShowHeld(); };
  ASSERT_TRUE(switch_->Start(Group(6), -1));
  ASSERT_TRUE(Pages(1));
  std::thread recorder([&] { engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_RENAME_REFUSED, 'E', nullptr); });
  recorder.join();
  ASSERT_TRUE(Pages(3));
  window.RunPosted();
  EXPECT_TRUE(window.lines.Lines().empty());
  EXPECT_TRUE(window.notices.empty());
  switch_->Stop(true);
  window.RunPosted();
  const std::string text =
      "Record: The record drive E: refuses renames: its recordings keep their planned lengths in their names";
  EXPECT_EQ(window.notices, (std::vector<std::pair<std::string, int>>{{text, 10}}));
  ASSERT_EQ(window.lines.Lines().size(), 1u);
  EXPECT_EQ(window.lines.Lines()[0].Text, text);
  EXPECT_EQ(window.lines.Lines()[0].Image, 2);
  EXPECT_EQ(engine.HeldCount(), 0u);
}

TEST_F(GroupSwitching, StopsRestartsAndShutDownWhileTheDeviceHoldsAnOpen) {
  // Every open of camera 1 is answered 2 s late.
  ASSERT_NE(sim_->Control("fault dvr 32 1 delay=2000").find("ok"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int before = Held();
    ASSERT_TRUE(switch_->Start(Group(6), -1));
    ASSERT_TRUE(cells_->PumpUntil([&] { return Held() > before; }, 30s));
    if (round == 0) {
      switch_->Stop(true);  // a stop during the held open
    } else if (round == 1) {
      ASSERT_TRUE(switch_->Start(Group(2), -1));  // a switch to another group
    } else {
      switch_.reset();  // the shut-down
    }
    if (switch_) switch_->Stop(false);
    cells_->RunPosted();
    EXPECT_EQ(cells_->OpenCount(), 0);
    if (!switch_) switch_ = std::make_unique<TGroupSwitch>(cells_.get());
  }
  // Every reader went back: no sub channel keeps one.
  for (const auto& dvr : streams_->DeviceList())
    for (TNetDVRChannel* ch : dvr->ChannelList())
      for (int sub = 0; sub < 2; ++sub) EXPECT_TRUE(ch->GetSubChannel(sub)->ReaderList().empty());
}

}  // namespace
