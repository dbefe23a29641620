// The device set-up page offscreen on fixtures: a scripted sequence whose DevData.xml and
// CameraGroup.xml are compared to golden files (GUIDs, dates and protected passwords
// normalised), Hik and XM devices added against the simulator, DH and ONVIF ones not contacted,
// the delete rules and their events, the group tree (panel, copy, paste, drops), the find modes,
// the two messages at a compat window, the log rows read by the sqlite3 shell, and a failed
// save. Pictures in build/test-output/admin.
#include <gtest/gtest.h>

#include "client/admin/widgets/tests/AdminGuiTest.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/admin/widgets/unWizardLayer.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/CameraGroup.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/UIData.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "compat/message.h"
#include "compat/qt/QtDispatcher.h"
#include "compat/qt/WidgetHandle.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using admin_test::Shell;

using corvel::test::Until;

// Binary mode keeps line endings as written, so golden comparisons are byte for byte. A file that
// cannot be opened gives an empty string rather than an error, so a missing golden copy shows up
// in ExpectGolden as a difference.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file with what differs from run to run replaced: each GUID by G1, G2, ... in order of first
// appearance, dates and protected passwords by "*".
std::string Normalised(const fs::path& file, const std::map<std::string, std::string>& texts) {
  std::string text = ReadFile(file);
  // The search resumes behind the inserted text, so a replacement that contains its own key cannot
  // loop for ever.
  for (const auto& [from, to] : texts)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  // The date pattern also matches an empty value, while the password pattern needs at least one
  // character. An empty Pwd="" therefore stays as it is, and the golden file still tells a device
  // without a password from one with a protected password.
  text = std::regex_replace(text, std::regex(" DT=\"[^\"]*\""), " DT=\"*\"");
  text = std::regex_replace(text, std::regex(" Pwd=\"[^\"]+\""), " Pwd=\"*\"");
  std::map<std::string, std::string> names;
  std::string out;
  // Only upper-case hex digits count; a GUID written in lower case would stay in the text and
  // differ on every run.
  const std::regex guid("[0-9A-F]{32}");
  auto begin = std::sregex_iterator(text.begin(), text.end(), guid);
  size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(at, static_cast<size_t>(it->position()) - at);
    // emplace keeps the existing entry when the GUID was seen before, so the sequence A, B, A
    // becomes G1, G2, G1. References between nodes, such as a layer's PGUID, thus remain
    // comparable although the values are new on every run.
    auto [found, fresh] = names.emplace(it->str(), "G" + std::to_string(names.size() + 1));
    out += found->second;
    // The iterator refers to text, which must not change during the loop; the result grows in out,
    // and at marks the end of the last match copied.
    at = static_cast<size_t>(it->position() + it->length());
  }
  return out + text.substr(at);
}

// The normalised file against its golden copy; a difference leaves the file beside the pictures.
// Texts (the simulator's ports) are replaced as given.
void ExpectGolden(const fs::path& file, const std::string& golden, const std::map<std::string, std::string>& texts) {
  // Both checks use EXPECT semantics, so a test that compares two files reports on both even if
  // the first one differs.
  const std::string got = Normalised(file, texts);
  const std::string want = ReadFile(fs::path(CORVEL_ADMIN_WIDGETS_TESTS_DIR) / "golden" / golden);
  EXPECT_EQ(got, want) << golden;
  if (got != want) std::ofstream(corvel::test::OutputDir("admin") / (golden + ".actual"), std::ios::binary) << got;
}

// Depth-first search for an exact, case-sensitive text in column 0. The first match in tree order
// wins, which matters where a device and a camera share a name; nullptr means no match.
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

// One OnDeviceChange event. The name is copied and the tree membership is tested while the handler
// runs, because a deleted device must not be touched afterwards.
struct Change {
  std::string name;
  int kind;
  bool still_in_tree;
};

// Builds a main window with its device tree, a device manager holding Floor 1 with the device
// Hall, an empty group manager and the page wired to all of them. Dialogs and questions go through
// hooks that tests steer with modal_ and answer_, and whatever the page reports is collected in
// messages_, changes_ and questions_.
class DeviceSetupTest : public admin_test::SkinnedTest {
 protected:
  void SetUp() override {
    main_ = std::make_unique<QWidget>();
    main_->setGeometry(0, 0, 1000, 700);
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    // Notices are bound to the main window here and unbound in TearDown before that window is
    // destroyed.
    corvel::BindNoticeLibrary(0, compat::WidgetHandle(main_.get()));
    fs::create_directories(corvel::test::HomeDir() / "logdata");
    log_file_ = corvel::test::HomeDir() / "logdata" / "MSLog.db";
    // The log is a global raw pointer owned by this fixture: it is set before the page exists and
    // deleted after the page is gone.
    corvel::OperationLog = new corvel::TLogClass(log_file_.string(), 3600000);
    devices_ = std::make_unique<corvel::TDeviceManager>(corvel::test::HomeDir() / "DevData.xml");
    ASSERT_TRUE(devices_->DeviceFile().Load());  // no file: the master layer alone
    floor_ = devices_->AddLayer(false);
    floor_->Name = "Floor 1";
    // A layer's place in the tree is given by its PGUID, which holds the GUID of its parent;
    // without this line Floor 1 would not be tied to the master layer.
    floor_->PGUID = devices_->MasterLayer()->GUID;
    hall_ = floor_->AddDevice();
    hall_->DVRName = "Hall";
    hall_->Host = "127.0.0.7";
    hall_->Port = 37777;
    hall_->Vendor = hall_->SDKVendor = 1;
    hall_->ChannelCount = 2;
    // With two channels and base 1 the tree shows Camera 01 and Camera 02; the tests below rely on
    // these names.
    hall_->CameraBase = 1;
    // The data folder is deliberately left uncreated at this point: the failed-save test puts a
    // plain file in its place, which would not work if the folder existed.
    groups_ = std::make_unique<corvel::TCameraGroupMgr>(corvel::test::HomeDir() / "data" / "CameraGroup.xml");
    main_tree_ = new QTreeWidget(main_.get());
    // The main tree has to be filled before the page is shown, since the page copies it on show.
    corvel::FillTreeWithCameras(*devices_, main_tree_, true);
    // Stands in for the main window: it records the message numbers only and ignores their
    // parameters.
    window_ = compat::CreateMessageWindow(compat::GuiDispatcher(), [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      messages_.push_back(msg);
      return 0;
    });
    page_ = std::make_unique<TfrmDeviceSetup>();
    page_->DeviceManager = devices_.get();
    page_->CameraGroups = groups_.get();
    page_->MainWindow = window_;
    page_->MainTree = main_tree_;
    page_->UserName = "admin";
    page_->OnDeviceChange = [this](QObject*, corvel::TNetDVR* d, int kind) {
      changes_.push_back({d->DVRName, kind, devices_->LayerOf(d) != nullptr});
    };
    // Replaces the question box, so nothing waits for a user. Text and countdown are joined, for
    // example "Sure delete the object?/10", so one comparison checks both.
    page_->Confirm = [this](const std::string& text, int seconds) {
      questions_.push_back(text + "/" + std::to_string(seconds));
      return answer_;
    };
    // Without a modal_ every modal dialog counts as cancelled; none is ever run for real, as that
    // would block the test.
    page_->RunModal = [this](QDialog* d) { return modal_ ? modal_(d) : int(QDialog::Rejected); };
    page_->resize(900, 600);
    page_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
    // The expanded root is the sign that the page has filled its tree; tests that select nodes
    // need this to have happened.
    ASSERT_TRUE(Until([&] { return page_->tvMain->topLevelItem(0)->isExpanded(); }));
  }
  // Takes things down in reverse: the page holds raw pointers to the managers, the message window
  // and the main tree, so it goes first. The log outlives the managers, and main_ goes last
  // because it owns main_tree_ as its Qt parent.
  void TearDown() override {
    page_.reset();
    compat::DestroyWindow(window_);
    groups_.reset();
    devices_.reset();
    delete corvel::OperationLog;
    corvel::OperationLog = nullptr;
    corvel::BindNoticeLibrary(-1, nullptr);
    main_.reset();
  }
  // Makes a node current, which is how the page's actions learn their target. The ASSERT leaves
  // only this helper, so after a missing node the test goes on with the previous selection.
  void Select(const QString& text) {
    QTreeWidgetItem* item = FindItem(page_->tvMain, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    page_->tvMain->setCurrentItem(item);
  }
  // Groups are addressed by position, so the indexes shift when a group is deleted; an index out
  // of range gives nullptr.
  QTreeWidgetItem* Group(int i) const { return page_->tvCameraGroup->topLevelItem(i); }
  // Adds a group through the panel.
  void AddGroup(const QString& name) {
    // The split count is not touched here, so a value chosen in cbbSplitter beforehand goes into
    // the new group.
    page_->actAddItemExecute();
    page_->edtGroupName->setText(name);
    page_->lblOKClick();
  }
  std::string LogRows() {
    // Pending rows must reach the database before another process reads it. The shell prints one
    // row per line with columns joined by "|", such as "4|0|admin|Add Device:Gate".
    corvel::OperationLog->Flush();
    return Shell("sqlite3 '" + log_file_.string() + "' 'SELECT ST, LEVEL, USER, DESC FROM LOG ORDER BY rowid'");
  }

  std::unique_ptr<QWidget> main_;
  fs::path log_file_;
  std::unique_ptr<corvel::TDeviceManager> devices_;
  // floor_ and hall_ point into the tree held by devices_ and must not be used once Floor 1 has
  // been deleted.
  corvel::TLayer* floor_ = nullptr;
  corvel::TNetDVR* hall_ = nullptr;
  std::unique_ptr<corvel::TCameraGroupMgr> groups_;
  QTreeWidget* main_tree_ = nullptr;
  HWND window_ = nullptr;
  std::vector<UINT> messages_;
  std::unique_ptr<TfrmDeviceSetup> page_;
  std::vector<Change> changes_;
  std::vector<std::string> questions_;
  bool answer_ = true;
  std::function<int(QDialog*)> modal_;
};

TEST_F(DeviceSetupTest, ShowCopiesTheMainTreeAndTheDeviceNodesTakeThePagesImage) {
  EXPECT_EQ(page_->tvMain->topLevelItem(0)->text(0), QString::fromStdString(devices_->RootName));
  // The first child of the root is the master layer, so the page opens with a layer already
  // selected.
  EXPECT_EQ(page_->tvMain->currentItem(), page_->tvMain->topLevelItem(0)->child(0));
  QTreeWidgetItem* hall = FindItem(page_->tvMain, "Hall");
  ASSERT_NE(hall, nullptr);
  // The same kind of node carries kImageDeviceOffline in the main tree; the scripted sequence
  // checks that side.
  EXPECT_EQ(corvel::ImageIndexOf(hall), corvel::kImageDevice);
  EXPECT_EQ(hall->childCount(), 2);
  EXPECT_EQ(hall->child(1)->text(0), QStringLiteral("Camera 02"));
  EXPECT_EQ(page_->cbbSplitter->count(), 18);
  EXPECT_EQ(page_->cbbSplitter->itemText(17), QStringLiteral("64"));
  EXPECT_EQ(page_->seInterval->maximum(), 600);
  EXPECT_FALSE(page_->pnAddGroup->isVisible());
  corvel::test::SaveShot(page_.get(), "admin", "device-setup.png");
}

TEST_F(DeviceSetupTest, MasterLayerAndRootStayAndALayerRaisesKindOneForEveryDeviceBelow) {
  // A device in a layer below Floor 1.
  corvel::TLayer* inner = devices_->AddLayer(false);
  inner->Name = "Room";
  inner->PGUID = floor_->GUID;
  corvel::TNetDVR* cam = inner->AddDevice();
  cam->DVRName = "Door";
  cam->Host = "127.0.0.8";
  corvel::FillTreeWithCameras(*devices_, main_tree_, true);
  // The page works on its own copy, so after the main tree is refilled FormShow has to run again
  // to bring in Room and Door.
  page_->FormShow();

  page_->tvMain->setCurrentItem(page_->tvMain->topLevelItem(0));
  page_->actDeleteExecute();
  Select(QString::fromStdString(devices_->MasterLayer()->Name));
  page_->actDeleteExecute();
  // The root and the master layer are refused before any question is asked, so the confirm hook
  // was never reached.
  EXPECT_TRUE(questions_.empty());
  // Cancel (or the countdown) keeps everything.
  Select("Floor 1");
  answer_ = false;
  page_->actDeleteExecute();
  EXPECT_EQ(questions_, std::vector<std::string>{"Sure delete the object?/10"});
  EXPECT_TRUE(changes_.empty());
  answer_ = true;
  page_->actDeleteExecute();
  ASSERT_EQ(changes_.size(), 2u);  // in tree order: the inner layer's device first
  EXPECT_EQ(changes_[0].name, "Door");
  EXPECT_EQ(changes_[1].name, "Hall");
  for (const Change& c : changes_) {
    EXPECT_EQ(c.kind, TfrmDeviceSetup::kDeleted);
    EXPECT_TRUE(c.still_in_tree);  // raised before the removal
  }
  // Three layers existed: the master layer, Floor 1 and Room. Deleting Floor 1 takes Room with it,
  // and only the master layer remains.
  EXPECT_EQ(devices_->GetLayerCount(), 1);
  EXPECT_EQ(devices_->FindDevice("127.0.0.8", 0), nullptr);
  EXPECT_EQ(FindItem(page_->tvMain, "Floor 1"), nullptr);
  EXPECT_EQ(FindItem(main_tree_, "Floor 1"), nullptr);
  int left = 0;
  for (QTreeWidgetItemIterator it(main_tree_); *it != nullptr; ++it) ++left;
  EXPECT_EQ(left, 2);  // the root and the master layer
  EXPECT_TRUE(page_->DevicesChanged);
  // A second manager reads the file back, which proves that the deletion was saved and not only
  // made in memory.
  corvel::TDeviceManager again(devices_->DeviceFile().FileName());
  ASSERT_TRUE(again.DeviceFile().Load());
  EXPECT_EQ(again.GetLayerCount(), 1);
}

TEST_F(DeviceSetupTest, FindByAddressTextAndNumber) {
  corvel::TNetDVR* other = floor_->AddDevice();
  other->DVRName = "Back yard";
  other->Host = "10.0.0.17";
  other->ChannelCount = 1;
  hall_->Host = "10.0.0.1";
  corvel::FillTreeWithCameras(*devices_, main_tree_, true);
  page_->FormShow();
  page_->actFindExecute();
  EXPECT_TRUE(page_->pnSearch->isVisible());
  struct Case {
    std::string key;
    QString hit;  // empty: none
  };
  // The keys cover whole addresses, part of a name, different letter case and a bare number. Back
  // yard has a single camera, so Camera 02 exists only under Hall and its hit is unambiguous. A
  // blank key is treated like a miss.
  for (const Case& c : {Case{"10.0.0.1", "Hall"}, Case{"10.0.0.17", "Back yard"}, Case{"yard", "Back yard"},
                        Case{"FLOOR", "Floor 1"}, Case{"camera 02", "Camera 02"}, Case{"02", "Camera 02"},
                        Case{"   ", ""}, Case{"10.0.0.9", ""}, Case{"nothing", ""}}) {
    SCOPED_TRACE(c.key);
    page_->edKey->setText(QString::fromStdString(c.key));
    page_->edKeyChange();
    if (c.hit.isEmpty()) {
      EXPECT_EQ(page_->edKey->styleSheet(), QStringLiteral("background: #87CEEB;"));
    } else {
      EXPECT_EQ(page_->edKey->styleSheet(), QStringLiteral("background: white;"));
      EXPECT_EQ(page_->tvMain->currentItem()->text(0), c.hit);
    }
  }
  // Find Next goes on, then starts over once.
  page_->edKey->setText("Camera 01");
  // Both devices have a Camera 01, so Find Next moves from one to the other and the third search
  // wraps round to the first.
  page_->edKeyChange();
  QTreeWidgetItem* first = page_->tvMain->currentItem();
  page_->btnFindNextClick();
  QTreeWidgetItem* second = page_->tvMain->currentItem();
  EXPECT_NE(first, second);
  EXPECT_EQ(second->text(0), QStringLiteral("Camera 01"));
  page_->btnFindNextClick();
  EXPECT_EQ(page_->tvMain->currentItem(), first);
  // The same action that opened the search panel closes it.
  page_->actFindExecute();
  EXPECT_FALSE(page_->pnSearch->isVisible());
}

TEST_F(DeviceSetupTest, GroupsPanelCopyPasteAndDrops) {
  // Blank names are ignored; a duplicate keeps the panel with a balloon.
  page_->actAddItemExecute();
  EXPECT_EQ(page_->edtGroupName->text(), QStringLiteral("New Name"));
  page_->edtGroupName->setText("   ");
  page_->lblOKClick();
  EXPECT_EQ(groups_->Count(), 0);
  AddGroup(" Lobby ");
  ASSERT_EQ(groups_->Count(), 1);
  // The name is stored with its spaces: blankness is tested on the text, but the text is not
  // trimmed.
  EXPECT_EQ(groups_->GetGroup(0)->NAME, " Lobby ");
  page_->cbbSplitter->setCurrentText("9");
  AddGroup("Yard");
  ASSERT_EQ(groups_->Count(), 2);
  EXPECT_EQ(groups_->GetGroup(1)->SPLITTER, 9);
  AddGroup("Yard");
  EXPECT_EQ(page_->LastNotice, "The name is Exist!");
  EXPECT_TRUE(page_->pnAddGroup->isVisible());
  page_->lblCancelClick();
  EXPECT_EQ(groups_->Count(), 2);

  // A whole device, then again: only the missing cameras come.
  page_->tvCameraGroup->setCurrentItem(Group(0));
  Select("Camera 02");
  // The handler receives only the drop target; what is dragged is the current item of tvMain,
  // hence the Select before each drop.
  page_->tvCameraGroupDragDrop(Group(0));
  ASSERT_EQ(groups_->GetGroup(0)->Count(), 1);
  // CHANNEL counts from zero while GNO is the number shown: the second camera has channel 1 and
  // number 2.
  EXPECT_EQ(groups_->GetGroup(0)->GetItem(0)->CHANNEL, 1);
  EXPECT_EQ(groups_->GetGroup(0)->GetItem(0)->GNO, 2u);
  Select("Hall");
  page_->tvCameraGroupDragDrop(Group(0)->child(0));  // onto a camera: its group
  ASSERT_EQ(groups_->GetGroup(0)->Count(), 2);
  // Camera 01 was the missing one and is appended behind Camera 02, so the group keeps the order
  // of adding, not the channel order.
  EXPECT_EQ(Group(0)->child(1)->text(0), QStringLiteral("127.0.0.7(Camera 01)"));
  page_->tvCameraGroupDragDrop(Group(0));
  EXPECT_EQ(groups_->GetGroup(0)->Count(), 2);

  // Copy Lobby, paste onto itself (nothing) and onto Yard (both cameras).
  page_->tvCameraGroup->setCurrentItem(Group(0));
  page_->actCopyExecute();
  page_->UpdateGroupActions(Group(0));
  EXPECT_TRUE(page_->actPaste->isEnabled());
  // Remembering the count shows that a paste without effect also sends no message to the main
  // window.
  const size_t sent = messages_.size();
  page_->actPasteExecute();
  EXPECT_EQ(groups_->GetGroup(0)->Count(), 2);
  EXPECT_EQ(messages_.size(), sent);
  page_->tvCameraGroup->setCurrentItem(Group(1));
  page_->actPasteExecute();
  EXPECT_EQ(groups_->GetGroup(1)->Count(), 2);
  EXPECT_EQ(Group(1)->childCount(), 2);
  corvel::test::SaveShot(page_.get(), "admin", "device-setup-groups.png");

  // The copied group deleted: it is forgotten, a later paste touches nothing.
  page_->tvCameraGroup->setCurrentItem(Group(0));
  page_->actDelItemExecute();
  EXPECT_EQ(page_->CopiedGroup, nullptr);
  // With Lobby gone, Yard has moved up to index 0, and it still holds its two cameras after the
  // ineffective paste.
  ASSERT_EQ(groups_->Count(), 1);
  page_->tvCameraGroup->setCurrentItem(Group(0));
  page_->actPasteExecute();
  EXPECT_EQ(groups_->GetGroup(0)->Count(), 2);
  // Copies Yard first, so that clearing all groups has a copied group to forget.
  page_->actCopyExecute();
  page_->actClearItemExecute();
  EXPECT_EQ(page_->CopiedGroup, nullptr);
  EXPECT_EQ(groups_->Count(), 0);
  EXPECT_EQ(page_->tvCameraGroup->topLevelItemCount(), 0);

  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED),
            static_cast<long>(messages_.size()));
  // Seven steps change the groups here: two adds, two drops that bring cameras, one paste, one
  // delete and one clear. The check asks for six or more, while the one above rules out any other
  // message.
  EXPECT_GE(messages_.size(), 6u);
  const std::string rows = LogRows();
  // The spaces belong partly to the name " Lobby ": "Add Group: " brings one of its own, which
  // makes two, whereas "Delete Group:" has none.
  EXPECT_NE(rows.find("4|0|admin|Add Group:  Lobby \n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("4|0|admin|Add camera Camera 02 to Group  Lobby  \n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("4|0|admin|Delete Group: Lobby \n"), std::string::npos) << rows;
}

TEST_F(DeviceSetupTest, PropertiesRenameTheRootEditALayerAndADevice) {
  // One hook serves all three dialogs and picks its branch by dynamic type.
  modal_ = [](QDialog* d) {
    if (auto* box = dynamic_cast<TfrmInputBox*>(d)) box->edText->setText("My site");
    if (auto* layer = dynamic_cast<TfrmLayerDevice*>(d)) layer->edName->setText("Ground floor");
    if (auto* dvr = dynamic_cast<TfrmDVRDevice*>(d)) {
      EXPECT_FALSE(dvr->cmbVendor->isEnabled());
      EXPECT_EQ(dvr->VendorCode(), 1);
      // The device dialog comes after the layer was renamed, so it must already show the new
      // parent name; the order of the three edits below matters.
      EXPECT_EQ(dvr->edParent->text(), QStringLiteral("Ground floor"));
      dvr->edName->setText("Main hall");
      dvr->seCamera->setValue(3);
    }
    return int(QDialog::Accepted);
  };
  page_->tvMain->setCurrentItem(page_->tvMain->topLevelItem(0));
  page_->actPropertyExecute();
  EXPECT_EQ(devices_->RootName, "My site");
  EXPECT_EQ(page_->tvMain->topLevelItem(0)->text(0), QStringLiteral("My site"));
  Select("Floor 1");
  page_->actPropertyExecute();
  EXPECT_EQ(floor_->Name, "Ground floor");
  EXPECT_NE(FindItem(main_tree_, "Ground floor"), nullptr);
  Select("Hall");
  page_->actPropertyExecute();
  EXPECT_EQ(hall_->DVRName, "Main hall");
  EXPECT_EQ(hall_->ChannelCount, 3);
  EXPECT_EQ(hall_->Port, 37777);
  QTreeWidgetItem* node = FindItem(page_->tvMain, "Main hall");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->childCount(), 3);
  EXPECT_NE(FindItem(main_tree_, "Main hall"), nullptr);
  // Of the three edits only the device's raises an event, and only one tree message is sent in
  // all.
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].kind, TfrmDeviceSetup::kChanged);
  EXPECT_EQ(messages_, std::vector<UINT>{corvel::mainwnd::WM_SYNC_DEVICE_TREE});
  const std::string rows = LogRows();
  EXPECT_NE(rows.find("4|0|admin|Modify Layer Name:Ground floor\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("4|0|admin|Modify Device Attribute:Main hall\n"), std::string::npos) << rows;
  // Cancel changes nothing.
  modal_ = nullptr;
  page_->actPropertyExecute();
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(DeviceSetupTest, AFailedSaveSaysSoAndIsLogged) {
  // The data folder is a file: CameraGroup.xml cannot be written there.
  std::ofstream(corvel::test::HomeDir() / "data") << "not a folder";
  AddGroup("Lobby");
  EXPECT_EQ(page_->LastNotice, "Save Failure!");
  // The searched text has no line end, so the row may carry more detail after the file name.
  EXPECT_NE(LogRows().find("4|0|admin|Save Failure! CameraGroup.xml"), std::string::npos);
}

// The scripted sequence against the simulator's Hik and XM devices.
class DeviceSetupSimTest : public DeviceSetupTest {
 protected:
  // The dispatcher, the Hik library and the simulator are ready before the base fixture shows the
  // page, so a device can be added from the first step.
  void SetUp() override {
    SetNotifyDispatcher(&compat::GuiDispatcher());
    THikNetDVR::Startup();
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig("name.1 = Front\n") +
                                           devsim::testing::XmDeviceConfig());
    ASSERT_TRUE(sim_);
    DeviceSetupTest::SetUp();
  }
  void TearDown() override {
    // The page and its dialog go first, while the simulator still answers and the device libraries
    // are still up; the dispatcher is removed last.
    DeviceSetupTest::TearDown();
    // gtest runs TearDown even when an ASSERT in SetUp failed, so the simulator may be null here.
    if (sim_) sim_->Stop();
    TMarlinDVR::Cleanup();
    THikNetDVR::Cleanup();
    SetNotifyDispatcher(nullptr);
  }
  // Adds a device through the page's add dialog.
  void Add(const QString& name, int make, const std::string& host, int port, const QString& password, int cameras) {
    page_->actAddDeviceExecute();
    TfrmDVRDevice* dlg = page_->AddDialog;
    ASSERT_NE(dlg, nullptr);
    // The dialog may appear only after the action has returned, so the fields are filled once it
    // is visible.
    ASSERT_TRUE(Until([&] { return dlg->isVisible(); }));
    dlg->SelectVendor(make);
    dlg->edName->setText(name);
    dlg->edIP->setText(QString::fromStdString(host));
    // Port 0 leaves the field to the dialog: after Shop is added with make 1 it reads 37777. The
    // user name is never set either, and the simulator logs the login as admin.
    if (port != 0) dlg->edPort->setText(QString::number(port));
    dlg->edLogoPSW->setText(password);
    dlg->seCamera->setValue(cameras);
    dlg->btnOKClick();
  }
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(DeviceSetupSimTest, ScriptedSequenceWritesTheGoldenFiles) {
  // The selected layer is where the dialog puts its devices.
  Select("Floor 1");
  const auto hik = *sim_->DeviceEndpoint("dvr");
  const auto xm = *sim_->DeviceEndpoint("xm");
  Add("Gate", 0, hik.address, hik.port, "12345", 1);
  EXPECT_TRUE(page_->AddDialog->isVisible());         // kept open for the next one
  // One camera was typed in, but the count from the login replaced it with 6.
  EXPECT_EQ(page_->AddDialog->seCamera->value(), 6);  // the count the device reported
  Add("Dock", 18, xm.address, xm.port, "123456", 1);
  Add("Shop", 1, "127.0.0.21", 0, "x", 2);
  EXPECT_EQ(page_->AddDialog->edPort->text(), QStringLiteral("37777"));
  Add("Roof", 6, "127.0.0.22", 0, "x", 2);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login user=admin session="));
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "xm", "login user=admin session="));
  // The login made for the add is closed again instead of staying open.
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "logout"));

  ASSERT_EQ(changes_.size(), 4u);
  for (const Change& c : changes_) EXPECT_EQ(c.kind, TfrmDeviceSetup::kAdded);
  corvel::TNetDVR* gate = devices_->FindDevice(hik.address, hik.port);
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->ChannelCount, 6);
  // name.1 in the simulator's configuration comes out at index 0.
  EXPECT_EQ(gate->CameraNames[0], "Front");
  corvel::TNetDVR* dock = devices_->FindDevice(xm.address, xm.port);
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->CameraNames[0], "Gate");
  QTreeWidgetItem* shop = FindItem(page_->tvMain, "Shop");
  ASSERT_NE(shop, nullptr);
  // Shop was never contacted, so its two cameras carry default names made from the typed count.
  EXPECT_EQ(shop->child(0)->text(0), QStringLiteral("Camera 01"));
  EXPECT_EQ(shop->child(1)->text(0), QStringLiteral("Camera 02"));
  QTreeWidgetItem* main_shop = FindItem(main_tree_, "Shop");
  ASSERT_NE(main_shop, nullptr);
  EXPECT_EQ(corvel::ImageIndexOf(main_shop), corvel::kImageDeviceOffline);
  EXPECT_EQ(main_shop->parent()->text(0), QStringLiteral("Floor 1"));
  EXPECT_TRUE(page_->DevicesChanged);

  // A new layer under Floor 1, a group filled from the Hik device.
  modal_ = [](QDialog* d) {
    auto* layer = dynamic_cast<TfrmLayerDevice*>(d);
    // Shop is a device, so the new layer goes under the layer that holds it.
    EXPECT_EQ(layer->edParent->text(), QStringLiteral("Floor 1"));
    layer->edName->setText("Store");
    return int(QDialog::Accepted);
  };
  Select("Shop");
  page_->actAddLayerExecute();
  EXPECT_NE(FindItem(main_tree_, "Store"), nullptr);
  AddGroup("Entrance");
  Select("Gate");
  // Dropping the device node brings all six reported cameras into the empty group.
  page_->tvCameraGroupDragDrop(Group(0));
  EXPECT_EQ(groups_->GetGroup(0)->Count(), 6);
  corvel::test::SaveShot(page_.get(), "admin", "device-setup-added.png");

  // The quotes are part of the key, so only a whole attribute value is replaced; the same digits
  // inside a longer number stay untouched.
  const std::map<std::string, std::string> ports = {{"\"" + std::to_string(hik.port) + "\"", "\"HIKPORT\""},
                                                    {"\"" + std::to_string(xm.port) + "\"", "\"XMPORT\""}};
  // Both files are compared before Store is deleted below, so the golden copies include that
  // layer.
  ExpectGolden(devices_->DeviceFile().FileName(), "DeviceSetup-DevData.xml", ports);
  ExpectGolden(groups_->File(), "DeviceSetup-CameraGroup.xml", ports);
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), corvel::mainwnd::WM_CAMERA_GROUPS_CHANGED), messages_.end());
  const std::string rows = LogRows();
  for (const char* line : {"4|0|admin|Add Device:Gate\n", "4|0|admin|Add Device:Roof\n", "4|0|admin|New Layer: Store\n",
                           "4|0|admin|Add Group: Entrance\n"})
    EXPECT_NE(rows.find(line), std::string::npos) << line << rows;
  // The dialog stays open while its layer is deleted: its next OK adds nothing anywhere.
  Select("Store");
  page_->actAddDeviceExecute();
  page_->actDeleteExecute();
  // The dialog still holds the GUID of the deleted layer, which no longer leads to a node. Its OK
  // must look the layer up anew rather than rely on an earlier pointer.
  ASSERT_EQ(devices_->FindNode(page_->AddDialog->TargetLayerGUID), nullptr);
  const size_t added = changes_.size();
  page_->AddDialog->edIP->setText("127.0.0.30");
  page_->AddDialog->btnOKClick();
  EXPECT_EQ(page_->LastNotice, "Please Select a Layer!");
  EXPECT_EQ(devices_->FindDevice("127.0.0.30", 0), nullptr);
  EXPECT_EQ(changes_.size(), added);
  // Without a layer the dialog does not open.
  page_->AddDialog->hide();
  page_->tvMain->setCurrentItem(page_->tvMain->topLevelItem(0));
  page_->actAddDeviceExecute();
  EXPECT_EQ(page_->LastNotice, "Please Select a Layer!");
  EXPECT_FALSE(page_->AddDialog->isVisible());
}

}  // namespace
