// The alarm page through its handlers, with AlarmDef.xml read back by a second manager: a device
// node shows type 0 of its first camera; type 1 is stored before type 2 shows (its "Show Video"
// disabled, with its own state); sound 7 stores PlayWav 7 and plays alarmwave/7.wav; a
// definition without an action is not written; a copy makes the target's task; a file that
// cannot be written gives "Save Failure!" and the failure row in MSLog.db; a task recording a
// camera (or playing a sound) beyond its list keeps that link through a save.
#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unAlarmSetup.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/base/tests/SqliteShell.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/widgets/DeviceTreeView.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;
namespace fs = std::filesystem;

class AlarmSetupTest : public corvel::test::TreeTest {
 protected:
  std::unique_ptr<TfrmAlarmSetup> Page() {
    auto page = std::make_unique<TfrmAlarmSetup>(owner_.get(), &tree_, nullptr, file_);
    page->setGeometry(owner_->rect());
    page->show();
    return page;
  }
  bool Save(TfrmAlarmSetup& page) {
    bool saved = false;
    corvel::test::Confirming(true, [&] { saved = page.btnSaveClick(); });
    return saved;
  }
  std::unique_ptr<TAlarmTaskMgr> Saved() {
    auto m = std::make_unique<TAlarmTaskMgr>(nullptr, file_);
    m->LoadFromFile();
    return m;
  }

  fs::path file_ = HomeDir() / "AlarmDef.xml";
};

TEST_F(AlarmSetupTest, ADeviceNodeShowsTypeZeroOfItsFirstCameraAndTypesAreStoredOnSwitching) {
  auto page = Page();
  page->tvAlarmChange(DeviceItem(page->tvAlarm, gate_));
  ASSERT_NE(page->CurrentTask(), nullptr);
  EXPECT_EQ(page->CurrentTask()->AlarmChannel, 0);
  EXPECT_EQ(page->CurrentType(), 0);
  EXPECT_EQ(page->cbbRecord->count(), 4);
  // Type 1: video and mail.
  page->OnSelAlarmInType(1);
  page->chkVideo->setChecked(true);
  page->chkToMail->setChecked(true);
  page->OnSelAlarmInType(2);  // stores type 1 first
  const TAlarmDef* motion = page->CurrentTask()->FindDefByType(1);
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(motion->Out.ShowVideo, 1);
  EXPECT_EQ(motion->Out.SendMail, 1);
  EXPECT_FALSE(page->chkVideo->isEnabled());  // type 2 without a definition: cleared, disabled
  EXPECT_FALSE(page->chkVideo->isChecked());
  // A type-2 definition with ShowVideo set shows it ticked though disabled.
  page->chkAlarmWord->setChecked(true);
  page->OnSelAlarmInType(0);
  page->CurrentTask()->FindDefByType(2)->Out.ShowVideo = 1;
  page->OnSelAlarmInType(2);
  EXPECT_FALSE(page->chkVideo->isEnabled());
  EXPECT_TRUE(page->chkVideo->isChecked());
  EXPECT_TRUE(page->chkMap->isEnabled());
  page->OnSelAlarmInType(3);
  EXPECT_FALSE(page->chkMap->isEnabled());
  corvel::test::SaveShot(page.get(), "admin", "alarm-setup.png");
}

TEST_F(AlarmSetupTest, SoundSevenIsStoredAndPlayed) {
  auto page = Page();
  page->tvAlarmChange(DeviceItem(page->tvAlarm, gate_)->child(2));
  page->chkSound->setChecked(true);
  page->chkSoundClick();
  EXPECT_TRUE(page->cbbSelSound->isEnabled());
  page->cbbSelSound->setCurrentIndex(6);
  EXPECT_EQ(page->cbbSelSound->currentText(), QStringLiteral("Audio07"));
  EXPECT_TRUE(page->btnPlayWaveClick());  // alarmwave/7.wav beside the program
  ASSERT_TRUE(Save(*page));
  const TAlarmDef* def = Saved()->FindDef("10.0.0.5", 8000, 2, 0);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Out.PlayWav, 7);
  page->cbbSelSound->setCurrentIndex(-1);
  EXPECT_FALSE(page->btnPlayWaveClick());
  EXPECT_EQ(corvel::LastAdminNotice(), "Please Select a Audio File!");
}

// The gate has 4 cameras now; its task was saved when it had 8 and records camera 6 with sound
// 20 (a hand-edited file): the lists name them, and a save writes them back as they were.
TEST_F(AlarmSetupTest, ALinkBeyondTheListsIsNamedAndKeptThroughASave) {
  {
    TAlarmTaskMgr stored(nullptr, file_);
    TAlarmTask* task = stored.AddTask();
    task->Host = "10.0.0.5";
    task->Port = 8000;
    task->AlarmChannel = 0;
    TAlarmDef* def = task->NewDef();
    def->In.Type = 1;
    def->Out.RecordCam = 6;
    def->Out.PlayWav = 20;
    ASSERT_TRUE(stored.SaveToFile());
  }
  auto page = Page();
  page->tvAlarmChange(DeviceItem(page->tvAlarm, gate_));
  page->OnSelAlarmInType(1);
  ASSERT_EQ(page->cbbRecord->count(), 4);
  EXPECT_TRUE(page->chkRecord->isChecked());
  EXPECT_EQ(page->cbbRecord->currentIndex(), -1);
  EXPECT_EQ(page->cbbRecord->placeholderText(), QStringLiteral("Camera 06"));
  EXPECT_EQ(page->cbbSelSound->placeholderText(), QStringLiteral("Audio20"));
  page->OnSelAlarmInType(0);  // stores type 1
  ASSERT_TRUE(Save(*page));
  const TAlarmDef* def = Saved()->FindDef("10.0.0.5", 8000, 0, 1);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Out.RecordCam, 6);
  EXPECT_EQ(def->Out.PlayWav, 20);
  // Another camera chosen: that one is stored.
  page->OnSelAlarmInType(1);
  page->cbbRecord->setCurrentIndex(2);
  page->OnSelAlarmInType(0);
  EXPECT_EQ(page->CurrentTask()->FindDefByType(1)->Out.RecordCam, 3);
}

TEST_F(AlarmSetupTest, AnActionlessDefinitionIsNotWrittenAndACopyMakesTheTargetTask) {
  auto page = Page();
  page->tvAlarmChange(DeviceItem(page->tvAlarm, gate_));
  page->OnSelAlarmInType(0);  // nothing ticked
  page->OnSelAlarmInType(1);
  page->chkAlarmWord->setChecked(true);
  page->OnSelAlarmInType(0);
  // Copy onto the yard's camera 2, which has no task.
  page->btnCopyClick();
  page->CopyForm->lvTask->topLevelItem(5)->setCheckState(0, Qt::Checked);
  page->CopyForm->jlCopyOKClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "Copy Success!");
  ASSERT_NE(page->Tasks().FindTask("10.0.0.6", 8000, 1), nullptr);
  ASSERT_TRUE(Save(*page));
  auto saved = Saved();
  EXPECT_EQ(saved->FindDef("10.0.0.5", 8000, 0, 0), nullptr);  // no action: not in the file
  ASSERT_NE(saved->FindDef("10.0.0.5", 8000, 0, 1), nullptr);
  EXPECT_EQ(saved->FindDef("10.0.0.5", 8000, 0, 1)->Out.ShowWord, 1);
  ASSERT_NE(saved->FindDef("10.0.0.6", 8000, 1, 1), nullptr);
  EXPECT_EQ(saved->FindDef("10.0.0.6", 8000, 1, 1)->Out.ShowWord, 1);
}

TEST_F(AlarmSetupTest, AFileThatCannotBeWrittenGivesSaveFailureAndTheFailureRow) {
  auto log = std::make_unique<corvel::TLogClass>((HomeDir() / "MSLog.db").string(), 60000);
  corvel::OperationLog = log.get();
  auto page = Page();
  page->tvAlarmChange(DeviceItem(page->tvAlarm, yard_));
  page->chkToMail->setChecked(true);
  fs::create_directory(file_);  // the file's place taken by a folder
  EXPECT_FALSE(Save(*page));
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Failure!");
  log->Flush();
  corvel::OperationLog = nullptr;
  log.reset();
  const std::string rows = corvel::test::RunSqliteShell(HomeDir() / "MSLog.db", "SELECT MT, ST, DESC FROM LOG;");
  EXPECT_NE(rows.find("2|4|Set: 10.0.0.6,Channel: 0 Alarm Failure."), std::string::npos) << rows;
}

}  // namespace
