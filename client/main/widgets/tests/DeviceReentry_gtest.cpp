// The device page of the settings hub entered again while one of its device waits runs, against
// the simulated NVR whose logins are held 2 s: a device's add and a changed login wait for that
// login with events handled, and the page stays live. During the wait the operator deletes the
// device or its layer, modifies it, leaves the page or closes the window. Nothing freed may be
// used afterwards (the tests run under AddressSanitizer too), the delete is refused with a word,
// the page is left only once the wait is over, and then a delete removes the device and ends its
// session. Beside it: a
// delete while the main tree and the page's tree stand out of step takes only that device.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>
#include <ostream>
#include <string>

#include "client/admin/setup/unAllSetup.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/admin/widgets/unWizardLayer.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/TimedForm.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/sessions/DEVConst.h"

namespace {

using namespace corvel::test::mainwindow;
using corvel::mainwnd::kPagePreview;
using corvel::mainwnd::kPageSetup;

constexpr const char* kBusy = "The device is busy, please try again later!";

QTreeWidgetItem* NodeNamed(QTreeWidget* tree, const QString& name) {
  const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// What the operator does while the login waits.
enum class Reentry { kDeleteDevice, kDeleteLayer, kModify, kLeavePage, kCloseWindow };
// Which wait it falls into.
enum class Wait { kAdd, kModify };

struct Case {
  const char* name;
  Wait wait;
  Reentry reentry;
};

class DeviceWaits : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    // A free port: tests and other programs on this machine may hold 8000.
    corvel::WriteSettingInt("HttpPort", 0);
  }
  int SimSessions() {
    const std::string state = sim_->Control("state dvr");
    const auto at = state.find("sessions=");
    return at == std::string::npos ? -1 : std::stoi(state.substr(at + 9));
  }
  // Runs Action once, inside the wait: as soon as the simulator holds a login (or what Held names).
  void DuringTheLogin(std::function<void()> Action, std::string Held = "login user=admin") {
    auto* t = new QTimer(window_.get());
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, t, [this, t, Action, Held] {
      if (CountLog(Held) == 0) return;
      t->stop();
      t->deleteLater();
      Action();
      done_ = true;
    });
    t->start();
  }
  // Answers the exit confirmation with OK.
  void ConfirmExit() {
    auto* t = new QTimer(window_.get());
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, t, [t] {
      auto* box = dynamic_cast<corvel::TfrmTimedForm*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      t->stop();
      box->done(1);
    });
    t->start();
  }
  // A layer under the root, made on the page; its page node.
  QTreeWidgetItem* AddLayer(TfrmDeviceSetup* page, const QString& name) {
    page->tvMain->setCurrentItem(page->tvMain->topLevelItem(0));
    page->RunModal = [name](QDialog* d) {
      static_cast<TfrmLayerDevice*>(d)->edName->setText(name);
      return static_cast<int>(QDialog::Accepted);
    };
    page->actAddLayerExecute();
    return NodeNamed(page->tvMain, name);
  }
  // The operator's re-entry into the page (or the window) while the wait runs.
  void Reenter(Reentry what, TfrmDeviceSetup* page, const QString& device, const QString& layer) {
    switch (what) {
      case Reentry::kDeleteDevice:
      case Reentry::kDeleteLayer:
        page->tvMain->setCurrentItem(NodeNamed(page->tvMain, what == Reentry::kDeleteDevice ? device : layer));
        page->Confirm = [](const std::string&, int) { return true; };
        page->actDeleteExecute();
        break;
      case Reentry::kModify:
        page->tvMain->setCurrentItem(NodeNamed(page->tvMain, device));
        page->RunModal = [this](QDialog*) {
          modify_shown_ = true;
          return static_cast<int>(QDialog::Rejected);
        };
        page->actPropertyExecute();
        break;
      case Reentry::kLeavePage:
        window_->SwitchPage(nullptr, kPagePreview);
        break;
      case Reentry::kCloseWindow:
        ConfirmExit();
        window_->close();
        break;
    }
  }

  bool done_ = false;
  bool modify_shown_ = false;
};

class DeviceReentry : public DeviceWaits, public ::testing::WithParamInterface<Case> {};

TEST_P(DeviceReentry, NothingGoneIsUsedAndTheDeviceGoesCleanlyAfterTheWait) {
  const Case c = GetParam();
  if (c.wait == Wait::kAdd) {
    // A tree whose one device nobody answers for: the simulator sees only the added device.
    WriteDevData(ep_.address, 1, 4);
    window_ = std::make_unique<corvel::TfrmMain>(corvel::MainStart{});
    window_->resize(1200, 800);
    window_->show();
  } else {
    Make(4);
    WaitOnline();
  }
  ASSERT_TRUE(window_->LoggedIn());
  TfrmDeviceSetup* page = OpenDevicePage();
  ASSERT_NE(page, nullptr);
  page->Confirm = [](const std::string&, int) { return true; };
  const QString layer = QStringLiteral("branch");
  ASSERT_NE(AddLayer(page, layer), nullptr);
  corvel::TDeviceManager* devices = window_->DeviceTreeData();
  std::string guid;
  ASSERT_EQ(sim_->Control("fault dvr 1 * delay=2000").rfind("ok", 0), 0u);
  sim_->Control("clear dvr");

  QString device;
  if (c.wait == Wait::kAdd) {
    device = QStringLiteral("added");
    page->tvMain->setCurrentItem(NodeNamed(page->tvMain, layer));
    page->actAddDeviceExecute();
    TfrmDVRDevice* dialog = page->AddDialog;
    ASSERT_NE(dialog, nullptr);
    FillAdd(dialog, 4, true);  // no names read: the main window's login is the wait
    DuringTheLogin([&] { Reenter(c.reentry, page, device, layer); });
    page->AddDeviceFromDialog(dialog);
    if (window_->isVisible()) dialog->hide();
  } else {
    device = QStringLiteral("nvr");
    page->tvMain->setCurrentItem(NodeNamed(page->tvMain, device));
    // A new IP type: the session's login changes, so it logs out and in again.
    page->RunModal = [](QDialog* d) {
      auto* dialog = static_cast<TfrmDVRDevice*>(d);
      dialog->SelectIPType(dialog->IPTypeCode() == 0 ? 1 : 0);
      return static_cast<int>(QDialog::Accepted);
    };
    DuringTheLogin([&] { Reenter(c.reentry, page, device, layer); });
    page->actPropertyExecute();
  }
  ASSERT_TRUE(done_) << "the re-entry never ran: no held login";

  if (c.reentry == Reentry::kCloseWindow) {
    EXPECT_FALSE(window_->isVisible());
    window_.reset();
    EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 20000)) << "a session outlived the window";
    return;
  }
  // The device is whole, its session logged in, and the page still the current one: a switch
  // asked during the wait is kept until it is over.
  EXPECT_EQ(window_->CurrentPage(), kPageSetup);
  corvel::TNetDVR* d = devices->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr) << "the device went during its wait";
  guid = d->GUID;
  EXPECT_FALSE(devices->Busy(guid));
  if (c.reentry == Reentry::kDeleteDevice || c.reentry == Reentry::kDeleteLayer || c.reentry == Reentry::kModify) {
    EXPECT_EQ(page->LastNotice, kBusy) << "the operator was not told";
  }
  EXPECT_FALSE(modify_shown_) << "a modify of a device under way was shown";
  const auto session = window_->Devices()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(Until([&] { return session->Active.load(); }, 10000));
  if (c.reentry == Reentry::kLeavePage) {
    // Then the page is left, as asked.
    EXPECT_TRUE(Until([&] { return window_->CurrentPage() == kPagePreview; }, 10000));
    page = OpenDevicePage();
    ASSERT_NE(page, nullptr);
  }

  // Now the delete goes through: the device, its main tree node and its session go.
  sim_->Control("fault dvr 1 * clear");
  page->Confirm = [](const std::string&, int) { return true; };
  page->tvMain->setCurrentItem(NodeNamed(page->tvMain, device));
  page->actDeleteExecute();
  EXPECT_EQ(devices->FindNode(guid), nullptr);
  EXPECT_EQ(NodeNamed(window_->DeviceTree(), device), nullptr);
  EXPECT_NE(NodeNamed(window_->DeviceTree(), layer), nullptr);
  EXPECT_FALSE(session->Active.load());
  EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 20000)) << "a session is left running";
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Waits, DeviceReentry,
                         ::testing::Values(Case{"AddThenDeleteTheDevice", Wait::kAdd, Reentry::kDeleteDevice},
                                           Case{"AddThenDeleteItsLayer", Wait::kAdd, Reentry::kDeleteLayer},
                                           Case{"AddThenModify", Wait::kAdd, Reentry::kModify},
                                           Case{"AddThenLeaveThePage", Wait::kAdd, Reentry::kLeavePage},
                                           Case{"AddThenCloseTheWindow", Wait::kAdd, Reentry::kCloseWindow},
                                           Case{"ModifyThenDeleteTheDevice", Wait::kModify, Reentry::kDeleteDevice},
                                           Case{"ModifyThenLeaveThePage", Wait::kModify, Reentry::kLeavePage},
                                           Case{"ModifyThenCloseTheWindow", Wait::kModify, Reentry::kCloseWindow}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The tree menu's camera-name sync logs in with a session of its own and waits with events
// handled; meanwhile the operator tries the settings hub to delete the device. The page switch
// waits for the sync, which then finishes on the device as it is; a delete afterwards goes through.
TEST_F(DeviceWaits, TheCameraNameSyncKeepsItsDeviceUntilItIsDone) {
  Make(4);
  WaitOnline();
  QTreeWidgetItem* node = Camera(0)->parent();
  ASSERT_NE(node, nullptr);
  window_->DeviceTree()->setCurrentItem(node);
  ASSERT_EQ(sim_->Control("fault dvr 1 * delay=2000").rfind("ok", 0), 0u);
  sim_->Control("clear dvr");
  int page_during = -1;
  DuringTheLogin([&] {
    window_->SwitchPage(nullptr, kPageSetup);
    page_during = window_->CurrentPage();
    if (page_during != kPageSetup) return;
    // Not refused: the operator deletes the device on the hub.
    auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
    hub->OpenPage(TfrmAllSetup::Device);
    auto* page = dynamic_cast<TfrmDeviceSetup*>(hub->PageWidget(TfrmAllSetup::Device));
    page->Confirm = [](const std::string&, int) { return true; };
    page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("nvr")));
    page->actDeleteExecute();
  });
  window_->actAsyncCamExecute();
  ASSERT_TRUE(done_) << "the re-entry never ran: no held login";
  EXPECT_EQ(page_during, kPagePreview) << "the page was left during the sync";
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ChannelCount, 6) << "the names read did not land";  // the simulator's 4 analog + 2 IP
  EXPECT_FALSE(window_->DeviceTreeData()->AnyBusy());

  sim_->Control("fault dvr 1 * clear");
  TfrmDeviceSetup* page = OpenDevicePage();
  ASSERT_NE(page, nullptr);
  page->Confirm = [](const std::string&, int) { return true; };
  page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("nvr")));
  page->actDeleteExecute();
  EXPECT_EQ(window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port), nullptr);
  EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 20000)) << "a session is left running";
}

// The talk start waits for the device's talk channel with events handled; meanwhile the operator
// closes the cell it was started from. The talk then does not start on a reader that is gone: the
// device's talk closes again and the operator reads that it failed.
TEST_F(DeviceWaits, ATalkWhoseCellClosesDuringItsStartStopsAgain) {
  Make(4);
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_EQ(sim_->Control("fault dvr 40 * delay=2000").rfind("ok", 0), 0u);
  DuringTheLogin([&] { window_->actCloseVideoExecute(); }, "talk open");
  window_->actStartVoiceExecute();
  ASSERT_TRUE(done_) << "the cell was never closed: no held talk open";
  EXPECT_EQ(window_->ReaderOfNode(Camera(0)), nullptr);
  EXPECT_TRUE(SawLog("talk close", 10000)) << "the device's talk stayed open";
  bool failed = false;
  QTreeWidget* events = window_->EventList();
  for (int i = 0; i < events->topLevelItemCount(); ++i)
    failed = failed || events->topLevelItem(i)->text(3).contains(QStringLiteral("talk failed"));
  EXPECT_TRUE(failed) << "the operator was not told";
}

// The main tree's nodes no longer stand where the page's copies do (a node put in before them):
// a delete on the page takes exactly its device out of the main tree, by its GUID, and the other
// device's cell still takes a click.
TEST_F(DeviceWaits, ADeleteWithTheTwoTreesOutOfStepTakesOnlyThatDevice) {
  auto second = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
  ASSERT_TRUE(second);
  const auto other = *second->DeviceEndpoint("dvr");
  const auto device = [](const char* guid, const char* name, const devsim::Simulator::Endpoint& at) {
    return std::string("  <_") + guid + " Name=\"" + name + "\" DOT=\"3\" Host=\"" + at.address +
           "\" User=\"admin\" Pwd=\"12345\" Port=\"" + std::to_string(at.port) +
           "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"2\">\n   <CAMERA C1=\"a\" C2=\"b\"/>\n  </_" + guid + ">\n";
  };
  WriteFile(HomeDir() / "DevData.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
            " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n" +
                device("5E1D2C3B4A5948576655443322110099", "nvr", ep_) +
                device("6F2E3D4C5B6A59687766554433221100", "other", other) +
                " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
  window_ = std::make_unique<corvel::TfrmMain>(corvel::MainStart{});
  window_->resize(1200, 800);
  window_->show();
  ASSERT_TRUE(window_->LoggedIn());
  WaitOnline();
  const auto other_session = window_->Devices()->FindDevice(other.address, other.port);
  ASSERT_NE(other_session, nullptr);
  ASSERT_TRUE(Until([&] { return other_session->Active.load(); }, 30000));
  TNetDVRDataBase* gone = Show(window_->CameraNode("nvr", 0));
  TNetDVRDataBase* kept = Show(window_->CameraNode("other", 1));
  ASSERT_TRUE(gone != nullptr && kept != nullptr);
  const int gone_cell = static_cast<corvel::TChannel*>(gone->Cell)->id();
  const int kept_cell = static_cast<corvel::TChannel*>(kept->Cell)->id();

  TfrmDeviceSetup* page = OpenDevicePage();
  ASSERT_NE(page, nullptr);
  QTreeWidget* tree = window_->DeviceTree();
  tree->topLevelItem(0)->insertChild(0, new QTreeWidgetItem(QStringList{QStringLiteral("moved")}));
  page->Confirm = [](const std::string&, int) { return true; };
  page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("nvr")));
  page->actDeleteExecute();

  EXPECT_EQ(NodeNamed(tree, QStringLiteral("nvr")), nullptr) << "the device stayed in the main tree";
  QTreeWidgetItem* kept_node = NodeNamed(tree, QStringLiteral("other"));
  ASSERT_NE(kept_node, nullptr) << "another device left the main tree";
  ASSERT_NE(kept_node->parent(), nullptr);
  EXPECT_EQ(kept_node->childCount(), 2);
  EXPECT_NE(NodeNamed(tree, QStringLiteral("moved")), nullptr);
  EXPECT_EQ(window_->ReaderOfCell(gone_cell), nullptr) << "the deleted device's cell stayed open";
  EXPECT_EQ(window_->ReaderOfCell(kept_cell), kept);

  window_->SwitchPage(nullptr, kPagePreview);
  window_->PreviewMouseDown(window_->Frame()->GetChannel(kept_cell), Qt::LeftButton, 5, 5);
  EXPECT_EQ(tree->currentItem(), kept_node->child(1));
  EXPECT_EQ(window_->ReaderOfCell(kept_cell), kept);
}

}  // namespace
