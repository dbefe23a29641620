// The main window's e-map viewer, against the simulated NVR: an alarm's WM_SHOW_EMAP makes the
// viewer and blinks the camera linked on the saved map, WM_EMAP_CHANGED (the hub's map page
// saved) reloads it, and the window closes cleanly with the viewer open. Screenshot in
// build/test-output/main.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>

#include "client/admin/EMapFile.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/core/DeviceTree.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/tests/MainWindowHome.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace {

namespace fs = std::filesystem;
using corvel::TfrmMain;
using corvel::test::Until;

int Alarmed(const TEMapObj& map) {
  int n = 0;
  for (int i = 0; i < map.NodeCount(); ++i) n += map.Node(i).IsAlarm;
  return n;
}

class MainEMap : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    corvel::WriteSettingInt("AutoLogin", 1);
    corvel::test::WriteDevData(ep_.address, ep_.port, 4);
  }
  void TearDown() override { window_.reset(); }
  // A saved map over a 400 x 300 background with camera `channel` of the simulator's device on it.
  void WriteMap(int channel) {
    fs::create_directories(MapFolder());
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(235, 235, 210));
    ASSERT_TRUE(image.save(QString::fromStdString((MapFolder() / "floor.jpg").string())));
    TMapFileData d;
    d.MapPic = "floor.jpg";
    d.MapName = "Floor";
    d.MapId = 0;
    TSiteInfo n;
    n.NodeId = 10000;
    n.NodeType = kMapNodePicture;
    n.NodePic = corvel::kImageCamera;
    n.X = n.Y = 60;
    n.W = n.H = 24;
    d.Nodes.push_back(n);
    TMapNode link;
    link.MapNode = n.NodeId;
    link.MapIndex = 0;
    link.NodeType = kMapLinkCamera;
    link.NodeValue = channel;
    link.Site = ep_.address;
    link.Port = ep_.port;
    ASSERT_TRUE(GlobalMapData().WriteNode(link));
    ASSERT_TRUE(WriteMapFile(MapFolder() / "map.dat", d));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainEMap, AnAlarmBlinksTheLinkedCameraASaveReloadsAndTheWindowClosesWithTheViewerOpen) {
  WriteMap(2);
  window_ = std::make_unique<TfrmMain>(corvel::MainStart{});
  window_->resize(1200, 800);
  window_->show();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  const auto node = reinterpret_cast<WPARAM>(d);

  // A value that is no device of the tree makes nothing.
  window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, 12345, 2);
  EXPECT_EQ(window_->EMapViewer(), nullptr);
  window_->MainWindowProc(corvel::mainwnd::WM_EMAP_CHANGED, 0, 0);  // no viewer yet: nothing to tell

  // A camera without a link brings no map up and blinks nothing; the linked one blinks.
  window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, node, 1);
  TfrmMapEditor* viewer = window_->EMapViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_FALSE(viewer->isVisible());
  EXPECT_EQ(Alarmed(*viewer->Map), 0);
  window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, node, 2);
  EXPECT_EQ(window_->EMapViewer(), viewer);  // kept, not made again
  EXPECT_TRUE(viewer->isVisible());
  ASSERT_EQ(Alarmed(*viewer->Map), 1);
  EXPECT_TRUE(viewer->Map->InAlarm);
  QWidget* camera = viewer->Map->NodeControl(0);
  EXPECT_TRUE(Until([&] { return !camera->isVisible(); }, 10000));
  EXPECT_TRUE(Until([&] { return camera->isVisible(); }, 10000));
  corvel::test::SaveShot(viewer, "main", "emap-viewer-alarm.png");

  // The hub's map page saved: the window hands it on and the viewer reloads, its alarm gone.
  window_->MainWindowProc(corvel::mainwnd::WM_EMAP_CHANGED, 0, 0);
  EXPECT_TRUE(Until([&] { return !viewer->Map->InAlarm; }, 10000));
  EXPECT_EQ(Alarmed(*viewer->Map), 0);

  // The tools menu's "E-Map" asks for the map itself, with no camera.
  viewer->hide();
  EXPECT_TRUE(window_->actShowMap->isEnabled());
  window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, 0, -1);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(window_->EMapViewer(), viewer);

  // Closing in alarm, with the blink thread running, ends cleanly.
  window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, node, 2);
  ASSERT_TRUE(viewer->Map->InAlarm);
  window_.reset();
}

}  // namespace
