// The device control drop-down against two simulated Hik devices and a third device of the tree
// that has no session: the rows' outcomes, the count in the summing-up, what reaches the devices
// (devsim's log), and a batch stopped by closing the drop-down.

#include "client/main/widgets/wsDeviceControl.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/Notices.h"
#include "client/main/widgets/tests/MainWindowHome.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/NetDVRCore.h"
#include "compat/qt/QtDispatcher.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::TfrmDeviceControl;
using corvel::test::HomeDir;

// One device entry of the tree file, with a single named camera. The values go in without XML
// escaping, so a name or password holding a quote, an ampersand or an angle bracket would break
// the file that SetUp loads.
std::string DeviceElement(const std::string& guid, const std::string& name, const std::string& host, int port,
                          const std::string& password) {
  return "  <_" + guid + " Name=\"" + name + "\" DOT=\"3\" Host=\"" + host + "\" User=\"admin\" Pwd=\"" + password +
         "\" Port=\"" + std::to_string(port) +
         "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"4\">\n   <CAMERA C1=\"Gate\"/>\n  </_" + guid + ">\n";
}

// Each test gets its own simulator, tree, sessions and form. The rows follow the order of the tree
// file: 0 is "front dvr", 1 "ghost", 2 "gate nvr".
class DeviceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig());
    ASSERT_TRUE(sim_);
    const auto dvr = *sim_->DeviceEndpoint("dvr");
    const auto nvr = *sim_->DeviceEndpoint("nvr");
    // "gate nvr" has a wrong password; "ghost" has no session at all.
    corvel::test::WriteFile(
        HomeDir() / "DevData.xml",
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
        " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n" +
            DeviceElement("5E1D2C3B4A5948576655443322110001", "front dvr", dvr.address, dvr.port, "12345") +
            DeviceElement("5E1D2C3B4A5948576655443322110002", "ghost", "127.0.0.9", 8000, "12345") +
            DeviceElement("5E1D2C3B4A5948576655443322110003", "gate nvr", nvr.address, nvr.port, "wrong") +
            " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
    SetNotifyDispatcher(&compat::GuiDispatcher());
    // The corner notices of the notice library, as the main window binds them.
    corvel::BindNoticeLibrary(0, nullptr);
    tree_ = std::make_unique<corvel::TDeviceManager>(HomeDir() / "DevData.xml");
    ASSERT_TRUE(tree_->DeviceFile().Load());
    sessions_ = std::make_unique<TDVRMgr>();
    std::vector<std::pair<std::string, corvel::TNetDVR*>> devices;
    tree_->GetDevices(devices);
    ASSERT_EQ(devices.size(), 3u);
    for (auto& [name, d] : devices) {
      // The entry stays in the tree, so the form still lists three rows, but no session carries
      // its GUID.
      if (name == "ghost") continue;
      // The init capture copies the pointer, because a lambda cannot capture a structured binding
      // by name before C++20.
      sessions_->CreateDevice(d->SDKVendor, 1, [d = d](TNetDVRBase& s) {
        s.TreeGUID = d->GUID;  // as the main window's PrepareSession: a command finds its entry's session
        s.SetHost(d->Host);
        s.Port = d->Port;
        s.UserName = d->User;
        s.Password = d->Pwd;
        s.ConfiguredChannels = 4;
      });
    }
    form_ = std::make_unique<TfrmDeviceControl>(nullptr);
    form_->DeviceManager = tree_.get();
    form_->DVRMgr = sessions_.get();
    // Short pauses keep the batches quick; the closing test raises WaitAfter again.
    form_->WaitAfter = 200;
    form_->WaitAtEnd = 100;
    form_->setWindowTitle("Control");
    form_->show();
  }
  // The form goes first because it was given raw pointers to the tree and the sessions. The
  // dispatcher is cleared only once the sessions are gone. GoogleTest runs this even after a
  // failed assertion in SetUp, hence the null check on sessions_.
  void TearDown() override {
    form_.reset();
    if (sessions_) sessions_->DisconnectAll();
    sessions_.reset();
    tree_.reset();
    SetNotifyDispatcher(nullptr);
    corvel::BindNoticeLibrary(-1, nullptr);
  }
  QString Result(int row) const { return form_->lvDevice->topLevelItem(row)->text(1); }
  // rfind from position 0 matches only at the start of a line, so a line that merely contains the
  // prefix further on is not counted.
  int CountLog(const std::string& device, const std::string& prefix) const {
    const auto log = sim_->Log(device);
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<corvel::TDeviceManager> tree_;
  std::unique_ptr<TDVRMgr> sessions_;
  std::unique_ptr<TfrmDeviceControl> form_;
};

TEST_F(DeviceControl, ThreeCheckedOneWithoutSessionCountTwoAndOnlyTheLoggedInOneReboots) {
  ASSERT_EQ(form_->lvDevice->topLevelItemCount(), 3);
  EXPECT_EQ(form_->lbCount->text(), "Count:3");
  EXPECT_EQ(form_->lbTitle->text(), "Control");
  EXPECT_FALSE(form_->lbShutdown->isVisible());
  form_->ONSelected(0);
  // The call returns when the batch is over, so the rows and the summary can be read straight
  // after it.
  form_->ONReboot(TfrmDeviceControl::kReboot);
  EXPECT_EQ(Result(0), "Success");
  EXPECT_EQ(Result(1), "Fail!");  // no session
  EXPECT_EQ(Result(2), "Fail!");  // the login is refused
  // Three rows were checked, but the one without a session is left out of the count: 2 devices, of
  // which only "front dvr" succeeded.
  EXPECT_EQ(form_->LastResult(), "Device RebootResult:\rDevice count 2\rsuccessful operation 1");
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "reboot", 10000));
  EXPECT_EQ(CountLog("nvr", "reboot"), 0);
  EXPECT_TRUE(form_->lbReboot->isEnabled());
}

TEST_F(DeviceControl, TheClockReachesOnlyADeviceThatLoggedIn) {
  form_->ONSelected(0);
  form_->SetChecked(1, false);
  form_->ONReboot(TfrmDeviceControl::kSetTime);
  EXPECT_EQ(Result(0), "Success");
  // An unchecked row stays blank, unlike a checked row without a session, which reads "Fail!".
  EXPECT_EQ(Result(1), "");
  EXPECT_EQ(Result(2), "Fail!");
  EXPECT_EQ(form_->LastResult(), "Device Synchron timeResult:\rDevice count 2\rsuccessful operation 1");
  EXPECT_GE(CountLog("dvr", "set cmd="), 1);
  EXPECT_EQ(CountLog("nvr", "set cmd="), 0);
  EXPECT_GE(CountLog("nvr", "login"), 1);  // it was asked, and refused

  // Nothing checked: nothing runs.
  form_->ONSelected(1);
  form_->ONReboot(TfrmDeviceControl::kSetTime);
  // This is the outcome of the first batch, still standing after the empty one.
  EXPECT_EQ(Result(0), "Success");
}

TEST_F(DeviceControl, ClosingTheDropDownStopsBeforeTheNextDevice) {
  // The close at 400 ms has to land in the pause after row 0's outcome. If that outcome comes at
  // 100 ms, a pause of 1000 lasts until 1100, while the fixture's 200 would end at 300 and let the
  // next device start.
  form_->WaitAfter = 1000;
  form_->ONSelected(0);
  form_->SetChecked(1, false);
  // Closed while the first device's outcome stands.
  QTimer::singleShot(400, form_.get(), [this] { form_->JcLabel5Click(); });
  // The timer fires inside this call, which handles events while it waits.
  form_->ONReboot(TfrmDeviceControl::kReboot);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(Result(0), "Success");
  EXPECT_EQ(Result(2), "");
  // The count covers only devices the batch got to: "gate nvr" was checked too, yet the total is
  // 1.
  EXPECT_EQ(form_->LastResult(), "Device RebootResult:\rDevice count 1\rsuccessful operation 1");
  // No login line also shows that creating the session in SetUp did not contact the device.
  EXPECT_EQ(CountLog("nvr", "login"), 0);
}

}  // namespace
