// The settings hub as the main window makes it, against the simulated NVR: a device deleted on its
// device page closes the cells that show it and ends its session at once (a later click on such a
// cell is harmless); a device added there connects at once; the record page lists the disk
// manager's drives, so a save keeps RecDisk as the drives say, and the record state page shows
// the disk manager's figures; the record page's lengths and disk are the recorder's after a
// restart; a group made on the device page is in data/CameraGroup.xml and in
// the main window's group tab; the record state page's "Record Manager" and the tools menu's
// alarm entry open their pages of the hub. Beside the hub: the make-12 password entries and the
// LAN search.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <iterator>

#include "client/admin/setup/unAllSetup.h"
#include "client/admin/setup/unRecordsSetup.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/core/DeviceTree.h"
#include "client/core/MainMessages.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unRecordUI.h"
#include "client/recording/RecordCore.h"
#include "compat/message.h"

namespace {

using namespace corvel::test::mainwindow;
using corvel::mainwnd::kPagePreview;
using corvel::mainwnd::kPageRecord;
using corvel::mainwnd::kPageSetup;

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SetupHub : public MainWindow {
 protected:
  TfrmAllSetup* OpenHub() {
    window_->SwitchPage(nullptr, kPageSetup);
    return dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  }
  template <class Page>
  Page* OpenPage(TfrmAllSetup* hub, TfrmAllSetup::TPage which) {
    hub->OpenPage(which);
    return dynamic_cast<Page*>(hub->PageWidget(which));
  }
  static QTreeWidgetItem* NodeNamed(QTreeWidget* tree, const QString& name, int column = 0) {
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, column);
    return found.isEmpty() ? nullptr : found.first();
  }
};

TEST_F(SetupHub, ADeviceDeletedOnTheHubClosesItsCellsAndEndsItsSessionAndItsCellTakesAClick) {
  Make();
  WaitOnline();
  TNetDVRDataBase* r = Show(Camera(0));
  ASSERT_NE(r, nullptr);
  const int cell = static_cast<corvel::TChannel*>(r->Cell)->id();
  TfrmAllSetup* hub = OpenHub();
  ASSERT_NE(hub, nullptr);
  auto* page = OpenPage<TfrmDeviceSetup>(hub, TfrmAllSetup::Device);
  ASSERT_NE(page, nullptr);
  page->Confirm = [](const std::string&, int) { return true; };
  QTreeWidgetItem* node = NodeNamed(page->tvMain, "nvr");
  ASSERT_NE(node, nullptr);
  page->tvMain->setCurrentItem(node);
  page->actDeleteExecute();
  EXPECT_EQ(window_->ReaderOfCell(cell), nullptr);
  EXPECT_FALSE(window_->Frame()->GetChannel(cell)->Previewing());
  EXPECT_EQ(window_->Devices()->FindDevice(ep_.address, ep_.port), nullptr);
  EXPECT_TRUE(SawLog("logout", 30000));

  window_->SwitchPage(nullptr, kPagePreview);
  window_->PreviewMouseDown(window_->Frame()->GetChannel(cell), Qt::LeftButton, 5, 5);
  EXPECT_EQ(window_->ReaderOfCell(cell), nullptr);
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 0);
}

TEST_F(SetupHub, ADeviceAddedOnTheHubConnectsAtOnce) {
  // The tree starts with a device nobody answers for; the hub adds the simulator's.
  WriteDevData(ep_.address, 1, 4);
  corvel::MainStart start;
  window_ = std::make_unique<corvel::TfrmMain>(start);
  window_->resize(1200, 800);
  window_->show();
  ASSERT_EQ(window_->Devices()->FindDevice(ep_.address, ep_.port), nullptr);
  TfrmAllSetup* hub = OpenHub();
  ASSERT_NE(hub, nullptr);
  auto* page = OpenPage<TfrmDeviceSetup>(hub, TfrmAllSetup::Device);
  ASSERT_NE(page, nullptr);
  corvel::TNetDVR device;
  device.Host = ep_.address;
  device.Port = ep_.port;
  device.User = "admin";
  device.Pwd = "12345";
  device.ChannelCount = 4;
  ASSERT_TRUE(page->OnDeviceChange);
  page->OnDeviceChange(page, &device, TfrmDeviceSetup::kAdded);
  const auto session = window_->Devices()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(Until([&] { return session->Active.load(); }, 10000));
}

TEST_F(SetupHub, ARecordManagerSaveKeepsRecDiskAsTheDrivesSayAndTheRecordPageShowsTheirFigures) {
  UseDiskD();
  // Drive D (bit 3) records.
  ASSERT_TRUE(WriteRecordInfo(TRecordInfo{15, 15, 1u << 3}));
  Make();
  ASSERT_TRUE(window_->HasDiskManager());
  TfrmAllSetup* hub = OpenHub();
  ASSERT_NE(hub, nullptr);
  auto* page = OpenPage<TfrmRecordManager>(hub, TfrmAllSetup::Record);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(NodeNamed(page->lvDisk, "D", 1), nullptr);
  EXPECT_EQ(page->DiskMask(), 1u << 3);
  page->btnSaveClick();
  EXPECT_EQ(ReadRecordInfo().RecDisk, 1u << 3);

  window_->SwitchPage(nullptr, kPageRecord);
  auto* state = dynamic_cast<corvel::TfrmRecordUI*>(window_->PageWindow());
  ASSERT_NE(state, nullptr);
  state->tmrTimeTimer();
  EXPECT_TRUE(state->lblCur->text().endsWith("D")) << state->lblCur->text().toStdString();
  EXPECT_GT(state->ggAllDiskPer->maximum(), 0);
  EXPECT_GT(state->ggCurDiskPer->maximum(), 0);
  window_.reset();
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

// The record page's lengths and disks are what the recorder has after the next start: the page
// writes the file the main window reads. The running recorder takes the lengths at once, also
// when devices were changed in the same visit of the hub.
TEST_F(SetupHub, TheRecordPagesLengthsAndDiskAreTheRecordersAfterARestart) {
  std::string drives;
  for (const char* letter : {"D", "E"}) {
    const auto disk = HomeDir() / (std::string("disk-") + letter);
    std::filesystem::create_directories(disk);
    drives += std::string(drives.empty() ? "" : ";") + letter + "=" + disk.string() + ":65536";
  }
  ::setenv("CORVEL_DRIVES", drives.c_str(), 1);
  compat::ClearDriveOverride();
  Make();
  ASSERT_TRUE(window_->HasDiskManager());
  TfrmAllSetup* hub = OpenHub();
  ASSERT_NE(hub, nullptr);
  hub->DevicesChanged = true;  // a device changed on the device page of this visit
  auto* page = OpenPage<TfrmRecordManager>(hub, TfrmAllSetup::Record);
  ASSERT_NE(page, nullptr);
  page->seRecordLen->setValue(45);
  page->seAlarmLen->setValue(60);
  QTreeWidgetItem* d = NodeNamed(page->lvDisk, "D", 1);
  QTreeWidgetItem* e = NodeNamed(page->lvDisk, "E", 1);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(e, nullptr);
  d->setCheckState(0, Qt::Unchecked);
  e->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_EQ(window_->Recorder()->RecordLen, 45);
  EXPECT_EQ(window_->Recorder()->AlarmLen, 60);
  window_.reset();

  Make();  // the next start
  ASSERT_NE(window_->Recorder(), nullptr);
  EXPECT_EQ(window_->Recorder()->RecordLen, 45);
  EXPECT_EQ(window_->Recorder()->AlarmLen, 60);
  window_->SwitchPage(nullptr, kPageRecord);
  auto* state = dynamic_cast<corvel::TfrmRecordUI*>(window_->PageWindow());
  ASSERT_NE(state, nullptr);
  state->tmrTimeTimer();
  EXPECT_TRUE(state->lblCur->text().endsWith("E")) << state->lblCur->text().toStdString();
  page = OpenPage<TfrmRecordManager>(OpenHub(), TfrmAllSetup::Record);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->DiskMask(), 1u << 4);  // the disk manager records on E alone
  EXPECT_EQ(page->seRecordLen->value(), 45);
  window_.reset();
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

TEST_F(SetupHub, AGroupMadeOnTheHubIsInTheFileAndInTheGroupTab) {
  Make();
  TfrmAllSetup* hub = OpenHub();
  ASSERT_NE(hub, nullptr);
  auto* page = OpenPage<TfrmDeviceSetup>(hub, TfrmAllSetup::Device);
  ASSERT_NE(page, nullptr);
  page->actAddItemExecute();
  page->edtGroupName->setText("Gate");
  page->lblOKClick();
  QTreeWidgetItem* group = NodeNamed(page->tvCameraGroup, "Gate");
  ASSERT_NE(group, nullptr);
  page->tvCameraGroup->setCurrentItem(group);
  QTreeWidgetItem* device = NodeNamed(page->tvMain, "nvr");
  ASSERT_NE(device, nullptr);
  page->tvMain->setCurrentItem(device->child(1));
  page->tvCameraGroupDragDrop(group);

  const std::string file = ReadText(HomeDir() / "data" / "CameraGroup.xml");
  EXPECT_NE(file.find("Gate"), std::string::npos) << file;
  EXPECT_NE(file.find(ep_.address), std::string::npos) << file;
  QTreeWidget* tab = window_->CameraGroupPanel()->Tree();
  QTreeWidgetItem* shown = NodeNamed(tab, "Gate");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->childCount(), 1);
}

TEST_F(SetupHub, RecordManagerOfTheRecordPageAndTheAlarmEntryOpenTheirPagesOfTheHub) {
  Make();
  window_->SwitchPage(nullptr, kPageRecord);
  auto* state = dynamic_cast<corvel::TfrmRecordUI*>(window_->PageWindow());
  ASSERT_NE(state, nullptr);
  state->btnSetupClick();  // posts WM_OPEN_RECORD_SETUP
  ASSERT_TRUE(Until([&] { return dynamic_cast<TfrmAllSetup*>(window_->PageWindow()) != nullptr; }, 5000));
  auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub->PageWidget(TfrmAllSetup::Record), nullptr);
  EXPECT_TRUE(hub->PageWidget(TfrmAllSetup::Record)->isVisible());
  EXPECT_TRUE(hub->btnRecord->Down());

  window_->SwitchPage(nullptr, kPagePreview);
  // The alarm entry of the tools menu.
  QAction* alarm = nullptr;
  for (QAction* a : window_->findChild<QMenu*>("pmOper")->actions())
    if (a->objectName() == "actAlarm") alarm = a;
  ASSERT_NE(alarm, nullptr);
  alarm->trigger();
  hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub, nullptr);
  ASSERT_NE(hub->PageWidget(TfrmAllSetup::Alarm), nullptr);
  EXPECT_TRUE(hub->PageWidget(TfrmAllSetup::Alarm)->isVisible());
  EXPECT_TRUE(hub->btnAlarm->Down());
}

// A make-12 device: "Change Password" stores the new login password; "Change Device Password"
// shows the same box and changes nothing.
TEST_F(SetupHub, OnAMakeTwelveDeviceOnlyChangeDevicePasswordIsInert) {
  Make();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  d->Vendor = 12;
  window_->DeviceTree()->setCurrentItem(Camera(0)->parent());
  bool asked = false;
  auto answer = [&](const QString& password) {
    QTimer::singleShot(100, [&asked, password] {
      auto* box = dynamic_cast<TfrmInputBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      asked = true;
      box->edText->setText(password);
      box->edPassword->setText(password);
      box->accept();
    });
  };
  answer("first-pass");
  window_->Action("mniChangeDevPassword")->trigger();
  EXPECT_TRUE(asked);
  EXPECT_EQ(d->Pwd, "12345");
  asked = false;
  answer("second-pass");
  window_->Action("mniChangePassword")->trigger();
  EXPECT_TRUE(asked);
  EXPECT_EQ(d->Pwd, "second-pass");
}

// "On line search" from the set-up page leaves it for the preview page, over which it shows.
TEST_F(SetupHub, TheLanSearchFromTheSetupPageSwitchesToThePreviewPageFirst) {
  Make();
  ASSERT_NE(OpenHub(), nullptr);
  window_->actFindDeviceExecute();
  EXPECT_EQ(window_->CurrentPage(), kPagePreview);
  EXPECT_EQ(dynamic_cast<TfrmAllSetup*>(window_->PageWindow()), nullptr);
  auto* search = window_->findChild<QWidget*>("frmDEVDiscovery");
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->isVisible());
}

}  // namespace
