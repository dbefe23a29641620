/*
 * Keeps a table with one row per recording task, updated by the recorder's notifications, beside
 * disk figures polled by a timer. LoadTaskList fills the table from a snapshot; WMRecordTaskState
 * ignores what arrives earlier. A notification carries only a code and an id: RowOf finds the row
 * by the id stored in it, InfoOf fetches the recorder's present data, and either may come back
 * empty. The class itself only clears NotifyWindow, so it has to be set to Handle() from outside.
 */
#include "client/main/widgets/unRecordUI.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "client/base/PureAPI.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/main/MainText.h"
#include "client/recording/RecordCore.h"
#include "compat/datetime.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"

namespace corvel {
namespace {

constexpr int kIdRole = Qt::UserRole + 40;
// Columns: "#" then the sub items.
enum { kColHash, kColDevice, kColHost, kColChannel, kColStart, kColRecorded, kColType, kColState, kColFile };

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string Stamp(compat::TDateTime when) {
  const compat::DateTimeParts t = compat::DecodeDateTime(when);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

}  // namespace

TfrmRecordUI::TfrmRecordUI(QWidget* Parent, TRecordCore* Recorder, HWND MainWindow)
    : QFrame(Parent), recorder_(Recorder), main_(MainWindow) {
  setObjectName("frmRecordUI");
  // The recorder posts nowhere until the page is filled.
  if (recorder_ != nullptr) recorder_->NotifyWindow = nullptr;
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  lblTask = new QLabel(this);
  lblTask->setObjectName("lblTask");
  lblCur = new QLabel(this);
  lblCur->setObjectName("lblCur");
  ggAllDiskPer = new QProgressBar(this);
  ggAllDiskPer->setObjectName("ggAllDiskPer");
  ggCurDiskPer = new QProgressBar(this);
  ggCurDiskPer->setObjectName("ggCurDiskPer");
  btnSetup = new QPushButton(Q(TranslateText("Record Manager")), this);
  btnSetup->setObjectName("btnSetup");
  connect(btnSetup, &QPushButton::clicked, this, [this] { btnSetupClick(); });
  top->addWidget(lblTask);
  top->addStretch(1);
  top->addWidget(lblCur);
  top->addWidget(ggCurDiskPer);
  top->addWidget(ggAllDiskPer);
  top->addWidget(btnSetup);
  root->addLayout(top);
  lvRecordTask = new QTreeWidget(this);
  lvRecordTask->setObjectName("lvRecordTask");
  lvRecordTask->setRootIsDecorated(false);
  // The captions must keep the order of the kCol enum, as the cells are addressed by number. The
  // device column is never filled and stays hidden, but it still takes up its number.
  QStringList captions = {"#"};
  for (const char* c : {"Device", "IP Address", "Channel", "Start time", "Recorded time", "Type", "State", "FileName"})
    captions << Q(TranslateText(c));
  lvRecordTask->setHeaderLabels(captions);
  lvRecordTask->header()->hideSection(kColDevice);
  root->addWidget(lvRecordTask, 1);
  tmrTime_ = new QTimer(this);
  tmrTime_->setInterval(5000);
  connect(tmrTime_, &QTimer::timeout, this, [this] { tmrTimeTimer(); });
  tmrTime_->start();
  handle_ = compat::WidgetHandle(this, [this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_RECORD_TASK_STATE) WMRecordTaskState(w, l);
    return 0;
  });
  LocalizeControl(this);
}

// closing_ turns away messages still delivered during teardown. NotifyWindow is cleared only while
// it names this page, so another window registered in the meantime keeps its notifications.
TfrmRecordUI::~TfrmRecordUI() {
  closing_ = true;
  if (recorder_ != nullptr && recorder_->NotifyWindow == handle_) recorder_->NotifyWindow = nullptr;
}

void TfrmRecordUI::UpdateTaskCount(int Count) {
  lblTask->setText(Q(mainwnd::FormatTranslated("The current task number: %d", {std::to_string(Count)})));
}

// The id goes into column 0 under kIdRole, where RowOf looks for it. Channels count from 0 inside
// and from 1 on screen, so channel 0 shows as 1. A task that has not started gets the current time
// as its start.
void TfrmRecordUI::Fill(QTreeWidgetItem* Row, const TRecordingInfo& Info, bool Started) {
  static const QIcon recording = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
  static const QIcon idle = QApplication::style()->standardIcon(QStyle::SP_MediaPause);
  Row->setData(0, kIdRole, QVariant::fromValue<qulonglong>(Info.Id));
  Row->setText(kColHost, Q(Info.Host));
  Row->setText(kColChannel, QString::number(Info.Channel + 1));
  Row->setText(kColType, Q(GetRecordTypeName(Info.RecordType)));
  if (Started) {
    Row->setIcon(0, recording);
    Row->setText(kColStart, Q(Stamp(Info.RecordStart)));
    Row->setText(kColRecorded, Q(FormatDuration(static_cast<uint32_t>(Info.Seconds), 1)));
    Row->setText(kColState, Q(TranslateText("Recording")));
    Row->setText(kColFile, Q(Info.FileName));
  } else {
    Row->setIcon(0, idle);
    Row->setText(kColStart, Q(Stamp(compat::Now())));
    Row->setText(kColRecorded, QString());
    Row->setText(kColState, Q(TranslateText("Not recorded")));
    Row->setText(kColFile, Q(TranslateText("No Files")));
  }
}

void TfrmRecordUI::LoadTaskList() {
  lvRecordTask->clear();
  std::vector<TRecordingInfo> tasks;
  // The snapshot is taken under the recorder's lock: the list does not change meanwhile.
  if (recorder_ != nullptr && recorder_->Thread() != nullptr) tasks = recorder_->Thread()->Snapshot();
  for (const TRecordingInfo& t : tasks) Fill(new QTreeWidgetItem(lvRecordTask), t, t.Recording);
  filled_ = true;
  UpdateTaskCount(lvRecordTask->topLevelItemCount());
}

QTreeWidgetItem* TfrmRecordUI::RowOf(uint64_t Id) const {
  for (int i = 0; i < lvRecordTask->topLevelItemCount(); ++i)
    if (lvRecordTask->topLevelItem(i)->data(0, kIdRole).toULongLong() == Id) return lvRecordTask->topLevelItem(i);
  return nullptr;
}

// Returns a copy, which stays usable even if the recorder drops the recording right after. nullopt
// means that the id is gone or that there is no recorder thread.
std::optional<TRecordingInfo> TfrmRecordUI::InfoOf(uint64_t Id) const {
  if (recorder_ == nullptr || recorder_->Thread() == nullptr) return std::nullopt;
  for (TRecordingInfo& t : recorder_->Thread()->Snapshot())
    if (t.Id == Id) return t;
  return std::nullopt;
}

void TfrmRecordUI::WMRecordTaskState(WPARAM Code, LPARAM Id) {
  if (closing_ || !filled_) {
    compat::OutputDebugString("onclose app.\n");
    return;
  }
  const auto id = static_cast<uint64_t>(Id);
  static const QIcon recording = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
  static const QIcon idle = QApplication::style()->standardIcon(QStyle::SP_MediaPause);
  switch (Code) {
    case kNoticeFileStarted: {
      QTreeWidgetItem* row = RowOf(id);
      const auto info = InfoOf(id);
      if (row != nullptr && info) Fill(row, *info, true);
      break;
    }
    case kNoticeFileCompleted: {
      QTreeWidgetItem* row = RowOf(id);
      const auto info = InfoOf(id);
      if (row == nullptr) break;
      // If the recording has already left the snapshot, the row keeps the duration last shown; the
      // other cells are set either way.
      if (info) row->setText(kColRecorded, Q(FormatDuration(static_cast<uint32_t>(info->Seconds), 1)));
      row->setText(kColState, Q(TranslateText("Complete")));
      row->setText(kColFile, QString());
      row->setIcon(0, recording);
      break;
    }
    case kNoticeAdded: {
      const auto info = InfoOf(id);
      // An id that already has a row is skipped: the recording may have been in the snapshot of
      // LoadTaskList before its notification was handled.
      if (!info || RowOf(id) != nullptr) break;
      auto* row = new QTreeWidgetItem(lvRecordTask);
      Fill(row, *info, false);
      if (info->RecordStart != 0) row->setText(kColStart, Q(Stamp(info->RecordStart)));
      // recorder_ needs no null test here, since InfoOf would have returned nothing without it.
      UpdateTaskCount(recorder_->Thread() != nullptr ? recorder_->Thread()->RecordingCount()
                                                     : lvRecordTask->topLevelItemCount());
      break;
    }
    case kNoticeRemoved:
      // Deleting an item takes it out of the tree, and deleting the null pointer for an unknown id
      // does nothing.
      delete RowOf(id);
      UpdateTaskCount(lvRecordTask->topLevelItemCount());
      break;
    case kNoticePlanStopped: {
      // Only the plan rows go; manual and alarm rows stay.
      const QString plan = Q(GetRecordTypeName(1));
      // Runs backwards because a deletion moves the later rows up: with plan rows at 1 and 2,
      // counting up would delete 1 and then skip the other. The match is on the shown text, so
      // Fill has to use the same GetRecordTypeName.
      for (int i = lvRecordTask->topLevelItemCount() - 1; i >= 0; --i)
        if (lvRecordTask->topLevelItem(i)->text(kColType) == plan) delete lvRecordTask->topLevelItem(i);
      UpdateTaskCount(lvRecordTask->topLevelItemCount());
      break;
    }
    case kNoticeState: {
      QTreeWidgetItem* row = RowOf(id);
      const auto info = InfoOf(id);
      if (row == nullptr || !info) break;
      row->setText(kColRecorded, Q(FormatDuration(static_cast<uint32_t>(info->Seconds), 1)));
      // An inactive device shows Interrupt whatever Opened says; Opened only decides between
      // Recording and Waiting.
      if (info->DeviceActive) {
        row->setText(kColState, Q(TranslateText(info->Opened ? "Recording" : "Waiting")));
        row->setIcon(0, info->Opened ? recording : idle);
      } else {
        row->setText(kColState, Q(TranslateText("Interrupt")));
        row->setIcon(0, idle);
      }
      break;
    }
    default:
      break;
  }
}

void TfrmRecordUI::tmrTimeTimer() {
  if (!DiskFigures) return;
  const auto f = DiskFigures();
  if (!f) return;
  // Drive 1 is A, so CurrentDisk 3 gives character 67, which is C; the result is a letter only for
  // 1 to 26.
  const std::string drive(1, static_cast<char>(f->CurrentDisk + 64));
  lblCur->setText(Q(mainwnd::FormatTranslated("Current disk %s", {drive})));
  // The maximum goes first because QProgressBar ignores a value outside its range: going from 100
  // of 100 to 150 of 200, the 150 would otherwise be lost until the next tick.
  ggAllDiskPer->setMaximum(static_cast<int>(f->AllTotalSize));
  ggAllDiskPer->setValue(static_cast<int>(f->AllUseSize));
  ggCurDiskPer->setMaximum(static_cast<int>(f->CurrentTotalSize));
  ggCurDiskPer->setValue(static_cast<int>(f->CurrentUseSize));
  // The same tick hands the figures to the recorder thread. When DiskFigures is unset or returns
  // nothing, this point is not reached and the thread's fields are left alone.
  if (recorder_ != nullptr && recorder_->Thread() != nullptr) {
    TRecordThread* t = recorder_->Thread();
    t->CurrDisk = drive[0];
    t->TotalSize = f->AllTotalSize;
    t->UsedSize = f->AllUseSize;
    t->CurrSize = f->CurrentTotalSize;
  }
}

// Posted rather than sent, so the click handler returns without waiting for the main window to
// deal with it.
void TfrmRecordUI::btnSetupClick() {
  compat::PostMessage(main_, mainwnd::WM_OPEN_RECORD_SETUP, 0, 0);
}

}  // namespace corvel
