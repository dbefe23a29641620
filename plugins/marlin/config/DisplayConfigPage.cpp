// Tab 12: what the device's own screen shows (block 82) and the per-channel overlays (block 30),
// with the channel titles (31) and each channel's cover count (14).
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/DisplayDialogs.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// One buffer holds the blocks back to back: 4096 bytes of block 31, 16 of block 82, 23040 of block
// 30 (64 channels of 360 bytes) and 64 counts of 4 bytes from block 14. That makes 27152 + 256 =
// 27408 in total.
constexpr size_t k31 = 0, k82 = 4096, k30 = 4112, k14 = 27152;
constexpr size_t kBuffer = 27408;
// Offsets inside a channel's 360 bytes. Eight cover widgets of 28 bytes fill 0..223, then the
// channel title and the time title follow, 28 bytes each. kFlag is the on/off byte within any of
// these widgets.
constexpr size_t kChannelTitle = 224, kTimeTitle = 252, kFlag = 25;
constexpr int kCoverButton = 1224;

// Check box id and its byte in block 82. ShowUpper and Save use the same table, so showing and
// collecting cannot drift apart. The number at offset 0 is missing here because the slider handles
// it.
constexpr Field kScreen[] = {
    {1614, 4, FieldKind::kCheck8, 1}, {1616, 5, FieldKind::kCheck8, 1},  {1621, 6, FieldKind::kCheck8, 1},
    {1618, 7, FieldKind::kCheck8, 1}, {1179, 14, FieldKind::kCheck8, 1},
};

}  // namespace

CDisplayConfigPage::CDisplayConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 173) {
  // Sized before anything else, because the show methods called here and later index it by fixed
  // offsets.
  buffer_.assign(kBuffer, 0);
  auto* upper = new QGroupBox(this);
  upper->setObjectName("-1");
  upper->setGeometry(6, 4, 696, 170);
  auto* lower = new QGroupBox(this);
  lower->setObjectName("-1");
  lower->setGeometry(6, 182, 696, 300);
  AddCheck(this, 1614, "DisplayConfig.TimeTitle", {20, 20, 150, 24});
  AddCheck(this, 1616, "DisplayConfig.ChannelTitle", {180, 20, 150, 24});
  AddLabel(this, -1, "Title.ChannelName", {360, 22, 100, 20});
  AddButton(this, 1611, "OneClick.Setting", {460, 18, 80, 26});
  AddCheck(this, 1621, "DisplayConfig.AlarmStatus", {20, 54, 150, 24});
  AddCheck(this, 1618, "DisplayConfig.RecordStatus", {180, 54, 150, 24});
  AddCheck(this, 1179, "DisplayConfig.ResistTwitter", {360, 54, 150, 24});
  AddLabel(this, -1, "DisplayConfig.Transparence", {20, 92, 100, 20});
  auto* slider = new QSlider(Qt::Horizontal, this);
  slider->setObjectName("1610");
  slider->setGeometry(124, 90, 300, 24);
  slider->setRange(128, 255);
  AddEdit(this, 1624, {434, 90, 50, 24}, true, true);
  AddLabel(this, -1, "DisplayConfig.Channel", {20, 202, 80, 20});
  AddEntryList(this, 1239, {104, 200, 90, 24});
  AddCheck(this, 1184, "DisplayConfig.TimeTitle", {20, 236, 150, 24});
  AddCheck(this, 1183, "DisplayConfig.ChannelTitle", {180, 236, 150, 24});
  AddButton(this, 1100, "OneClick.Setting", {340, 234, 80, 26});
  AddCheck(this, 1185, "ConfigEncode.Cover", {20, 272, 150, 24});
  AddButton(this, 1101, "ConfigEncode.CoverSetting", {180, 270, 120, 26});
  auto* refresh = AddButton(this, 1554, "OneClick.Refrush", {470, 540, 110, 28});
  auto* save = AddButton(this, 1096, "OneClick.OK", {590, 540, 110, 28});
  TranslateWindow(this);
  connect(slider, &QSlider::valueChanged, this,
          [this](int v) { Ctl<QLineEdit>(this, 1624)->setText(QString::number(v)); });
  // Clearing the list reports index -1, which the range test drops.
  connect(Ctl<QComboBox>(this, 1239), &QComboBox::currentIndexChanged, this, [this](int s) {
    if (s < 0 || s >= videos_) return;
    current_ = s;
    ShowLower();
  });
  connect(Ctl<QCheckBox>(this, 1185), &QCheckBox::clicked, this, [this] { ShowCoverButtons(); });
  connect(Ctl<QPushButton>(this, 1101), &QPushButton::clicked, this, [this] { EditCovers(); });
  // The dialog works on names_, and its reload callback runs the whole Load. After it closes,
  // however it closes, names_ is copied over block 31 in the buffer so both hold the same names.
  connect(Ctl<QPushButton>(this, 1611), &QPushButton::clicked, this, [this] {
    if (!titles_) return ShowReadFailure();
    CChannelTitleDlg dlg(
        Shell(), &names_, videos_, [this] { Load(); }, window());
    dlg.exec();
    std::copy(names_.begin(), names_.end(), buffer_.begin() + k31);
  });
  connect(Ctl<QPushButton>(this, 1100), &QPushButton::clicked, this, [this] {
    // The current channel's record: the dialog writes its two text blocks back as it closes.
    if (videos_ <= 0) return;
    // The span points straight into buffer_, so buffer_ must keep its storage while the dialog is
    // open.
    CTitlePositionDlg dlg(ChannelRecord(current_), window());
    RunModal(dlg);
  });
  // Shows the held buffer again without reading the device, so check box and slider changes not
  // yet stored there are dropped. The cover buttons are deleted first so that ShowLower builds
  // them anew.
  connect(refresh, &QPushButton::clicked, this, [this] {
    DeleteCoverButtons();
    ShowUpper();
    ShowLower();
  });
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  AddSaveButton(save);
  ShowUpper();
  ShowLower();
}

// Reads all parts in one exchange, then sets a flag per part that decides what is enabled, shown
// and saved. The cover counts are read one channel at a time, and only when block 30 came, as they
// mean nothing without its records.
void CDisplayConfigPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  const int v = std::clamp(Shell()->VideoChannels(), 0, 64);
  std::optional<Block> b31, b82, b30;
  std::vector<std::optional<Block>> b14;
  Shell()->Exchange([&] {
    b31 = ReadBlock(login, {31, -1, 4096});
    b82 = ReadBlock(login, {82, -1, 16});
    b30 = ReadBlock(login, {30, -1, 23040});
    if (b30)
      for (int i = 0; i < v; ++i) b14.push_back(ReadBlock(login, {14, i, 4}));
  });
  titles_ = b31.has_value() && v > 0;
  screen_ = b82.has_value();
  // One missing cover count fails the whole overlay part, since Save sends block 30 for all
  // channels at once.
  overlays_ = b30.has_value() && std::all_of(b14.begin(), b14.end(), [](const auto& b) { return b.has_value(); });
  // Each part saves only what it read; a part that could not be read is shown as failed.
  SetRead(screen_ || overlays_);
  if (!b31 || !screen_ || !overlays_) ShowReadFailure();
  if (!titles_ && !screen_ && !overlays_) {
    ShowUpper();
    ShowLower();
    return;
  }
  // Starts from the bytes already held, so a part that failed keeps its earlier content while the
  // others are replaced.
  Block buffer = buffer_;
  if (b31) std::copy(b31->begin(), b31->end(), buffer.begin() + k31);
  if (b82) std::copy(b82->begin(), b82->end(), buffer.begin() + k82);
  if (b30) std::copy(b30->begin(), b30->end(), buffer.begin() + k30);
  for (size_t i = 0; i < b14.size(); ++i)
    if (b14[i]) std::copy(b14[i]->begin(), b14[i]->end(), buffer.begin() + static_cast<long>(k14 + 4 * i));
  ShowBuffer(buffer, v);
}

// Takes over a new buffer and rebuilds the page from it. The part flags must be set before the
// call, because the show methods go by them.
void CDisplayConfigPage::ShowBuffer(const Block& buffer, int videos) {
  buffer_ = buffer;
  videos_ = videos;
  names_.assign(buffer_.begin() + k31, buffer_.begin() + k31 + 4096);
  // The chosen channel survives a reload where it still exists: channel 6 becomes 3 on a device of
  // 4 channels, and 0 when there are none.
  current_ = std::clamp(current_, 0, std::max(videos_ - 1, 0));
  Ctl(this, 1611)->setEnabled(titles_);
  DeleteCoverButtons();
  ShowUpper();
  ShowLower();
}

// A writable view into buffer_, not a copy: channel 2 starts at 4112 + 720 = 4832. The channel
// must be within 0..63.
std::span<uint8_t> CDisplayConfigPage::ChannelRecord(int channel) {
  return std::span<uint8_t>(buffer_.data() + k30 + static_cast<size_t>(channel) * kOverlayRecord, kOverlayRecord);
}

int CDisplayConfigPage::CoverCount(int channel) const {
  // The record holds eight cover widgets: a larger count is cut there.
  return std::clamp(GetI32(buffer_, k14 + 4 * static_cast<size_t>(channel)), 0, kMaxCovers);
}

void CDisplayConfigPage::ShowUpper() {
  for (int id : {1616, 1614, 1621, 1618, 1179, 1610, 1624}) Ctl(this, id)->setEnabled(screen_);
  if (!screen_) return;
  const std::span<const uint8_t> b82(buffer_.data() + k82, 16);
  ShowFields(this, kScreen, b82);
  auto* slider = Ctl<QSlider>(this, 1610);
  slider->setValue(GetI32(b82, 0));
  // Set directly because valueChanged does not fire when the value stays the same. It takes the
  // slider's value, which is held within 128..255, not the raw number of the block.
  Ctl<QLineEdit>(this, 1624)->setText(QString::number(slider->value()));
}

void CDisplayConfigPage::ShowLower() {
  for (int id : {1239, 1184, 1183, 1185, 1101, 1100}) Ctl(this, id)->setEnabled(overlays_);
  if (!overlays_ || videos_ <= 0) return;
  auto* list = Ctl<QComboBox>(this, 1239);
  {
    // Without the blocker the first addItem would select index 0 and run the handler, which would
    // set current_ to 0 and call ShowLower again from inside itself.
    QSignalBlocker block(list);
    list->clear();
    for (int i = 0; i < videos_; ++i) list->addItem(QString::number(i + 1), i);
    list->setCurrentIndex(current_);
  }
  const int n = CoverCount(current_);
  auto* cover = Ctl<QCheckBox>(this, 1185);
  // Adds only the buttons still missing. After a channel with 4 covers, one with 2 keeps all 4
  // buttons, and ShowCoverButtons hides the last two.
  for (int i = static_cast<int>(cover_buttons_.size()); i < n; ++i) {
    auto* b = AddCheck(this, kCoverButton + i, std::to_string(i + 1),
                       cover->geometry().translated(i * 20, 25).adjusted(0, 0, 0, 0));
    b->resize(20, cover->height());
    b->show();
    cover_buttons_.push_back(b);
  }
  const auto record = ChannelRecord(current_);
  // The cover box has no byte of its own: it is checked when at least one of the channel's areas
  // is on.
  cover->setChecked(false);
  for (int i = 0; i < n; ++i) {
    const bool on = record[static_cast<size_t>(i) * 28 + kFlag] != 0;
    cover_buttons_[static_cast<size_t>(i)]->setChecked(on);
    if (on) cover->setChecked(true);
  }
  Ctl<QCheckBox>(this, 1183)->setChecked(record[kChannelTitle + kFlag] != 0);
  Ctl<QCheckBox>(this, 1184)->setChecked(record[kTimeTitle + kFlag] != 0);
  ShowCoverButtons();
}

// Shows as many numbered buttons as the current channel has covers, and none while the cover box
// is off. Their check marks are kept while hidden.
void CDisplayConfigPage::ShowCoverButtons() {
  const bool on = Ctl<QCheckBox>(this, 1185)->isChecked();
  Ctl(this, 1101)->setVisible(on);
  const int n = overlays_ ? CoverCount(current_) : 0;
  for (int i = 0; i < static_cast<int>(cover_buttons_.size()); ++i)
    cover_buttons_[static_cast<size_t>(i)]->setVisible(on && i < n);
}

// The list is emptied along with the widgets because ShowLower takes its size as the number of
// buttons that exist.
void CDisplayConfigPage::DeleteCoverButtons() {
  for (QCheckBox* b : cover_buttons_) delete b;
  cover_buttons_.clear();
}

// Writes the on/off bytes of the covers into the buffer. With the cover box off each of them
// becomes 0, whatever its button says; the rectangles stay untouched.
void CDisplayConfigPage::StoreCoverFlags(int channel) {
  const bool on = Ctl<QCheckBox>(this, 1185)->isChecked();
  auto record = ChannelRecord(channel);
  for (int i = 0; i < CoverCount(channel) && i < static_cast<int>(cover_buttons_.size()); ++i)
    record[static_cast<size_t>(i) * 28 + kFlag] = on && cover_buttons_[static_cast<size_t>(i)]->isChecked() ? 1 : 0;
}

// The flags are stored first so that the canvas shows the areas as they are checked now. The
// canvas works on its own copy of the record, which comes back into the buffer only after OK.
void CDisplayConfigPage::EditCovers() {
  if (!overlays_ || videos_ <= 0) return;
  StoreCoverFlags(current_);
  CCoverSettingDlg dlg(Shell(), window());
  dlg.Canvas()->SetChannel(current_);
  dlg.Canvas()->SetCount(CoverCount(current_));
  auto record = ChannelRecord(current_);
  dlg.Canvas()->SetRecord(record.data());
  if (cover_dialog_hook_) cover_dialog_hook_(dlg);
  if (dlg.exec() == QDialog::Accepted)
    std::copy(dlg.Canvas()->Record().begin(), dlg.Canvas()->Record().end(), record.begin());
}

// Sends only the parts that were read, so bytes that never came from the device do not overwrite
// its settings. The controls are collected into the buffer before the exchange, and the lower ones
// belong to the current channel alone. Block 30 goes out whole, all 64 records; the channel names
// are not sent here.
void CDisplayConfigPage::Save() {
  const LONG login = Shell()->LoginId();
  if (login <= 0 || !CheckRead()) return;
  if (screen_) {
    const std::span<uint8_t> b82(buffer_.data() + k82, 16);
    CollectFields(this, kScreen, b82);
    PutI32(b82, 0, Ctl<QSlider>(this, 1610)->value());
  }
  if (overlays_ && videos_ > 0) {
    StoreCoverFlags(current_);
    auto record = ChannelRecord(current_);
    record[kChannelTitle + kFlag] = Ctl<QCheckBox>(this, 1183)->isChecked() ? 1 : 0;
    record[kTimeTitle + kFlag] = Ctl<QCheckBox>(this, 1184)->isChecked() ? 1 : 0;
  }
  if (!screen_ && !overlays_) return;
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    // Both results go into one outcome, so a failure of the first does not keep the second from
    // being sent.
    if (screen_) outcome.Add(NetSdkSetConfig(login, 82, -1, buffer_.data() + k82, 16, kExchangeWait));
    if (overlays_) outcome.Add(NetSdkSetConfig(login, 30, -1, buffer_.data() + k30, 23040, kExchangeWait));
  });
  Shell()->ReportSave(outcome);
}

void CDisplayConfigPage::Clear() {
  // Nothing of the last device stays: no part read, the buffer zero, the controls empty.
  titles_ = screen_ = overlays_ = false;
  SetRead(false);
  buffer_.assign(kBuffer, 0);
  names_.assign(4096, 0);
  videos_ = 0;
  current_ = 0;
  DeleteCoverButtons();
  for (QCheckBox* c : findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly)) c->setChecked(false);
  Ctl<QComboBox>(this, 1239)->clear();
  Ctl<QSlider>(this, 1610)->setValue(Ctl<QSlider>(this, 1610)->minimum());
  // After the slider, whose valueChanged handler would otherwise write its number back into the
  // edit.
  Ctl<QLineEdit>(this, 1624)->clear();
  Ctl(this, 1611)->setEnabled(false);
  ShowUpper();
  ShowLower();
}

}  // namespace marlin
