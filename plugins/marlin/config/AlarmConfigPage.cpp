// Tab 5: the alarm tab with its six sub-pages, and the alarm family pages.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstring>
#include <map>

#include "plugins/marlin/config/AlarmDialogs.h"
#include "plugins/marlin/config/ConfigPages.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Offsets of the linkage fields from L.
constexpr uint32_t kRecordDelay = 16, kInterval = 84, kLatch = 88, kPtzLink = 92, kSchedule = 604;
// A field's place in an entry is the member's L plus one of these offsets. For motion, with L at
// 136, the beep byte is at 136 + 1788 = 1924 of its 2016 bytes.
constexpr uint32_t kScreenTip = 1785, kSendMail = 1786, kBeep = 1788, kFtp = 1790;

// After the template id come the block, the entry size and L. Entry size minus L is 1880 for all
// four members, so one set of linkage offsets serves them all; the bytes before L are the member's
// own.
constexpr AlarmMember kInput{135, 27, 1888, 8, true, false, true, true, false};
constexpr AlarmMember kMotion{136, 24, 2016, 136, false, true, false, true, true};
constexpr AlarmMember kLoss{137, 26, 1884, 4, false, false, false, false, false};
constexpr AlarmMember kBlind{138, 25, 1888, 8, false, true, false, false, false};

// LayoutButtons steps channel rows down by the label height but the buttons inside them by this
// size, so the two must stay equal; the row labels are made 20 high for that.
constexpr int kButtonSize = 20;
constexpr int kPerLine = 16;

// The abnormal events: item key, block, ability byte of block 9, L.
struct AbnormalEvent {
  const char* key;
  int block;
  int ability;
  uint32_t linkage;
};
// The position in this table is the event number used by the list's item data, EventBlock and the
// save loop. Position 1 is tested by number as the event with a threshold; its threshold occupies
// bytes 4 to 7, which is why its L is 8 and not 4.
constexpr AbnormalEvent kEvents[5] = {
    {"InfoLog.StorageNotExist", 97, 15, 4}, {"InfoLog.StorageLowSpace", 98, 14, 8},
    {"InfoLog.StorageFailure", 99, 15, 4},  {"InfoLog.NetIPConflict", 100, 11, 4},
    {"InfoLog.NetAbort", 101, 12, 4},
};

// The explicit show is needed because a child widget created after its parent is already visible
// stays hidden until shown.
QPushButton* ChannelButton(QWidget* parent, const QString& name, int number, QRect r) {
  auto* b = new QPushButton(QString::number(number), parent);
  b->setObjectName(name);
  b->setCheckable(true);
  b->setGeometry(r);
  b->show();
  return b;
}

// Changes only the height at which a control sits and passes over ids the page did not create.
void MoveTo(QWidget* page, int id, int y) {
  if (QWidget* w = Ctl(page, id)) w->move(w->x(), y);
}

}  // namespace

// ---- The family ---------------------------------------------------------------------------

CAlarmFamilyPage::CAlarmFamilyPage(QWidget* parent, const AlarmMember& member) : QWidget(parent), member_(member) {
  // One class builds all four members, and the flags in member decide which optional controls
  // exist. Code that later looks up 1035, 1044, 1401 or 1517 must allow for a page without them.
  setObjectName(QString::number(member.template_id));
  // Every entry gets its full size at once, zero filled, so the field offsets are valid even
  // before SetData has delivered anything.
  entries_.assign(kAlarmEntries, Block(member.entry_size, 0));
  AddLabel(this, -1, member.per_input ? "ConfigAlarm.AlarmIn" : "ConfigAlarm.ChannelNo", {10, 12, 86, 20});
  list_ = AddEntryList(this, 1034, {100, 10, 80, 24});
  AddCheck(this, 1037, "ConfigAlarm.Enable", {196, 10, 90, 24});
  if (member.sensitivity) {
    AddLabel(this, -1, "ConfigAlarm.Sense", {296, 12, 60, 20});
    AddCombo(this, 1035, {360, 10, 90, 24});
  }
  if (member.input_type) {
    AddLabel(this, -1, "ConfigAlarm.Type", {296, 12, 60, 20});
    AddCombo(this, 1517, {360, 10, 90, 24});
  }
  if (member.area) AddButton(this, 1401, "ConfigAlarm.Area", {460, 8, 70, 26});
  if (member.interval) {
    AddLabel(this, -1, "ConfigAlarm.Interval", {540, 12, 80, 20});
    AddEdit(this, 1044, {620, 10, 50, 24}, true);
  }
  AddLabel(this, 1406, "ConfigAlarm.AlarmOut", {10, 46, 86, 20});
  AddLabel(this, 1407, "ConfigAlarm.LatchSecond", {436, 46, 60, 20});
  AddEdit(this, 1046, {500, 44, 60, 24}, true);
  AddLabel(this, 1408, "ConfigAlarm.Sec", {566, 46, 30, 20});
  AddLabel(this, 1409, "ConfigAlarm.RecordChannel", {10, 80, 86, 20});
  AddLabel(this, 1332, "ConfigAlarm.Tour", {10, 110, 86, 20});
  AddLabel(this, 1410, "ConfigEncode.Snap", {10, 140, 86, 20});
  // The rows below the channel buttons, in template order: PTZ linkage, time sections, record
  // delay, then the two rows of linkage checks.
  AddLabel(this, 1411, "ConfigAlarm.PtzLinkage", {10, 0, 86, 20});
  // The zero heights in these rows are placeholders: LayoutButtons sets the real ones, since they
  // depend on how many lines of channel buttons lie above.
  AddButton(this, 1403, "OneClick.Setting", {100, 0, 70, 24});
  AddLabel(this, 1515, "ConfigAlarm.TimeSection", {200, 0, 80, 20});
  AddButton(this, 1516, "OneClick.Setting", {290, 0, 70, 24});
  AddLabel(this, 1412, "ConfigAlarm.DelayRecordTime", {10, 0, 86, 20});
  AddEdit(this, 1047, {100, 0, 60, 24}, true);
  AddLabel(this, 1413, "ConfigAlarm.Sec", {166, 0, 30, 20});
  AddCheck(this, 1038, "", {10, 0, 20, 24});
  AddLabel(this, 1414, "ConfigAlarm.ScreenTip", {32, 0, 90, 20});
  AddCheck(this, 1039, "", {140, 0, 20, 24});
  AddLabel(this, 1416, "ConfigAlarm.Beep", {162, 0, 90, 20});
  AddCheck(this, 1040, "", {10, 0, 20, 24});
  AddLabel(this, 1415, "ConfigAlarm.SendEmail", {32, 0, 90, 20});
  AddCheck(this, 1041, "", {140, 0, 20, 24});
  AddLabel(this, 1417, "ConfigAlarm.FTP", {162, 0, 90, 20});
  TranslateWindow(this);
  if (member.area) Ctl(this, 1401)->setEnabled(false);
  if (member.sensitivity)
    FillCombo(Ctl<QComboBox>(this, 1035),
              {"ConfigVideo.Lowest", "ConfigVideo.Lower", "ConfigVideo.Middle", "ConfigVideo.High",
               "ConfigVideo.Higher", "ConfigVideo.Highest"},
              true);

  connect(list_, &QComboBox::currentIndexChanged, this, [this](int s) { SelectionChanged(s); });
  // The clicked signal comes from the user only, not from setChecked, so loading an entry does not
  // trigger it and ShowEntry has to call ApplyEnable itself.
  connect(Ctl<QCheckBox>(this, 1037), &QCheckBox::clicked, this, [this] { ApplyEnable(); });
  // The dialog starts from the bytes of the entry on screen, and only an accepted result is copied
  // back. Fields() does not cover these bytes, so this handler is their only way from the screen
  // into the entry.
  connect(Ctl<QPushButton>(this, 1403), &QPushButton::clicked, this, [this] {
    const int e = ButtonEntry();
    if (e < 0) return;
    CPtzLinkageDlg dlg(entries_[static_cast<size_t>(e)].data() + member_.linkage + kPtzLink);
    dlg.SetChannelCount(channels_);
    if (RunModal(dlg) == QDialog::Accepted)
      std::memcpy(entries_[static_cast<size_t>(e)].data() + member_.linkage + kPtzLink, dlg.Result().data(),
                  kPtzLinkBytes);
  });
  // Works like the PTZ handler, on the schedule bytes. For blind and loss entries the page's Save
  // later replaces them with the motion schedule of the same channel.
  connect(Ctl<QPushButton>(this, 1516), &QPushButton::clicked, this, [this] {
    const int e = ButtonEntry();
    if (e < 0) return;
    CTimePeriodDlg dlg(entries_[static_cast<size_t>(e)].data() + member_.linkage + kSchedule);
    if (RunModal(dlg) == QDialog::Accepted)
      std::memcpy(entries_[static_cast<size_t>(e)].data() + member_.linkage + kSchedule, dlg.Result().data(),
                  kScheduleBytes);
  });
  // The mask starts at byte 8 and has to end before the linkage; motion, with L at 136, leaves 128
  // bytes for it. The grid is checked again on the click because its size comes from the device.
  if (member.area) {
    connect(Ctl<QPushButton>(this, 1401), &QPushButton::clicked, this, [this] {
      const int e = ButtonEntry();
      if (e < 0 || !CAreaSelectDlg::GridUsable(grid_rows_, grid_columns_)) return;
      CAreaSelectDlg dlg(grid_rows_, grid_columns_, entries_[static_cast<size_t>(e)].data() + 8, window());
      dlg.SetEntry(e);
      if (dlg.exec() == QDialog::Accepted)
        std::memcpy(entries_[static_cast<size_t>(e)].data() + 8, dlg.Result().data(), kMaskBytes);
    });
  }
}

// Builds the table that ties control ids to byte offsets, used both for showing and for
// collecting, so the two directions cannot drift apart. For motion the latch edit 1046 maps to 136
// + 88 = 224. Ids and offsets do not run in the same order: 1039 is the beep and 1040 the mail.
std::vector<Field> CAlarmFamilyPage::Fields() const {
  const uint32_t L = member_.linkage;
  std::vector<Field> f = {
      {1037, 0, FieldKind::kCheck8},
      {1046, L + kLatch, FieldKind::kInt32},
      {1047, L + kRecordDelay, FieldKind::kInt32},
      {1038, L + kScreenTip, FieldKind::kCheck8, 1},
      {1040, L + kSendMail, FieldKind::kCheck8, 1},
      {1039, L + kBeep, FieldKind::kCheck8, 1},
      {1041, L + kFtp, FieldKind::kCheck8, 1},
  };
  f[0].width = 1;
  // Sensitivity and input type share offset 4, which works because no member has both. The loss
  // member has neither, as its linkage already begins there.
  if (member_.sensitivity) f.push_back({1035, 4, FieldKind::kIndexPlus1});
  if (member_.input_type) f.push_back({1517, 4, FieldKind::kIndex32});
  if (member_.interval) f.push_back({1044, L + kInterval, FieldKind::kInt32});
  return f;
}

void CAlarmFamilyPage::SetData(const std::vector<Block>& entries, int count, int channels, int outputs,
                               const Block& abilities, int grid_rows, int grid_columns) {
  // The counts are cut to the 64 entries held, so every later loop over them stays inside
  // entries_.
  count_ = std::clamp(count, 0, kAlarmEntries);
  channels_ = std::clamp(channels, 0, kAlarmEntries);
  outputs_ = std::clamp(outputs, 0, kAlarmEntries);
  // An entry of another size is skipped and the previous copy stays, which keeps every offset used
  // on entries_ within bounds.
  for (size_t i = 0; i < entries.size() && i < entries_.size(); ++i)
    if (entries[i].size() == member_.entry_size) entries_[i] = entries[i];
  if (abilities.size() == 144) abilities_ = abilities;
  grid_rows_ = grid_rows;
  grid_columns_ = grid_columns;
  if (member_.input_type)
    FillCombo(Ctl<QComboBox>(this, 1517), {"ConfigAlarm.NormalClose", "ConfigAlarm.NormalOpen"}, true);
  // Filling the list moves its current row. Without the blocker SelectionChanged would run and
  // could store the old controls over the data just copied in, so the first entry is shown
  // explicitly below.
  QSignalBlocker block(list_);
  list_->Fill(count_);
  shown_ = 0;
  ShowEntry(0);
}

// Gives the entry the dialog buttons work on: -1 when nothing is selected, and entry 0 for the
// "All" row, because that is the entry on screen then. With 16 entries, rows 0 to 15 are entries
// and row 16 is "All".
int CAlarmFamilyPage::ButtonEntry() const {
  const int s = list_->Selected();
  if (s < 0) return -1;
  return s >= count_ ? 0 : s;
}

void CAlarmFamilyPage::ShowEntry(int entry) {
  LayoutButtons();
  const auto f = Fields();
  ShowFields(this, f, entries_[static_cast<size_t>(std::clamp(entry, 0, kAlarmEntries - 1))]);
  // Has to follow ShowFields, because it reads the enable check that ShowFields has just set.
  ApplyEnable();
}

void CAlarmFamilyPage::StoreInto(int entry) {
  // An entry out of range is ignored here, while ShowEntry clamps it: showing the nearest entry
  // does no harm, but storing into it would overwrite another channel's settings.
  if (entry < 0 || entry >= kAlarmEntries) return;
  const auto f = Fields();
  CollectFields(this, f, entries_[static_cast<size_t>(entry)]);
}

// Greys the controls out according to the enable check without touching their values, so a
// disabled entry is still collected with the settings it had.
void CAlarmFamilyPage::ApplyEnable() {
  const bool on = Ctl<QCheckBox>(this, 1037)->isChecked();
  for (int id : {1044, 1046, 1047, 1038, 1039, 1040, 1041, 1414, 1415, 1416, 1417, 1403, 1516, 1517, 1035})
    if (QWidget* w = Ctl(this, id)) w->setEnabled(on);
  // The area button also needs a grid the mask can hold.
  if (QWidget* area = Ctl(this, 1401)) area->setEnabled(on && CAreaSelectDlg::GridUsable(grid_rows_, grid_columns_));
}

// When this runs, shown_ still names the row being left and the controls still hold its values.
// Going from 3 to 5 therefore stores into entry 3, shows entry 5 and only then moves shown_. A row
// of -1, as Clear sets, does nothing.
void CAlarmFamilyPage::SelectionChanged(int s) {
  if (s < 0) return;
  if (s >= count_) {
    // "All": entry 0 on the screen, nothing stored.
    ShowEntry(0);
    // A value equal to count_ marks "All" as the row shown, so leaving it skips StoreInto. Edits
    // made under "All" reach the entries only if Collect runs while it is still selected.
    shown_ = count_;
    return;
  }
  if (shown_ < count_) {
    if (s == shown_) return;
    StoreInto(shown_);
  }
  ShowEntry(s);
  shown_ = s;
}

// Under "All" the same controls are stored into every entry up to count_. Only the offsets listed
// by Fields() are written, so each entry keeps its own PTZ linkage, schedule and area mask.
void CAlarmFamilyPage::Collect() {
  const int s = list_->Selected();
  if (s < 0) return;
  if (s >= count_) {
    for (int e = 0; e < count_; ++e) StoreInto(e);
  } else {
    StoreInto(s);
  }
}

void CAlarmFamilyPage::Clear() {
  // This fires SelectionChanged(-1), which returns at once, so the blanked controls below are not
  // stored. With no row selected Collect and the dialog buttons do nothing either; entries_ keeps
  // its contents.
  list_->setCurrentIndex(-1);
  for (int id : {1035, 1517})
    if (auto* c = Ctl<QComboBox>(this, id)) c->setCurrentIndex(-1);
  for (int id : {1044, 1046, 1047})
    if (auto* e = Ctl<QLineEdit>(this, id)) e->setText("0");
  for (int id : {1037, 1038, 1039, 1040, 1041}) Ctl<QCheckBox>(this, id)->setChecked(false);
}

void CAlarmFamilyPage::LayoutButtons() {
  // The buttons of the last layout are taken again where the new one has them (a show of
  // another entry of 64 channels would otherwise make and destroy some 260 buttons), and start
  // unchecked as new ones; the rest go.
  std::map<QString, QPushButton*> old;
  // Object names are unique within a page, as "record.5" or "out.0", and serve as the key for
  // finding a button again.
  for (QWidget* w : buttons_) old.emplace(w->objectName(), static_cast<QPushButton*>(w));
  buttons_.clear();
  // The lambda hides the function of the same name, so the fallback has to be written with its
  // full namespace to reach that function.
  auto ChannelButton = [&](QWidget* parent, const QString& name, int number, QRect r) -> QPushButton* {
    auto it = old.find(name);
    if (it == old.end()) return ::marlin::ChannelButton(parent, name, number, r);
    QPushButton* b = it->second;
    // Taking the button out of old is what saves it: whatever remains there at the end is deleted,
    // and a reused button is also in buttons_ by then.
    old.erase(it);
    b->setChecked(false);
    b->setGeometry(r);
    b->show();
    return b;
  };
  QWidget* out_label = Ctl(this, 1406);
  // Without outputs the record row moves up into the place of the output row.
  int row_top = out_label->y();
  if (outputs_ < 1) {
    for (int id : {1406, 1407, 1408, 1046}) Ctl(this, id)->hide();
  } else {
    for (int id : {1406, 1407, 1408, 1046}) Ctl(this, id)->show();
    // Sixteen to a line, as the channel rows.
    for (int k = 0; k < outputs_; ++k)
      buttons_.push_back(
          ChannelButton(this, QString("out.%1").arg(k), k + 1,
                        {out_label->geometry().right() + 1 + (k % kPerLine) * kButtonSize,
                         out_label->y() + (k / kPerLine) * kButtonSize, kButtonSize, out_label->height()}));
    // Rounds up to whole lines of sixteen: with the label at 46, 20 outputs take (19 / 16 + 1) = 2
    // lines, so the next row starts at 46 + 40 + 8 = 94.
    row_top = out_label->y() + ((outputs_ - 1) / kPerLine + 1) * kButtonSize + 8;
  }
  QWidget* record = Ctl(this, 1409);
  const int h = record->height();
  // Counts the lines beyond the first: 16 channels give 0, 17 give 1 and 64 give 3.
  const int lines = channels_ > 0 ? (channels_ - 1) / kPerLine : 0;
  record->move(record->x(), row_top);
  QWidget* tour = Ctl(this, 1332);
  // Each row is placed from the one above it, so record, tour and snapshot must be moved in this
  // order. With 64 channels and the record row at 74, the tours start at 74 + 20 + 8 + 60 = 162
  // and the snapshots at 250.
  tour->move(tour->x(), record->y() + h + 8 + h * lines);
  QWidget* snap = Ctl(this, 1410);
  snap->move(snap->x(), tour->y() + h + 8 + h * lines);
  const bool snap_offered = abilities_[2] != 0;
  std::vector<QWidget*> snaps;
  for (int c = 0; c < channels_; ++c) {
    const int dx = (c % kPerLine) * kButtonSize, dy = (c / kPerLine) * kButtonSize;
    buttons_.push_back(
        ChannelButton(this, QString("record.%1").arg(c), c + 1,
                      {record->geometry().right() + 1 + dx, record->y() + dy, kButtonSize, kButtonSize}));
    buttons_.push_back(ChannelButton(this, QString("tour.%1").arg(c), c + 1,
                                     {tour->geometry().right() + 1 + dx, tour->y() + dy, kButtonSize, kButtonSize}));
    auto* s = ChannelButton(this, QString("snap.%1").arg(c), c + 1,
                            {snap->geometry().right() + 1 + dx, snap->y() + dy, kButtonSize, kButtonSize});
    // Comes after ChannelButton, which shows every button it makes or reuses.
    s->setVisible(snap_offered);
    buttons_.push_back(s);
    snaps.push_back(s);
  }
  snap->setVisible(snap_offered);
  const bool ftp = abilities_[33] != 0;
  Ctl(this, 1041)->setVisible(ftp);
  Ctl(this, 1417)->setVisible(ftp);
  // The rows below: under the snapshot lines when the device offers them, else under the tours.
  const QWidget* last = abilities_[2] == 1 ? snap : tour;
  // Skips the first line, the further lines and a gap. With the snapshot row last at 250 and 64
  // channels this gives 250 + 20 * 4 + 12 = 342, and the rows below follow at 374, 406 and 436.
  int y = last->y() + h * (lines + 1) + 12;
  for (int id : {1411, 1403, 1515, 1516}) MoveTo(this, id, y);
  y += 32;
  for (int id : {1412, 1047, 1413}) MoveTo(this, id, y);
  y += 32;
  for (int id : {1038, 1414, 1039, 1416}) MoveTo(this, id, y);
  y += 30;
  for (int id : {1040, 1415, 1041, 1417}) MoveTo(this, id, y);
  // Without the snapshot linkage its row is hidden, its room kept.
  if (abilities_[6] == 0) {
    for (QWidget* s : snaps) s->hide();
    snap->hide();
  }
  // Left over are the buttons the new layout has no place for, such as channels 17 to 64 after a
  // change to 16. Deleting a widget also removes it from its parent.
  for (auto& [name, b] : old) delete b;
}

// ---- Alarm outputs ------------------------------------------------------------------------

CAlarmOutputPage::CAlarmOutputPage(QWidget* parent) : QWidget(parent) {
  setObjectName("163");
  AddLabel(this, -1, "ConfigAlarm.AlarmMode", {10, 12, 90, 20});
  AddLabel(this, -1, "ConfigAlarm.Auto", {10, 42, 90, 20});
  AddLabel(this, -1, "ConfigAlarm.Manual", {10, 72, 90, 20});
  AddLabel(this, -1, "ConfigAlarm.Closed", {10, 102, 90, 20});
  AddLabel(this, -1, "ConfigAlarm.Status", {10, 142, 90, 20});
  AddLabel(this, 1552, "OneClick.All", {104, 12, 40, 20})->setAlignment(Qt::AlignCenter);
  // The "All" column's radios set every output; they are no group of their own.
  auto* all = new QButtonGroup(this);
  all->setExclusive(false);
  int mode = 0;
  for (int id : {1398, 1399, 1553}) {
    auto* r = AddRadio(this, id, "", {114, 40 + mode * 30, 20, 24});
    // Radio buttons under one parent exclude each other by default. That is switched off here so
    // that SetAll alone decides which of the three is marked.
    r->setAutoExclusive(false);
    // The lambda captures mode by value, so the three radios keep 0, 1 and 2 although the counter
    // moves on.
    connect(r, &QRadioButton::clicked, this, [this, mode] { SetAll(mode); });
    ++mode;
  }
  TranslateWindow(this);
}

void CAlarmOutputPage::SetData(const Block* block28, int outputs) {
  // The 512 bytes are 64 records of 8: the mode at k * 8 and the status at k * 8 + 4, so output 3
  // uses bytes 24 and 28. With a null or differently sized block the previous contents stay.
  if (block28 && block28->size() == 512) block_ = *block28;
  outputs_ = std::clamp(outputs, 0, kAlarmEntries);
  // The columns are made again only when the count changed.
  if (static_cast<int>(groups_.size()) != outputs_) {
    // columns_ lists every object made for the columns, while groups_ and states_ point at some of
    // the same objects. All three must be emptied together, or the latter two would keep dangling
    // pointers.
    for (QObject* o : columns_) delete o;
    columns_.clear();
    groups_.clear();
    states_.clear();
    // QRect::right() is the last pixel inside, hence the + 1: the label at 104, 40 wide, puts the
    // first column at 144 and output k at 144 + 20 * k.
    const int x0 = Ctl(this, 1552)->geometry().right() + 1;
    for (int k = 0; k < outputs_; ++k) {
      const int x = x0 + k * kButtonSize;
      auto* number = AddLabel(this, -1, std::to_string(k + 1), {x, 12, kButtonSize, 22});
      number->setObjectName(QString("number.%1").arg(k));
      number->setAlignment(Qt::AlignCenter);
      number->show();
      columns_.push_back(number);
      auto* group = new QButtonGroup(this);
      columns_.push_back(group);
      groups_.push_back(group);
      for (int m = 0; m < 3; ++m) {
        auto* r = new QRadioButton(this);
        r->setObjectName(QString("mode.%1.%2").arg(k).arg(m));
        r->setGeometry(x + 2, 40 + m * 30, kButtonSize, 24);
        // The button id equals the mode number, which lets Collect read the mode from checkedId().
        group->addButton(r, m);
        r->show();
        columns_.push_back(r);
      }
      auto* state = new QCheckBox(this);
      state->setObjectName(QString("state.%1").arg(k));
      state->setGeometry(x + 2, 40 + 2 * 30 + 24 + 10, kButtonSize, 20);
      // The status is only displayed, so the user cannot change it.
      state->setEnabled(false);
      state->show();
      columns_.push_back(state);
      states_.push_back(state);
    }
  }
  for (int k = 0; k < outputs_; ++k) {
    const int mode = GetI32(block_, static_cast<size_t>(k) * 8);
    QButtonGroup* group = groups_[static_cast<size_t>(k)];
    // A mode outside 0..2 leaves the three radios clear.
    group->setExclusive(false);
    for (int m = 0; m < 3; ++m) group->button(m)->setChecked(m == mode);
    group->setExclusive(true);
    states_[static_cast<size_t>(k)]->setChecked(GetI32(block_, static_cast<size_t>(k) * 8 + 4) != 0);
  }
}

// Checking one button in an exclusive group clears the other two. Nothing goes into block_ here;
// that happens in Collect.
void CAlarmOutputPage::SetAll(int mode) {
  for (QButtonGroup* g : groups_) g->button(mode)->setChecked(true);
  int m = 0;
  for (int id : {1398, 1399, 1553}) Ctl<QRadioButton>(this, id)->setChecked(m++ == mode);
}

void CAlarmOutputPage::Collect() {
  for (int k = 0; k < outputs_; ++k) {
    const int checked = groups_[static_cast<size_t>(k)]->checkedId();
    // checkedId() is -1 when no radio is set, so an output that arrived with a mode outside 0..2
    // is written back as 0 unless the user picks one.
    PutI32(block_, static_cast<size_t>(k) * 8, checked == 1 ? 1 : checked == 2 ? 2 : 0);
    PutI32(block_, static_cast<size_t>(k) * 8 + 4, 0);
  }
}

// ---- Abnormal events ----------------------------------------------------------------------

CAbnormalEventPage::CAbnormalEventPage(QWidget* parent) : QWidget(parent) {
  setObjectName("164");
  AddLabel(this, -1, "ConfigAlarm.EventType", {10, 12, 90, 20});
  AddCombo(this, 1555, {104, 10, 220, 24});
  AddCheck(this, 1241, "ConfigAlarm.Enable", {10, 46, 200, 24});
  AddCheck(this, 1038, "ConfigAlarm.ScreenTip", {10, 76, 200, 24});
  AddCheck(this, 1039, "ConfigAlarm.Beep", {10, 106, 200, 24});
  AddLabel(this, 1557, "HDDManager.LowerCapa", {10, 138, 90, 20});
  AddEdit(this, 1044, {104, 136, 60, 24}, true);
  AddLabel(this, 1556, "%", {170, 138, 20, 20});
  AddButton(this, 1, "OneClick.OK", {10, 400, 90, 28})->hide();
  AddButton(this, 2, "OneClick.Cancel", {110, 400, 90, 28})->hide();
  AddButton(this, 1554, "OneClick.Refrush", {210, 400, 90, 28})->hide();
  TranslateWindow(this);
  // Runs before the signals are connected, so emptying the list and the checks calls no handler.
  // It also hides the threshold controls until an event that needs them is shown.
  Clear();
  connect(List(), &QComboBox::currentIndexChanged, this, [this] { ShowEvent(); });
  connect(Ctl<QCheckBox>(this, 1241), &QCheckBox::clicked, this, [this] { ApplyEnable(); });
  // The two linkage checks write into the event's block on each click. Changing the event
  // therefore needs no store step, unlike the family pages.
  connect(Ctl<QCheckBox>(this, 1038), &QCheckBox::clicked, this, [this](bool on) {
    if (const int e = SelectedEvent(); e >= 0) EventBlock(e)[kEvents[e].linkage + kScreenTip] = on ? 1 : 0;
  });
  connect(Ctl<QCheckBox>(this, 1039), &QCheckBox::clicked, this, [this](bool on) {
    if (const int e = SelectedEvent(); e >= 0) EventBlock(e)[kEvents[e].linkage + kBeep] = on ? 1 : 0;
  });
  // textEdited reports typing only, so the setText calls inside do not call the handler again.
  // Typing 250 turns the text into 100 and stores 100. Block 1 can be fixed here because the edit
  // is visible for that event alone.
  connect(Ctl<QLineEdit>(this, 1044), &QLineEdit::textEdited, this, [this](const QString& text) {
    auto* edit = Ctl<QLineEdit>(this, 1044);
    const int v = EditValue(edit);
    if (v > 100) edit->setText("100");
    if (v < 0) edit->setText("0");
    PutI32(EventBlock(1), 4, std::clamp(v, 0, 100));
    (void)text;
  });
}

QComboBox* CAbnormalEventPage::List() const {
  return Ctl<QComboBox>(this, 1555);
}

// The row is not the event number, since events the device lacks have no row. If ability byte 15
// is zero, events 0 and 2 drop out and row 0 may be event 1; the item data holds the real number.
int CAbnormalEventPage::SelectedEvent() const {
  const int i = List()->currentIndex();
  return i < 0 ? -1 : List()->itemData(i).toInt();
}

void CAbnormalEventPage::SetData(const Block& b97, const Block& b99, const Block& b100, const Block& b101,
                                 const Block& abilities, const Block& b98) {
  // Clearing and adding items changes the current row, which would call ShowEvent before the new
  // blocks are in place. It is called once by hand at the end.
  QSignalBlocker block(List());
  List()->clear();
  for (int e = 0; e < 5; ++e)
    if (abilities.size() == 144 && abilities[static_cast<size_t>(kEvents[e].ability)] != 0)
      List()->addItem(Tr(kEvents[e].key), e);
  // Puts the arguments into the order of kEvents; b98 comes last in the parameter list but belongs
  // to event 1.
  const Block* in[5] = {&b97, &b98, &b99, &b100, &b101};
  for (int e = 0; e < 5; ++e)
    if (in[e]->size() == blocks_[static_cast<size_t>(e)].size()) blocks_[static_cast<size_t>(e)] = *in[e];
  List()->setCurrentIndex(List()->count() > 0 ? 0 : -1);
  ShowEvent();
}

void CAbnormalEventPage::ShowEvent() {
  const int e = SelectedEvent();
  const bool threshold = e == 1;
  for (int id : {1557, 1044, 1556}) Ctl(this, id)->setVisible(threshold);
  // Without a selected event there is no block to read, so only the threshold controls have been
  // dealt with by this point.
  if (e < 0) return;
  const Block& b = EventBlock(e);
  Ctl<QCheckBox>(this, 1241)->setChecked(b[0] != 0);
  Ctl<QCheckBox>(this, 1038)->setChecked(b[kEvents[e].linkage + kScreenTip] != 0);
  Ctl<QCheckBox>(this, 1039)->setChecked(b[kEvents[e].linkage + kBeep] != 0);
  if (threshold) Ctl<QLineEdit>(this, 1044)->setText(QString::number(GetI32(b, 4)));
  ApplyEnable();
}

void CAbnormalEventPage::ApplyEnable() {
  const int e = SelectedEvent();
  const bool on = Ctl<QCheckBox>(this, 1241)->isChecked();
  for (int id : {1038, 1039}) Ctl(this, id)->setEnabled(on);
  Ctl(this, 1044)->setEnabled(on && e == 1);
  // Apart from greying out, this stores the enable flag in byte 0 of the selected event, which is
  // how a click on the check reaches the block.
  if (e >= 0) EventBlock(e)[0] = on ? 1 : 0;
}

void CAbnormalEventPage::Collect() {
  // Only the selected event is taken from the controls; the others were brought up to date by the
  // handlers while they were on screen.
  const int e = SelectedEvent();
  if (e < 0) return;
  Block& b = EventBlock(e);
  b[0] = Ctl<QCheckBox>(this, 1241)->isChecked() ? 1 : 0;
  b[kEvents[e].linkage + kScreenTip] = Ctl<QCheckBox>(this, 1038)->isChecked() ? 1 : 0;
  b[kEvents[e].linkage + kBeep] = Ctl<QCheckBox>(this, 1039)->isChecked() ? 1 : 0;
  if (e == 1) PutI32(b, 4, std::clamp(EditValue(Ctl<QLineEdit>(this, 1044)), 0, 100));
}

void CAbnormalEventPage::Clear() {
  // With the signals blocked ShowEvent does not run, so the threshold controls are hidden here
  // directly. The empty list makes SelectedEvent return -1, and Collect then changes nothing.
  QSignalBlocker block(List());
  List()->clear();
  for (int id : {1241, 1038, 1039}) Ctl<QCheckBox>(this, id)->setChecked(false);
  for (int id : {1557, 1044, 1556}) Ctl(this, id)->hide();
}

// ---- The container ------------------------------------------------------------------------

CAlarmConfigPage::CAlarmConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 134) {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1059");
  tabs_->setTabPosition(QTabWidget::East);
  tabs_->setGeometry(4, 4, 700, 534);
  auto* save = AddButton(this, 1096, "LogType.SaveConfig", {470, 546, 110, 28});
  auto* update = AddButton(this, 1097, "LogType.Update", {590, 546, 110, 28});
  TranslateWindow(this);
  // This order fixes the meaning of family_: 0 input, 1 motion, 2 loss, 3 blind. Load and Save
  // address the pages by these numbers, so reordering the tabs means changing both.
  const AlarmMember* members[4] = {&kInput, &kMotion, &kLoss, &kBlind};
  const char* titles[6] = {"Title.AlarmIn",     "Title.MotionDetectConfig", "Title.VideoLossConfig",
                           "Title.BlindConfig", "Title.AlarmOut",           "Title.AbnormalAlarm"};
  for (int i = 0; i < 4; ++i) {
    // Created without a parent because addTab hands the page over to the tab widget, which then
    // owns it.
    family_[static_cast<size_t>(i)] = new CAlarmFamilyPage(nullptr, *members[i]);
    tabs_->addTab(family_[static_cast<size_t>(i)], Tr(titles[i]));
  }
  output_ = new CAlarmOutputPage(nullptr);
  tabs_->addTab(output_, Tr(titles[4]));
  abnormal_ = new CAbnormalEventPage(nullptr);
  tabs_->addTab(abnormal_, Tr(titles[5]));
  tabs_->setCurrentIndex(0);
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  AddSaveButton(save);
  connect(update, &QPushButton::clicked, this, [this] {
    Clear();
    Load();
  });
}

void CAlarmConfigPage::ShowSubPage(int index) {
  tabs_->setCurrentIndex(std::clamp(index, 0, 5));
}

void CAlarmConfigPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  // The working copies hold 64 entries: counts beyond are cut there.
  const int n = std::clamp(Shell()->TotalChannels(), 0, kAlarmEntries);
  const int a = std::clamp(Shell()->AlarmInputs(), 0, kAlarmEntries);
  const int o = std::clamp(Shell()->AlarmOutputs(), 0, kAlarmEntries);
  // The order of these requests fixes where each answer is found below. With n = 16 and a = 4:
  // motion is 0 to 15, blind 16 to 31, loss 32 to 47, input 48 to 51, then the grid at 52, the
  // outputs at 53 and the abilities at 54.
  std::vector<BlockRead> alarm_reads;
  for (const auto* m : {&kMotion, &kBlind, &kLoss, &kInput})
    for (int i = 0; i < (m->per_input ? a : n); ++i)
      alarm_reads.push_back({static_cast<DWORD>(m->block), i, m->entry_size});
  alarm_reads.push_back({13, 0, 8});
  alarm_reads.push_back({28, -1, 512});
  alarm_reads.push_back({9, 0, 144});
  const BlockRead abnormal_reads[] = {{97, -1, 1884},  {9, -1, 144},    {99, -1, 1884},
                                      {100, -1, 1884}, {101, -1, 1884}, {98, -1, 1904}};
  // Both groups in one exchange; each stops at its own first miss.
  std::optional<std::vector<Block>> alarm, abnormal;
  // Cleared before reading, so a failed read cannot leave an earlier success standing and let Save
  // write.
  SetRead(false);
  Shell()->Exchange([&] {
    alarm = ReadBlocks(login, alarm_reads);
    abnormal = ReadBlocks(login, abnormal_reads);
  });
  // Each group fills its pages on its own, so one that arrived is shown even when the other
  // failed; saving still needs both.
  if (alarm) {
    auto& b = *alarm;
    auto part = [&](size_t from, int count) {
      return std::vector<Block>(b.begin() + static_cast<long>(from),
                                b.begin() + static_cast<long>(from + static_cast<size_t>(count)));
    };
    const size_t un = static_cast<size_t>(n);
    const auto motion = part(0, n), blind = part(un, n), loss = part(2 * un, n), input = part(3 * un, a);
    const size_t tail = 3 * un + static_cast<size_t>(a);
    const Block& grid = b[tail];
    const Block& outputs = b[tail + 1];
    const Block& abilities = b[tail + 2];
    // Save loops over this count and not over a fresh one from the shell, so it writes only
    // channels that were read.
    channels_ = n;
    family_[0]->SetData(input, a, n, o, abilities);
    family_[1]->SetData(motion, n, n, o, abilities, GetI32(grid, 0), GetI32(grid, 4));
    family_[2]->SetData(loss, n, n, o, abilities);
    family_[3]->SetData(blind, n, n, o, abilities);
    output_->SetData(&outputs, o);
  }
  if (abnormal) {
    auto& b = *abnormal;
    // The indexes follow abnormal_reads, where the ability block comes second and block 98 last.
    abnormal_->SetData(b[0], b[2], b[3], b[4], b[1], b[5]);
  }
  // The save writes both groups: it needs both as the device has them.
  if (alarm && abnormal) {
    SetRead(true);
  } else {
    ShowReadFailure();
  }
}

void CAlarmConfigPage::Clear() {
  // The controls are blank from here on, so saving stays barred until a Load succeeds; the Update
  // button calls Load right after this.
  SetRead(false);
  for (auto* f : family_) f->Clear();
  abnormal_->Clear();
}

void CAlarmConfigPage::Save() {
  const LONG login = Shell()->LoginId();
  if (login <= 0 || !CheckRead()) return;
  // The controls have to be collected before the entries are used below, as the edits on screen
  // are not in them yet.
  family_[0]->Collect();
  family_[1]->Collect();
  family_[3]->Collect();
  family_[2]->Collect();
  output_->Collect();
  abnormal_->Collect();
  auto& motion = family_[1]->Entries();
  auto& blind = family_[3]->Entries();
  auto& loss = family_[2]->Entries();
  auto& input = family_[0]->Entries();
  // The blind and loss schedules follow the motion schedule of the same channel.
  const int n = channels_;
  for (int i = 0; i < n; ++i) {
    // L differs between the members, so the same schedule lies at 136 + 604 = 740 in a motion
    // entry, 612 in a blind one and 608 in a loss one. The copy changes the pages' own entries, as
    // the references above point into them.
    const auto* schedule = motion[static_cast<size_t>(i)].data() + kMotion.linkage + kSchedule;
    std::memcpy(blind[static_cast<size_t>(i)].data() + kBlind.linkage + kSchedule, schedule, kScheduleBytes);
    std::memcpy(loss[static_cast<size_t>(i)].data() + kLoss.linkage + kSchedule, schedule, kScheduleBytes);
  }
  const int a = std::clamp(Shell()->AlarmInputs(), 0, kAlarmEntries);
  const Block& outputs = output_->Data();
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    // The abnormal group: only a reboot request counts of its results.
    for (int e : {0, 2, 3, 4, 1}) {
      const Block& b = abnormal_->EventBlock(e);
      const LONG r = NetSdkSetConfig(login, static_cast<DWORD>(kEvents[e].block), -1, b.data(),
                                     static_cast<DWORD>(b.size()), kExchangeWait);
      if (r == NETSDK_NEED_REBOOT) outcome.Add(r);
    }
    // The alarm group: a refusal (0) ends the writing; other failures are counted and it goes on.
    auto write = [&](int block, LONG channel, const Block& b) {
      // The result is counted before it is tested, so the refusal that ends the writing is part of
      // the outcome too.
      const LONG r = NetSdkSetConfig(login, static_cast<DWORD>(block), channel, b.data(), static_cast<DWORD>(b.size()),
                                     kExchangeWait);
      outcome.Add(r);
      return r != 0;
    };
    // The return inside these loops leaves only the function given to Exchange. If motion channel
    // 3 is refused, the later channels, inputs, blind, loss and outputs are not sent, but
    // ReportSave still runs.
    for (int i = 0; i < n; ++i)
      if (!write(24, i, motion[static_cast<size_t>(i)])) return;
    for (int i = 0; i < a; ++i)
      if (!write(27, i, input[static_cast<size_t>(i)])) return;
    for (int i = 0; i < n; ++i)
      if (!write(25, i, blind[static_cast<size_t>(i)])) return;
    for (int i = 0; i < n; ++i)
      if (!write(26, i, loss[static_cast<size_t>(i)])) return;
    write(28, -1, outputs);
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
