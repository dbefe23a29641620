#pragma once
// The main window's test fixture: the simulated Hik NVR "dvr", the device tree naming it
// (MainWindowHome.h), and a window made on demand, logged in automatically as the administrator.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client/admin/setup/unAllSetup.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/SettingsFile.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/tests/MainWindowHome.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/StreamSession.h"
#include "compat/debug.h"
#include "compat/drives.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"

namespace corvel::test::mainwindow {

using corvel::TfrmMain;
using corvel::test::HomeDir;
using corvel::test::SqliteLines;
using corvel::test::Until;
using corvel::test::WriteDevData;
using corvel::test::WriteFile;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    corvel::WriteSettingInt("AutoLogin", 1);
  }
  void TearDown() override {
    window_.reset();
    compat::SetDebugSink(nullptr);
  }
  void Make(int cameras = 6, bool normal_window = false, const std::string& password = "12345") {
    WriteDevData(ep_.address, ep_.port, cameras, password);
    corvel::MainStart start;
    start.NormalWindow = normal_window;
    window_ = std::make_unique<TfrmMain>(start);
    if (!normal_window) window_->resize(1200, 800);
    window_->show();
  }
  QTreeWidgetItem* Camera(int i) { return window_->CameraNode("nvr", i); }
  // The record disk D: a folder of the test's own.
  void UseDiskD() {
    const auto disk = HomeDir() / "disk-d";
    std::filesystem::create_directories(disk);
    ::setenv("CORVEL_DRIVES", ("D=" + disk.string() + ":65536").c_str(), 1);
    compat::ClearDriveOverride();
  }
  void WaitOnline() {
    ASSERT_TRUE(Until([&] { return window_->Devices()->FindDevice(ep_.address, ep_.port)->Active.load(); }, 30000));
  }
  // Opens a camera in the first free cell and makes that cell the current and entered one.
  TNetDVRDataBase* Show(QTreeWidgetItem* camera) {
    if (window_->OpenCameraInChannel(true, camera, -1) != 0) return nullptr;
    TNetDVRDataBase* r = window_->ReaderOfNode(camera);
    if (r == nullptr) return nullptr;
    const int cell = static_cast<corvel::TChannel*>(r->Cell)->id();
    window_->Frame()->SetCurrSelected(cell);
    window_->Frame()->SetEnterWnd(cell);
    return r;
  }
  // The settings hub's device page, shown.
  TfrmDeviceSetup* OpenDevicePage() {
    window_->SwitchPage(nullptr, corvel::mainwnd::kPageSetup);
    auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
    if (hub == nullptr) return nullptr;
    hub->OpenPage(TfrmAllSetup::Device);
    QApplication::processEvents();
    return dynamic_cast<TfrmDeviceSetup*>(hub->PageWidget(TfrmAllSetup::Device));
  }
  // The device page's add dialog filled for the simulator's NVR as "added": Cameras cameras, the
  // names read from it unless Alias.
  void FillAdd(TfrmDVRDevice* dialog, int cameras, bool alias) {
    ASSERT_TRUE(dialog->SelectVendor(VENDOR_HIK));
    dialog->cmbVendorChange();
    dialog->edName->setText(QStringLiteral("added"));
    dialog->edIP->setText(QString::fromStdString(ep_.address));
    dialog->edPort->setText(QString::number(ep_.port));
    dialog->edLogoUser->setText(QStringLiteral("admin"));
    dialog->edLogoPSW->setText(QStringLiteral("12345"));
    dialog->seCamera->setValue(cameras);
    dialog->chkUseAlias->setChecked(alias);
  }
  bool SawLog(const std::string& prefix, int timeout_ms = 20000) {
    return devsim::testing::WaitForLog(*sim_, "dvr", prefix, timeout_ms);
  }
  int CountLog(const std::string& prefix) {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TfrmMain> window_;
};

}  // namespace corvel::test::mainwindow
