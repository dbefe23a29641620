// The main window's actions on cameras and devices against two simulated Hik devices: the
// snapshot's JPEG and index row (and only the message without a disk), talk moving from one
// device to another, a changed login reconnecting, deletion closing every cell of the device,
// the layer walks, the search, rename behind the set-up right, a device password that cannot be
// saved told, and every entry of both menus opening and closing.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <fstream>
#include <functional>

#include "client/admin/widgets/DEVDiscovery.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/base/FileIndexCore.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceTree.h"
#include "client/core/SnapshotName.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/playback/widgets/unRemotePlay.h"
#include "client/playback/widgets/wsSetColor.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/drives.h"

namespace {

using namespace corvel::test::mainwindow;

// Two devices in the master layer: "nvr" (the fixture's "dvr") and "yard" (the simulator's "nvr").
void WriteTwoDevices(const devsim::Simulator::Endpoint& a, const devsim::Simulator::Endpoint& b) {
  auto device = [](const char* guid, const char* name, const devsim::Simulator::Endpoint& ep, int cameras) {
    return std::string("  <_") + guid + " Name=\"" + name + "\" DOT=\"3\" Host=\"" + ep.address +
           "\" User=\"admin\" Pwd=\"12345\" Port=\"" + std::to_string(ep.port) +
           "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"" + std::to_string(cameras) + "\"/>\n";
  };
  WriteFile(HomeDir() / "DevData.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
            " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n" +
                device("5E1D2C3B4A5948576655443322110099", "nvr", a, 4) +
                device("6F2E3D4C5B6A59687766554433221100", "yard", b, 4) +
                " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
}

// Closes every modal window that opens while it lives, counting them.
class ModalCloser {
 public:
  ModalCloser() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        ++opened_;
        if (OnOpen) OnOpen(w);
        if (auto* d = qobject_cast<QDialog*>(w))
          d->reject();
        else
          w->close();
      }
    });
    timer_.start();
  }
  int Opened() const { return opened_; }
  std::function<void(QWidget*)> OnOpen;  // sees each window before it is closed

 private:
  QTimer timer_;
  int opened_ = 0;
};

class MainActions : public MainWindow {
 protected:
  corvel::TNetDVR* Device(const std::string& host) {
    return window_->DeviceTreeData()->FindDevice(host, host == ep_.address ? ep_.port : 0);
  }
};

TEST_F(MainActions, ASnapshotWritesAJpegAndItsRowAndWithoutADiskOnlyTheMessage) {
  UseDiskD();
  Make();
  WaitOnline();
  TNetDVRDataBase* r = Show(Camera(0));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(Until([&] { return window_->Frame()->GetChannel(0)->VideoPanel()->TakenPictures() > 0; }, 30000));
  ASSERT_TRUE(window_->HasDiskManager());
  auto log_rows = [] {
    return SqliteLines(HomeDir() / "logdata" / "MSLog.db", "SELECT DESC FROM LOG WHERE DESC LIKE 'Capture%';");
  };
  window_->actCaptureImageExecute();
  const auto rows = SqliteLines(corvel::SnapshotIndexFile(), "SELECT FILE || '|' || TYPE || '|' || SNO FROM Data;");
  ASSERT_EQ(rows.size(), 1u);
  const std::string indexed = rows[0].substr(0, rows[0].find('|'));
  EXPECT_EQ(rows[0].substr(indexed.size()), "|2|0");
  std::ifstream jpeg(corvel::LocalFilePath(indexed), std::ios::binary);
  char magic[2] = {};
  jpeg.read(magic, 2);
  EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);
  ASSERT_TRUE(Until([&] { return log_rows().size() == 1; }, 30000));
  EXPECT_EQ(log_rows()[0], "Capture image success: " + ep_.address + ", 1");

  window_.reset();  // every queued log row is written
  ASSERT_EQ(log_rows().size(), 1u);

  // The disk manager without a disk: the message only, no file, no row, no log.
  ::setenv("CORVEL_DRIVES", ("D=" + (HomeDir() / "no-such-disk").string() + ":65536").c_str(), 1);
  compat::ClearDriveOverride();
  Make();
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_TRUE(window_->HasDiskManager());
  EXPECT_EQ(window_->DiskCurrent(), 0);
  window_->actCaptureImageExecute();
  // (the shell is asked again while the window's own connection holds the file a moment)
  EXPECT_TRUE(Until(
      [&] {
        return SqliteLines(corvel::SnapshotIndexFile(), "SELECT COUNT(*) FROM Data;") == std::vector<std::string>{"1"};
      },
      30000));
  window_.reset();
  EXPECT_EQ(log_rows().size(), 1u);
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

class TwoDevices : public MainActions {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig("user = viewer viewer\n"));
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    yard_ = *sim_->DeviceEndpoint("nvr");
    corvel::WriteSettingInt("AutoLogin", 1);
  }
  void MakeTwo() {
    WriteTwoDevices(ep_, yard_);
    corvel::MainStart start;
    window_ = std::make_unique<corvel::TfrmMain>(start);
    window_->resize(1200, 800);
    window_->show();
  }
  QTreeWidgetItem* YardCamera(int i) { return window_->CameraNode("yard", i); }
  devsim::Simulator::Endpoint yard_;
};

TEST_F(TwoDevices, TalkToXThenYStopsXFirst) {
  MakeTwo();
  WaitOnline();
  TNetDVRDataBase* x = Show(Camera(0));
  ASSERT_NE(x, nullptr);
  window_->actStartVoiceExecute();
  ASSERT_TRUE(SawLog("talk open", 30000));
  const TSessionPtr xs = window_->Devices()->FindDevice(ep_.address, ep_.port);
  EXPECT_EQ(window_->TalkSession(), xs);
  EXPECT_TRUE(window_->Action("actStartVoice")->isChecked());

  TNetDVRDataBase* y = Show(YardCamera(1));
  ASSERT_NE(y, nullptr);
  window_->actStartVoiceExecute();
  // X's talk ended before Y's began: by the time Y talks, X's session no longer does.
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "nvr", "talk open", 30000));
  EXPECT_FALSE(xs->IsTalking());
  EXPECT_TRUE(SawLog("talk close", 30000));
  EXPECT_EQ(window_->TalkSession(), window_->Devices()->FindDevice(yard_.address, yard_.port));

  // The same device again stops its talk.
  window_->actStartVoiceExecute();
  EXPECT_EQ(window_->TalkSession(), nullptr);
  EXPECT_FALSE(window_->Action("actStartVoice")->isChecked());
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "nvr", "talk close", 30000));
}

TEST_F(TwoDevices, AChangedLoginLogsInAgainAndAChannelCountAloneDoesNot) {
  MakeTwo();
  WaitOnline();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(CountLog("login user=admin"), 1);
  d->ChannelCount = 2;
  d->DVRName = "renamed";
  EXPECT_TRUE(window_->ApplyDeviceChange(nullptr, d, 2));
  EXPECT_EQ(CountLog("login user="), 1);
  d->User = "viewer";
  d->Pwd = "viewer";
  EXPECT_TRUE(window_->ApplyDeviceChange(nullptr, d, 2));
  EXPECT_TRUE(SawLog("login user=viewer", 30000));
  EXPECT_EQ(window_->Devices()->FindDevice(ep_.address, ep_.port)->UserName, "viewer");
  // A kind the pages never send does nothing.
  EXPECT_FALSE(window_->ApplyDeviceChange(nullptr, d, 3));
}

TEST_F(TwoDevices, ADeletedDevicesCellsLeaveEverySavedDesktopAtOnce) {
  const auto cell = [](const devsim::Simulator::Endpoint& ep, int camera, int preview) {
    return "<I" + std::to_string(preview + 1) + " HOST=\"" + ep.address + "\" PORT=\"" + std::to_string(ep.port) +
           "\" CHANNEL=\"" + std::to_string(camera) + "\" PREVIEW=\"" + std::to_string(preview) + "\"/>";
  };
  const auto desktop = HomeDir() / "data" / "Desktop.xml";
  WriteFile(desktop, "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iadmin SPLITTER=\"4\">" + cell(ep_, 0, 0) +
                         cell(yard_, 1, 1) + "</Iadmin><Iguard SPLITTER=\"4\">" + cell(ep_, 2, 0) +
                         "</Iguard></Root>\n");
  MakeTwo();
  WaitOnline();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(window_->ApplyDeviceChange(nullptr, d, 1));
  // Without another save: the admin's cells of the other device stay, nobody keeps one of it.
  std::ifstream in(desktop, std::ios::binary);
  const std::string saved{std::istreambuf_iterator<char>(in), {}};
  const std::string place = "HOST=\"" + ep_.address + "\" PORT=\"" + std::to_string(ep_.port) + "\"";
  EXPECT_EQ(saved.find(place), std::string::npos) << saved;
  EXPECT_NE(saved.find("HOST=\"" + yard_.address + "\" PORT=\"" + std::to_string(yard_.port) + "\""), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("<Iguard"), std::string::npos) << saved;
}

TEST_F(TwoDevices, DeletingADeviceClosesEveryCellOfItAndLeavesTheOther) {
  MakeTwo();
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_NE(Show(Camera(2)), nullptr);
  ASSERT_NE(Show(YardCamera(0)), nullptr);
  // A cell outside the visible layout too.
  window_->Frame()->SetSplitter(1);
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  EXPECT_TRUE(window_->ApplyDeviceChange(nullptr, d, 1));
  EXPECT_EQ(window_->ReaderOfNode(Camera(0)), nullptr);
  EXPECT_EQ(window_->ReaderOfNode(Camera(2)), nullptr);
  EXPECT_NE(window_->ReaderOfNode(YardCamera(0)), nullptr);
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 1);
  EXPECT_EQ(window_->Devices()->FindDevice(ep_.address, ep_.port), nullptr);
  EXPECT_TRUE(SawLog("logout", 30000));
}

TEST_F(MainActions, ColoursGoToEveryShownCameraOrTheCurrentOne) {
  Make();
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_NE(Show(Camera(1)), nullptr);
  corvel::TfrmSetColor* page = window_->PreviewTool()->Color();
  auto sets = [&] {
    std::vector<std::string> out;
    for (const auto& l : sim_->Log("dvr"))
      if (l.rfind("set cmd=", 0) == 0) out.push_back(l);
    return out;
  };
  window_->ApplyVideoColor(page, true);
  std::vector<std::string> lines = sets();
  ASSERT_EQ(lines.size(), 2u);
  // The picture record carries brightness, contrast, saturation and hue at bytes 40..43 (50 each).
  for (const auto& l : lines) EXPECT_EQ(l.substr(l.find("data=") + 5 + 80, 8), "32323232") << l;
  EXPECT_NE(lines[0].find(" ch=1 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" ch=2 "), std::string::npos) << lines[1];
  window_->ApplyVideoColor(page, false);  // the current cell only (camera 2's)
  lines = sets();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(" ch=2 "), std::string::npos) << lines[2];
}

TEST_F(MainActions, TheLayerWalksOpenAsManyAsTheFreeCells) {
  Make(10);
  window_->Frame()->SetSplitter(4);
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(9), -1), 0);
  QTreeWidgetItem* device = Camera(0)->parent();
  QTreeWidgetItem* layer = device->parent();
  window_->DeviceTree()->setCurrentItem(layer);
  window_->mniOpenLayerClick();
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 4);
  for (int i : {0, 1, 2}) EXPECT_NE(window_->ReaderOfNode(Camera(i)), nullptr) << i;
  EXPECT_EQ(window_->ReaderOfNode(Camera(3)), nullptr);

  // No free cell: "Open all behind" from a closed camera tries that camera only; from the
  // device, nothing.
  // (the camera takes a free cell outside the layout).
  window_->DeviceTree()->setCurrentItem(Camera(5));
  window_->mniOpenBehindClick();
  EXPECT_NE(window_->ReaderOfNode(Camera(5)), nullptr);
  EXPECT_EQ(window_->ReaderOfNode(Camera(6)), nullptr);
  window_->DeviceTree()->setCurrentItem(device);
  window_->mniOpenBehindClick();
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 5);

  window_->DeviceTree()->setCurrentItem(layer);
  window_->mniCloseLayerClick();
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(window_->ReaderOfNode(Camera(i)), nullptr) << i;
}

TEST_F(MainActions, TheSearchFindsByCaptionAndWrapsAround) {
  Make(6);
  window_->btnSearchDeviceClick(true);
  window_->SearchKey()->setText("cam");
  window_->edKeyChange();
  EXPECT_EQ(window_->DeviceTree()->currentItem(), Camera(1));
  window_->btnFindNextClick();
  EXPECT_EQ(window_->DeviceTree()->currentItem(), Camera(2));
  for (int i = 0; i < 3; ++i) window_->btnFindNextClick();
  EXPECT_EQ(window_->DeviceTree()->currentItem(), Camera(5));
  window_->btnFindNextClick();  // past the last: from the top again
  EXPECT_EQ(window_->DeviceTree()->currentItem(), Camera(1));
  // The address finds the device node itself.
  window_->SearchKey()->setText(QString::fromStdString(ep_.address));
  window_->edKeyChange();
  EXPECT_EQ(window_->DeviceTree()->currentItem(), Camera(0)->parent());
  window_->SearchKey()->setText("nothing like it");
  window_->edKeyChange();
  EXPECT_EQ(window_->SearchKey()->palette().color(QPalette::Base), QColor(0xA6, 0xCA, 0xF0));
}

TEST_F(MainActions, RenameNeedsTheSetupRightAndKeepsBlanks) {
  Make();
  QTreeWidgetItem* device = Camera(0)->parent();
  window_->DeviceTree()->setCurrentItem(device);
  // Answers the rename box with a text.
  auto answer = [&](const QString& text) {
    QTimer::singleShot(100, [text] {
      auto* box = dynamic_cast<TfrmInputBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      box->edText->setText(text);
      box->accept();
    });
  };
  answer("  Gate NVR ");
  window_->mniRenameClick();
  EXPECT_EQ(device->text(0).toStdString(), "  Gate NVR ");
  std::ifstream file(HomeDir() / "DevData.xml");
  const std::string xml{std::istreambuf_iterator<char>(file), {}};
  EXPECT_NE(xml.find("Name=\"  Gate NVR \""), std::string::npos);
  answer("   ");
  window_->mniRenameClick();
  EXPECT_EQ(device->text(0).toStdString(), "  Gate NVR ");

  // A role without the set-up right: neither offered nor done.
  corvel::TRole* role = window_->CurrentUser()->Role;
  ASSERT_NE(role, nullptr);
  role->LEVEL = 3;
  role->SetRight(1, 0);
  window_->pmDevicePopup();
  EXPECT_FALSE(window_->Action("mniRename")->isVisible());
  EXPECT_FALSE(window_->Action("mniChangePassword")->isVisible());
  EXPECT_TRUE(window_->Action("mniProperties1")->isVisible());
  ModalCloser closer;
  window_->mniRenameClick();
  window_->mniChangePasswordClick();
  EXPECT_EQ(closer.Opened(), 0);
}

// A visible window (a notice, or its message-box stand-in) shows the text.
bool TextShown(const std::string& text) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    for (QLabel* label : w->findChildren<QLabel*>())
      if (label->text().toStdString().find(text) != std::string::npos) return true;
  }
  return false;
}

// A device password whose device file cannot be saved (its place taken by a folder) is told as the
// other saves of the device file are, with the file's error, and "Set successfully!" is not shown.
TEST_F(MainActions, ADevicePasswordThatCannotBeSavedIsTold) {
  Make();
  window_->DeviceTree()->setCurrentItem(Camera(0)->parent());
  std::filesystem::remove(HomeDir() / "DevData.xml");
  std::filesystem::create_directories(HomeDir() / "DevData.xml" / "in the way");
  QTimer::singleShot(100, [] {
    auto* box = dynamic_cast<TfrmInputBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    box->edText->setText("changed");
    box->edPassword->setText("changed");
    box->accept();
  });
  window_->mniChangePasswordClick();
  QTreeWidget* list = window_->EventList();
  ASSERT_GT(list->topLevelItemCount(), 0);
  const std::string line = list->topLevelItem(0)->text(3).toStdString();
  EXPECT_EQ(line.rfind("Device list: Failure (", 0), 0u) << line;
  EXPECT_TRUE(Until([&] { return TextShown(line); }, 5000));
  EXPECT_FALSE(TextShown("Set successfully!"));
}

TEST_F(MainActions, EveryMenuEntryOpensAndCloses) {
  Make();
  WaitOnline();
  std::vector<std::string> urls;
  window_->OpenUrl = [&](const std::string& url) {
    urls.push_back(url);
    return true;
  };
  ModalCloser closer;
  QTreeWidgetItem* device = Camera(0)->parent();
  for (QTreeWidgetItem* node : {device->parent(), device, Camera(0)}) {
    window_->DeviceTree()->setCurrentItem(node);
    window_->pmDevicePopup();
    std::vector<QAction*> shown;
    for (QAction* a : window_->DeviceMenu()->actions())
      if (a->isVisible() && !a->isSeparator()) shown.push_back(a);
    ASSERT_FALSE(shown.empty());
    for (QAction* a : shown) {
      if (a->objectName() == "actFindDevice") continue;  // the LAN search page: below
      SCOPED_TRACE(a->objectName().toStdString());
      window_->DeviceTree()->setCurrentItem(node);
      a->trigger();
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
  }
  EXPECT_EQ(urls, std::vector<std::string>{"http://" + ep_.address});
  // The camera names were read from the device ("Gate" on its channel 1), the reboot and the
  // clock reached it.
  EXPECT_EQ(Camera(0)->text(0).toStdString(), "Gate");
  EXPECT_TRUE(SawLog("reboot", 30000));
  EXPECT_TRUE(SawLog("set cmd=", 30000));

  // The remote playback of the device: its cameras' names, the one asked for selected.
  std::string channel;
  int channels = 0;
  closer.OnOpen = [&](QWidget* w) {
    if (auto* play = dynamic_cast<corvel::TfrmRemotePlay*>(w)) {
      channel = play->cbbChannel->currentText().toStdString();
      channels = play->cbbChannel->count();
    }
  };
  window_->ShowRemotePlay(device, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(channel, Camera(1)->text(0).toStdString());
  EXPECT_EQ(channels, 6);
  closer.OnOpen = nullptr;

  // The LAN search page comes in front of the preview; its close brings the preview back.
  window_->Action("actFindDevice")->trigger();
  auto* discovery = window_->findChild<TfrmDEVDiscovery*>("frmDEVDiscovery");
  ASSERT_NE(discovery, nullptr);
  EXPECT_TRUE(discovery->isVisible());
  EXPECT_FALSE(window_->Frame()->isVisible());
  discovery->btnCloseClick();
  EXPECT_FALSE(discovery->isVisible());
  EXPECT_TRUE(window_->Frame()->isVisible());

  // The camera menu on a cell that shows a camera.
  ASSERT_TRUE(Until([&] { return window_->Devices()->FindDevice(ep_.address, ep_.port)->Active.load(); }, 30000));
  window_->CloseAllPreviews();
  ASSERT_NE(Show(Camera(1)), nullptr);
  window_->pmVideoPopup();
  for (QAction* a : window_->VideoMenu()->actions()) {
    if (a->isSeparator() || a->objectName() == "actStopAllPlay" || a->objectName() == "actCloseVideo") continue;
    SCOPED_TRACE(a->objectName().toStdString());
    a->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_GE(closer.Opened(), 2);  // at least the properties and the camera's attributes
  window_->Action("actCloseVideo")->trigger();
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 0);
}

}  // namespace
