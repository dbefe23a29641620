// The main window's panels in this process, against the simulated NVR: the work desktop that
// comes back at the first showing and is saved again, with the camera-view mask applied.

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <thread>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include "client/controls/PreviewFrame.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceTree.h"
#include "client/core/SettingsFile.h"
#include "client/main/CruiseMgr.h"
#include "client/main/DeviceCalls.h"
#include "client/main/PreviewThread.h"
#include "client/main/WorkDesktop.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/PTZFrame.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/main/widgets/unRecordUI.h"
#include "client/main/widgets/wsPTZCruiseMgr.h"
#include "client/playback/widgets/wsSetColor.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/drives.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::TfrmMain;
using corvel::test::HomeDir;
using corvel::test::Until;

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    corvel::WriteSettingInt("AutoLogin", 1);
  }
  void TearDown() override { window_.reset(); }
  // A device tree with one Hik device of `cameras` cameras at the simulator.
  void Make(int cameras = 6) {
    std::string names;
    for (int i = 1; i <= cameras; ++i) names += " C" + std::to_string(i) + "=\"Cam " + std::to_string(i) + "\"";
    WriteFile(HomeDir() / "DevData.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
              " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n"
              "  <_5E1D2C3B4A5948576655443322110099 Name=\"nvr\" DOT=\"3\" Host=\"" +
                  ep_.address + "\" User=\"admin\" Pwd=\"12345\" Port=\"" + std::to_string(ep_.port) +
                  "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"" + std::to_string(cameras) + "\">\n   <CAMERA" +
                  names +
                  "/>\n  </_5E1D2C3B4A5948576655443322110099>\n </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
    window_ = std::make_unique<TfrmMain>(corvel::MainStart{});
    window_->resize(1200, 800);
    window_->show();
  }
  std::string Cell(int channel, int cell) const {
    return "<I" + std::to_string(cell + 1) + " HOST=\"" + ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
           "\" CHANNEL=\"" + std::to_string(channel) + "\" PREVIEW=\"" + std::to_string(cell) + "\"/>";
  }
  bool SawLog(const std::string& prefix, int timeout_ms = 30000) {
    return devsim::testing::WaitForLog(*sim_, "dvr", prefix, timeout_ms);
  }
  const TNetDVRDataBase* ReaderOf(int cell) const { return window_->ReaderOfCell(cell); }
  // The device's log lines that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : sim_->Log("dvr"))
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Camera 1 in cell 1, the current cell, and the preview tool.
  corvel::TfrmPreviewTool* ToolOnCameraOne() {
    Make();
    EXPECT_EQ(window_->OpenCameraInChannel(true, window_->CameraNode("nvr", 0), 0), 0);
    window_->Frame()->SetCurrSelected(0);
    EXPECT_TRUE(SawLog("stream open ch=1"));
    return window_->PreviewTool();
  }

  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(Panels, TheSavedDesktopOpensAtTheFirstShowingWithoutForbiddenCamerasAndIsSavedAgain) {
  const auto file = HomeDir() / "data" / "Desktop.xml";
  WriteFile(file, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"4\">" + Cell(0, 0) +
                      Cell(1, 1) + Cell(2, 2) + Cell(3, 3) + Cell(5, 40) +
                      "</Iadmin><IGroup SPLITTER=\"9\"/></Root>\n");
  Make();
  EXPECT_EQ(window_->Frame()->Splitter(), 4);
  // The saved hosts are connected first, one entry per saved cell.
  EXPECT_EQ(window_->Devices()->AutoConnectHosts(), std::vector<std::string>(5, ep_.address));
  for (int ch = 1; ch <= 4; ++ch) EXPECT_TRUE(SawLog("stream open ch=" + std::to_string(ch) + " sub=1")) << ch;
  EXPECT_TRUE(SawLog("stream open ch=34 sub=1"));  // camera 6 (an IP channel) in cell 41, outside the layout: the start
                                                   // restores every cell
  ASSERT_NE(ReaderOf(40), nullptr);
  EXPECT_EQ(window_->Frame()->GetChannel(2)->CameraName().toStdString(), "nvr : Cam 3");

  // Saved as it is now (cell 41 closed), the other users' elements kept.
  window_->OpenCameraInChannel(false, window_->CameraNode("nvr", 5), -1);
  ASSERT_EQ(ReaderOf(40), nullptr);
  ASSERT_TRUE(window_->SaveWorkDesktop("admin", false, -1, 0));
  corvel::mainwnd::TWorkDesktop saved(nullptr, file);
  saved.UserName = "admin";
  saved.Load(false, false);
  EXPECT_EQ(saved.SPLITTER, 4);
  std::vector<int> cells;
  corvel::mainwnd::TWorkData item;
  for (int i = 0; saved.GetItem(i, &item); ++i) cells.push_back(item.PREVIEW * 10 + item.CHANNEL);
  EXPECT_EQ(cells, (std::vector<int>{0, 11, 22, 33}));
  corvel::mainwnd::TWorkDesktop group(nullptr, file);
  group.UserName = "Group";
  group.Load(false, false);
  EXPECT_EQ(group.SPLITTER, 9);

  // Rights cut after the save: camera 2 stays out of its cell; the others come back (limited to
  // the layout of 4).
  window_->CloseAllPreviews();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  d->CameraRights.set();
  d->CameraRights.reset(1);
  window_->RestoreWorkDesktop("admin", true);
  EXPECT_NE(ReaderOf(0), nullptr);
  EXPECT_EQ(ReaderOf(1), nullptr);
  EXPECT_FALSE(window_->Frame()->GetChannel(1)->Previewing());
  EXPECT_NE(ReaderOf(2), nullptr);
  EXPECT_NE(ReaderOf(3), nullptr);
}

// A used data home builds the window quickly (its indexes are there), so the saved desktop opens
// while the device's first login is still under way (here the login's block reads answer late):
// the opens wait for that login and play once it is done, with no timeout line, instead of
// failing and coming back only when the watchdog finds them silent.
TEST_F(Panels, TheSavedDesktopOpenedDuringTheFirstLoginPlaysWhenItEndsWithoutATimeoutLine) {
  WriteFile(HomeDir() / "data" / "Desktop.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"4\">" + Cell(0, 0) + Cell(1, 1) +
                "</Iadmin></Root>\n");
  ASSERT_NE(sim_->Control("fault dvr 6179 1 delay=1500").find("ok"), std::string::npos);
  Make();
  const TNetDVRBase* session = window_->Devices()->FindDevice(ep_.address, ep_.port).get();
  ASSERT_NE(session, nullptr);
  ASSERT_FALSE(session->Active) << "the login ended before the desktop opened: nothing is shown";
  ASSERT_TRUE(Until([&] { return session->Active.load(); }, 20000));
  // Well inside the watchdog's 10 s of silence.
  for (int ch = 1; ch <= 2; ++ch) EXPECT_TRUE(SawLog("stream open ch=" + std::to_string(ch) + " sub=1", 5000)) << ch;
  QTest::qWait(500);
  auto* list = window_->findChild<QTreeWidget*>("lvSystemInfo");
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    EXPECT_EQ(list->topLevelItem(i)->text(3).indexOf("timeout"), -1) << list->topLevelItem(i)->text(3).toStdString();
}

TEST_F(Panels, ADirectionPressAndReleaseReachTheDeviceAsAStartAndAStop) {
  corvel::TfrmPreviewTool* tool = ToolOnCameraOne();
  ASSERT_NE(tool, nullptr);
  QPushButton* left = tool->PTZ()->Directions[0];
  QTest::mousePress(left, Qt::LeftButton);
  QTest::mouseRelease(left, Qt::LeftButton);
  tool->DeviceCalls().Drain();
  ASSERT_TRUE(SawLog("ptz ch=1 ", 20000));
  ASSERT_TRUE(Until([&] { return Lines("ptz ch=1 ").size() >= 2; }, 20000));
  const auto ptz = Lines("ptz ch=1 ");
  ASSERT_EQ(ptz.size(), 2u);
  const std::string cmd = ptz[0].substr(0, ptz[0].find(" stop="));
  EXPECT_EQ(ptz[0].substr(0, cmd.size() + 7), cmd + " stop=0");
  EXPECT_EQ(ptz[1].substr(0, cmd.size() + 7), cmd + " stop=1");  // the same command, stopped
}

TEST_F(Panels, Preset40ReachesTheDeviceWithoutItsNameAndPreset5StoresItsNumber) {
  corvel::TfrmPreviewTool* tool = ToolOnCameraOne();
  ASSERT_NE(tool, nullptr);
  corvel::TfrmPTZPanel* ptz = tool->PTZ();
  tool->OnToolBarClick(2);
  ptz->sePoint->setValue(40);
  ptz->edPreset->setText("Forty");
  tool->findChild<QPushButton*>("lb2")->click();
  tool->DeviceCalls().Drain();
  EXPECT_TRUE(SawLog("preset ch=1 "));
  ASSERT_EQ(Lines("preset ch=1 ").size(), 1u);
  EXPECT_NE(Lines("preset ch=1 ")[0].find(" index=40"), std::string::npos) << Lines("preset ch=1 ")[0];
  EXPECT_EQ(ptz->lvPoint->topLevelItem(39)->text(1).toStdString(), "None");
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "data" / "PTZ.xml"));

  // Preset 5 while its field shows "None": its number becomes its name, in the file too.
  ptz->sePoint->setValue(5);
  ptz->edPreset->setText("None");
  tool->findChild<QPushButton*>("lb2")->click();
  EXPECT_EQ(ptz->lvPoint->topLevelItem(4)->text(1).toStdString(), "5");
  std::ifstream in(HomeDir() / "data" / "PTZ.xml");
  const std::string xml((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(xml.find("<CH1 P5=\"5\""), std::string::npos) << xml;
  tool->DeviceCalls().Drain();
}

TEST_F(Panels, ACruiseTrackVisitsItsPresetsWithTheirDwells) {
  {
    corvel::mainwnd::TCruiseMgr tracks;
    tracks.Host = ep_.address;
    tracks.Channel = 0;
    tracks.GetTrack(1)->SetText("002010000005");  // preset index 2 for 10 s, then 0 for 5 s
    ASSERT_EQ(tracks.Save(), 1);
  }
  corvel::TfrmPreviewTool* tool = ToolOnCameraOne();
  ASSERT_NE(tool, nullptr);
  corvel::TfrmPTZPanel* ptz = tool->PTZ();
  ptz->seCruise->setValue(2);
  tool->findChild<QPushButton*>("lbStart")->click();
  // Each visit's arrival as this test sees it; only lower bounds are checked (a loaded machine
  // only makes the gaps longer).
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> visits;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (visits.size() < 3 && std::chrono::steady_clock::now() < end) {
    const auto lines = Lines("preset ch=1 ");
    while (visits.size() < lines.size()) visits.emplace_back(lines[visits.size()], std::chrono::steady_clock::now());
    QTest::qWait(50);
  }
  tool->findChild<QPushButton*>("lbStop")->click();
  tool->DeviceCalls().Drain();
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_NE(visits[0].first.find(" index=3"), std::string::npos) << visits[0].first;  // preset index 2
  EXPECT_NE(visits[1].first.find(" index=1"), std::string::npos) << visits[1].first;  // preset index 0
  EXPECT_EQ(visits[2].first, visits[0].first);
  using std::chrono::milliseconds;
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(visits[1].second - visits[0].second).count(), 9500);
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(visits[2].second - visits[1].second).count(), 4500);
}

TEST(PreviewTool, WithoutThePtzRightOneNoticePerClickAndNothingIsSent) {
  TNetDVRDirect reader;
  reader.Host = "10.0.0.7";
  reader.Channel = 1;
  int notices = 0;
  int lookups = 0;
  corvel::TfrmPreviewTool::THost host;
  host.CurrentReader = [&]() -> TNetDVRDataBase* { return &reader; };
  host.HasRight = [](int, int) { return false; };
  host.FindSession = [&](const std::string&, int) {
    ++lookups;
    return std::shared_ptr<TNetDVRBase>();
  };
  host.Notice = [&](const std::string&) { ++notices; };
  corvel::TfrmPreviewTool tool(nullptr, host);
  QPushButton* up = tool.PTZ()->Directions[2];
  QTest::mousePress(up, Qt::LeftButton);
  EXPECT_EQ(notices, 0);
  QTest::mouseRelease(up, Qt::LeftButton);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(lookups, 0);
  // Nor may a preset name be stored.
  EXPECT_FALSE(tool.StorePresetName(tool.PTZ(), 20, "Gate", 4));
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "data" / "PTZ.xml"));
}

TEST(PreviewTool, PanelRowsNamesAndCruiseNumbers) {
  corvel::TfrmPTZPanel panel;
  panel.Init(true);
  ASSERT_EQ(panel.lvPoint->topLevelItemCount(), 255);
  panel.sePoint->setValue(255);
  EXPECT_EQ(panel.lvPoint->currentItem(), panel.lvPoint->topLevelItem(254));
  std::vector<std::string> names(255, "None");
  names[0] = "Door";
  panel.sePoint->setValue(1);
  panel.SetPresetNames(names);
  EXPECT_EQ(panel.lvPoint->topLevelItem(0)->text(1).toStdString(), "Door");
  EXPECT_EQ(panel.edPreset->text().toStdString(), "Door");
  panel.SetPresetNames(std::nullopt);
  EXPECT_EQ(panel.lvPoint->topLevelItem(0)->text(1).toStdString(), "None");
  std::vector<std::pair<int, int>> cruise;
  panel.OnCruiseCommand = [&](QObject*, int track, int action) {
    cruise.emplace_back(track, action);
    return true;
  };
  panel.seCruise->setValue(16);
  panel.OnCruiseClick(1);
  panel.seCruise->setValue(1);
  panel.OnCruiseClick(0);
  EXPECT_EQ(cruise, (std::vector<std::pair<int, int>>{{15, 1}, {0, 0}}));
  // The auto button and a switch: down gives start, up gives stop.
  std::vector<std::pair<int, int>> codes;
  panel.OnPanelCommand = [&](QObject*, int code, int, int stop) { codes.emplace_back(code, stop); };
  panel.btnPTZAuto->click();
  panel.btnPTZAuto->click();
  panel.Relays[3]->click();
  panel.Relays[3]->click();
  EXPECT_EQ(codes, (std::vector<std::pair<int, int>>{{8, 0}, {9, 1}, {19, 0}, {19, 1}}));
}

TEST(CruiseDialog, EditsStayInMemoryUntilOkAndNewPresetsAreAppendedInOrder) {
  const auto file = HomeDir() / "data" / "ptzcruise.xml";
  {
    corvel::mainwnd::TCruiseMgr tracks;
    tracks.Host = "10.0.0.7";
    tracks.Channel = 1;
    tracks.GetTrack(0)->SetText("001010007020");  // presets 2 (10 s) and 8 (20 s)
    ASSERT_EQ(tracks.Save(), 1);
  }
  std::ifstream before_in(file, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  auto rows = [](corvel::TfrmPTZCruiseMgr& d) {
    std::vector<std::string> v;
    for (int i = 0; i < d.lvCamera->topLevelItemCount(); ++i)
      v.push_back((d.lvCamera->topLevelItem(i)->text(0) + "/" + d.lvCamera->topLevelItem(i)->text(1)).toStdString());
    return v;
  };
  {
    // A rename, then Cancel: the file stays as it was.
    corvel::TfrmPTZCruiseMgr d;
    d.Prepare("10.0.0.7", 1);
    ASSERT_EQ(d.lvGroup->topLevelItemCount(), 16);
    EXPECT_EQ(d.lvGroup->topLevelItem(15)->text(1).toStdString(), "Cruise Track 16");
    EXPECT_EQ(rows(d), (std::vector<std::string>{"2/10", "8/20"}));
    d.ModifyClick();
    d.edGroupName->setText("Gate round");
    d.RenameOK();
    EXPECT_EQ(d.lvGroup->topLevelItem(0)->text(1).toStdString(), "Gate round");
    d.reject();
  }
  std::ifstream after_in(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);

  corvel::TfrmPTZCruiseMgr d;
  d.Prepare("10.0.0.7", 1);
  // Presets 5 and 2 checked with 7 s: 2 takes the new dwell, 5 comes after the points there were.
  d.AddClick();
  EXPECT_EQ(d.chklstPoint->item(1)->checkState(), Qt::Checked);  // preset 2 is a point already
  d.chklstPoint->item(7)->setCheckState(Qt::Unchecked);          // unchecking keeps its point
  d.chklstPoint->item(4)->setCheckState(Qt::Checked);
  d.seTime->setValue(7);
  d.PointCfgOK();
  EXPECT_EQ(rows(d), (std::vector<std::string>{"2/7", "8/20", "5/7"}));
  // Copy the last, paste it; move it to the top; delete the checked ones.
  d.lvCamera->topLevelItem(2)->setCheckState(0, Qt::Checked);
  d.CopyClick();
  d.PasteClick();
  EXPECT_EQ(rows(d), (std::vector<std::string>{"2/7", "8/20", "5/7", "5/7"}));
  d.lvCamera->setCurrentItem(d.lvCamera->topLevelItem(1));
  d.MoveSelectedTo(d.lvCamera->topLevelItem(0));
  EXPECT_EQ(rows(d), (std::vector<std::string>{"8/20", "2/7", "5/7", "5/7"}));
  d.MoveSelectedTo(nullptr);  // a drop beside the rows
  EXPECT_EQ(d.CurrentTrack()->GetText(), "007020001007004007004007");
  d.lvCamera->topLevelItem(3)->setCheckState(0, Qt::Checked);
  d.lvCamera->topLevelItem(2)->setCheckState(0, Qt::Checked);
  d.DeleteClick();
  EXPECT_EQ(rows(d), (std::vector<std::string>{"8/20", "2/7"}));
  // Track 3 cleared of nothing; "Clear" of the tracks answered No keeps the points.
  d.Confirm = [](const std::string&) { return false; };
  d.ClearTracksClick();
  EXPECT_EQ(d.CurrentTrack()->PointCount(), 2);
  d.OKClick();
  corvel::mainwnd::TCruiseMgr saved;
  saved.Host = "10.0.0.7";
  saved.Channel = 1;
  saved.Load();
  EXPECT_EQ(saved.GetTrack(0)->GetText(), "007020001007");
  EXPECT_EQ(saved.GetTrack(1)->Name, "Cruise Track 02");
}

TEST_F(Panels, TheRecordPageFollowsTheRecordersNotices) {
  Make();
  std::unique_ptr<QWidget> page(window_->MakeRecordPage(nullptr));
  auto* ui = static_cast<corvel::TfrmRecordUI*>(page.get());
  page->show();
  ASSERT_NE(window_->Recorder()->Thread(), nullptr);
  EXPECT_EQ(ui->lvRecordTask->topLevelItemCount(), 0);
  // A manual recording of camera 2 (its reader is this test's): added (4), then removed (5).
  auto reader = std::make_unique<TNetDVRDirect>();
  reader->Host = ep_.address;
  reader->Port = static_cast<uint16_t>(ep_.port);
  reader->Channel = 1;
  reader->Sub = 1;
  reader->RecordType = 2;
  window_->Recorder()->Thread()->AddRecording(reader.get());
  ASSERT_TRUE(Until([&] { return ui->lvRecordTask->topLevelItemCount() == 1; }, 30000));
  QTreeWidgetItem* row = ui->lvRecordTask->topLevelItem(0);
  EXPECT_EQ(row->text(2).toStdString(), ep_.address);
  EXPECT_EQ(row->text(3).toStdString(), "2");
  EXPECT_EQ(row->text(6).toStdString(), corvel::GetRecordTypeName(2));
  EXPECT_NE(ui->lblTask->text().toStdString().find("1"), std::string::npos);
  window_->Recorder()->Thread()->StopRecording(reader.get());
  ASSERT_TRUE(Until([&] { return ui->lvRecordTask->topLevelItemCount() == 0; }, 30000));

  // 6 drops the plan rows only.
  for (int type : {1, 2, 1, 4}) {
    auto* r = new QTreeWidgetItem(ui->lvRecordTask);
    r->setText(6, QString::fromStdString(corvel::GetRecordTypeName(type)));
  }
  ui->WMRecordTaskState(corvel::kNoticePlanStopped, 0);
  ASSERT_EQ(ui->lvRecordTask->topLevelItemCount(), 2);
  EXPECT_EQ(ui->lvRecordTask->topLevelItem(0)->text(6).toStdString(), corvel::GetRecordTypeName(2));
  EXPECT_EQ(ui->lvRecordTask->topLevelItem(1)->text(6).toStdString(), corvel::GetRecordTypeName(4));
  page.reset();
  EXPECT_EQ(window_->Recorder()->NotifyWindow.load(), nullptr);
}

TEST_F(Panels, TheRecordPageShowsTheDiskManagersCurrentDiskAndItsGauges) {
  // Record drive D: of 20 GB with 6 GB of files: 15 GB above the 5 GB reserve count, of which the
  // 14 GB free leave 1 GB used.
  const auto disk = corvel::test::HomeDir() / "disk-d";
  std::filesystem::create_directories(disk);
  {
    std::ofstream used(disk / "used.bin", std::ios::binary);
    used.seekp(6LL * 1024 * 1024 * 1024 - 1);
    used.put('\0');
  }
  ::setenv("CORVEL_DRIVES", ("D=" + disk.string() + ":20480").c_str(), 1);
  compat::ClearDriveOverride();
  Make();
  std::unique_ptr<QWidget> page(window_->MakeRecordPage(nullptr));
  auto* ui = static_cast<corvel::TfrmRecordUI*>(page.get());
  EXPECT_EQ(ui->lblCur->text().toStdString(), "Current disk D");
  EXPECT_EQ(ui->ggAllDiskPer->maximum(), 20480 - 5120);
  EXPECT_EQ(ui->ggAllDiskPer->value(), 1024);
  EXPECT_EQ(ui->ggCurDiskPer->maximum(), 20480 - 5120);
  EXPECT_EQ(ui->ggCurDiskPer->value(), 1024);
  page.reset();
  window_.reset();
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

TEST_F(Panels, TheColourPageShowsTheCamerasColoursFromTheDevice) {
  corvel::TfrmPreviewTool* tool = ToolOnCameraOne();
  ASSERT_NE(tool, nullptr);
  auto session = window_->Devices()->FindDevice(ep_.address, ep_.port);
  ASSERT_TRUE(session);
  ASSERT_NE(session->SetVideoColor(0, 11, 22, 33, 44), 0);
  tool->OnToolBarClick(1);
  EXPECT_TRUE(tool->IsColorPage());
  corvel::TfrmSetColor* bars = tool->Color();
  EXPECT_TRUE(Until([&] { return bars->GetBrightness() == 11 && bars->GetHue() == 44; }, 20000))
      << bars->GetBrightness() << " " << bars->GetContrast() << " " << bars->GetSaturation() << " " << bars->GetHue();
  EXPECT_EQ(bars->GetContrast(), 22);
  EXPECT_EQ(bars->GetSaturation(), 33);
  tool->DeviceCalls().Drain();
}

TEST_F(Panels, ASavedGroupSwitchComesBackAtTheStartAndIsSavedWithoutItsCells) {
  // One group of cameras 1 to 6 on four cells, a switch that was running when the client closed.
  WriteFile(
      HomeDir() / "data" / "CameraGroup.xml",
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><G0 NAME=\"Yard\" SPLITTER=\"4\" INTERVAL=\"1\" "
      "SUBSTREAM=\"1\">" +
          [&] {
            std::string items;
            for (int i = 0; i < 6; ++i)
              items += "<I" + std::to_string(i + 1) + " HOST=\"" + ep_.address + "\" PORT=\"" +
                       std::to_string(ep_.port) + "\" CHANNEL=\"" + std::to_string(i) + "\" NAME=\"c\"/>";
            return items;
          }() +
          "</G0></Root>\n");
  WriteFile(HomeDir() / "data" / "Desktop.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"9\" GROUP=\"1\" GId=\"0\" "
            "GPreview=\"-1\"/><IGroup SPLITTER=\"9\">" +
                Cell(5, 4) + "</IGroup></Root>\n");
  Make();
  ASSERT_NE(window_->CameraGroupPanel(), nullptr);
  EXPECT_TRUE(window_->GroupSwitching());
  EXPECT_EQ(window_->Frame()->Splitter(), 4);
  EXPECT_TRUE(SawLog("stream open ch=33 sub=1"));  // the second page
  const auto lines = window_->EventList();
  bool restored_line = false;
  for (int i = 0; i < lines->topLevelItemCount(); ++i)
    restored_line |= lines->topLevelItem(i)->text(3).toStdString().find("cycle switch") != std::string::npos;
  EXPECT_TRUE(restored_line);

  // Saved while it runs: the group state without cells.
  window_->SaveDesktopAtClose();
  corvel::mainwnd::TWorkDesktop saved(nullptr, HomeDir() / "data" / "Desktop.xml");
  saved.UserName = "admin";
  saved.Load(false, false);
  EXPECT_TRUE(saved.GROUP);
  EXPECT_EQ(saved.GPreview, -1);
  EXPECT_EQ(saved.Count(), 0);

  // "Stop Group" from the panel's menu: the cells of "Group" open again (camera 6 in cell 5).
  corvel::TfrmCameraGroup* panel = window_->CameraGroupPanel();
  panel->Tree()->setCurrentItem(panel->Tree()->topLevelItem(0));
  EXPECT_EQ(panel->mniGroupExec->data().toInt(), 1);
  panel->mniGroupExecClick();
  EXPECT_FALSE(window_->GroupSwitching());
  EXPECT_EQ(window_->Frame()->Splitter(), 9);
  ASSERT_NE(ReaderOf(4), nullptr);
  EXPECT_EQ(ReaderOf(4)->Channel, 5);
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 1);

  // A camera of the group dragged onto cell 2: it opens there (the right tested first).
  QTreeWidgetItem* cam3 = panel->Tree()->topLevelItem(0)->child(2);
  ASSERT_NE(cam3, nullptr);
  panel->Tree()->setCurrentItem(cam3);
  window_->ChannelDragDrop(window_->Frame()->GetChannel(1), panel->Tree());
  ASSERT_NE(ReaderOf(1), nullptr);
  EXPECT_EQ(ReaderOf(1)->Channel, 2);
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  d->CameraRights.set();
  d->CameraRights.reset(3);
  panel->Tree()->setCurrentItem(panel->Tree()->topLevelItem(0)->child(3));
  window_->ChannelDragDrop(window_->Frame()->GetChannel(2), panel->Tree());
  EXPECT_EQ(ReaderOf(2), nullptr);
}

}  // namespace
