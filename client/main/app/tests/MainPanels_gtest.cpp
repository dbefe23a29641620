// The main window's panels in this process, against the simulated NVR: the work desktop that
// comes back at the first showing and is saved again, with the camera-view mask applied.

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "AllDVRMgr.h"
#include "DevsimTesting.h"
#include "GuiWait.h"
#include "MainForm.h"
#include "PreviewFrame.h"
#include "StreamSession.h"
#include "TestHome.h"
#include "WorkDesktop.h"
#include "client/core/DeviceTree.h"
#include "client/core/SettingsFile.h"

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
  EXPECT_EQ(window_->Devices()->AutoConnectHosts, std::vector<std::string>(5, ep_.address));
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

}  // namespace
