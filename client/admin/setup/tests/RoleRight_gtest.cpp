// The rights dialogs: the authored catalogue covers every right the client checks; OK changes
// only the bits its lists show (a missing catalogue disables OK); the camera dialog ticks a
// role's mask, writes an entry per device keyed by its GUID, and gives camera 33 of 40 its own
// bit. DevData.xml is written to the data home by the device tree itself.
#include <QListWidget>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unRoleRight.h"
#include "client/admin/setup/unUserCameraRight.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;

// Adds nothing to the base fixture. The class is there so that these cases run under their own
// suite name, apart from the camera dialog's.
class RoleRightTest : public corvel::test::AdminTest {};

// Leaves exactly the given rows ticked: the first loop clears the list, so ticks from the stored
// mask or an earlier call do not remain. Rows count from 0, so row 1 is right 2. A row past the
// end must not be passed, because QListWidget::item() returns null there and the call goes through
// it.
void Tick(QListWidget* list, std::initializer_list<int> items) {
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
  for (int i : items) list->item(i)->setCheckState(Qt::Checked);
}

TEST_F(RoleRightTest, TheCatalogueCoversEveryCheckedRight) {
  TfrmRoleRight dlg(owner_.get());
  ASSERT_TRUE(dlg.HasCatalogue());
  // (0,1..7), (1,1..5), (3,4), (3,5), (3,7), (3,8), (5,1), (5,3), (6,1).
  EXPECT_EQ(dlg.chklstUser->count(), 7);
  // Row n-1 stands for right n, so a list needs at least as many rows as its highest checked
  // right. Rights 1 to 5 need five rows here, and (3,8) below needs eight although only four
  // rights of that group are checked.
  EXPECT_EQ(dlg.chklstDevice->count(), 5);
  EXPECT_GE(dlg.chklstRecordPlay->count(), 8);
  EXPECT_GE(dlg.chklstLog->count(), 3);
  EXPECT_GE(dlg.chklstOther->count(), 1);
  EXPECT_FALSE(dlg.chklstMatrix->isEnabled());
}

TEST_F(RoleRightTest, OkChangesOnlyTheShownBitsAndKeepsTheOtherGroups) {
  // The masks are chosen so that a lost bit shows. Group 5 has its upper 28 bits set and the lower
  // four clear, group 6 starts empty, and groups 4 and 9 have no list in the dialog.
  TRole* role = AddRole("staff", 3, {{4, 0x1234u}, {5, 0xFFFFFFF0u}, {6, 0u}, {9, 77u}});
  TfrmRoleRight dlg(owner_.get());
  dlg.Role = role;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  corvel::test::SaveShot(&dlg, "admin", "role-right.png");
  // The log list has three items: item 2 alone ticked sets bit 1, clears bits 0 and 2, keeps 3..31.
  EXPECT_EQ(dlg.chklstLog->count(), 3);
  Tick(dlg.chklstLog, {1});
  Tick(dlg.chklstOther, {0});
  dlg.OnSelectALL(3);
  // Both lists are ticked again after OnSelectALL(3), so the expected masks rest on these two
  // calls, whatever that call did to the rows.
  Tick(dlg.chklstLog, {1});
  Tick(dlg.chklstOther, {0});
  dlg.btnOKClick();
  // The three rows replace bits 0 to 2 with 010. Bit 3 was clear and stays clear, bits 4 to 31
  // stay set, so 0xFFFFFFF0 becomes 0xFFFFFFF2.
  EXPECT_EQ(role->GetRight(5), 0xFFFFFFF2u);
  EXPECT_EQ(role->GetRight(6), 1u);
  EXPECT_EQ(role->GetRight(0), 0u);       // seven items, none ticked
  EXPECT_EQ(role->GetRight(4), 0x1234u);  // no list edits group 4
  EXPECT_EQ(role->GetRight(9), 77u);
  EXPECT_EQ(role->WallTemplet, -1);
  // HasRight counts rights from 1, so right 2 is bit 1 of the mask and right 1 is bit 0.
  EXPECT_TRUE(role->HasRight(5, 2));
  EXPECT_FALSE(role->HasRight(5, 1));
  EXPECT_TRUE(role->HasRight(5, 5));  // bit 4, beyond the list, kept
}

TEST_F(RoleRightTest, ShowTicksTheStoredBitsAndSelectAllNeedsAFocusedList) {
  // 0b101 holds rights 1 and 3, which are rows 0 and 2. The clear bit between them would show a
  // shifted row.
  TRole* role = AddRole("staff", 3, {{0, 0b101u}});
  TfrmRoleRight dlg(owner_.get());
  dlg.Role = role;
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.chklstUser->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(dlg.chklstUser->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(dlg.chklstUser->item(2)->checkState(), Qt::Checked);
  // With the focus on a button no list is chosen, so select-all is refused with a balloon. Once
  // the user list has the focus, the same call ticks its seven rows, and OK stores bits 0 to 6,
  // 0x7F.
  dlg.btnOK->setFocus();
  dlg.lbSelectAllClick(0);
  EXPECT_EQ(corvel::LastAdminNotice(), "You must first select a permission set!");
  dlg.chklstUser->setFocus();
  dlg.lbSelectAllClick(0);
  dlg.btnOKClick();
  EXPECT_EQ(role->GetRight(0), 0x7Fu);
}

TEST_F(RoleRightTest, WithoutACatalogueOkIsDisabledAndGrantsNothing) {
  TRole* role = AddRole("staff", 3, {{1, 2u}});
  TfrmRoleRight dlg(owner_.get(), HomeDir() / "missing.dll");
  dlg.Role = role;
  EXPECT_FALSE(dlg.HasCatalogue());
  EXPECT_FALSE(dlg.btnOK->Enabled());
  // The handler is called directly, past the disabled button, so it has to leave the role alone by
  // itself: the stored mask 2 of group 1 stays, and group 0 gains nothing.
  dlg.btnOKClick();
  EXPECT_EQ(role->GetRight(1), 2u);
  EXPECT_EQ(role->GetRight(0), 0u);
}

class CameraRightTest : public corvel::test::AdminTest {
 protected:
  // Builds the device tree the dialogs will show and saves it to the data home. The dialogs get no
  // tree from the test, so the file is their source. A failed save stops the setup with its
  // reason.
  void SetUp() override {
    AdminTest::SetUp();
    corvel::TDeviceManager tree;
    corvel::TLayer* layer = tree.AddLayer(true);
    layer->Name = "Centre";
    small_ = AddDevice(layer, "10.0.0.5", "Gate", 4);
    big_ = AddDevice(layer, "10.0.0.6", "Yard", 40);
    std::string error;
    ASSERT_TRUE(tree.DeviceFile().Save(&error)) << error;
  }
  corvel::TNetDVR* AddDevice(corvel::TLayer* layer, const char* host, const char* name, int cameras) {
    corvel::TNetDVR* d = layer->AddDevice();
    d->Host = host;
    d->DVRName = name;
    d->ChannelCount = cameras;
    // The names stay empty, one per channel. The tree then shows numbered captions, such as the
    // "camera 04" that the search case looks for.
    d->CameraNames.assign(static_cast<size_t>(cameras), "");
    guids_.push_back(d->GUID);
    return d;
  }
  // Finds a device's node by GUID, with index 0 for the gate and 1 for the yard. Nodes without an
  // object are passed over, and null comes back when no node matches. The cast relies on the
  // tree's node objects being TDeviceObject.
  corvel::TTreeNode* Device(TfrmUserCameraRight& dlg, int index) {
    for (const auto& node : InOrder(dlg))
      if (auto* d = static_cast<corvel::TDeviceObject*>(dlg.tvCamera->GetNodeObject(node));
          d != nullptr && d->GUID == guids_[static_cast<size_t>(index)])
        return node;
    return nullptr;
  }
  // The iterator walks depth first, so a device comes before its own cameras.
  static std::vector<corvel::TTreeNode*> InOrder(TfrmUserCameraRight& dlg) {
    std::vector<corvel::TTreeNode*> out;
    for (QTreeWidgetItemIterator it(dlg.tvCamera); *it; ++it) out.push_back(*it);
    return out;
  }

  corvel::TNetDVR* small_ = nullptr;
  corvel::TNetDVR* big_ = nullptr;
  // Copies in the order of the AddDevice calls. They outlast the tree, which is gone when SetUp
  // returns.
  std::vector<std::string> guids_;
};

TEST_F(CameraRightTest, MaskFiveTicksCamerasOneAndThreeAndFifteenTicksTheDevice) {
  TRole* role = AddRole("staff", 3);
  corvel::TCameraRight* right = role->AddCameraRight();
  // HOST holds the device's GUID here, not its address.
  right->HOST = guids_[0];
  for (const auto& [mask, device_ticked] : {std::pair{5u, false}, std::pair{15u, true}}) {
    // The same entry is rewritten on each pass and a new dialog reads it. Mask 5 is 0b101, cameras
    // 1 and 3, so the gate stays unticked; 15 covers its four cameras and ticks the gate too.
    right->VIEW = corvel::TCameraMask(mask);
    TfrmUserCameraRight dlg(owner_.get());
    dlg.Role = role;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    corvel::TTreeNode* gate = Device(dlg, 0);
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(gate->childCount(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(dlg.tvCamera->IsNodeChecked(gate->child(i)), ((mask >> i) & 1u) != 0) << mask << " camera " << i;
    EXPECT_EQ(dlg.tvCamera->IsNodeChecked(gate), device_ticked) << mask;
    // No entry for the yard: every camera ticked.
    EXPECT_TRUE(dlg.tvCamera->IsNodeChecked(Device(dlg, 1)));
    if (mask == 5u) corvel::test::SaveShot(&dlg, "admin", "camera-right.png");
  }
}

TEST_F(CameraRightTest, OkWritesAnEntryPerDeviceAndCamera33IsNotCamera1) {
  TRole* role = AddRole("staff", 3);
  {
    TfrmUserCameraRight dlg(owner_.get());
    dlg.Role = role;
    dlg.show();
    dlg.btnOKClick();  // nothing changed: still an entry for every device
  }
  // The role began without entries. One OK stores two, with the gate's four bits and the yard's
  // forty, so a device left fully ticked is written out too.
  ASSERT_EQ(role->CameraRightCount(), 2);
  EXPECT_EQ(role->FindCameraRight(guids_[0])->VIEW, corvel::TCameraMask(0xF));
  EXPECT_EQ(role->FindCameraRight(guids_[1])->VIEW.count(), 40u);

  TfrmUserCameraRight dlg(owner_.get());
  dlg.Role = role;
  dlg.show();
  corvel::TTreeNode* yard = Device(dlg, 1);
  ASSERT_EQ(yard->childCount(), 40);
  // Camera 1 unticked the way a click does, with the parents following.
  dlg.tvCamera->SetNodeChecked(yard->child(0), false);
  dlg.tvCamera->OnNodeCheck(dlg.tvCamera, yard->child(0), false);
  EXPECT_FALSE(dlg.tvCamera->IsNodeChecked(yard));
  dlg.btnOKClick();
  // Bit n is camera n+1, so camera 33 is bit 32. In a 32-bit mask it would have no place of its
  // own; here clearing bit 0 leaves bit 32 set and 39 of 40 bits.
  const corvel::TCameraMask view = role->FindCameraRight(guids_[1])->VIEW;
  EXPECT_FALSE(view.test(0));
  EXPECT_TRUE(view.test(32));
  EXPECT_EQ(view.count(), 39u);
  // The second argument is the channel counted from 0, the third the device's camera count.
  EXPECT_TRUE(role->CanViewCamera(guids_[1], 32, 40));
  EXPECT_FALSE(role->CanViewCamera(guids_[1], 0, 40));
}

// Follows the current item through a chain of searches. A changed key lands on its first match,
// the next-button handler goes on from there and wraps at the end, and a key without a match puts
// the selection on the top node.
TEST_F(CameraRightTest, SearchFindsByHostNameAndCameraAndWrapsOnNext) {
  TfrmUserCameraRight dlg(owner_.get());
  dlg.Role = AddRole("staff", 3);
  dlg.show();
  dlg.edKey->setText(QStringLiteral("10.0.0.6"));
  dlg.edKeyChange();
  EXPECT_EQ(dlg.tvCamera->currentItem(), Device(dlg, 1));
  dlg.edKey->setText(QStringLiteral("gate"));  // the name without regard to case
  dlg.edKeyChange();
  EXPECT_EQ(dlg.tvCamera->currentItem(), Device(dlg, 0));
  dlg.edKey->setText(QStringLiteral("camera 04"));
  dlg.edKeyChange();
  EXPECT_EQ(dlg.tvCamera->currentItem(), Device(dlg, 0)->child(3));
  dlg.btnExitClick();  // the yard's camera 4
  EXPECT_EQ(dlg.tvCamera->currentItem(), Device(dlg, 1)->child(3));
  dlg.btnExitClick();  // no more: from the start again
  EXPECT_EQ(dlg.tvCamera->currentItem(), Device(dlg, 0)->child(3));
  dlg.edKey->setText(QStringLiteral("nowhere"));
  dlg.edKeyChange();
  EXPECT_EQ(dlg.tvCamera->currentItem(), dlg.tvCamera->topLevelItem(0));
}

}  // namespace
