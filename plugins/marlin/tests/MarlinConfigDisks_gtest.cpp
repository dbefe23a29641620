// Tab 15 against the simulator's disk store: the version gate, the rows, the commands and their
// outcomes, and the partition dialog.
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/marlin/config/DiskPages.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"

namespace marlin::test {
namespace {

// Two disks (physical 0 and 1) of two partitions each; partition 2-1 faulty.
Bytes TwoDisks() {
  Bytes b(5188, 0);
  SetI32(b, 0, 2);
  for (int d = 0; d < 2; ++d) {
    const size_t disk = 4 + static_cast<size_t>(d) * 648;
    SetI32(b, disk, d);
    SetI32(b, disk + 4, 2);
    for (int p = 0; p < 2; ++p) {
      const size_t part = disk + 8 + static_cast<size_t>(p) * 160;
      SetI32(b, part, p == 0 ? 0 : 4);
      SetI32(b, part + 8, p == 0 ? 600 : 400);
      SetI32(b, part + 16, d == 1 && p == 0 ? 3 : 0);
    }
  }
  return b;
}

Bytes Version(const char* text) {
  Bytes b(816, 0);
  SetText(b, 0, text);
  return b;
}

class DisksTest : public ConfigTest {
 public:
  CHddManagerPage* Disks(const char* version, bool snapshots = true) {
    Seed(34, -1, TwoDisks());
    Seed(17, -1, Version(version));
    Bytes b9(144, 0);
    b9[2] = snapshots ? 1 : 0;
    Seed(9, -1, b9);
    Start();
    LoginOk();
    dlg_->SelectTab(15);
    return Page<CHddManagerPage>(15);
  }
  static void Select(CHddManagerPage* page, int row) { page->List()->topLevelItem(row)->setSelected(true); }
  std::vector<std::string> DiskLines() const { return LogLines("disk action"); }
};

TEST_F(DisksTest, VersionGateAndRows) {
  for (const auto& [version, offered] : {std::pair{"V2.40.R05.00000000", false},
                                         {"V2.40.R06", true},
                                         {"V2.40.R06.00000001", true},
                                         {"V4.02.R11", true}}) {
    SCOPED_TRACE(version);
    NewCase();
    auto* page = Disks(version);
    for (int id : {1660, 10, 9, 12, 17, 18, 11}) EXPECT_EQ(Ctl(page, id)->isEnabled(), offered) << id;
    EndCase();
  }
  auto* page = Disks("V2.40.R06", false);
  Shot(dlg_.get(), "tab15-disks.png");
  ASSERT_EQ(page->List()->topLevelItemCount(), 4);
  const char* names[] = {"1-1", "1-2", "2-1", "2-2"};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(page->List()->topLevelItem(r)->text(0), QString::number(r + 1));
    EXPECT_EQ(page->List()->topLevelItem(r)->text(1), names[r]);
  }
  EXPECT_EQ(page->List()->topLevelItem(2)->text(3), Tr("HDDManager.StateErr"));
  EXPECT_EQ(page->List()->topLevelItem(3)->text(3), Tr("HDDManager.StateOK"));
  EXPECT_EQ(page->List()->topLevelItem(1)->text(2), Tr("HDDManager.SnapShotDriver"));
  // Without the snapshot ability the snapshot button never shows, a snapshot partition or not.
  EXPECT_FALSE(Ctl(page, 11)->isVisibleTo(page));
}

TEST_F(DisksTest, CommandsTargetTheSelectedRowAndReportTheirOutcome) {
  auto* page = Disks("V2.40.R06");
  // No row: nothing; a row selected and then deselected: nothing either.
  Ctl<QPushButton>(page, 10)->click();
  Select(page, 3);
  page->List()->topLevelItem(3)->setSelected(false);
  Ctl<QPushButton>(page, 10)->click();
  EXPECT_TRUE(boxes_.empty());
  // Read-only on 2-2: confirmed, sent as disk 1 partition 1, the list read again.
  Select(page, 3);
  answers_ = {kIdYes};
  Ctl<QPushButton>(page, 10)->click();
  EXPECT_EQ(DiskLines(), std::vector<std::string>{"disk action=0 disk=1 part=1 type=1 result=0"});
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  EXPECT_EQ(page->List()->topLevelItem(3)->text(2), Tr("HDDManager.ReadOnlyDriver"));
  EXPECT_EQ(page->SelectedDisk(), -1);
  // A confirmation answered No sends nothing.
  Select(page, 0);
  answers_ = {kIdNo};
  Ctl<QPushButton>(page, 12)->click();
  EXPECT_EQ(DiskLines().size(), 1u);
  // Refusals: 0 and -11402 fail with the device's reason, -11300 is "NoPower".
  for (const auto& [code, text] :
       {std::pair{0, TranslateKey("Error.SetConfigFail") + " " + CRemoteConfigDlg::ShowSdkError(0)},
        {-11402, TranslateKey("Error.SetConfigFail") + " " + TranslateKey("Error.SetConfigFail")},
        {-11300, TranslateKey("Error.NoPower")}}) {
    SCOPED_TRACE(code);
    Control("fault xm 29 -1 write=" + std::to_string(code));
    boxes_.clear();
    answers_ = {kIdYes};
    Select(page, 1);
    Ctl<QPushButton>(page, 17)->click();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, text);
  }
}

TEST_F(DisksTest, DividingADiskKeepsThePartsToItsTotalAndRestarts) {
  auto* page = Disks("V2.40.R06");
  Select(page, 0);
  // Cancelled: nothing sent.
  page->SetPartitionHook([](CHddPartitionDlg& d) { d.reject(); });
  Ctl<QPushButton>(page, 18)->click();
  EXPECT_TRUE(DiskLines().empty());
  page->SetPartitionHook([](CHddPartitionDlg& d) {
    EXPECT_EQ(d.TotalMB(), 1000);
    auto* record = Ctl<QLineEdit>(&d, 1662);
    auto* snapshot = Ctl<QLineEdit>(&d, 1046);
    EXPECT_EQ(record->text(), "600");
    EXPECT_EQ(snapshot->text(), "400");
    record->setText("1200");
    EXPECT_EQ(record->text(), "1000");
    EXPECT_EQ(snapshot->text(), "0");
    snapshot->setText("-5");
    EXPECT_EQ(snapshot->text(), "0");
    EXPECT_EQ(record->text(), "1000");
    snapshot->setText("250");
    d.accept();
  });
  answers_ = {kIdYes};
  Ctl<QPushButton>(page, 18)->click();
  EXPECT_EQ(DiskLines(), std::vector<std::string>{"disk action=2 disk=0 part=0 record=750 snapshot=250 result=-11401"});
  // The device asked for its restart: the text of a division, the reboot, the session ended.
  EXPECT_EQ(boxes_.back().text, TranslateKey("HDDManager.PartitionNeedReboot"));
  EXPECT_EQ(LogLines("reboot").size(), 1u);
  EXPECT_EQ(dlg_->LoginId(), 0);
}

}  // namespace
}  // namespace marlin::test
