// The device dialog offscreen on the blue skin with the real notice library: the checks of OK
// in their order, the make's default ports, the camera numbering, "Get" against a scripted
// stand-in of the discovery library, "Sync Name" against the simulator's Hik and XM devices,
// "Copy" with its port check, the read-only view and the aliases of 64 cameras. Pictures in
// build/test-output/admin.
#include <gtest/gtest.h>

#include "client/admin/widgets/tests/AdminGuiTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/admin/widgets/unCameraAlias.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/UIData.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using corvel::test::Until;

// A file that cannot be opened yields an empty string instead of a failure, so a missing log
// simply compares as "no calls recorded".
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test starts with a shown owner window, a device tree holding one device, and a dialog
// wired to both. The dialog's yes/no questions and the discovery library are replaced, so a test
// can decide the answers and read back what was asked.
class DVRDeviceTest : public admin_test::SkinnedTest {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so TearDown has to cope
  // with members that were not created.
  void SetUp() override {
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(100, 100, 800, 600);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
    // The notices are bound to the owner's window handle, so the owner has to exist by now and has
    // to outlive the binding.
    corvel::BindNoticeLibrary(0, compat::WidgetHandle(owner_.get()));
    devices_ = std::make_unique<corvel::TDeviceManager>(corvel::test::HomeDir() / "DevData.xml");
    ASSERT_TRUE(devices_->DeviceFile().Load());
    existing_ = devices_->MasterLayer()->AddDevice();
    existing_->DVRName = "Hall";
    existing_->Host = "127.0.0.7";
    existing_->Port = 8000;
    existing_->CameraBase = 1;
    existing_->ChannelCount = 4;
    dlg_ = std::make_unique<TfrmDVRDevice>(owner_.get());
    dlg_->DeviceManager = devices_.get();
    dlg_->setWindowTitle(QStringLiteral("Add Device"));
    // Answers the dialog's question at once instead of opening a message box that would block the
    // test. The lambda reads answer_ when it is called, so a test may change the answer between
    // two validations.
    dlg_->Confirm = [this](const std::string& text) {
      questions_.push_back(text);
      return answer_;
    };
    // The name is static and outlives the dialog. TearDown puts the real one back so that the next
    // test does not inherit the scripted library.
    TfrmDVRDevice::ScoutelLibraryName = "ScoutelScript.dll";
    script_ = corvel::test::HomeDir() / "scoutel.script";
    log_ = corvel::test::HomeDir() / "scoutel.log";
    setenv("SCOUTEL_SCRIPT", script_.c_str(), 1);
    setenv("SCOUTEL_SCRIPT_LOG", log_.c_str(), 1);
  }
  // The order matters. The dialog goes first because it points at the device manager and was built
  // on the owner window; if the owner went first, it would delete its child dialog and dlg_ would
  // delete it again. The notice library is unbound while the window behind its handle still
  // exists.
  void TearDown() override {
    dlg_.reset();
    devices_.reset();
    corvel::BindNoticeLibrary(-1, nullptr);
    owner_.reset();
    unsetenv("SCOUTEL_SCRIPT");
    unsetenv("SCOUTEL_SCRIPT_LOG");
    TfrmDVRDevice::ScoutelLibraryName = "Scoutel.dll";
  }
  // A complete new device: passes every check.
  void Fill() {
    dlg_->edName->setText(QStringLiteral("Gate"));
    dlg_->edIP->setText(QStringLiteral("127.0.0.9"));
    dlg_->edPort->setText(QStringLiteral("8000"));
    dlg_->edLogoUser->setText(QStringLiteral("admin"));
    dlg_->seCamera->setValue(4);
  }
  // Each call replaces the previous script. The temporary stream closes at the end of the
  // statement, so the line is on disk before a test presses "Get".
  void Script(const std::string& line) { std::ofstream(script_) << line << "\n"; }
  // Kept apart from SetUp because the dialog behaves differently before its first show: a changed
  // camera count moves the start number only afterwards.
  void ShowDialog() {
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  }

  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<corvel::TDeviceManager> devices_;
  // Belongs to the device tree and is not deleted here; it must not be used once devices_ is
  // reset.
  corvel::TNetDVR* existing_ = nullptr;
  std::unique_ptr<TfrmDVRDevice> dlg_;
  std::vector<std::string> questions_;
  bool answer_ = true;
  fs::path script_, log_;
};

TEST_F(DVRDeviceTest, DefaultsLimitsAndTheFourMakes) {
  EXPECT_EQ(dlg_->edLogoUser->text(), QStringLiteral("admin"));
  EXPECT_EQ(dlg_->edPort->text(), QStringLiteral("8000"));
  EXPECT_EQ(dlg_->seCamera->value(), 1);
  EXPECT_EQ(dlg_->seCameraBase->value(), 1);
  EXPECT_EQ(dlg_->seLevel->value(), 10);
  EXPECT_EQ(dlg_->seWebPort->value(), 80);
  EXPECT_EQ(dlg_->edSysNo->text().size(), 32);
  EXPECT_FALSE(dlg_->edSysNo->isEnabled());
  ASSERT_EQ(dlg_->cmbVendor->count(), 4);
  std::vector<int> codes;
  for (int i = 0; i < 4; ++i) codes.push_back(dlg_->cmbVendor->itemData(i).toInt());
  // The item data carries the make code, which is not the row: row 2 holds code 18. SelectVendor
  // takes the code.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 18, 6}));
  EXPECT_EQ(dlg_->cmbVendor->itemText(2), QStringLiteral("xmv series"));
  EXPECT_EQ(dlg_->cmbIPType->count(), 3);
  EXPECT_EQ(dlg_->edName->maxLength(), 32);
  EXPECT_EQ(dlg_->edLogoUser->maxLength(), 12);
  EXPECT_EQ(dlg_->edLogoPSW->maxLength(), 20);
  EXPECT_EQ(dlg_->edLogoPSW->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dlg_->seCamera->maximum(), 64);
  EXPECT_EQ(dlg_->seCameraBase->maximum(), 30000);
  EXPECT_EQ(dlg_->seWebPort->minimum(), 80);
  // The port takes digits only, five at most.
  dlg_->edPort->clear();
  // Real key presses are needed, because setText bypasses a line edit's validator. Here "a" is
  // refused, 1 to 5 are taken and the 6 no longer fits. The validation test relies on the bypass
  // to put in values such as 70000.
  QTest::keyClicks(dlg_->edPort, QStringLiteral("12a3456"));
  EXPECT_EQ(dlg_->edPort->text(), QStringLiteral("12345"));
  // Default names for all 64 cameras.
  ASSERT_EQ(dlg_->Aliases.size(), 64u);
  // The index counts from 0 and the name from 1, so the last entry, 63, is Camera64.
  EXPECT_EQ(dlg_->Aliases[63], "Camera64");
  // Two dialogs, two numbers; ResetFields draws a new one.
  const QString first = dlg_->edSysNo->text();
  dlg_->ResetFields();
  EXPECT_NE(dlg_->edSysNo->text(), first);
}

// Each row starts from a complete form, applies its change and compares both the result and the
// exact notice. Rows with two faults show which check comes first.
TEST_F(DVRDeviceTest, ValidateInputChecksInItsOrder) {
  ShowDialog();
  struct Case {
    // The change runs after the form has been reset. The notice is empty for rows that pass, which
    // means that a successful check leaves no message.
    const char* what;
    std::function<void(TfrmDVRDevice&)> change;
    bool ok;
    std::string notice;
  };
  const std::string empty = "Address, port number, user name, password cannot be empty!";
  const std::string port = "Port error, range:1-65535";
  const std::string repeated = "Cannot add the same repeated IP and port number of the video source!";
  const std::vector<Case> cases = {
      {"complete", [](TfrmDVRDevice&) {}, true, ""},
      {"port 0", [](TfrmDVRDevice& d) { d.edPort->setText("0"); }, false, port},
      {"port 70000", [](TfrmDVRDevice& d) { d.edPort->setText("70000"); }, false, port},
      {"port empty", [](TfrmDVRDevice& d) { d.edPort->clear(); }, false, port},
      {"port 65535", [](TfrmDVRDevice& d) { d.edPort->setText("65535"); }, true, ""},
      {"no make", [](TfrmDVRDevice& d) { d.cmbVendor->setCurrentIndex(-1); }, false,
       "Please input the data integrity!"},
      {"no address", [](TfrmDVRDevice& d) { d.edIP->clear(); }, false, empty},
      {"no user", [](TfrmDVRDevice& d) { d.edLogoUser->clear(); }, false, empty},
      {"no password is fine", [](TfrmDVRDevice& d) { d.edLogoPSW->clear(); }, true, ""},
      {"no name", [](TfrmDVRDevice& d) { d.edName->clear(); }, false, "Please input the data integrity!"},
      {"port before address", [](TfrmDVRDevice& d) { d.edIP->clear(), d.edPort->setText("0"); }, false, port},
      {"same host and port", [](TfrmDVRDevice& d) { d.edIP->setText("127.0.0.7"); }, false, repeated},
      {"same host, other port", [](TfrmDVRDevice& d) { d.edIP->setText("127.0.0.7"), d.edPort->setText("8001"); }, true,
       ""},
      {"P2P: the host alone",
       [](TfrmDVRDevice& d) { d.edIP->setText("127.0.0.7"), d.edPort->setText("8001"), d.SelectIPType(1); }, false,
       repeated},
      {"editing the device itself",
       [this](TfrmDVRDevice& d) { d.edIP->setText("127.0.0.7"), d.SetEditMode(true), d.EditDevice = existing_; }, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One dialog serves all rows, so edit mode, make and IP type are reset by hand; "no make" and
    // the P2P row would otherwise spoil the rows after them. Fill comes after the two selections
    // so that its port 8000 stands whatever they did to the field.
    dlg_->SetEditMode(false);
    dlg_->EditDevice = nullptr;
    dlg_->SelectVendor(0);
    dlg_->SelectIPType(0);
    Fill();
    // Without this, the notice of a failed row would still be there when the next row expects an
    // empty one.
    dlg_->LastNotice.clear();
    c.change(*dlg_);
    EXPECT_EQ(dlg_->ValidateInput(), c.ok);
    EXPECT_EQ(dlg_->LastNotice, c.notice);
  }
  EXPECT_TRUE(questions_.empty());
  // A camera count of 0 asks first; Cancel fails, OK lets the device go on with no cameras.
  Fill();
  // The last row left the dialog in edit mode, but Fill has restored a valid address and port, so
  // the camera count is the one thing left to question.
  dlg_->seCamera->setValue(0);
  answer_ = false;
  EXPECT_FALSE(dlg_->ValidateInput());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("causes the video source does not work! \n\r do you want"), std::string::npos);
  answer_ = true;
  EXPECT_TRUE(dlg_->ValidateInput());
  // The earlier answer is not remembered: a second validation asks again.
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(DVRDeviceTest, OkCallsBackAndAModelessDialogStaysOpen) {
  int confirmed = 0;
  dlg_->OnConfirm = [&](TfrmDVRDevice*) { ++confirmed; };
  ShowDialog();
  Fill();
  // A port of 0 fails validation, so the click must bring up the balloon and must not reach
  // OnConfirm.
  dlg_->edPort->setText("0");
  QTest::mouseClick(dlg_->btnOK, Qt::LeftButton);
  EXPECT_EQ(confirmed, 0);
  EXPECT_TRUE(Until([] { return corvel::test::FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
  corvel::test::SaveShot(dlg_.get(), "admin", "device-dialog-port-error.png");
  dlg_->edPort->setText("8000");
  QTest::mouseClick(dlg_->btnOK, Qt::LeftButton);
  // The same device is accepted twice because this callback only counts and adds nothing to the
  // tree, so the duplicate check has nothing new to find.
  QTest::mouseClick(dlg_->btnOK, Qt::LeftButton);
  EXPECT_EQ(confirmed, 2);
  EXPECT_TRUE(dlg_->isVisible());  // shown without waiting: ready for the next device
}

TEST_F(DVRDeviceTest, MakesProposeTheirPortOnlyWhileArmedAndTheCountMovesTheStartNumber) {
  dlg_->MakeChangeArmed = true;
  // Ticked once before the loop: the first change of make has to clear it, and the later rounds
  // check that it stays cleared.
  dlg_->chkUseAlias->setChecked(true);
  // Makes 6 and 0 both propose 8000. Make 1 stands between them so that the last step has to bring
  // the port back from 37777 and cannot pass on a value left over from make 6.
  for (auto [code, port] : {std::pair{1, "37777"}, {18, "34567"}, {6, "8000"}, {1, "37777"}, {0, "8000"}}) {
    ASSERT_TRUE(dlg_->SelectVendor(code));
    EXPECT_EQ(dlg_->edPort->text(), QString::fromLatin1(port)) << code;
    EXPECT_FALSE(dlg_->chkUseAlias->isChecked());
  }
  dlg_->SelectVendor(18);
  dlg_->SelectIPType(2);  // an IP type change resets the port the same way
  EXPECT_EQ(dlg_->edPort->text(), QStringLiteral("34567"));
  // Editing never changes the port by itself.
  dlg_->MakeChangeArmed = false;
  // 9000 is no make's default, so any proposal would show; make 1 would put 37777 here if the
  // change were armed.
  dlg_->edPort->setText("9000");
  dlg_->SelectVendor(1);
  dlg_->SelectIPType(0);
  EXPECT_EQ(dlg_->edPort->text(), QStringLiteral("9000"));

  // Before the first show a count change leaves the start number; afterwards it follows
  // NextCameraBase (the existing device holds 1..4).
  dlg_->seCamera->setValue(8);
  EXPECT_EQ(dlg_->seCameraBase->value(), 1);
  ShowDialog();
  dlg_->seCamera->setValue(2);
  // The existing device starts at 1 and has 4 channels, so the first free number is 1 + 4 = 5.
  EXPECT_EQ(dlg_->seCameraBase->value(), 5);
  // Editing the device itself leaves its own range out.
  dlg_->SetEditMode(true);
  dlg_->EditDevice = existing_;
  // The counts 8, 2 and 3 all differ from the value before them, because a spin box signals only a
  // real change. With the edited device's range 1 to 4 left out, numbering starts at 1 again.
  dlg_->seCamera->setValue(3);
  EXPECT_EQ(dlg_->seCameraBase->value(), 1);
}

TEST_F(DVRDeviceTest, GetAsksTheDiscoveryLibraryAndShowsItsAnswer) {
  ShowDialog();
  Fill();
  dlg_->SelectVendor(18);
  dlg_->edLogoPSW->setText("pw");
  dlg_->edPort->setText("34567");
  struct Case {
    std::string script;
    std::string notice;
  };
  const std::string prefix = "Access failure, because of ";
  // The first number of a script line is the result code: 0 succeeds, 1 and 2 have their own text,
  // and 7 has none, so the notice ends after the prefix. In "0 80 3 2" the other numbers come back
  // as cameras, alarm inputs and alarm outputs.
  for (const Case& c : {Case{"1 0 0 0", prefix + "Interface not supported."},
                        Case{"2 0 0 0", prefix + "Not online, make sure the network is normal."},
                        Case{"7 0 0 0", prefix}, Case{"0 80 3 2", "Success"}}) {
    SCOPED_TRACE(c.script);
    Script(c.script);
    dlg_->btnGetClick();
    EXPECT_EQ(dlg_->LastNotice, c.notice);
    // The button must be usable again after every answer, failures included.
    EXPECT_TRUE(dlg_->btnGet->isEnabled());
  }
  // Counts clamped to the fields; the start number recomputed when adding.
  EXPECT_EQ(dlg_->seCamera->value(), 64);
  EXPECT_EQ(dlg_->seAlarmIn->value(), 3);
  EXPECT_EQ(dlg_->seAlarmOut->value(), 2);
  EXPECT_EQ(dlg_->seCameraBase->value(), 5);
  // SdkKeep 100 goes in; the port sits in the low 16 bits of its slot (34567 = 0x8707).
  const std::string calls = ReadFile(log_);
  std::istringstream lines(calls);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line, "make=18 host=127.0.0.9 user=admin password=pw port=0x00008707 sdkkeep=100");
  }
  // One call per script line; the three failing answers were real calls too.
  EXPECT_EQ(n, 4);

  // P2P does nothing; a name that does not resolve is reported and nobody is asked.
  dlg_->SelectIPType(1);
  // Clears the "Success" of the last round, so that an empty notice proves P2P reported nothing.
  dlg_->LastNotice.clear();
  dlg_->btnGetClick();
  EXPECT_EQ(dlg_->LastNotice, "");
  dlg_->SelectIPType(0);
  dlg_->edIP->setText("no-such-host.invalid");
  dlg_->btnGetClick();
  EXPECT_EQ(dlg_->LastNotice, "The host name does not resolve: no-such-host.invalid");
  EXPECT_EQ(ReadFile(log_), calls);
  // An empty field: the balloon at the button.
  dlg_->edLogoUser->clear();
  dlg_->btnGetClick();
  EXPECT_EQ(dlg_->LastNotice, "Address, port number, user name, password cannot be empty!");
  dlg_->edLogoUser->setText("admin");
  // A missing library, or one without the entry: the balloon.
  for (const char* name : {"NoSuchScoutel.dll", "Notivel.dll"}) {
    // The name is read at each click, so changing it takes effect on a dialog that has already
    // used another library.
    TfrmDVRDevice::ScoutelLibraryName = name;
    dlg_->edIP->setText("127.0.0.9");
    dlg_->btnGetClick();
    EXPECT_EQ(dlg_->LastNotice, "The lack of access to the component properties!") << name;
  }
  EXPECT_TRUE(Until([] { return corvel::test::FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
  corvel::test::SaveShot(dlg_.get(), "admin", "device-dialog-get.png");
  // Covers all the refused attempts since the first comparison: the empty field and both unusable
  // libraries reached no device query.
  EXPECT_EQ(ReadFile(log_), calls);
}

// The steps go from no valid target, through a bad port, to a successful copy and a failing save,
// checking the devices themselves as well as the notice.
TEST_F(DVRDeviceTest, CopyChecksThePortFirstAndSkipsTheEditedDevice) {
  corvel::TNetDVR* other = devices_->MasterLayer()->AddDevice();
  other->DVRName = "Yard";
  other->Host = "127.0.0.8";
  other->Port = 8000;
  dlg_->SetEditMode(true);
  dlg_->EditDevice = existing_;
  // The list includes the edited device, here as row 0. It is skipped when copying, not when
  // listing.
  dlg_->FillCopyTargets();
  ASSERT_EQ(dlg_->CopyTargets->lvTask->topLevelItemCount(), 2);
  EXPECT_EQ(dlg_->CopyTargets->lvTask->topLevelItem(1)->text(0), QStringLiteral("Yard (127.0.0.8:8000)"));
  ShowDialog();
  dlg_->edLogoUser->setText("operator");
  dlg_->edLogoPSW->setText("s3cret");
  dlg_->seWebPort->setValue(8080);
  dlg_->btnCopyClick();
  ASSERT_TRUE(Until([&] { return dlg_->CopyTargets->isVisible(); }));
  corvel::test::SaveShot(dlg_->CopyTargets, "admin", "device-dialog-copy.png");
  // Only the edited device ticked: nothing copied.
  dlg_->CopyTargets->lvTask->topLevelItem(0)->setCheckState(0, Qt::Checked);
  dlg_->CopyToDevices();
  EXPECT_EQ(dlg_->LastNotice, "Copy Failure!");
  // With its one ticked row skipped, nothing was left to copy to, which counts as a failure and
  // leaves the device's user empty.
  EXPECT_EQ(existing_->User, "");
  // A bad port changes nobody.
  dlg_->CopyTargets->lvTask->topLevelItem(1)->setCheckState(0, Qt::Checked);
  // Both rows are ticked now. The port is checked before any device is written, so the other
  // device keeps its empty user and port 8000.
  dlg_->edPort->clear();
  dlg_->CopyToDevices();
  EXPECT_EQ(dlg_->LastNotice, "Port error, range:1-65535");
  EXPECT_EQ(other->User, "");
  EXPECT_EQ(other->Port, 8000);
  dlg_->edPort->setText("8100");
  dlg_->CopyToDevices();
  EXPECT_EQ(dlg_->LastNotice, "Copy Success!");
  EXPECT_EQ(other->User, "operator");
  EXPECT_EQ(other->Pwd, "s3cret");
  EXPECT_EQ(other->Port, 8100);
  EXPECT_EQ(other->WebPort, 8080);
  // The edited device was ticked as well during the successful copy, and still stays untouched.
  EXPECT_EQ(existing_->User, "");
  // A second manager loads the file from disk, which proves the copy was saved and not just made
  // in memory. The device is looked up under its new port, 8100.
  corvel::TDeviceManager again(devices_->DeviceFile().FileName());
  ASSERT_TRUE(again.DeviceFile().Load());
  ASSERT_NE(again.FindDevice("127.0.0.8", 8100), nullptr);
  EXPECT_EQ(again.FindDevice("127.0.0.8", 8100)->User, "operator");
  // A save that fails says so.
  dlg_->SaveDevices = [] { return false; };
  dlg_->FillCopyTargets();
  dlg_->CopyTargets->lvTask->topLevelItem(1)->setCheckState(0, Qt::Checked);
  dlg_->CopyToDevices();
  EXPECT_EQ(dlg_->LastNotice, "Save Failure!");
}

TEST_F(DVRDeviceTest, ReadOnlyViewAndAliasesInAddMode) {
  dlg_->SetReadOnly(true);
  EXPECT_TRUE(dlg_->edName->isReadOnly());
  EXPECT_TRUE(dlg_->seCamera->isReadOnly());
  EXPECT_FALSE(dlg_->cmbVendor->isEnabled());
  EXPECT_FALSE(dlg_->chkUseAlias->isEnabled());
  // A click on the label toggles the alias box, so the label has to respect the read-only view
  // too; the same click works once the view is editable again.
  QTest::mouseClick(dlg_->lbl1, Qt::LeftButton);
  EXPECT_FALSE(dlg_->chkUseAlias->isChecked());
  dlg_->SetReadOnly(false);
  EXPECT_FALSE(dlg_->edName->isReadOnly());
  EXPECT_TRUE(dlg_->cmbVendor->isEnabled());
  // The parent field stays read-only even after the view is released.
  EXPECT_TRUE(dlg_->edParent->isReadOnly());
  QTest::mouseClick(dlg_->lbl1, Qt::LeftButton);
  EXPECT_TRUE(dlg_->chkUseAlias->isChecked());

  // 40 cameras: rows past 32 get default names; OK keeps the edited ones; Sync Name renumbers
  // without contacting anyone.
  ShowDialog();
  Fill();
  // 40 goes past the 32 mark, so the checks on rows 35 and 39 cover the upper range.
  dlg_->seCamera->setValue(40);
  EXPECT_EQ(dlg_->btnSetAlias->Caption(), "Alias");  // the whole word, not its first letters
  dlg_->btnSetAliasClick();
  TfrmCameraAlias* popup = dlg_->AliasPopup;
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(Until([&] { return popup->isVisible(); }));
  ASSERT_EQ(popup->lvCamera->topLevelItemCount(), 40);
  EXPECT_EQ(popup->lvCamera->topLevelItem(39)->text(0), QStringLiteral("Camera40"));
  EXPECT_EQ(popup->lvCamera->topLevelItem(39)->text(1), QStringLiteral("40"));
  EXPECT_EQ(popup->lbDVS->text(), QStringLiteral("Video device: Gate"));
  corvel::test::SaveShot(popup, "admin", "device-dialog-aliases.png");
  // Row 35 is camera 36. The new name must reach Aliases[35] on OK, show up when the popup is
  // opened again, and give way to Camera36 after the sync.
  popup->lvCamera->topLevelItem(35)->setText(0, QStringLiteral("Dock"));
  popup->btnOKClick();
  EXPECT_TRUE(dlg_->AliasesEdited);
  EXPECT_EQ(dlg_->Aliases[35], "Dock");
  dlg_->btnSetAliasClick();
  EXPECT_EQ(dlg_->AliasPopup->lvCamera->topLevelItem(35)->text(0), QStringLiteral("Dock"));
  dlg_->SyncCameraNames();
  EXPECT_EQ(dlg_->AliasPopup->lvCamera->topLevelItem(35)->text(0), QStringLiteral("Camera36"));
}

// "Sync Name" of an edited device logs in with the stored login and takes its channel names.
class DVRDeviceSyncTest : public DVRDeviceTest {
 protected:
  // The dispatcher is set before the network library starts and is cleared last in TearDown, so it
  // is in place for as long as the library runs.
  void SetUp() override {
    DVRDeviceTest::SetUp();
    SetNotifyDispatcher(&compat::GuiDispatcher());
    THikNetDVR::Startup();
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig("name.1 = Front\nname.33 = Drive\n") +
                                           devsim::testing::XmDeviceConfig());
    ASSERT_TRUE(sim_);
  }
  // The dialog and its devices go before the simulator, and the network libraries after it. The
  // simulator may be null here, because TearDown also runs when its start failed.
  void TearDown() override {
    DVRDeviceTest::TearDown();
    if (sim_) sim_->Stop();
    TMarlinDVR::Cleanup();
    THikNetDVR::Cleanup();
    SetNotifyDispatcher(nullptr);
  }
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(DVRDeviceSyncTest, SyncNameReadsTheHikAndXmNamesInChannelOrder) {
  // "first" is checked in row 0 of the popup, "other" is an index into the stored names. For the
  // Hik device, index 4 is the fifth name, channel 33's "Drive", right after the four analogue
  // channels; the total of 6 leaves two IP channels.
  struct Case {
    const char* device;
    int make;
    std::string password;
    int count;
    std::string first;
    int other;
    std::string other_name;
  };
  // The Hik device's IP channel 33 follows its four analogue ones.
  for (const Case& c :
       {Case{"dvr", 0, "12345", 6, "Front", 4, "Drive"}, Case{"xm", 18, "123456", 4, "Gate", 0, "Gate"}}) {
    SCOPED_TRACE(c.device);
    const auto ep = *sim_->DeviceEndpoint(c.device);
    existing_->Vendor = static_cast<uint8_t>(c.make);
    existing_->Host = ep.address;
    existing_->Port = static_cast<uint16_t>(ep.port);
    existing_->User = "admin";
    existing_->Pwd = c.password;
    // Starting from one channel and no names means that the expected counts and names can only
    // have come from the login.
    existing_->ChannelCount = 1;
    existing_->CameraNames.clear();
    existing_->CameraAliases.clear();
    dlg_->SetEditMode(true);
    dlg_->EditDevice = existing_;
    dlg_->seCamera->setValue(1);
    ShowDialog();
    // The popup is opened before the sync because its rows are checked afterwards: the sync has to
    // update a popup that is already open.
    dlg_->btnSetAliasClick();
    dlg_->SyncCameraNames();
    EXPECT_EQ(existing_->ChannelCount, c.count);
    EXPECT_EQ(dlg_->seCamera->value(), c.count);
    ASSERT_EQ(existing_->CameraNames.size(), static_cast<size_t>(c.count));
    EXPECT_EQ(existing_->CameraNames[static_cast<size_t>(c.other)], c.other_name);
    EXPECT_EQ(existing_->CameraAliases, existing_->CameraNames);
    EXPECT_EQ(dlg_->AliasPopup->lvCamera->topLevelItemCount(), c.count);
    EXPECT_EQ(dlg_->AliasPopup->lvCamera->topLevelItem(0)->text(0).toStdString(), c.first);
    // The log line confirms that the names came through a real login of this user to the simulated
    // device.
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, c.device, "login user=admin session="));
    dlg_->AliasPopup->close();
  }
  // A refused login changes nothing.
  existing_->Pwd = "wrong";
  // The device still points at the XM simulator, so the wrong password is the only obstacle. The
  // marker name would be replaced if the sync touched the list.
  existing_->CameraNames = {"keep"};
  dlg_->SyncCameraNames();
  EXPECT_EQ(existing_->CameraNames, std::vector<std::string>{"keep"});
}

// "Get" through the discovery library itself against the simulator's Hik and XM devices.
TEST_F(DVRDeviceSyncTest, GetReadsTheCountsThroughTheDiscoveryLibrary) {
  // Replaces the scripted library chosen by the base SetUp with the real one.
  TfrmDVRDevice::ScoutelLibraryName = "Scoutel.dll";
  ShowDialog();
  Fill();
  struct Case {
    const char* device;
    int make;
    const char* password;
    int cameras;
  };
  for (const Case& c : {Case{"dvr", 0, "12345", 6}, Case{"xm", 18, "123456", 4}}) {
    SCOPED_TRACE(c.device);
    const auto ep = *sim_->DeviceEndpoint(c.device);
    // The make is selected before the port is typed, so a port proposed by the make cannot
    // overwrite the simulator's.
    dlg_->SelectVendor(c.make);
    dlg_->edIP->setText(QString::fromStdString(ep.address));
    dlg_->edPort->setText(QString::number(ep.port));
    dlg_->edLogoPSW->setText(QString::fromLatin1(c.password));
    // Values that differ from the expected ones, so that counts left over from the previous device
    // cannot pass.
    dlg_->seCamera->setValue(1);
    dlg_->seAlarmIn->setValue(0);
    dlg_->seAlarmOut->setValue(0);
    dlg_->btnGetClick();
    EXPECT_EQ(dlg_->LastNotice, "Success");
    EXPECT_EQ(dlg_->seCamera->value(), c.cameras);
    EXPECT_EQ(dlg_->seAlarmIn->value(), 4);
    EXPECT_EQ(dlg_->seAlarmOut->value(), 2);
    // A refused login leaves the counts.
    dlg_->edLogoPSW->setText("wrong");
    // Set back to 1 so that a count of 6 or 4 after the refused login would show up. A wrong
    // password gives the same notice as an unreachable device.
    dlg_->seCamera->setValue(1);
    dlg_->btnGetClick();
    EXPECT_EQ(dlg_->LastNotice, "Access failure, because of Not online, make sure the network is normal.");
    EXPECT_EQ(dlg_->seCamera->value(), 1);
  }
}

}  // namespace
