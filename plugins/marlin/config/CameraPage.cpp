// Tab 7: the camera parameter page.
#include "plugins/marlin/config/CameraPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Byte offsets of 32-bit values within a channel record. kExposureLevel is also in kFields, under
// list 4479, which stores it; ShowChannel reads it here only to decide whether the limits are
// shown.
constexpr uint32_t kExposureLevel = 20, kExposureMin = 24, kExposureMax = 28, kAutoGain = 36, kDnc = 60,
                   kSensitivity = 64;
// The controls of the exposure limits row, shown and hidden together by ShowLimits.
constexpr int kLimitIds[] = {1549, 1044, 1569, 1550, 1046, 1570};

// The plain fields of a channel record (the rest are shown and stored by hand).
constexpr Field kFields[] = {
    {4476, 0, FieldKind::kIndex32},           {4473, 4, FieldKind::kIndex32},  {1052, 8, FieldKind::kInt32, 4, 0, 100},
    {4475, 12, FieldKind::kIndex32},          {4474, 16, FieldKind::kIndex32}, {4479, 20, FieldKind::kIndex32},
    {1051, 32, FieldKind::kInt32, 4, 0, 100}, {4478, 40, FieldKind::kCheck32}, {4477, 44, FieldKind::kCheck32},
    {1565, 48, FieldKind::kCheck32},          {1560, 52, FieldKind::kIndex32}, {1561, 56, FieldKind::kIndex32},
};

QSlider* Slider(const QWidget* page, int id) {
  return Ctl<QSlider>(page, id);
}

}  // namespace

CCameraParamPage::CCameraParamPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 162) {
  int y = 16;
  // Places a label at the present height, moves y down by 30 and returns the height used, so the
  // calls below fix the order of the rows. The limits row holds six controls and is laid out by
  // hand, with its own step of y.
  auto row = [&](const char* label, int label_id = -1) {
    AddLabel(this, label_id, label, {16, y + 2, 130, 20});
    const int at = y;
    y += 30;
    return at;
  };
  auto* channel = AddEntryList(this, 1239, {150, row("OneClick.ChannelNo"), 120, 24});
  AddCombo(this, 1035, {150, row("CameraPara.SignType"), 160, 24});
  AddCombo(this, 4479, {150, row("CameraPara.Exposure"), 160, 24});
  const int limits = y;
  AddLabel(this, 1549, "CameraPara.LeastTime", {16, limits + 2, 80, 20});
  AddEdit(this, 1044, {96, limits, 60, 24});
  AddLabel(this, 1569, "-", {160, limits + 2, 10, 20});
  AddLabel(this, 1550, "CameraPara.MostTime", {172, limits + 2, 80, 20});
  AddEdit(this, 1046, {252, limits, 60, 24});
  AddLabel(this, 1570, "CameraPara.millisecond", {316, limits + 2, 60, 20});
  y += 30;
  AddCombo(this, 4473, {150, row("CameraPara.DayNight"), 160, 24});
  AddCombo(this, 4474, {150, row("CameraPara.BackLight"), 160, 24});
  AddCombo(this, 4476, {150, row("CameraPara.WhiteBalance"), 160, 24});
  AddCombo(this, 4475, {150, row("CameraPara.Auto"), 160, 24});
  AddEdit(this, 1052, {150, row("CameraPara.AE"), 60, 24}, true);
  AddEdit(this, 1050, {150, row("CameraPara.Default"), 60, 24}, false, true);
  AddCombo(this, 1559, {150, row("CameraPara.AutoGain"), 160, 24});
  AddEdit(this, 1051, {150, row("CameraPara.Most"), 60, 24}, true);
  AddCombo(this, 1560, {150, row("CameraPara.EsShutter"), 160, 24});
  AddCombo(this, 1561, {150, row("IRCUT"), 160, 24});
  for (const auto& [id, label_id, key, min, max] :
       {std::tuple{1563, 1566, "CameraPara.Dnc", 10, 50}, std::tuple{1564, 1567, "CameraPara.Sensitivity", 1, 10}}) {
    const int at = row(key);
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setObjectName(QString::number(id));
    s->setGeometry(150, at, 160, 24);
    s->setRange(min, max);
    auto* value = AddLabel(this, label_id, "", {316, at + 2, 40, 20});
    // The check on channels_ keeps the number blank while the page is empty: Clear sets the count
    // to 0 before it moves the sliders.
    connect(s, &QSlider::valueChanged, value, [this, value](int v) {
      if (channels_ > 0) value->setText(QString::number(v));
    });
  }
  AddCheck(this, 4477, "CameraPara.Mirror", {400, 16, 160, 24});
  AddCheck(this, 4478, "CameraPara.Roll", {400, 46, 160, 24});
  AddCheck(this, 1565, "CameraPara.RejectFlicker", {400, 76, 160, 24});
  AddLabel(this, -1, "CameraPara.BugInformation", {400, 110, 160, 20});
  AddEdit(this, 1047, {400, 132, 200, 24});
  AddButton(this, 1571, "CameraPara.Send", {400, 162, 90, 26});
  auto* save = AddButton(this, 1, "LogType.SaveConfig", {400, y, 110, 28});
  auto* update = AddButton(this, 1548, "LogType.Update", {520, y, 110, 28});
  TranslateWindow(this);
  // Must follow TranslateWindow, because the label widths are measured from the final texts.
  FitLimitsRow();
  HoldInside(Ctl<QLineEdit>(this, 1044), 0.1, 80, "0.1", "80");
  HoldInside(Ctl<QLineEdit>(this, 1046), 0.1, 80, "0.1", "80");
  HoldInside(Ctl<QLineEdit>(this, 1051), 0, 100, "0", "100");
  HoldInside(Ctl<QLineEdit>(this, 1052), 0, 100, "0", "100");
  connect(channel, &QComboBox::currentIndexChanged, this, [this](int i) { ChannelChanged(i); });
  connect(Ctl<QComboBox>(this, 4479), &QComboBox::currentIndexChanged, this, [this] { ExposureChanged(); });
  connect(Ctl<QComboBox>(this, 1559), &QComboBox::currentIndexChanged, this,
          [this](int i) { Ctl(this, 1051)->setEnabled(i == 0); });
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  AddSaveButton(save);
  // Clearing first means that a failed read leaves an empty page instead of old values. It also
  // resets selected_, so a successful update comes back on the first channel.
  connect(update, &QPushButton::clicked, this, [this] {
    Clear();
    Load();
  });
  Clear();
}

void CCameraParamPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  const int n = std::clamp(Shell()->TotalChannels(), 0, kMaxChannels);
  // The ability block is asked for first and the channel records follow in order. With 4 channels
  // there are 5 reads: answer 0 is the ability, answers 1 to 4 belong to channels 0 to 3.
  std::vector<BlockRead> reads{{95, -1, kAbilitySize}};
  for (int c = 0; c < n; ++c) reads.push_back({94, c, kRecordSize});
  std::optional<std::vector<Block>> got;
  // The page counts as unread from here until the whole answer has been shown, so Save cannot send
  // records from a failed or partial read.
  SetRead(false);
  Shell()->Exchange([&] { got = ReadBlocks(login, reads); });
  // Only a whole answer reaches the page.
  if (!got) return ShowReadFailure();
  // A copy, not a reference: the erase below shifts the records down, and a reference to the first
  // element would then name channel 0's record.
  const Block ability = (*got)[0];
  got->erase(got->begin());
  Load(ability, *got, n);
  SetRead(true);
}

// Fills the page from blocks already read. An ability block of the wrong size is ignored and the
// previous one stays. The channel count is limited by the records supplied, so each index below
// channels_ has a record.
void CCameraParamPage::Load(const Block& ability, const std::vector<Block>& records, int channels) {
  if (ability.size() == kAbilitySize) ability_ = ability;
  channels_ = std::clamp(std::min(channels, static_cast<int>(records.size())), 0, kMaxChannels);
  records_.assign(records.begin(), records.begin() + channels_);
  showing_ = true;
  auto* list = Ctl<CEntryList>(this, 1239);
  const int keep = selected_;
  list->Fill(channels_);
  // Index channels_, one past the last channel, stands for all channels, so the clamp includes it.
  // After a reload with 4 channels a selection of 2 stays, and the all entry is still 4.
  selected_ = std::clamp(keep, 0, channels_);
  list->setCurrentIndex(selected_);
  FillCombo(Ctl<QComboBox>(this, 4476),
            {"CameraPara.Disable", "CameraPara.AutoOper", "CameraPara.Daylight", "CameraPara.Cloudy",
             "CameraPara.IncandeScence", "CameraPara.Fluorescent", "CameraPara.TungSten", "CameraPara.HandOper"},
            true);
  FillCombo(Ctl<QComboBox>(this, 4473), {"CameraPara.AutoOper", "CameraPara.Colour", "CameraPara.BlackWhite"}, true);
  FillCombo(Ctl<QComboBox>(this, 4475), {"CameraPara.ON", "CameraPara.OFF"}, true);
  FillCombo(Ctl<QComboBox>(this, 4474), {"CameraPara.ON", "CameraPara.OFF", "CameraPara.AutoOper"}, true);
  FillCombo(Ctl<QComboBox>(this, 1559), {"PtzControl.AuxOpen", "PtzControl.AuxOff"}, true);
  FillCombo(Ctl<QComboBox>(this, 1560),
            {"PtzControl.None", "CameraShutter.Low", "CameraShutter.Middle", "CameraShutter.Strong"}, true);
  FillCombo(Ctl<QComboBox>(this, 1561), {"CameraPara.SyncSwitch", "CameraPara.AutoSwitch"}, true);
  auto* exposure = Ctl<QComboBox>(this, 4479);
  exposure->clear();
  exposure->addItem(Tr("CameraPara.AutoOper"));
  // The ability block starts with the number of speeds, followed by one 32-bit time in
  // microseconds for each. A time of 20000 is listed as 1/50; zero or less gives 0 instead of a
  // division by zero. Automatic exposure takes index 0, so speed i is stored as i + 1.
  const int speeds = std::clamp(GetI32(ability_, 0), 0, kMaxSpeeds);
  for (int i = 0; i < speeds; ++i) {
    const int32_t us = GetI32(ability_, 4 + 4 * static_cast<size_t>(i));
    exposure->addItem(Tr("CameraPara.HandOper") + "_1/" + QString::number(us > 0 ? 1000000 / us : 0));
  }
  auto* sign = Ctl<QComboBox>(this, 1035);
  sign->clear();
  sign->addItem(Tr("CameraPara.Input"));
  sign->setCurrentIndex(0);
  Ctl<QLineEdit>(this, 1050)->setText("50");
  showing_ = false;
  // The all entry has no record of its own and shows channel 0's values.
  ShowChannel(selected_ < channels_ ? selected_ : 0);
}

void CCameraParamPage::ShowLimits(bool shown) {
  for (int id : kLimitIds) Ctl(this, id)->setVisible(shown);
}

void CCameraParamPage::ShowChannel(int c) {
  if (c < 0 || c >= channels_) return;
  const Block& r = records_[static_cast<size_t>(c)];
  showing_ = true;
  ShowFields(this, kFields, r);
  // The list runs opposite to the record: value 1, gain on, is index 0, and any other value is
  // index 1. StoreChannel turns it back. The limit edit is then enabled directly, since
  // currentIndexChanged does not fire when the index stays the same.
  Ctl<QComboBox>(this, 1559)->setCurrentIndex(GetI32(r, kAutoGain) == 1 ? 0 : 1);
  Ctl(this, 1051)->setEnabled(GetI32(r, kAutoGain) == 1);
  Slider(this, 1563)->setValue(GetI32(r, kDnc));
  Slider(this, 1564)->setValue(GetI32(r, kSensitivity));
  // Set by hand because valueChanged is not emitted for an unchanged value: after Clear the slider
  // already stands at 10, and a record holding 10 would leave the label blank. Reading the slider
  // shows the value held to its range, so a stored 5 appears as 10.
  Ctl<QLabel>(this, 1566)->setText(QString::number(Slider(this, 1563)->value()));
  Ctl<QLabel>(this, 1567)->setText(QString::number(Slider(this, 1564)->value()));
  const bool automatic = GetI32(r, kExposureLevel) == 0;
  ShowLimits(automatic);
  if (automatic) {
    // The record holds microseconds and the page shows milliseconds: 20000 becomes "20.000000".
    // StoreChannel multiplies by 1000 again.
    Ctl<QLineEdit>(this, 1044)->setText(QString::asprintf("%f", GetI32(r, kExposureMin) * 0.001));
    Ctl<QLineEdit>(this, 1046)->setText(QString::asprintf("%f", GetI32(r, kExposureMax) * 0.001));
  }
  showing_ = false;
}

void CCameraParamPage::StoreChannel(int c) {
  if (c < 0 || c >= channels_) return;
  Block& r = records_[static_cast<size_t>(c)];
  CollectFields(this, kFields, r);
  PutI32(r, kAutoGain, Ctl<QComboBox>(this, 1559)->currentIndex() == 0 ? 1 : 0);
  PutI32(r, kDnc, Slider(this, 1563)->value());
  PutI32(r, kSensitivity, Slider(this, 1564)->value());
  const bool automatic = Ctl<QComboBox>(this, 4479)->currentIndex() == 0;
  auto us = [&](int id) {
    // Rounded, not cut, because a decimal fraction times 1000 can fall just below the whole number
    // meant.
    return static_cast<int32_t>(std::lround(Ctl<QLineEdit>(this, id)->text().toDouble() * 1000));
  };
  // The limits belong to automatic exposure only; with a fixed speed both are stored as 0,
  // whatever the hidden edits still contain.
  PutI32(r, kExposureMin, automatic ? us(1044) : 0);
  PutI32(r, kExposureMax, automatic ? us(1046) : 0);
}

// Under the all entry the page's values are written into every channel's record, replacing the
// differences between channels in the fields the page stores.
void CCameraParamPage::StoreShown() {
  if (selected_ < channels_) {
    StoreChannel(selected_);
  } else {
    for (int c = 0; c < channels_; ++c) StoreChannel(c);
  }
}

void CCameraParamPage::ChannelChanged(int index) {
  if (showing_ || channels_ == 0 || index < 0 || index == selected_) return;
  // The edits of the channel being left go into its record before selected_ changes, so they
  // survive until Save. Leaving the all entry stores nothing; its values reach the records only
  // through Save.
  if (selected_ < channels_) StoreChannel(selected_);
  selected_ = index;
  ShowChannel(index < channels_ ? index : 0);
}

void CCameraParamPage::FitLimitsRow() {
  // The limits show the "%f" form, "80.000000" at the widest: each control of the row takes the
  // width its text needs, the next one beside it, so no value is scrolled out at the left.
  int x = Ctl(this, 1549)->x();
  // The order is that on screen from left to right, as each control is placed after the width of
  // the one before it plus a gap of 4. Edits never become narrower than they were, while labels
  // take the width of their text.
  for (int id : {1549, 1044, 1569, 1550, 1046, 1570}) {
    QWidget* w = Ctl(this, id);
    const QFontMetrics fm = w->fontMetrics();
    int width = w->width();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
      const QMargins m = edit->textMargins();
      width = std::max(width, fm.horizontalAdvance(QStringLiteral("80.000000")) + 2 * frame + m.left() + m.right() + 6);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      width = fm.horizontalAdvance(label->text()) + 4;
    }
    w->setGeometry(x, w->y(), width, w->height());
    x += width + 4;
  }
}

void CCameraParamPage::ExposureChanged() {
  if (showing_ || channels_ == 0) return;
  ShowLimits(Ctl<QComboBox>(this, 4479)->currentIndex() == 0);
}

// The unread state makes Save stop at CheckRead. showing_ keeps the list signals from storing or
// showing channels while the controls are emptied, and the zeroed ability block leaves no speeds
// for a later Load that brings none.
void CCameraParamPage::Clear() {
  SetRead(false);
  showing_ = true;
  channels_ = 0;
  selected_ = 0;
  records_.clear();
  std::fill(ability_.begin(), ability_.end(), 0);
  Ctl<CEntryList>(this, 1239)->clear();
  for (int id : {1035, 4479, 4473, 4474, 4476, 4475, 1559, 1560, 1561}) Ctl<QComboBox>(this, id)->setCurrentIndex(-1);
  for (int id : {4477, 4478}) Ctl<QCheckBox>(this, id)->setChecked(false);
  for (int id : {1044, 1046, 1052, 1050, 1051}) Ctl<QLineEdit>(this, id)->clear();
  Slider(this, 1563)->setValue(10);
  Slider(this, 1564)->setValue(1);
  Ctl<QLabel>(this, 1566)->clear();
  Ctl<QLabel>(this, 1567)->clear();
  showing_ = false;
}

void CCameraParamPage::Save() {
  if (!CheckRead()) return;
  if (Ctl<CEntryList>(this, 1239)->currentIndex() < 0 || channels_ == 0) return;
  // Takes the visible values into the records before anything is sent; channels edited earlier
  // were stored when they were left.
  StoreShown();
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  SaveOutcome outcome;
  LONG failure = 0;
  Shell()->Exchange([&] {
    // Sends each channel's record, not just the shown one, since edits may wait in several. The
    // first result that Add turns down ends the loop: later channels are not sent, while those
    // before it have already been sent. The return leaves only the lambda, so the message below
    // still appears.
    for (int c = 0; c < channels_; ++c) {
      const LONG r = NetSdkSetConfig(login, 94, c, records_[static_cast<size_t>(c)].data(), kRecordSize, kExchangeWait);
      if (!outcome.Add(r)) {
        failure = r;
        return;
      }
    }
  });
  // A refusal names the device's reason; 0 is one.
  if (outcome.Failed()) {
    ShowText(this, TranslateKey("Error.SetConfigFail") + " " + CRemoteConfigDlg::ShowSdkError(failure),
             "OneClick.Prompt");
    return;
  }
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
