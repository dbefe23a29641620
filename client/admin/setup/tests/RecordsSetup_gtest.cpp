// The record-plan page: slots painted (by the mouse and by the grid's bits) become the spans read
// back from RecordTask.xml; a device node selects its first camera with a new task on channel 0;
// a copy onto a camera without a task makes one; drives D and F give RecDisk 40 in
// RecordInfo.xml and that mask in the disk manager (Storvan over the compat test drives); no
// RecordInfo.xml reads 15 and 15; a plan file that cannot be written shows "Save Failure!",
// writes the failure row into MSLog.db and leaves RecordInfo.xml alone; without a drive list the
// page says why and Save keeps the stored disks.
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unRecordsSetup.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/base/tests/SqliteShell.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "compat/com.h"
#include "compat/drives.h"
#include "compat/library.h"
#include "compat/registry.h"
#include "support/common/ComObjectAPI.h"
#include "support/storvan/DiskManager_TLB.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;
namespace fs = std::filesystem;

// A span as "HH:MM:SS-HH:MM:SS" (seconds rounded).
std::string Text(const corvel::TWorkTime& w) {
  const auto hms = [](double fraction) {
    const int s = static_cast<int>(fraction * 86400 + 0.5);
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return std::string(t);
  };
  return hms(corvel::DayFraction(w.StartTime)) + "-" + hms(corvel::DayFraction(w.EndTime));
}

std::vector<std::string> Spans(const corvel::TRecordTask* task, int day) {
  std::vector<std::string> out;
  const corvel::TWeekTask* d = task->Days.GetDay(day);
  for (int i = 0; i < d->Count(); ++i) out.push_back(Text(*d->GetWorkTime(i)));
  return out;
}

// The disk manager Storvan, registered when it is not yet (CoInitialize first); null when it does
// not come up.
compat::ComPtr<ICoDiskManager> DiskManager() {
  compat::ComPtr<ICoDiskManager> disks;
  HRESULT hr =
      CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, disks.put_void());
  if (FAILED(hr) && compat::RegisterServerLibrary("Storvan.dll") == S_OK)
    hr = CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager, disks.put_void());
  return SUCCEEDED(hr) ? disks : compat::ComPtr<ICoDiskManager>();
}

class RecordsSetupTest : public corvel::test::TreeTest {
 protected:
  std::unique_ptr<TfrmRecordManager> Page(ICoDiskManager* disks = nullptr) {
    auto page = std::make_unique<TfrmRecordManager>(owner_.get(), &tree_, disks);
    page->setGeometry(owner_->rect());
    page->show();
    return page;
  }
  // Saves and reads the plan file back.
  std::unique_ptr<corvel::TRecordTaskMgr> SavedPlan(TfrmRecordManager& page) {
    EXPECT_TRUE(page.btnSaveClick());
    auto plan = std::make_unique<corvel::TRecordTaskMgr>();
    plan->Load();
    return plan;
  }
};

TEST_F(RecordsSetupTest, SlotsBecomeSpans) {
  struct Case {
    std::vector<int> set;  // slots of Monday
    std::vector<std::string> spans;
  } const cases[] = {
      {{}, {}},
      {[] {
         std::vector<int> all;
         for (int s = 0; s < 48; ++s) all.push_back(s);
         return all;
       }(),
       {"00:00:00-23:59:59"}},
      {{1, 2}, {"00:30:00-01:29:59"}},
      {{1, 3}, {"00:30:00-00:59:59", "01:30:00-01:59:59"}},
      {{47}, {"23:30:00-23:59:59"}},
  };
  auto page = Page();
  page->tvDeviceChange(DeviceItem(page->tvDevice, gate_));
  for (const Case& c : cases) {
    page->btnSelectNoneClick();
    for (int s : c.set) page->dgRecordPlan->Slots[1].set(static_cast<size_t>(s));
    auto plan = SavedPlan(*page);
    const corvel::TRecordTask* task = plan->Find("10.0.0.5", 8000, 1, 0);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(Spans(task, 1), c.spans) << c.set.size();
    EXPECT_TRUE(Spans(task, 0).empty());
    // Shown again, the grid holds the same slots.
    page->ShowTask();
    for (int s = 0; s < 48; ++s)
      EXPECT_EQ(page->dgRecordPlan->Slots[1].test(static_cast<size_t>(s)),
                std::find(c.set.begin(), c.set.end(), s) != c.set.end());
  }
}

TEST_F(RecordsSetupTest, TheDayNamesColumnTakesTheWidestNameInTheGridsFont) {
  auto page = Page();
  TRecordGrid* grid = page->dgRecordPlan;
  for (int points : {9, 14}) {
    QFont f = grid->font();
    f.setPointSize(points);
    grid->setFont(f);
    const int wednesday = QFontMetrics(f).horizontalAdvance(QStringLiteral("Wednesday"));
    EXPECT_GE(grid->FirstColumn(), wednesday + 4) << points << " points";
    EXPECT_EQ(grid->width(), grid->FirstColumn() + 24 * TRecordGrid::kCell + 1);
  }
}

TEST_F(RecordsSetupTest, TheMousePaintsEachSlotItCrossesOnce) {
  auto page = Page();
  page->tvDeviceChange(DeviceItem(page->tvDevice, gate_));
  TRecordGrid* grid = page->dgRecordPlan;
  // Monday's row, from the right half of hour 0 to the left half of hour 1.
  const int y = 2 * TRecordGrid::kCell + TRecordGrid::kCell / 2;
  const int x0 = grid->FirstColumn() + 16;
  QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(x0, y));
  for (int x = x0; x <= grid->FirstColumn() + TRecordGrid::kCell + 6; x += 2) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), grid->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(grid, &move);
  }
  QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(grid->FirstColumn() + TRecordGrid::kCell + 6, y));
  EXPECT_EQ(grid->Slots[1].to_ulong(), 0b110u);
  page->chkStream->setChecked(true);
  corvel::test::SaveShot(page.get(), "admin", "record-plan.png");
  auto plan = SavedPlan(*page);
  const corvel::TRecordTask* task = plan->Find("10.0.0.5", 8000, 1, 0);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(Spans(task, 1), std::vector<std::string>{"00:30:00-01:29:59"});
  EXPECT_EQ(task->Sub, 0);
}

TEST_F(RecordsSetupTest, ADeviceNodeSelectsItsFirstCameraAndACopyMakesTheMissingTask) {
  auto page = Page();
  page->tvDeviceChange(DeviceItem(page->tvDevice, gate_));
  ASSERT_NE(page->CurrentTask(), nullptr);
  EXPECT_EQ(page->CurrentTask()->Channel, 0);
  EXPECT_EQ(page->CurrentTask()->User, "viewer");
  EXPECT_EQ(page->CurrentTask()->Sub, 1);
  EXPECT_EQ(page->tvDevice->currentItem(), DeviceItem(page->tvDevice, gate_)->child(0));
  // The root resolves to the first camera as well; a selection keeps the plan of the camera left.
  page->dgRecordPlan->Slots[3].set(10);
  page->tvDeviceChange(DeviceItem(page->tvDevice, yard_)->child(1));
  EXPECT_EQ(page->CurrentTask()->Channel, 1);
  page->tvDeviceChange(DeviceItem(page->tvDevice, gate_));
  EXPECT_TRUE(page->dgRecordPlan->Slots[3].test(10));

  // Copy onto the yard's camera 1 (no task yet).
  const int yard_row = 4;  // the gate's four cameras come first
  EXPECT_EQ(page->CopyForm->lvTask->topLevelItemCount(), 6);
  page->btnCopyClick();
  page->CopyForm->lvTask->topLevelItem(yard_row)->setCheckState(0, Qt::Checked);
  EXPECT_TRUE(corvel::test::WithDialog<corvel::TfrmTimedForm>([&] { page->CopyForm->jlCopyOKClick(); },
                                                              [](corvel::TfrmTimedForm* f) { f->done(2); }));
  const corvel::TRecordTask* copied = page->Tasks().Find("10.0.0.6", 8000, 1, 0);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->User.empty());
  EXPECT_TRUE(copied->Password.empty());
  EXPECT_EQ(copied->Vendor, 0);
  EXPECT_EQ(Spans(copied, 3), std::vector<std::string>{"05:00:00-05:29:59"});
}

TEST_F(RecordsSetupTest, DrivesDAndFGiveMaskFortyInTheFileAndInTheDiskManager) {
  const fs::path root = HomeDir() / "drives";
  for (const char* name : {"C", "D", "E", "F"}) fs::create_directories(root / name);
  constexpr uint64_t kMB = 1024 * 1024;
  compat::SetDriveOverride({{3, root / "C", 100 * kMB, compat::DRIVE_FIXED},
                            {4, root / "D", 200 * kMB, compat::DRIVE_FIXED},
                            {5, root / "E", 100 * kMB, compat::DRIVE_FIXED},
                            {6, root / "F", 300 * kMB, compat::DRIVE_FIXED}});
  CoInitialize(nullptr);
  compat::ComPtr<ICoDiskManager> disks = DiskManager();
  ASSERT_TRUE(disks.get() != nullptr);
  VARIANT none;
  VariantInit(&none);
  ASSERT_EQ(disks->Startup(none), S_OK);
  {
    auto page = Page(disks.get());
    ASSERT_EQ(page->lvDisk->topLevelItemCount(), 4);
    EXPECT_TRUE(page->DisksShown());
    EXPECT_TRUE(page->lbDiskState->isHidden());
    for (int i = 0; i < 4; ++i) {
      QTreeWidgetItem* row = page->lvDisk->topLevelItem(i);
      const QString letter = row->text(1);
      row->setCheckState(0, letter == "D" || letter == "F" ? Qt::Checked : Qt::Unchecked);
    }
    EXPECT_EQ(page->DiskMask(), 40u);
    EXPECT_TRUE(page->btnSaveClick());
  }
  EXPECT_EQ(ReadRecordInfo().RecDisk, 40u);
  VARIANT table;
  VariantInit(&table);
  ULONG size = 0;
  ASSERT_EQ(disks->GetDiskTable(&table, &size), S_OK);
  std::vector<uint8_t> bytes(size);
  ASSERT_TRUE(COMObjectGetData(bytes.data(), static_cast<int32_t>(size), &table));
  VariantClear(&table);
  uint32_t enabled = 0;
  for (size_t at = 0; at + 20 <= bytes.size(); at += 20)
    if (bytes[at + 16] != 0) enabled |= 1u << (bytes[at] - 1);
  EXPECT_EQ(enabled, 40u);
  disks->Clean();
  disks = {};
  CoUninitialize();
  compat::ClearDriveOverride();
}

// Without a drive list (no disk manager, as the hub gives the page when libStorvan.so is missing,
// or one that lists no disks because it never started) the page says why and Save writes the
// lengths but keeps the stored disks, also where none are stored.
TEST_F(RecordsSetupTest, WithoutADriveListTheReasonIsShownAndSaveKeepsTheStoredDisks) {
  CoInitialize(nullptr);
  compat::ComPtr<ICoDiskManager> unstarted = DiskManager();
  ASSERT_TRUE(unstarted.get() != nullptr);
  struct Case {
    const char* name;
    ICoDiskManager* disks;
    std::optional<uint32_t> stored;
    const char* reason;
  } const cases[] = {
      {"no disk manager", nullptr, 40u, "The disk manager libStorvan.so is not loaded"},
      {"no disk manager, no disks stored", nullptr, std::nullopt, "The disk manager libStorvan.so is not loaded"},
      {"a disk manager that lists no disks", unstarted.get(), 1u << 3, "The disk manager lists no disks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteRecordInfo(TRecordInfo{30, 20, c.stored}));
    auto page = Page(c.disks);
    EXPECT_FALSE(page->DisksShown());
    EXPECT_EQ(page->lvDisk->topLevelItemCount(), 0);
    EXPECT_TRUE(page->lbDiskState->isVisible());
    EXPECT_EQ(page->lbDiskState->text().toStdString().rfind(c.reason, 0), 0u)
        << page->lbDiskState->text().toStdString();
    EXPECT_EQ(page->seRecordLen->value(), 30);
    page->seRecordLen->setValue(45);
    ASSERT_TRUE(page->btnSaveClick());
    EXPECT_EQ(corvel::LastAdminNotice(), "Save Success");
    const TRecordInfo saved = ReadRecordInfo();
    EXPECT_EQ(saved.RecordLen, 45);
    EXPECT_EQ(saved.AlarmLen, 20);
    EXPECT_EQ(saved.RecDisk, c.stored);
  }
  unstarted = {};
  CoUninitialize();
}

TEST_F(RecordsSetupTest, WithoutRecordInfoTheLengthsAreFifteenAndAFailedSaveIsReported) {
  auto page = Page();
  EXPECT_EQ(page->seRecordLen->value(), 15);
  EXPECT_EQ(page->seAlarmLen->value(), 15);
  page->seRecordLen->setValue(30);
  ASSERT_TRUE(page->btnSaveClick());
  EXPECT_EQ(ReadRecordInfo().RecordLen, 30);
  EXPECT_EQ(ReadRecordInfo().AlarmLen, 15);

  auto log = std::make_unique<corvel::TLogClass>((HomeDir() / "MSLog.db").string(), 60000);
  corvel::OperationLog = log.get();
  // The plan file's place taken by a folder: the plan cannot be written.
  fs::remove(corvel::RecordTaskFilePath());
  fs::create_directory(corvel::RecordTaskFilePath());
  page->seRecordLen->setValue(45);
  EXPECT_FALSE(page->btnSaveClick());
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Failure!");
  EXPECT_EQ(ReadRecordInfo().RecordLen, 30);  // nothing after the failed step
  log->Flush();
  corvel::OperationLog = nullptr;
  log.reset();
  const std::string rows = corvel::test::RunSqliteShell(
      HomeDir() / "MSLog.db", "SELECT MT, ST, DESC FROM LOG WHERE DESC LIKE 'Save Failure!%';");
  EXPECT_NE(rows.find("2|9|Save Failure! RecordTask.xml"), std::string::npos) << rows;
}

}  // namespace
