// Tabs 2 and 6: the serial port (block 22 with the function names of block 12) and the PTZ
// settings per channel (block 21 with the protocols of block 11).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "plugins/marlin/config/ConfigPages.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Two pages that share their line-setting controls, lists and field offsets. Each asks for a
// settings block and a name-list block; Show fills a combo from the names and the other controls
// from the settings, and Save copies the controls back into the kept block before sending it. The
// serial page has a single record. The PTZ page keeps one record per channel in block21_, and its
// channel list decides when the controls are stored into a record and when another is shown.
constexpr size_t kNameWidth = 32;
constexpr int kMaxNames = 100;
// 64 records of 60 bytes make up the 3840 bytes that Reads asks for.
constexpr uint32_t kPtzRecord = 60;

// The names of a name-list block (11 or 12): n clamped to the room of the block.
std::vector<QString> Names(const Block& b) {
  std::vector<QString> names;
  // The count comes from the device. A hundred names end at 4 + 100 * 32 = 3204, exactly the size
  // both pages read.
  const int n = std::clamp(GetI32(b, 0), 0, kMaxNames);
  for (int i = 0; i < n; ++i) names.push_back(GetText(b, 4 + static_cast<size_t>(i) * kNameWidth, kNameWidth));
  return names;
}

void AddLineControls(QWidget* page, int baud, int data, int stop, int parity, int x, int y) {
  AddLabel(page, -1, "ConfigComm.BPS", {x, y + 2, 80, 20});
  AddCombo(page, baud, {x + 90, y, 120, 24});
  AddLabel(page, -1, "ConfigComm.DataBit", {x, y + 34, 80, 20});
  AddCombo(page, data, {x + 90, y + 32, 120, 24});
  AddLabel(page, -1, "ConfigComm.StopBit", {x, y + 66, 80, 20});
  AddCombo(page, stop, {x + 90, y + 64, 120, 24});
  AddLabel(page, -1, "ConfigComm.Verify", {x, y + 98, 80, 20});
  AddCombo(page, parity, {x + 90, y + 96, 120, 24});
}

// Baud, data bits, stop bits and parity of a record at those offsets.
std::vector<Field> LineFields(int baud, int data, int stop, int parity, uint32_t data_at) {
  // From data_at = 44 the fields lie at 44, 48, 52 and 56 and end with the 60-byte PTZ record; the
  // serial block has them from 36. Parity is kept as a list position, the others as the numbers
  // shown.
  return {{data, data_at, FieldKind::kDecimal32},
          {stop, data_at + 4, FieldKind::kDecimal32},
          {parity, data_at + 8, FieldKind::kIndex32},
          {baud, data_at + 12, FieldKind::kDecimal32}};
}

}  // namespace

// The order of the parity list is part of the stored format, because the record holds the
// position: None is 0, Space is 4. The other lists can gain entries without changing what existing
// values mean.
void FillLineLists(QWidget* page, int baud, int data_bits, int stop_bits, int parity) {
  FillCombo(Ctl<QComboBox>(page, data_bits), {"5", "6", "7", "8"}, false);
  FillCombo(Ctl<QComboBox>(page, stop_bits), {"1", "2"}, false);
  FillCombo(Ctl<QComboBox>(page, baud), {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, false);
  FillCombo(Ctl<QComboBox>(page, parity),
            {"ConfigPtz.None", "ConfigPtz.Odd", "ConfigPtz.Even", "ConfigPtz.Mark", "ConfigPtz.Space"}, true);
}

// ---- Serial port --------------------------------------------------------------------------

CCommConfigPage::CCommConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 131) {
  AddLabel(this, -1, "ConfigComm.CommFunction", {20, 22, 80, 20});
  AddCombo(this, 1128, {110, 20, 160, 24});
  AddLineControls(this, 1038, 1129, 1037, 1039, 20, 52);
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  TranslateWindow(this);
  FillLineLists(this, 1038, 1129, 1037, 1039);
  Clear();
}

// Show relies on this order: the settings first, the name list second.
std::vector<BlockRead> CCommConfigPage::Reads() const {
  return {{22, -1, 104}, {12, 0, 3204}};
}

void CCommConfigPage::Show(std::vector<Block>& blocks) {
  auto* function = Ctl<QComboBox>(this, 1128);
  function->clear();
  // Kept in step with the combo, item for item, so that Save can get from the chosen index back to
  // the device's name.
  functions_ = Names(blocks[1]);
  for (const QString& name : functions_) function->addItem(Tr(name.toStdString()));
  function->setCurrentIndex(function->count() > 0 ? 0 : -1);
  block22_ = blocks[0];
  // Has to follow the filling of the list, since it picks among the items present.
  SelectByPrefix(function, GetText(block22_, 0, kNameWidth));
  const auto fields = LineFields(1038, 1129, 1037, 1039, 36);
  ShowFields(this, fields, block22_);
}

// The line lists keep their items and only lose the selection, as they are fixed; the function
// names belong to the device and are dropped.
void CCommConfigPage::Clear() {
  SetRead(false);
  Ctl<QComboBox>(this, 1128)->clear();
  functions_.clear();
  for (int id : {1038, 1129, 1037, 1039}) Ctl<QComboBox>(this, id)->setCurrentIndex(-1);
}

void CCommConfigPage::Save() {
  if (!CheckRead()) return;
  auto* function = Ctl<QComboBox>(this, 1128);
  // The device's own name of the chosen function goes back (not its translation, which the device
  // would not know), as 31 bytes at most and a NUL.
  const int chosen = function->currentIndex();
  // With nothing chosen, the name in the block stays as it was read.
  if (chosen >= 0 && chosen < static_cast<int>(functions_.size()))
    PutText(block22_, 0, kNameWidth, functions_[static_cast<size_t>(chosen)]);
  const auto fields = LineFields(1038, 1129, 1037, 1039, 36);
  CollectFields(this, fields, block22_);
  const LONG login = Shell()->LoginId();
  if (function->currentIndex() < 0 || login <= 0) return;
  LONG r = 0;
  Shell()->Exchange([&] { r = NetSdkSetConfig(login, 22, -1, block22_.data(), 104, kExchangeWait); });
  SaveOutcome outcome;
  outcome.Add(r);
  Shell()->ReportSave(outcome);
}

// ---- PTZ ----------------------------------------------------------------------------------

CPtzConfigPage::CPtzConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 160) {
  AddLabel(this, -1, "OneClick.ChannelNo", {20, 22, 80, 20});
  AddEntryList(this, 1239, {110, 20, 120, 24});
  AddLabel(this, -1, "ConfigPtz.Protocol", {20, 54, 80, 20});
  AddCombo(this, 1543, {110, 52, 160, 24});
  AddLabel(this, -1, "ConfigPtz.Address", {20, 86, 80, 20});
  AddEdit(this, 1044, {110, 84, 60, 24})->setMaxLength(4);
  AddLineControls(this, 1544, 1545, 1546, 1547, 20, 116);
  AddSaveAndUpdate(1, 1548, [this] { Save(); });
  TranslateWindow(this);
  FillLineLists(this, 1544, 1545, 1546, 1547);
  Clear();
  // setText calls this handler again, but with a value in range, so it ends there: 300 becomes 255
  // and the second call changes nothing. Text that is not a number is left for Store to deal with.
  connect(Ctl<QLineEdit>(this, 1044), &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (ok && v > 255) Ctl<QLineEdit>(this, 1044)->setText("255");
    if (ok && v < 0) Ctl<QLineEdit>(this, 1044)->setText("0");
  });
  // Index channels_ stands for "All", which shows channel 0 as its starting values. Only a move
  // between two single channels stores the one being left; values entered under "All" reach the
  // records through Save alone. Clearing the list gives -1, which must not touch the records.
  connect(Ctl<CEntryList>(this, 1239), &QComboBox::currentIndexChanged, this, [this](int s) {
    if (s < 0) return;
    if (s == channels_) {
      ShowChannel(0);
    } else if (current_ == channels_) {
      ShowChannel(s);
    } else if (s != current_) {
      Store(current_);
      ShowChannel(s);
    }
    current_ = s;
  });
}

std::vector<BlockRead> CPtzConfigPage::Reads() const {
  return {{21, -1, 3840}, {11, 0, 3204}};
}

void CPtzConfigPage::Show(std::vector<Block>& blocks) {
  // More than 64 channels would take ShowChannel and Store past the end of the block.
  channels_ = std::clamp(Shell()->TotalChannels(), 0, 64);
  auto* list = Ctl<CEntryList>(this, 1239);
  {
    // Filling the list could otherwise run the selection handler while current_ and block21_ still
    // belong to the previous read.
    QSignalBlocker block(list);
    list->Fill(channels_);
  }
  current_ = 0;
  block21_ = blocks[0];
  auto* protocol = Ctl<QComboBox>(this, 1543);
  protocol->clear();
  for (const QString& name : Names(blocks[1])) protocol->addItem(name);
  ShowChannel(0);
}

void CPtzConfigPage::ShowChannel(int channel) {
  const std::span<const uint8_t> r(block21_.data() + static_cast<size_t>(channel) * kPtzRecord, kPtzRecord);
  auto* protocol = Ctl<QComboBox>(this, 1543);
  const QString name = GetText(r, 0, kNameWidth);
  // The first equal name; none equal leaves the last item selected.
  for (int i = 0; i < protocol->count(); ++i) {
    protocol->setCurrentIndex(i);
    if (protocol->itemText(i) == name) break;
  }
  Ctl<QLineEdit>(this, 1044)->setText(QString::number(GetI32(r, 32)));
  const auto fields = LineFields(1544, 1545, 1546, 1547, 44);
  ShowFields(this, fields, r);
}

// Under "All" the same control values go into the record of each channel. Record 2, for example,
// covers bytes 120 to 179.
void CPtzConfigPage::Store(int channel) {
  const auto fields = LineFields(1544, 1545, 1546, 1547, 44);
  auto store = [&](int c) {
    const std::span<uint8_t> r(block21_.data() + static_cast<size_t>(c) * kPtzRecord, kPtzRecord);
    PutText(r, 0, kNameWidth, Ctl<QComboBox>(this, 1543)->currentText());
    // The range is enforced again because the edit's handler lets text through that is not a
    // number.
    PutI32(r, 32, std::clamp(EditValue(Ctl<QLineEdit>(this, 1044)), 0, 255));
    CollectFields(this, fields, r);
  };
  if (channel >= channels_) {
    for (int c = 0; c < channels_; ++c) store(c);
  } else {
    store(channel);
  }
}

void CPtzConfigPage::Clear() {
  SetRead(false);
  Ctl<QComboBox>(this, 1239)->clear();
  Ctl<QComboBox>(this, 1543)->clear();
  Ctl<QLineEdit>(this, 1044)->clear();
  for (int id : {1544, 1545, 1546, 1547}) Ctl<QComboBox>(this, id)->setCurrentIndex(-1);
}

// The block is read whole but written one record per channel. Every channel is sent, not just the
// shown one, since earlier switches have left edits in other records. The loop stops at the first
// result that Add turns down; the records before it have already been sent.
void CPtzConfigPage::Save() {
  if (!CheckRead()) return;
  const int s = Ctl<CEntryList>(this, 1239)->Selected();
  const LONG login = Shell()->LoginId();
  if (s < 0 || login <= 0) return;
  Store(s);
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    for (int i = 0; i < channels_; ++i) {
      const uint8_t* r = block21_.data() + static_cast<size_t>(i) * kPtzRecord;
      if (!outcome.Add(NetSdkSetConfig(login, 21, i, r, kPtzRecord, kExchangeWait))) break;
    }
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
