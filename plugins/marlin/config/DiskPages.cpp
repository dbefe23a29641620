// Tab 15: the disk list, its commands and the partition dialog.
#include "plugins/marlin/config/DiskPages.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>

#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Compared as text with strcmp, character by character: "V2.40.R06" and "V2.40.R10" pass,
// "V2.39.R09" does not.
constexpr const char* kVersionGate = "V2.40.R06";
// Load enables these ids together and Clear disables them together. The constructor's button table
// holds the same ids, so a new command button belongs in both lists or the version check passes it
// by.
constexpr int kCommandButtons[] = {1660, 10, 9, 12, 17, 18, 11};

// Turns the type number of a partition into a text key that the caller translates. 0 and unknown
// numbers share the read-write text. The numbers 0, 1, 3 and 4 are also what the command buttons
// send as the new type.
const char* TypeKey(int32_t type) {
  switch (type) {
    case 1:
      return "HDDManager.ReadOnlyDriver";
    case 2:
      return "HDDManager.EventDriver";
    case 3:
      return "HDDManager.ReduDriver";
    case 4:
      return "HDDManager.SnapShotDriver";
    default:
      return "HDDManager.ReadWriteDriver";
  }
}

}  // namespace

// ---- Partition dialog ----------------------------------------------------------------------

CHddPartitionDlg::CHddPartitionDlg(int32_t record_mb, int32_t snapshot_mb, QWidget* parent)
    : QDialog(parent), record_(record_mb), snapshot_(snapshot_mb), total_(record_mb + snapshot_mb) {
  setObjectName("185");
  setWindowTitle("HDDManager.Partition");
  AddLabel(this, -1, "HDDManager.RecordPart", {16, 18, 110, 20});
  auto* record = AddEdit(this, 1662, {130, 16, 100, 24});
  AddLabel(this, -1, "M", {236, 18, 20, 20});
  AddLabel(this, -1, "HDDManager.ImagePart", {16, 50, 110, 20});
  auto* snapshot = AddEdit(this, 1046, {130, 48, 100, 24});
  AddLabel(this, -1, "M", {236, 50, 20, 20});
  auto* ok = AddButton(this, 1, "OneClick.OK", {60, 88, 90, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {160, 88, 90, 28});
  ok->setDefault(true);
  resize(270, 130);
  TranslateWindow(this);
  showing_ = true;
  record->setText(QString::number(record_));
  snapshot->setText(QString::number(snapshot_));
  showing_ = false;
  // Connected after the first texts are set, so filling the edits does not run Edited.
  connect(record, &QLineEdit::textChanged, this, [this] { Edited(true); });
  connect(snapshot, &QLineEdit::textChanged, this, [this] { Edited(false); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Keeps the two parts adding up to total_ after each edit: the edited value is clamped and the
// other part takes the rest. With a total of 1000, typing 700 for the record part gives 300 for
// the snapshot part; typing 1200 gives 1000 and 0, and the edit is rewritten to 1000.
void CHddPartitionDlg::Edited(bool record) {
  if (showing_) return;
  auto* edited = Ctl<QLineEdit>(this, record ? 1662 : 1046);
  auto* other = Ctl<QLineEdit>(this, record ? 1046 : 1662);
  const int32_t v = std::clamp(EditValue(edited), 0, total_);
  (record ? record_ : snapshot_) = v;
  (record ? snapshot_ : record_) = total_ - v;
  // setText emits textChanged, which would call Edited again from inside itself; the flag makes
  // that inner call return at once.
  showing_ = true;
  // Rewritten only when the text differs from the accepted number, because setText moves the
  // cursor to the end while the user is typing.
  if (edited->text() != QString::number(v)) edited->setText(QString::number(v));
  other->setText(QString::number(total_ - v));
  showing_ = false;
}

// ---- The page ------------------------------------------------------------------------------

CHddManagerPage::CHddManagerPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 184) {
  auto* list = new QTreeWidget(this);
  // The object name is the number by which List() finds the tree again through Ctl.
  list->setObjectName("1659");
  list->setGeometry(20, 20, 420, 440);
  list->setColumnCount(4);
  list->setHeaderLabels({Tr("HDDInfo.IndexNo"), Tr("HDDInfo.Disk"), Tr("HDDInfo.Type"), Tr("HDDInfo.Status")});
  list->setColumnWidth(0, 40);
  for (int c = 1; c < 4; ++c) list->setColumnWidth(c, 80);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  struct Button {
    int id;
    const char* key;
    const char* confirm;
    int32_t action, type;
  };
  // Button order from top to bottom. Action 0 sets the partition's type to the last column; the
  // other actions carry type 0. The entry with no confirm text opens the partition dialog, which
  // asks its own question later.
  const Button buttons[] = {{1660, "HDDManager.SetToReadWrite", "HDDManager.TipSetToReadWriteDriver", 0, 0},
                            {11, "HDDManager.SetToSnapShot", "HDDManager.TipSetToSnapShotDriver", 0, 4},
                            {10, "HDDManager.SetToReadOnly", "HDDManager.TipSetToReadOnlyDriver", 0, 1},
                            {9, "HDDManager.SetToRedu", "HDDManager.TipSetToReduDriver", 0, 3},
                            {12, "HDDManager.ClearDisk", "HDDManager.TipFormatDisk", 3, 0},
                            {17, "HDDManager.RecoverError", "HDDManager.SuceToExecute", 1, 0},
                            {18, "HDDManager.Partition", nullptr, 2, 0}};
  int y = 20;
  for (const Button& b : buttons) {
    auto* w = AddButton(this, b.id, b.key, {460, y, 160, 28});
    y += 36;
    if (!b.confirm) {
      connect(w, &QPushButton::clicked, this, [this] { Divide(); });
    } else {
      // b is captured by value because the table is gone when the constructor returns; the texts
      // it points to are literals and stay valid.
      connect(w, &QPushButton::clicked, this, [this, b] { Command(b.confirm, b.action, b.type); });
    }
  }
  TranslateWindow(this);
  // Every change of a row's state, selected or not, makes it the target (the Part's rule); a row
  // that lost its selection is not chosen any more, so it leaves no target behind.
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] {
    const auto rows = list->selectionModel()->selectedRows();
    Selected(rows.isEmpty() ? -1 : rows.front().row());
  });
}

QTreeWidget* CHddManagerPage::List() const {
  return Ctl<QTreeWidget>(this, 1659);
}

// Finds a partition's 160 bytes: 4 bytes of disk count, 648 per disk, and 8 bytes of disk header
// before the partitions. Disk 1, partition 2 starts at 4 + 648 + 8 + 320 = 980. Indexes must stay
// within 0..7 and 0..3; the last record then ends exactly at 5188.
std::span<const uint8_t> CHddManagerPage::Partition(int disk, int partition) const {
  const size_t at = 4 + static_cast<size_t>(disk) * kDiskSize + 8 + static_cast<size_t>(partition) * kPartitionSize;
  return std::span<const uint8_t>(storage_).subspan(at, kPartitionSize);
}

void CHddManagerPage::Load(const Block& abilities, const Block& information) {
  // A block of another size is ignored, so abilities_ keeps its 144 bytes and the index below
  // stays in range.
  if (abilities.size() == abilities_.size()) abilities_ = abilities;
  Ctl(this, 11)->setVisible(abilities_[2] != 0);
  const std::string version(GetText(information, 0, 64).toStdString());
  const bool offered = std::strcmp(version.c_str(), kVersionGate) >= 0;
  for (int id : kCommandButtons) Ctl(this, id)->setEnabled(offered);
  Refresh();
}

void CHddManagerPage::Clear() {
  SetRead(false);
  // Zeroed at full size rather than emptied, since Partition() cuts fixed offsets out of it.
  // abilities_ keeps its size too, or the size test in Load would refuse the next block.
  storage_.assign(kStorageSize, 0);
  abilities_.assign(abilities_.size(), 0);
  physical_ = partition_ = disk_ = -1;
  const QSignalBlocker quiet(List());
  List()->clear();
  for (int id : kCommandButtons) Ctl(this, id)->setEnabled(false);
}

// Reads the disks afresh and rebuilds the rows. Without a login or after a failed read it returns
// early, leaving the old list, bytes and selection in place.
void CHddManagerPage::Refresh() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  std::optional<Block> got;
  Shell()->Exchange([&] { got = ReadBlock(login, {34, -1, kStorageSize, 5000}); });
  if (!got) return;
  storage_ = std::move(*got);
  QTreeWidget* list = List();
  {
    // Clearing a list with a selected row would run the selection handler in the middle of the
    // rebuild; the target is reset at the end instead.
    const QSignalBlocker quiet(list);
    list->clear();
  }
  // The counts are the device's: at most the 8 disks and 4 partitions the block holds.
  const int disks = std::clamp(GetI32(storage_, 0), 0, kMaxDisks);
  int n = 0;
  for (int d = 0; d < disks; ++d) {
    const size_t disk = 4 + static_cast<size_t>(d) * kDiskSize;
    // The physical number is what the user sees, while the position d is what commands and offsets
    // use. The two can differ, so the row's text carries one and its user data the other: physical
    // 2, partition 0 reads "3-1".
    const int physical = GetI32(storage_, disk);
    const int partitions = std::clamp(GetI32(storage_, disk + 4), 0, kMaxPartitions);
    for (int p = 0; p < partitions; ++p) {
      const auto part = Partition(d, p);
      auto* item = new QTreeWidgetItem(list);
      item->setText(0, QString::number(++n));
      item->setText(1, QString("%1-%2").arg(physical + 1).arg(p + 1));
      item->setText(2, Tr(TypeKey(GetI32(part, 0))));
      item->setText(3, Tr(GetI32(part, 16) == 0 ? "HDDManager.StateOK" : "HDDManager.StateErr"));
      item->setData(0, Qt::UserRole, d);
      if (GetI32(part, 0) == 4 && abilities_[2] != 0) Ctl(this, 11)->setVisible(true);
    }
  }
  physical_ = partition_ = disk_ = -1;
}

// Derives the command target from a row. It is reset first, so no row, or a text that does not
// parse, leaves all three at -1 and the commands do nothing. "3-1" gives physical 2 and partition
// 0; the disk position comes from the user data.
void CHddManagerPage::Selected(int row) {
  physical_ = partition_ = disk_ = -1;
  QTreeWidgetItem* item = row >= 0 ? List()->topLevelItem(row) : nullptr;
  if (!item) return;
  int a = 0, b = 0;
  const std::string text = item->text(1).toStdString();
  if (text.empty() || std::sscanf(text.c_str(), "%d-%d", &a, &b) != 2 || a < 1 || b < 1) return;
  physical_ = a - 1;
  partition_ = b - 1;
  disk_ = item->data(0, Qt::UserRole).toInt();
}

// Asks first, then sends 32 bytes: action at 0, disk position at 4, partition at 8, type at 12,
// the rest zero. The disk is the position in the block, not the physical number in the list.
void CHddManagerPage::Command(const char* confirm, int32_t action, int32_t type) {
  if (physical_ < 0 || partition_ < 0 || disk_ < 0) return;
  if (ShowMessage(this, confirm, "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  Block command(32, 0);
  PutI32(command, 0, action);
  PutI32(command, 4, disk_);
  PutI32(command, 8, partition_);
  PutI32(command, 12, type);
  Shell()->SendDiskCommand(command);
}

// Divides the whole disk of the selected row, whichever of its partitions is selected. The dialog
// starts from the MB values at offset 8 of partitions 0 and 1, and the new sizes go out at 16 and
// 20 with action 2.
void CHddManagerPage::Divide() {
  if (physical_ < 0 || partition_ < 0 || disk_ < 0) return;
  CHddPartitionDlg dialog(GetI32(Partition(disk_, 0), 8), GetI32(Partition(disk_, 1), 8), this);
  int answer = 0;
  if (partition_hook_) {
    // The hook must accept the dialog itself; a dialog it leaves unanswered has result 0, which
    // counts as Cancel.
    partition_hook_(dialog);
    answer = dialog.result();
  } else {
    answer = dialog.exec();
  }
  if (answer != QDialog::Accepted) return;
  if (ShowMessage(this, "HDDManager.SuceToExecute", "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  Block command(32, 0);
  PutI32(command, 0, 2);
  PutI32(command, 4, disk_);
  PutI32(command, 16, dialog.RecordMB());
  PutI32(command, 20, dialog.SnapshotMB());
  Shell()->SendDiskCommand(command);
}

}  // namespace marlin
