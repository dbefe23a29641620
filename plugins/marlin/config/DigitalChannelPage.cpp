// Tab 11: digital channels, their channel modes and their status.
#include "plugins/marlin/config/DigitalChannelPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <optional>

#include "plugins/marlin/config/RemoteDeviceDlg.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Block 79, one digital channel.
constexpr uint32_t kEnabled = 0, kLinkMode = 4, kTourTime = 8, kSelected = 12, kSync = 16, kEntries = 20;
// A remote-device entry: its tour flag (the dialog's fields are RemoteDeviceConfig's).
constexpr uint32_t kTourFlag = 0;
using Dev = RemoteDeviceConfig;
// Block 103.
constexpr uint32_t kModeRows = 4, kModeRowSize = 64, kModeInUse = 2052;
// Block 102.
constexpr uint32_t kStatusRecords = 64, kStatusSize = 214;

// Only the mode save uses these two waits; the channel save uses kExchangeWait both for sending a
// record and for the restart.
constexpr LONG kModeSaveWait = 5000, kModeRebootWait = 2000;
// Both ends are allowed values. StoreControls() clamps to them, so a typed 5 is stored as 10 and
// 700 as 600.
constexpr int32_t kTourMin = 10, kTourMax = 600;

// Controls of the configuration sub-page that the enable box turns on and off.
constexpr int kEnabledByBox[] = {1600, 1601, 1589, 1590, 1591};

// The id becomes the object name, and ApplyEnable() reaches the device list by that number through
// Ctl(). The parent owns the list. Columns beyond the given widths keep Qt's default width.
QTreeWidget* MakeList(QWidget* parent, int id, QRect r, const QStringList& headers, std::initializer_list<int> widths) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::number(id));
  list->setGeometry(r);
  list->setColumnCount(static_cast<int>(headers.size()));
  list->setHeaderLabels(headers);
  int c = 0;
  for (int w : widths) list->setColumnWidth(c++, w);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  return list;
}

// The list owns the new row, which goes at its end. Setting the check state on a row already in a
// list emits itemChanged, so callers raise their filling_ flag first; otherwise their handler
// would take the fill for a user's click.
QTreeWidgetItem* CheckableRow(QTreeWidget* list, const QStringList& texts) {
  auto* item = new QTreeWidgetItem(list, texts);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  return item;
}

// A type outside 0 to 2 gives an empty text, so its row stays in the list with a blank type
// column.
QString TypeText(int32_t type) {
  switch (type) {
    case 0:
      return Tr("DigitalChannel.IPC");
    case 1:
      return Tr("DigitalChannel.DVR");
    case 2:
      return Tr("DigitalChannel.HVR");
    default:
      return {};
  }
}

}  // namespace

// ---- Configuration sub-page ---------------------------------------------------------------

CDigitalChannelConfigPage::CDigitalChannelConfigPage(CRemoteConfigDlg* shell, QWidget* parent)
    : QWidget(parent), shell_(shell) {
  setObjectName("171");
  AddLabel(this, -1, "DigitalChannel.Channel", {16, 18, 100, 20});
  auto* channels = AddCombo(this, 1239, {120, 16, 100, 24});
  auto* enable = AddCheck(this, 1241, "DigitalChannel.Enable", {240, 16, 120, 24});
  AddCheck(this, 1600, "DigitalChannel.Sync", {370, 16, 120, 24});
  AddLabel(this, -1, "DigitalChannel.Mode", {16, 52, 100, 20});
  auto* mode = AddCombo(this, 1601, {120, 50, 100, 24});
  AddLabel(this, 1603, "DigitalChannel.TourTime", {240, 52, 100, 20});
  auto* tour = AddEdit(this, 1044, {344, 50, 60, 24}, true);
  AddLabel(this, 1602, "OneClick.Sec", {410, 52, 40, 20});
  AddLabel(this, -1, "DigitalChannel.NetConfigList", {16, 88, 200, 20});
  list_ = MakeList(this, 1589, {16, 110, 660, 330},
                   {Tr("Upgrade.NO"), Tr("DigitalChannel.CfgName"), Tr("Desktop.DevType"), Tr("DeviceManage.IPAddress"),
                    Tr("DigitalChannel.RemoteChannel")},
                   {50, 80, 80, 80, 80});
  auto* add = AddButton(this, 1590, "OneClick.Add", {460, 450, 100, 28});
  auto* remove = AddButton(this, 1591, "OneClick.Delete", {570, 450, 100, 28});
  TranslateWindow(this);
  // The bounds go in twice, as numbers and as text, so a change to kTourMin or kTourMax needs the
  // two strings changed as well.
  HoldInside(tour, kTourMin, kTourMax, "10", "600");
  connect(channels, &QComboBox::currentIndexChanged, this, [this](int s) { ChannelChanged(s); });
  // This handler runs even while filling_ is set, unlike the other change handlers. That does no
  // harm because ApplyEnable() only reads the state and sets which controls are enabled, and never
  // touches a record.
  connect(enable, &QCheckBox::toggled, this, [this] { ApplyEnable(); });
  connect(mode, &QComboBox::currentIndexChanged, this, [this](int m) { LinkModeChanged(m); });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { RowCheckChanged(item); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { Edit(list_->indexOfTopLevelItem(item)); });
  connect(add, &QPushButton::clicked, this, [this] { Add(); });
  connect(remove, &QPushButton::clicked, this, [this] { Delete(); });
  // Starts the page without records, so WasRead() is false for channel 0 and the editing controls
  // stay disabled until SetData() brings a channel that was read.
  Clear();
}

// An index outside read_ counts as not read, which also covers current_ being 0 while there are no
// channels.
bool CDigitalChannelConfigPage::WasRead(int channel) const {
  return channel >= 0 && static_cast<size_t>(channel) < read_.size() && read_[static_cast<size_t>(channel)];
}

// Decides whether OK is on for this sub-page: one channel that was read is enough, since the save
// skips the others.
bool CDigitalChannelConfigPage::AnyRead() const {
  return std::find(read_.begin(), read_.end(), true) != read_.end();
}

// Returns a view into records_, not a copy, so writes through it change what is later sent. It is
// empty when no channel is current, and callers test for that before using an offset. SetData()
// and Clear() make earlier views invalid.
std::span<uint8_t> CDigitalChannelConfigPage::Record() {
  if (current_ < 0 || static_cast<size_t>(current_) >= records_.size()) return {};
  return records_[static_cast<size_t>(current_)];
}

// Needs a current record and an entry from 0 to 31: subspan() on an empty record would be
// undefined behaviour. Entry 0 starts at byte 20, right after the channel's own fields.
std::span<uint8_t> CDigitalChannelConfigPage::Entry(int entry) {
  return Record().subspan(kEntries + static_cast<size_t>(entry) * kRemoteDeviceSize, kRemoteDeviceSize);
}

int CDigitalChannelConfigPage::Rows() const {
  return list_->topLevelItemCount();
}

// Row and entry differ when the record has gaps. With entries 0 and 2 in use, row 1 stands for
// entry 2, so code that goes from a row to the record has to ask here.
int CDigitalChannelConfigPage::EntryOf(int row) const {
  const QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
  return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

// Brings the input to a fixed shape: at most 64 records, each padded or cut to 19356 bytes, and
// one read flag per record, where a missing flag means not read. The fixed offsets used elsewhere
// rely on that size.
void CDigitalChannelConfigPage::SetData(std::vector<Block> records, std::vector<bool> read) {
  records.resize(std::min<size_t>(records.size(), kMaxDigitalChannels));
  for (Block& r : records) r.resize(kDigitalRecordSize, 0);
  read.resize(records.size(), false);
  records_ = std::move(records);
  read_ = std::move(read);
  Reset();
}

void CDigitalChannelConfigPage::Reset() {
  // Refilling the channel box emits currentIndexChanged. With channel 3 current, the jump to index
  // 0 would otherwise make ChannelChanged() store the old controls into record 3, which may
  // already hold newly loaded data.
  filling_ = true;
  auto* channels = Ctl<QComboBox>(this, 1239);
  auto* mode = Ctl<QComboBox>(this, 1601);
  channels->clear();
  for (size_t i = 0; i < records_.size(); ++i) channels->addItem(QString::number(i + 1));
  mode->clear();
  FillCombo(mode, {"DigitalChannel.SingleLink", "DigitalChannel.MulLink"}, true);
  current_ = 0;
  link_mode_ = 0;
  // Lowered before ShowChannel(), which raises the flag for itself and lowers it when it ends.
  filling_ = false;
  if (!records_.empty()) {
    ShowChannel(0);
    return;
  }
  // No digital channel: nothing to show or edit.
  list_->clear();
  ShowTour(false);
  ApplyEnable();
}

// The flag stays up while the controls are emptied, so their signals don't reach the records.
// ApplyEnable() comes last, when read_ is empty, and therefore disables the editing controls.
void CDigitalChannelConfigPage::Clear() {
  filling_ = true;
  records_.clear();
  read_.clear();
  current_ = 0;
  link_mode_ = 0;
  Ctl<QComboBox>(this, 1239)->clear();
  Ctl<QComboBox>(this, 1601)->clear();
  Ctl<QCheckBox>(this, 1241)->setChecked(false);
  Ctl<QCheckBox>(this, 1600)->setChecked(false);
  Ctl<QLineEdit>(this, 1044)->clear();
  list_->clear();
  ShowTour(false);
  filling_ = false;
  ApplyEnable();
}

void CDigitalChannelConfigPage::ShowTour(bool shown) {
  for (int id : {1603, 1044, 1602}) Ctl(this, id)->setVisible(shown);
}

// Loads the controls from the record without storing the old ones first; ChannelChanged() does
// that before it calls here. An index out of range leaves the page as it is.
void CDigitalChannelConfigPage::ShowChannel(int c) {
  if (c < 0 || static_cast<size_t>(c) >= records_.size()) return;
  filling_ = true;
  current_ = c;
  Ctl<QComboBox>(this, 1239)->setCurrentIndex(c);
  const std::span<uint8_t> r = Record();
  Ctl<QCheckBox>(this, 1241)->setChecked(r[kEnabled] != 0);
  Ctl<QCheckBox>(this, 1600)->setChecked(r[kSync] != 0);
  // Any value but 1 counts as single link. A record holding 7 is shown as single, and the next
  // StoreControls() writes 0 in its place.
  link_mode_ = GetI32(r, kLinkMode) == 1 ? 1 : 0;
  Ctl<QComboBox>(this, 1601)->setCurrentIndex(link_mode_);
  RebuildRows();
  ShowTour(Multi());
  if (Multi()) Ctl<QLineEdit>(this, 1044)->setText(QString::number(GetI32(r, kTourTime)));
  // Setting the enable box may already have run this, but with the former channel's rows, and not
  // at all if the box kept its state. Whether Add is allowed depends on the new row count, so it
  // has to follow RebuildRows().
  ApplyEnable();
  filling_ = false;
}

void CDigitalChannelConfigPage::SetRowTexts(QTreeWidgetItem* item, int number, int entry) {
  const std::span<uint8_t> e = Entry(entry);
  item->setText(0, QString::number(number));
  item->setText(1, GetText(e, Dev::kName, Dev::kNameWidth));
  item->setText(2, TypeText(GetI32(e, Dev::kType)));
  item->setText(3, GetText(e, Dev::kAddress, Dev::kAddressWidth));
  // The stored channel counts from 0 and the list from 1, so 0 is shown as 1. Widening to 64 bits
  // first keeps the addition from overflowing at the largest 32-bit value.
  item->setText(4, QString::number(static_cast<int64_t>(GetI32(e, Dev::kChannel)) + 1));
  // Keeps the link from the row to its slot in the record, which EntryOf() reads back. It goes
  // stale once Compact() moves entries and holds again after RebuildRows().
  item->setData(0, Qt::UserRole, entry);
}

void CDigitalChannelConfigPage::RebuildRows() {
  // The former flag is restored, not simply lowered, because this runs on its own from Add() and
  // Delete() but also inside ShowChannel(), which is still filling at that point.
  const bool was = filling_;
  filling_ = true;
  list_->clear();
  if (!Record().empty()) {
    for (int j = 0; j < kRemoteEntries; ++j) {
      // The first address byte alone decides whether an entry is in use. An entry saved with an
      // empty address therefore gets no row, and Compact() treats its slot as free.
      if (Entry(j)[Dev::kAddress] == 0) continue;  // a free entry
      SetRowTexts(CheckableRow(list_, {}), Rows() + 1, j);
    }
  }
  CheckRows();
  filling_ = was;
}

void CDigitalChannelConfigPage::CheckRows() {
  const bool was = filling_;
  filling_ = true;
  const int32_t selected = Record().empty() ? 0 : GetI32(Record(), kSelected);
  for (int i = 0; i < Rows(); ++i) {
    // The check mark has two meanings. With multiple links each row shows its own entry's tour
    // flag; with a single link one number in the record names the row, counted from 1, with 0 for
    // none. A stored 2 checks the second row in the list, whichever entry that row stands for.
    const bool on = Multi() ? Entry(EntryOf(i))[kTourFlag] != 0 : selected == i + 1;
    list_->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = was;
}

// A channel that was not read stays locked as a whole. For one that was, the tour time follows the
// read alone, while the controls in kEnabledByBox also need the enable box checked.
void CDigitalChannelConfigPage::ApplyEnable() {
  const bool read = WasRead(current_);
  auto* enable = Ctl<QCheckBox>(this, 1241);
  enable->setEnabled(read);
  Ctl(this, 1044)->setEnabled(read);
  const bool on = read && enable->isChecked();
  // This loop also turns on the Add button, 1590, and the line after it narrows that to records
  // with room left, so the order matters.
  for (int id : kEnabledByBox) Ctl(this, id)->setEnabled(on);
  // The record holds 32 entries: with all in use there is no room for another.
  Ctl(this, 1590)->setEnabled(on && Rows() < kRemoteEntries);
}

// Changes only link_mode_ and the display; the record gets the mode in StoreControls(). The rows
// are checked anew from the record because their check marks now mean something else.
void CDigitalChannelConfigPage::LinkModeChanged(int mode) {
  if (filling_ || mode < 0) return;
  filling_ = true;
  link_mode_ = mode == 1 ? 1 : 0;
  ShowTour(Multi());
  if (Multi() && !Record().empty()) Ctl<QLineEdit>(this, 1044)->setText(QString::number(GetI32(Record(), kTourTime)));
  CheckRows();
  filling_ = false;
}

void CDigitalChannelConfigPage::RowCheckChanged(QTreeWidgetItem* item) {
  // With multiple links the check marks stay in the list until KeepTourChecks() gathers them; only
  // a single link writes its choice to the record at once.
  if (filling_ || Multi() || Record().empty()) return;
  const int row = list_->indexOfTopLevelItem(item);
  if (row < 0) return;
  // itemChanged also fires when Edit() sets new texts. The check state then still agrees with the
  // stored number, so the branches below write the same value again or nothing.
  const int32_t selected = GetI32(Record(), kSelected);
  if (item->checkState(0) == Qt::Checked) {
    filling_ = true;
    // If row 2 is stored and the user checks the fifth row, item 1 is unchecked and 5 is stored.
    // With 0 stored the lookup is for item -1, which Qt answers with null, so nothing is
    // unchecked.
    if (QTreeWidgetItem* previous = selected != row + 1 ? list_->topLevelItem(selected - 1) : nullptr)
      previous->setCheckState(0, Qt::Unchecked);
    filling_ = false;
    PutI32(Record(), kSelected, row + 1);
  } else if (selected == row + 1) {
    PutI32(Record(), kSelected, 0);
  }
}

void CDigitalChannelConfigPage::ChannelChanged(int selection) {
  if (filling_ || selection < 0 || selection == current_) return;
  // Must come before ShowChannel(), which moves current_ and overwrites the controls; after it,
  // the edits to the channel being left would be lost.
  StoreControls();
  ShowChannel(selection);
}

// Does nothing for a single link, where the marks show the selected row and copying them would
// overwrite the tour flags. It relies on the rows' entry indexes, so it has to run before entries
// are moved.
void CDigitalChannelConfigPage::KeepTourChecks() {
  if (!Multi()) return;
  for (int i = 0; i < Rows(); ++i)
    Entry(EntryOf(i))[kTourFlag] = list_->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0;
}

void CDigitalChannelConfigPage::StoreControls() {
  const std::span<uint8_t> r = Record();
  if (r.empty()) return;
  r[kEnabled] = Ctl<QCheckBox>(this, 1241)->isChecked() ? 1 : 0;
  r[kSync] = Ctl<QCheckBox>(this, 1600)->isChecked() ? 1 : 0;
  PutI32(r, kLinkMode, link_mode_);
  // A single link leaves the tour time and the tour flags in the record as they were, so they are
  // still there when the user goes back to multiple links.
  if (!Multi()) return;
  KeepTourChecks();
  // The leaving rule of the edit, also for a value typed and never left.
  PutI32(r, kTourTime, std::clamp(EditValue(Ctl<QLineEdit>(this, 1044)), kTourMin, kTourMax));
}

// Moves the entries in use to the front and keeps their order. With 0, 2 and 5 in use, 2 is copied
// to 1 and 5 to 2, then slot 5 is cleared. Going upwards is what makes this work: a target is
// never above its source, so no entry is overwritten before it has been copied. Needs a current
// record.
void CDigitalChannelConfigPage::Compact() {
  std::vector<int> used;
  for (int j = 0; j < kRemoteEntries; ++j)
    if (Entry(j)[Dev::kAddress] != 0) used.push_back(j);
  for (size_t i = 0; i < used.size(); ++i) {
    if (used[i] == static_cast<int>(i)) continue;
    const std::span<uint8_t> from = Entry(used[i]);
    std::copy(from.begin(), from.end(), Entry(static_cast<int>(i)).begin());
  }
  // Entries that moved down leave free slots behind; entries free before keep their bytes.
  for (int j : used)
    if (static_cast<size_t>(j) >= used.size()) std::ranges::fill(Entry(j), uint8_t{0});
}

void CDigitalChannelConfigPage::Add() {
  if (Record().empty() || !Ctl(this, 1590)->isEnabled()) return;
  // The rows stand for the entries in use: at 32 the record is full.
  if (Rows() >= kRemoteEntries) return;
  // Cancelling the dialog returns before anything in the record has changed. The null argument
  // opens it without an existing entry.
  CRemoteDeviceDlg& dialog = shell_->RemoteDeviceDialog();
  if (!dialog.RunModal(nullptr, Rows())) return;
  RemoteDeviceConfig entry{};
  dialog.GetConfig(&entry);
  // The new entry goes after the ones in use, so their order, and the row a single link
  // selects by number, stay as they were.
  KeepTourChecks();
  // KeepTourChecks() has to run first: it finds entries through the rows' indexes, which no longer
  // match once entries have moved. RebuildRows() then checks the new rows from the flags saved
  // here.
  Compact();
  int k = 0;
  while (k < kRemoteEntries && Entry(k)[Dev::kAddress] != 0) ++k;
  // After Compact() the search stops at the number of entries in use, so with three in use the new
  // one goes to slot 3.
  if (k == kRemoteEntries) return;
  std::memcpy(Entry(k).data(), entry.bytes, kRemoteDeviceSize);
  RebuildRows();
  ApplyEnable();
}

void CDigitalChannelConfigPage::Edit(int row) {
  const int e = EntryOf(row);
  // A double click does not pass through the buttons, so the list's own enabled state is tested
  // here.
  if (e < 0 || !list_->isEnabled()) return;
  RemoteDeviceConfig entry{};
  std::memcpy(entry.bytes, Entry(e).data(), kRemoteDeviceSize);
  CRemoteDeviceDlg& dialog = shell_->RemoteDeviceDialog();
  if (!dialog.RunModal(&entry, Rows())) return;
  dialog.GetConfig(&entry);
  std::memcpy(Entry(e).data(), entry.bytes, kRemoteDeviceSize);
  // The entry is written back to its own slot and no other entry moves, so refreshing this row's
  // texts is enough and the other rows keep their indexes.
  SetRowTexts(list_->topLevelItem(row), row + 1, e);
}

void CDigitalChannelConfigPage::Delete() {
  const auto selected = list_->selectedItems();
  if (selected.isEmpty() || Record().empty() || !list_->isEnabled()) return;
  const int row = list_->indexOfTopLevelItem(selected.front());
  const int e = EntryOf(row);
  if (e < 0) return;
  // The marks exist only in the list so far, and RebuildRows() will check the rows from the
  // record, so marks not saved here would be lost.
  KeepTourChecks();
  std::ranges::fill(Entry(e), uint8_t{0});
  // A single link names its device by row number: the rows after the deleted one move up.
  const int32_t chosen = GetI32(Record(), kSelected);
  // Both tests use the number from before the change. With row 3 chosen, deleting the first row
  // stores 2, deleting the third stores 0, and deleting the fourth changes nothing.
  if (chosen == row + 1) PutI32(Record(), kSelected, 0);
  if (chosen > row + 1) PutI32(Record(), kSelected, chosen - 1);
  Compact();
  RebuildRows();
  ApplyEnable();
}

// ---- Mode sub-page ------------------------------------------------------------------------

CDigitalChannelModePage::CDigitalChannelModePage(QWidget* parent) : QWidget(parent) {
  setObjectName("183");
  AddLabel(this, -1, "DigitalChannel.VirtualChannel", {60, 16, 200, 20});
  AddLabel(this, -1, "DigitalChannel.DigitalChannel", {274, 16, 200, 20});
  list_ =
      MakeList(this, 1654, {16, 40, 660, 400}, {"", "1080P", "720P", "960H", "D1", "", "1080P", "720P", "960H", "D1"},
               {40, 50, 50, 50, 50, 13, 50, 50, 50, 50});
  TranslateWindow(this);
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { RowChanged(item); });
}

// Without a block of exactly 2056 bytes the page falls back to zeros, which give a mode count of 0
// and so an empty list. The block is copied, so the caller's may go away after the call.
void CDigitalChannelModePage::SetData(const Block* block103) {
  read_ = block103 && block103->size() == kModeBlockSize;
  block_ = read_ ? *block103 : Block(kModeBlockSize, 0);
  filling_ = true;
  list_->clear();
  // The block has rows for 32 modes, whatever count the device reports.
  const int32_t modes = std::clamp(GetI32(block_, 0), 0, kMaxModes);
  const int32_t in_use = GetI32(block_, kModeInUse);
  for (int32_t m = 0; m < modes; ++m) {
    // The rows start after the 4-byte count, 64 bytes apart, so mode 1 starts at byte 68. 32 rows
    // end at byte 2052, exactly where the mode in use is stored.
    const uint8_t* row = block_.data() + kModeRows + static_cast<size_t>(m) * kModeRowSize;
    auto n = [row](size_t at) { return QString::number(row[at]); };
    // The left group shows bytes 32 to 35 of the row and the right group bytes 0 to 3, both in
    // descending order to match the column headers. The empty texts fill the check box column and
    // the gap between the groups.
    auto* item = CheckableRow(list_, {"", n(35), n(34), n(33), n(32), "", n(3), n(2), n(1), n(0)});
    // If the stored index lies outside the rows, no row is checked until the user picks one.
    if (m == in_use) item->setCheckState(0, Qt::Checked);
  }
  filling_ = false;
}

void CDigitalChannelModePage::Clear() {
  SetData(nullptr);
}

int CDigitalChannelModePage::Checked() const {
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->checkState(0) == Qt::Checked) return i;
  return -1;
}

void CDigitalChannelModePage::RowChanged(QTreeWidgetItem* item) {
  if (filling_) return;
  // Each setCheckState() below emits itemChanged and comes back here; the flag makes those nested
  // calls return at once, so that unchecking the other rows doesn't check them again.
  filling_ = true;
  if (item->checkState(0) == Qt::Checked) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      if (list_->topLevelItem(i) != item) list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  } else {
    // One mode is always in use: the checked row cannot be unchecked.
    item->setCheckState(0, Qt::Checked);
  }
  filling_ = false;
}

const Block& CDigitalChannelModePage::Collect() {
  // With no row checked, the index the device reported stays in the block and is sent back
  // unchanged.
  if (const int checked = Checked(); checked >= 0) PutI32(block_, kModeInUse, checked);
  return block_;
}

// ---- Status sub-page ----------------------------------------------------------------------

CDigitalChannelStatusPage::CDigitalChannelStatusPage(QWidget* parent) : QWidget(parent) {
  setObjectName("182");
  list_ = MakeList(this, 1653, {16, 16, 660, 430},
                   {Tr("DigitalChannel.Channel"), Tr("DigitalChannel.MaxResolution"),
                    Tr("DigitalChannel.CurResolution"), Tr("DigitalChannel.ConnStatus")},
                   {80, 80, 80, 80});
}

void CDigitalChannelStatusPage::SetData(const Block* block102) {
  list_->clear();
  read_ = block102 && block102->size() == kStatusBlockSize;
  if (!read_) return;
  auto resolution = [](const QString& text) { return text == "Unknown" ? Tr("DigitalChannel.UnKnown") : text; };
  // The block has room for 64 records of 214 bytes, but the list stops at 32 rows or at the first
  // record with an empty label, whichever comes first.
  for (uint32_t i = 0; i < kStatusRecords && list_->topLevelItemCount() < kMaxStatusRows; ++i) {
    const auto rec = std::span<const uint8_t>(*block102).subspan(i * kStatusSize, kStatusSize);
    const QString label = GetText(rec, 0, 64);
    if (label.isEmpty()) break;
    // The device's word only names a key; it is never a template.
    const QString state = Tr("DigitalChannel." + GetText(rec, 164, 50).toStdString());
    new QTreeWidgetItem(list_, {label, resolution(GetText(rec, 64, 50)), resolution(GetText(rec, 114, 50)), state});
  }
}

void CDigitalChannelStatusPage::Clear() {
  SetData(nullptr);
}

// ---- The tab ------------------------------------------------------------------------------

CDigitalChannelPage::CDigitalChannelPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 181) {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1652");
  tabs_->setGeometry(4, 4, 700, 534);
  // The sub-pages are created without a parent; addTab() hands them to the tab control, which then
  // owns them.
  config_ = new CDigitalChannelConfigPage(shell, nullptr);
  modes_ = new CDigitalChannelModePage(nullptr);
  status_ = new CDigitalChannelStatusPage(nullptr);
  tabs_->addTab(config_, Tr("DigitalChannel.DigitalChannel"));
  tabs_->addTab(modes_, Tr("DigitalChannel.ChannelMode"));
  tabs_->addTab(status_, Tr("DigitalChannel.ChannelStatus"));
  tabs_->setCurrentIndex(0);
  auto* ok = AddButton(this, 1, "LogType.SaveConfig", {470, 546, 110, 28});
  auto* refresh = AddButton(this, 1594, "LogType.Update", {590, 546, 110, 28});
  TranslateWindow(this);
  // Connected only now because adding the first tab already emits currentChanged, and UpdateOk()
  // needs the OK button, which is created after the tabs.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // Coming back to this sub-tab shows channel 1 again from its record. Control edits not yet
    // stored are dropped, while devices added, edited or deleted are already in the record and
    // stay.
    if (index == 0) config_->Reset();
    UpdateOk();
  });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(refresh, &QPushButton::clicked, this, [this] { Load(); });
  UpdateOk();
}

void CDigitalChannelPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  const int channels = std::clamp(Shell()->DigitalChannels(), 0, kMaxDigitalChannels);
  // Channels that can't be read keep a zeroed record and a false flag, so the channel list keeps
  // its full length and numbering.
  std::vector<Block> records(static_cast<size_t>(channels), Block(kDigitalRecordSize, 0));
  std::vector<bool> read(records.size(), false);
  std::optional<Block> modes, status;
  // Every read on its own: one that fails leaves its part empty and is never written back.
  Shell()->Exchange([&] {
    for (int i = 0; i < channels; ++i) {
      if (auto b = ReadBlock(login, {79, i, kDigitalRecordSize, kExchangeWait})) {
        records[static_cast<size_t>(i)] = std::move(*b);
        read[static_cast<size_t>(i)] = true;
      }
    }
    modes = ReadBlock(login, {103, -1, kModeBlockSize, kExchangeWait});
    status = ReadBlock(login, {102, -1, kStatusBlockSize, kExchangeWait});
  });
  // Worked out before read is moved into the page below. Without channels the first part is true,
  // so only the mode and status blocks count.
  const bool all = std::all_of(read.begin(), read.end(), [](bool r) { return r; }) && modes && status;
  config_->SetData(std::move(records), std::move(read));
  // The pointer leads to a local block, which is enough because the page copies it during the
  // call.
  modes_->SetData(modes ? &*modes : nullptr);
  status_->SetData(status ? &*status : nullptr);
  UpdateOk();
  // What was read can be saved; what was not is shown as failed.
  if (!all) ShowReadFailure();
}

void CDigitalChannelPage::Clear() {
  config_->Clear();
  modes_->Clear();
  status_->Clear();
  UpdateOk();
}

void CDigitalChannelPage::UpdateOk() {
  bool read = false;
  switch (tabs_->currentIndex()) {
    case 0:
      read = config_->AnyRead();
      break;
    case 1:
      read = modes_->WasRead();
      break;
    default:
      read = status_->WasRead();
      break;
  }
  Ctl(this, 1)->setEnabled(read && Shell()->LoginId() > 0);
}

void CDigitalChannelPage::Ok() {
  if (!Ctl(this, 1)->isEnabled()) return;
  if (tabs_->currentIndex() == 0) SaveChannels();
  if (tabs_->currentIndex() == 1) SaveMode();
}

void CDigitalChannelPage::SaveChannels() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  // Edits to the channel on screen are still only in its controls, as only a change of channel
  // stores them, so without this they would be missing from what is sent.
  config_->StoreControls();
  const int current = config_->Current();
  bool failed = false, last_saved = false;
  std::vector<Block>& records = config_->Records();
  for (size_t i = 0; i < records.size(); ++i) {
    // An unread record holds zeros and perhaps control values; sending it would overwrite the
    // device's real settings for that channel.
    if (!config_->WasRead(static_cast<int>(i))) continue;
    LONG r = 0;
    const Block& record = records[i];
    Shell()->Exchange([&] {
      r = NetSdkSetConfig(login, 79, static_cast<LONG>(i), record.data(), kDigitalRecordSize, kExchangeWait);
    });
    last_saved = r > 0;
    if (r == NETSDK_NEED_REBOOT) {
      // The device restarts and drops the session: the channels after this one cannot be sent.
      if (ShowMessage(this, "ConfigNet.NeedReboot", "OneClick.Prompt", BoxKind::kYesNo) == kIdYes &&
          Shell()->RebootAndLogout(kExchangeWait))
        return;
    } else if (r < 1) {
      // The loop goes on after a failure, so one refused record doesn't hold back the later
      // channels; each failure shows its own message.
      failed = true;
      ShowMessage(this, "Error.SetConfigFail", "OneClick.Prompt");
    }
  }
  if (!failed && last_saved) ShowMessage(this, "Error.SaveSuccess", "OneClick.Prompt");
  Load();
  // Load() ends up showing the first channel, so the one the user was on is shown again.
  // ShowChannel() ignores the index if there are now fewer channels.
  config_->ShowChannel(current);
}

void CDigitalChannelPage::SaveMode() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  // This is a reference to the mode page's own block, already holding the checked row's index. The
  // whole 2056 bytes go back, with the other fields as they were read.
  const Block& block = modes_->Collect();
  LONG r = 0;
  Shell()->Exchange([&] { r = NetSdkSetConfig(login, 103, -1, block.data(), kModeBlockSize, kModeSaveWait); });
  if (r > 0) {
    ShowMessage(this, "Error.SaveSuccess", "OneClick.Prompt");
  } else if (r == NETSDK_NEED_REBOOT) {
    if (ShowMessage(this, "ConfigNet.NeedReboot", "OneClick.Prompt", BoxKind::kYesNo) == kIdYes)
      Shell()->RebootAndLogout(kModeRebootWait);
  } else {
    ShowMessage(this, "Error.SetConfigFail", "OneClick.Prompt");
  }
}

}  // namespace marlin
