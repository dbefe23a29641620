/*
 * Edits the weekly recording plan of each camera in a grid of half hours, and the disks and file
 * lengths common to the cameras. Clicking a camera stores the grid into the previous camera's
 * task, then finds or makes the new one's and shows it; current_ is the task the grid stands for.
 * Copy spreads its plan to the ticked cameras in memory. Save writes plans and common settings to
 * their files, then informs the disk manager and the recorder. Edits live in the grid until
 * StoreGrid runs, so it must run before current_ changes or the tasks are used.
 */
#include "client/admin/setup/unRecordsSetup.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QTreeWidget>
#include <cstring>
#include <pugixml.hpp>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/SetupParts.h"
#include "client/admin/setup/SetupTree.h"
#include "client/admin/setup/unAllSetup.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/XmlDataFile.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/recording/RecordCore.h"
#include "compat/com.h"
#include "compat/debug.h"
#include "compat/library.h"
#include "support/common/ComObjectAPI.h"
#include "support/storvan/DiskManager_TLB.h"

namespace {

constexpr const char* kRecordInfoComment = "Pay attention to, can not modify the contents!";
// Holds the drive's bit number in the disk mask, on column 0 of each disk row; FillDisks sets it
// and DiskMask reads it.
constexpr int kDiskBitRole = Qt::UserRole;

// The index is the day number used for the grid's Slots and for the task's days, so 0 must stay
// Sunday.
const char* const kDayNames[kPlanDays] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

std::filesystem::path RecordInfoFilePath() {
  return corvel::HomePath(corvel::THomeFile::RecordInfo);
}

// A file that does not load gives the defaults of TRecordInfo, and a missing length gives 15.
// RecDisk stays empty when the attribute is absent, which is not the same as a stored 0, a mask
// with no disk ticked.
TRecordInfo ReadRecordInfo(const std::filesystem::path& File) {
  TRecordInfo info;
  corvel::XmlDataFile file(File);
  if (file.Load() != corvel::XmlLoadResult::kLoaded) return info;
  const pugi::xml_node param = corvel::FindChild(file.Root(), "Param");
  info.RecordLen = static_cast<int>(corvel::ReadAttrInt(param, "RecordLen", 15));
  info.AlarmLen = static_cast<int>(corvel::ReadAttrInt(param, "AlarmLen", 15));
  if (param.attribute("RecDisk")) info.RecDisk = static_cast<uint32_t>(corvel::ReadAttrInt(param, "RecDisk", 0));
  return info;
}

bool WriteRecordInfo(const TRecordInfo& Info, std::string* error, const std::filesystem::path& File) {
  corvel::XmlDataFile file(File);
  file.Reset(kRecordInfoComment, 1);
  pugi::xml_node param = file.Root().append_child("Param");
  param.append_attribute("RecordLen") = Info.RecordLen;
  param.append_attribute("AlarmLen") = Info.AlarmLen;
  // An unknown mask is left out and not written as 0, so that the next read gives an empty value
  // again.
  if (Info.RecDisk) param.append_attribute("RecDisk") = static_cast<unsigned long long>(*Info.RecDisk);
  return file.Save(error);
}

// ---------------------------------------------------------------------------------------------

TRecordGrid::TRecordGrid(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("dgRecordPlan"));
  FitToText();
  setMouseTracking(false);
}

// Fixes the size at one header row and seven days by 24 hours, with one pixel more for the closing
// lines. Painting and SlotAt both start from first_column_, so a click meets the cell drawn under
// it whatever the width of the names.
void TRecordGrid::FitToText() {
  // The day names' column takes the widest name in the grid's font and language.
  int widest = 0;
  for (const char* name : kDayNames)
    widest = std::max(widest, fontMetrics().horizontalAdvance(QString::fromStdString(corvel::TranslateText(name))));
  first_column_ = std::max(kFirstColumn, widest + 8);
  setFixedSize(first_column_ + 24 * kCell + 1, 8 * kCell + 1);
}

void TRecordGrid::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // Another font changes the width of the day names, and with it the first column and the fixed
  // size.
  if (Event->type() == QEvent::FontChange) FitToText();
}

void TRecordGrid::Clear() {
  for (TDaySlots& d : Slots) d.reset();
  update();
}

// Turns a point into a day and a half hour; outside the cells it returns false and leaves both
// outputs untouched. The right half of the column headed 02, in the first row under the header, is
// column 3 and row 1: day 0 and slot (3 - 1) * 2 + 1 = 5, the half hour from 02:30.
bool TRecordGrid::SlotAt(const QPoint& Point, int* Day, int* Slot) const {
  const int column = Point.x() < first_column_ ? 0 : 1 + (Point.x() - first_column_) / kCell;
  const int row = Point.y() / kCell;
  if (column < 1 || column > 24 || row < 1 || row > kPlanDays) return false;
  const int left = first_column_ + (column - 1) * kCell;
  *Day = row - 1;
  *Slot = (column - 1) * 2 + (Point.x() - left >= kCell / 2 ? 1 : 0);
  return true;
}

// The order matters: the half cells are filled first, then the grey half-hour lines and last the
// black lines go over them, or the fills would cover the lines.
void TRecordGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor window = palette().color(QPalette::Base);
  QColor plan(0, 255, 0);
  // The skin's colour for planned time replaces the green; without a skin the green stays.
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr) plan = corvel::ToQColor(skin->RecordGridColor);
  p.fillRect(rect(), palette().color(QPalette::Window));
  for (int h = 0; h < 24; ++h)
    p.drawText(QRect(first_column_ + h * kCell, 0, kCell, kCell), Qt::AlignCenter,
               QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));
  for (int d = 0; d < kPlanDays; ++d) {
    const int top = (d + 1) * kCell;
    p.drawText(QRect(2, top, first_column_ - 4, kCell), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(corvel::TranslateText(kDayNames[d])));
    for (int s = 0; s < kPlanSlots; ++s) {
      const QRect half(first_column_ + (s / 2) * kCell + (s % 2) * (kCell / 2), top, kCell / 2, kCell);
      p.fillRect(half, Slots[d].test(static_cast<size_t>(s)) ? plan : window);
    }
  }
  p.setPen(QColor(192, 192, 192));
  for (int h = 0; h < 24; ++h) {
    const int mid = first_column_ + h * kCell + kCell / 2;
    p.drawLine(mid, kCell, mid, 8 * kCell);
  }
  p.setPen(Qt::black);
  for (int c = 0; c <= 24; ++c) p.drawLine(first_column_ + c * kCell, 0, first_column_ + c * kCell, 8 * kCell);
  for (int r = 0; r <= 8; ++r) p.drawLine(0, r * kCell, width(), r * kCell);
}

void TRecordGrid::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && CanPaint) {
    Painting = true;
    // The press is handled as a first move, so a plain click flips the half hour under it without
    // any dragging.
    mouseMoveEvent(Event);
  }
}

// Flips a half hour when the pointer enters it. The last one is remembered, since otherwise each
// small movement inside the same half cell would flip it back and forth. A drag from A to B and
// back to A flips A twice and so leaves it as it was.
void TRecordGrid::mouseMoveEvent(QMouseEvent* Event) {
  if (!Painting) return;
  int day = 0, slot = 0;
  if (!SlotAt(Event->position().toPoint(), &day, &slot)) return;
  if (day == LastDay && slot == LastSlot) return;
  Slots[day].flip(static_cast<size_t>(slot));
  LastDay = day;
  LastSlot = slot;
  update();
}

void TRecordGrid::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return;
  Painting = false;
  // Forgotten at release, so that the next click on the same half hour flips it again.
  LastDay = LastSlot = -1;
}

// ---------------------------------------------------------------------------------------------

TfrmRecordManager::TfrmRecordManager(QWidget* Parent, corvel::TDeviceManager* Devices, ICoDiskManager* DiskManager,
                                     corvel::TRecordCore* Recorder)
    : QWidget(Parent), devices_(Devices), disks_(DiskManager), recorder_(Recorder) {
  setObjectName(QStringLiteral("frmRecordManager"));
  resize(687, 460);
  // A caller that passes no devices gets those of the open settings hub. Without either, devices_
  // stays null, and the tree and the copy list stay empty.
  if (devices_ == nullptr && CurrentSetupHub != nullptr) devices_ = CurrentSetupHub->DeviceManager;
  DialogLabel(this, "lbDevices", "Devices Tree", 4, 4);
  tvDevice = new QTreeWidget(this);
  tvDevice->setObjectName(QStringLiteral("tvDevice"));
  tvDevice->setHeaderHidden(true);
  connect(tvDevice, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* n) { tvDeviceChange(n); });
  dgRecordPlan = new TRecordGrid(this);
  lbSelectAll = SetupLink(this, "lbSelectAll", "Select All");
  lbSelectNone = SetupLink(this, "lbSelectNone", "Select None");
  lbReverse = SetupLink(this, "lbReverse", "Reverse Select");
  lbSelectAll->OnClick = [this](corvel::TKvLabel*) { btnSelectAllClick(); };
  lbSelectNone->OnClick = [this](corvel::TKvLabel*) { btnSelectNoneClick(); };
  lbReverse->OnClick = [this](corvel::TKvLabel*) { btnReverseClick(); };
  chkStream = new QCheckBox(QStringLiteral("Main Data stream"), this);
  chkStream->setObjectName(QStringLiteral("chkStream"));
  lvDisk = new QTreeWidget(this);
  lvDisk->setObjectName(QStringLiteral("lvDisk"));
  lvDisk->setRootIsDecorated(false);
  lvDisk->setHeaderLabels(
      {QStringLiteral("Used"), QStringLiteral("Disk"), QStringLiteral("Capacity"), QStringLiteral("Residual space")});
  for (const auto& [column, w] : {std::pair{0, 80}, {1, 80}, {2, 120}, {3, 130}}) lvDisk->setColumnWidth(column, w);
  lbDiskState = new QLabel(this);
  lbDiskState->setObjectName(QStringLiteral("lbDiskState"));
  lbDiskState->setWordWrap(true);
  lbDiskState->setAlignment(Qt::AlignCenter);
  lbDiskState->hide();
  DialogLabel(this, "lbRecordLen", "Record File Length:", 0, 0);
  seRecordLen = new QSpinBox(this);
  seRecordLen->setObjectName(QStringLiteral("seRecordLen"));
  seRecordLen->setRange(5, 60);
  seRecordLen->setValue(15);
  // The unit after the figure: a spin box's suffix is no control the form's translation walks.
  seRecordLen->setSuffix(" " + QString::fromStdString(corvel::TranslateText("Mintue")));
  DialogLabel(this, "lbAlarmLen", "Alarm File Length:", 0, 0);
  seAlarmLen = new QSpinBox(this);
  seAlarmLen->setObjectName(QStringLiteral("seAlarmLen"));
  seAlarmLen->setRange(10, 999);
  seAlarmLen->setValue(15);
  seAlarmLen->setSuffix(" " + QString::fromStdString(corvel::TranslateText("Second")));
  btnCopy = DialogButton(this, "btnCopy", "Copy", 0, 0);
  btnSave = DialogButton(this, "btnSave", "Save", 0, 0);
  btnCopy->OnClick = [this](corvel::TImgBtn*) { btnCopyClick(); };
  btnSave->OnClick = [this](corvel::TImgBtn*) { btnSaveClick(); };
  // Must exist before FormCreate, which fills its list of cameras.
  CopyForm = new TfrmCopyTask(this);
  CopyForm->OnOK = [this] { CopyOK(); };
  FormCreate();
}

TfrmRecordManager::~TfrmRecordManager() = default;

void TfrmRecordManager::FormCreate() {
  FillTree();
  tasks_ = std::make_unique<corvel::TRecordTaskMgr>();
  tasks_->Load();
  FillDisks();
  const TRecordInfo info = ReadRecordInfo();
  // The spin box forces a stored length into its range: 3 shows as 5, and the next Save writes 5.
  seRecordLen->setValue(info.RecordLen);
  seAlarmLen->setValue(info.AlarmLen);
  FillCopyList();
  dgRecordPlan->Clear();
  corvel::LocalizeControl(this);
}

void TfrmRecordManager::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  const int tree_width = 180;
  tvDevice->setGeometry(4, 24, tree_width, height() - 28);
  const int x = tree_width + 12;
  dgRecordPlan->move(x, 24);
  // The grid has a fixed size that depends on font and language, so everything under it is placed
  // from its lower edge.
  const int below = dgRecordPlan->geometry().bottom() + 6;
  lbSelectAll->move(x, below);
  lbSelectNone->move(x + 100, below);
  lbReverse->move(x + 200, below);
  chkStream->setGeometry(x + 320, below, 160, 20);
  lvDisk->setGeometry(x, below + 28, 420, 120);
  // The message lies over the disk list, below its header, and is raised so that the list does not
  // cover it.
  lbDiskState->setGeometry(lvDisk->geometry().adjusted(8, 26, -8, -4));
  lbDiskState->raise();
  const int lengths = below + 156;
  findChild<QLabel*>(QStringLiteral("lbRecordLen"))->move(x, lengths + 3);
  seRecordLen->setGeometry(x + 130, lengths, 100, 22);
  findChild<QLabel*>(QStringLiteral("lbAlarmLen"))->move(x + 250, lengths + 3);
  seAlarmLen->setGeometry(x + 380, lengths, 100, 22);
  btnCopy->move(x, lengths + 32);
  btnSave->move(x + 80, lengths + 32);
}

void TfrmRecordManager::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

// Tree and copy list are rebuilt when the number of channels differs from the one at the last
// fill; otherwise the tree and the selected camera stay as they are.
void TfrmRecordManager::FormShow() {
  if (devices_ != nullptr && devices_->GetTotalChannelCount() != channel_total_) {
    FillTree();
    FillCopyList();
  }
}

void TfrmRecordManager::FillTree() {
  tvDevice->clear();
  // Clearing the tree deletes its items, so the pointer to the selected one must go too.
  current_node_ = nullptr;
  if (devices_ == nullptr) return;
  corvel::FillTreeWithCameras(*devices_, tvDevice, true);
  channel_total_ = devices_->GetTotalChannelCount();
}

// Ends either with the drives listed and disks_shown_ true, or with a message over the empty list
// and disks_shown_ false. Save looks at that flag, so that an empty list is not taken for a choice
// of no disks.
void TfrmRecordManager::FillDisks() {
  lvDisk->clear();
  disks_shown_ = false;
  // Texts from the language file, filled as text, never as a format of the C library.
  const auto unknown = [this](const char* why, const std::string& name) {
    std::string text = corvel::TranslateText(why);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
    lbDiskState->setText(QString::fromStdString(text));
    lbDiskState->show();
  };
  if (disks_ == nullptr) {
    unknown("The disk manager %s is not loaded: the record disks cannot be shown, and Save keeps them as they are.",
            compat::LibraryFileName("Storvan.dll"));
    return;
  }
  VARIANT table;
  VariantInit(&table);
  ULONG size = 0;
  const bool answered = disks_->GetDiskTable(&table, &size) == S_OK;
  // The buffer is sized by the reported length only after a successful call, and an answer shorter
  // than one record counts as no list.
  std::vector<uint8_t> bytes(answered ? size : 0);
  const bool read =
      answered && size >= sizeof(TDiskRecord) && COMObjectGetData(bytes.data(), static_cast<int32_t>(size), &table);
  // Cleared before the result is looked at, so the variant is released on the failure path as
  // well.
  VariantClear(&table);
  if (!read) {
    unknown("The disk manager lists no disks: the record disks cannot be shown, and Save keeps them as they are.", {});
    return;
  }
  disks_shown_ = true;
  lbDiskState->hide();
  // Steps over whole records only; bytes left at the end that do not fill a record are ignored.
  for (size_t at = 0; at + sizeof(TDiskRecord) <= bytes.size(); at += sizeof(TDiskRecord)) {
    TDiskRecord r;
    // Copied out because the byte buffer promises no alignment for the record's fields.
    std::memcpy(&r, bytes.data() + at, sizeof r);
    auto* row = new QTreeWidgetItem(lvDisk);
    // Drive number 3 gives character 67, the letter C, and bit 2 of the mask below.
    row->setText(1, QString(QChar(r.DriveNumber + 64)));
    row->setText(2, QString::fromStdString(corvel::FormatSizeMB(r.Total)));
    row->setText(3, QString::fromStdString(corvel::FormatSizeMB(r.Free)));
    row->setCheckState(0, r.Enabled != 0 ? Qt::Checked : Qt::Unchecked);
    row->setData(0, kDiskBitRole, r.DriveNumber - 1);
  }
}

void TfrmRecordManager::FillCopyList() {
  CopyForm->lvTask->clear();
  copy_items_.clear();
  if (devices_ != nullptr) FillCameraCopyList(*devices_, CopyForm, copy_items_);
}

// With C and E ticked, bits 2 and 4 are set and the mask is 4 + 16 = 20. Bits outside 0 to 31 are
// passed over, since shifting by them is undefined.
uint32_t TfrmRecordManager::DiskMask() const {
  uint32_t mask = 0;
  for (int i = 0; i < lvDisk->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lvDisk->topLevelItem(i);
    const int bit = row->data(0, kDiskBitRole).toInt();
    if (row->checkState(0) == Qt::Checked && bit >= 0 && bit < 32) mask |= 1u << bit;
  }
  return mask;
}

void TfrmRecordManager::tvDeviceChange(QTreeWidgetItem* Node) {
  if (devices_ == nullptr) return;
  QTreeWidgetItem* camera = ResolveCameraNode(*devices_, Node);
  if (camera == nullptr) {
    // A click on something that gives no camera puts the selection back, so the tree keeps marking
    // the camera whose plan the grid shows.
    if (current_node_ != nullptr) tvDevice->setCurrentItem(current_node_);
    return;
  }
  // Must come first: the grid and the stream box still hold the previous camera's settings, and
  // current_ still points to its task.
  StoreGrid();
  tvDevice->setCurrentItem(camera);
  current_node_ = camera;
  const corvel::TNetDVR* device = CameraDevice(*devices_, camera);
  // The channel is the camera's position under its parent, counted from 0, so the order of the
  // tree items has to follow the channels.
  const int channel = camera->parent()->indexOfChild(camera);
  current_ = tasks_->Find(device->Host, device->Port, 1, channel);
  // A camera without a task gets one as soon as it is clicked, with the device's login data and an
  // empty plan. Its Sub of 1 leaves the "Main Data stream" box unticked.
  if (current_ == nullptr) {
    current_ = tasks_->Add();
    current_->Host = device->Host;
    current_->Port = device->Port;
    current_->User = device->User;
    current_->Password = device->Pwd;
    current_->Vendor = device->Vendor;
    current_->Channel = static_cast<uint16_t>(channel);
    current_->Kind = 1;
    current_->Sub = 1;
  }
  chkStream->setChecked(current_->Sub == 0);
  ShowTask();
}

void TfrmRecordManager::ShowTask() {
  dgRecordPlan->Clear();
  // Without a task there is nothing to store a drawing into, so the mouse is refused.
  dgRecordPlan->CanPaint = current_ != nullptr;
  if (current_ == nullptr) return;
  for (int d = 0; d < kPlanDays; ++d) {
    const corvel::TWeekTask* day = current_->Days.GetDay(d);
    for (int i = 0; i < day->Count(); ++i) {
      const corvel::TSlotRange r = corvel::ConvertWorkTimeToSlots(*day->GetWorkTime(i));
      // A range that is reversed or reaches outside the day is left out, since its slots have no
      // place in the row.
      if (r.First < 0 || r.Last > kPlanSlots - 1 || r.Last < r.First) continue;
      for (int s = r.First; s <= r.Last; ++s) dgRecordPlan->Slots[d].set(static_cast<size_t>(s));
    }
  }
  dgRecordPlan->update();
}

// Rebuilds the whole week of the current task from the grid, one work time for each unbroken run
// of slots. Slots 16 to 19 and 24 give two: 16 to 19, from 08:00 to 10:00, and 24 alone, from
// 12:00 to 12:30. Work times that overlapped when shown come back as one.
void TfrmRecordManager::StoreGrid() {
  if (current_ == nullptr) return;
  for (int d = 0; d < kPlanDays; ++d) {
    corvel::TWeekTask* day = current_->Days.GetDay(d);
    day->Clear();
    const TDaySlots& bits = dgRecordPlan->Slots[d];
    for (int s = 0; s < kPlanSlots;) {
      if (!bits.test(static_cast<size_t>(s))) {
        ++s;
        continue;
      }
      int last = s;
      while (last + 1 < kPlanSlots && bits.test(static_cast<size_t>(last + 1))) ++last;
      corvel::ConvertSlotsToWorkTime(*day->AddWorkTime(), s, last);
      s = last + 1;
    }
  }
  // Sub 0 is the main stream, so the box is stored the other way round, just as tvDeviceChange
  // reads it.
  current_->Sub = chkStream->isChecked() ? 0 : 1;
}

// Like the other two links this changes only the grid; the task follows at the next StoreGrid.
void TfrmRecordManager::btnSelectAllClick() {
  for (TDaySlots& d : dgRecordPlan->Slots) d.set();
  dgRecordPlan->update();
}

void TfrmRecordManager::btnSelectNoneClick() {
  dgRecordPlan->Clear();
}

void TfrmRecordManager::btnReverseClick() {
  for (TDaySlots& d : dgRecordPlan->Slots) d.flip();
  dgRecordPlan->update();
}

void TfrmRecordManager::btnCopyClick() {
  OpenCopyForm(CopyForm, btnCopy, this);
}

void TfrmRecordManager::CopyOK() {
  if (current_ == nullptr) return;
  // Stored first, so that the copies take the plan as it stands in the grid, with changes not yet
  // saved.
  StoreGrid();
  int handled = 0;
  bool ok = true;
  // Stops at the first copy that fails. The copies change only the tasks in memory, and Save
  // writes them.
  for (int i = 0; i < CopyForm->lvTask->topLevelItemCount() && ok; ++i) {
    const QTreeWidgetItem* row = CopyForm->lvTask->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    const TCopyItem& item = CopyItemOfRow(CopyForm, copy_items_, i);
    corvel::TRecordTask* target = tasks_->Find(item.Host, item.Port, 1, item.Channel);
    // The source camera may be ticked as well; copying its plan onto itself is skipped and not
    // counted.
    if (target == current_) continue;
    if (target == nullptr) {
      target = tasks_->Add();
      target->Host = item.Host;
      target->Port = static_cast<uint16_t>(item.Port);
      target->Channel = static_cast<uint16_t>(item.Channel);
      target->Kind = 1;
      target->User.clear();  // not known here; the recorder takes the device's own
      target->Password.clear();
      target->Vendor = 0;
    }
    target->Sub = chkStream->isChecked() ? 0 : 1;
    ok = corvel::TRecordTaskMgr::CopyPlan(target, current_);
    ++handled;
  }
  // With nothing copied there is no prompt. A failed copy is counted too, so its failure is
  // reported.
  if (handled > 0) corvel::ShowPrompt(corvel::TranslateText(ok ? "Copy Success!" : "Copy Failure!"), 1);
}

// The files come first: a failed write ends the save at once, so the disk manager and the recorder
// are only given values that were written.
bool TfrmRecordManager::btnSaveClick() {
  StoreGrid();
  std::string error;
  // Traces, logs and shows the failure, and returns false so that the caller can return its result
  // directly. It reads error by reference, hence the text of the write that has just failed.
  const auto failed = [&](const std::string& file) {
    compat::TraceError("[Admin] " + file + " not saved: " + error);
    corvel::WriteAdminLog(corvel::TranslateText("Save Failure!") + " " + file + ": " + error);
    corvel::AdminMessage(corvel::TranslateText("Save Failure!"), this);
    return false;
  };
  if (tasks_->Save(&error) != 1) return failed("RecordTask.xml");
  TRecordInfo info{seRecordLen->value(), seAlarmLen->value(), DiskMask()};
  // Without the drive list the disks are unknown here, not unticked: the stored ones stay.
  if (!disks_shown_) info.RecDisk = ReadRecordInfo().RecDisk;
  if (!WriteRecordInfo(info, &error)) return failed("RecordInfo.xml");
  // The mask goes to the disk manager only when the drives were listed; in that case RecDisk holds
  // the value of DiskMask and can be read without a check.
  if (disks_ != nullptr && disks_shown_) {
    VARIANT mask = compat::VariantUI4(*info.RecDisk);
    disks_->SetUserDisk(mask, sizeof(uint32_t));
  }
  if (recorder_ != nullptr) {
    // The lengths always: a device change only defers the plan's reload to the main window,
    // which reloads it when the hub closes, and never reads the lengths again.
    recorder_->RecordLen = static_cast<uint16_t>(info.RecordLen);
    recorder_->AlarmLen = static_cast<uint16_t>(info.AlarmLen);
    if (!(CurrentSetupHub != nullptr && CurrentSetupHub->DevicesChanged)) recorder_->ReloadSchedule();
  }
  corvel::AdminMessage(corvel::TranslateText("Save Success"), this);
  // The operation log entry names just the camera selected at the time, though the plans of all
  // tasks were saved; with none selected nothing is logged. For host "dvr1" and channel 3 the
  // untranslated text reads "Record settings:dvr1, Channel: 3."
  if (current_ != nullptr) {
    // The format comes from the language file: its two fields are filled as text, never as a
    // format of the C library.
    std::string text = corvel::TranslateText("Record settings:%s, Channel: %d.");
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, current_->Host);
    if (const size_t at = text.find("%d"); at != std::string::npos)
      text.replace(at, 2, std::to_string(current_->Channel));
    if (corvel::OperationLog != nullptr)
      corvel::WriteOperationLog(corvel::OperationLog, 4, text, corvel::LoginName(), 0);
  }
  return true;
}
