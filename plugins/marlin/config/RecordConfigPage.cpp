// Tab 3: record settings per channel (block 23) with the weekly schedule.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "plugins/marlin/config/ConfigPages.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Sixteen bytes of general values come first, then 42 sections of 28 bytes (7 days of 6 rows),
// then 42 masks of 4 bytes: 16 + 42 * 28 = 1192 and 1192 + 42 * 4 = 1360. These constants depend
// on each other.
constexpr uint32_t kRecordSize = 1360;
constexpr uint32_t kSections = 16, kKinds = 1192;
constexpr int kDays = 7, kRows = 6;

// Per row: start hour, start minute, end hour, end minute; regular, detect, alarm boxes.
struct RowIds {
  int edits[4];
  int regular, detect, alarm;
};
// The box ids follow no single step from row to row, so they are listed and not computed.
constexpr RowIds kRowIds[kRows] = {
    {{1135, 1136, 1137, 1138}, 1171, 1179, 1175}, {{1139, 1140, 1141, 1142}, 1172, 1180, 1176},
    {{1143, 1144, 1145, 1146}, 1039, 1043, 1041}, {{1147, 1148, 1149, 1150}, 1040, 1044, 1042},
    {{1151, 1152, 1153, 1154}, 1173, 1181, 1177}, {{1155, 1156, 1157, 1158}, 1174, 1182, 1178},
};

// Day is 0 to 6 from Sunday, row 0 to 5. Day 2, row 3 is entry 15 and starts at 16 + 15 * 28 =
// 436. Day 7, the combo's entry for all days, has no section: it would land at 1192, where the
// masks begin, so callers turn it into real days first.
size_t Section(int day, int row) {
  return kSections + static_cast<size_t>(6 * day + row) * 28;
}
size_t Kind(int day, int row) {
  return kKinds + static_cast<size_t>(6 * day + row) * 4;
}

constexpr Field kGeneral[] = {
    {1131, 4, FieldKind::kCheck8, 1},
    {1132, 0, FieldKind::kInt32},
    {1046, 8, FieldKind::kInt32},
};

// Runs the row's time check when one of its edits loses the focus.
class FocusWatch : public QObject {
 public:
  FocusWatch(CRecordConfigPage* page, int row, bool hour) : QObject(page), page_(page), row_(row), hour_(hour) {}
  // Returning false lets the edit handle the event too; swallowed, the line edit would not learn
  // that it lost the focus.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::FocusOut) page_->CheckRow(row_, hour_, qobject_cast<QWidget*>(watched));
    return false;
  }

 private:
  CRecordConfigPage* page_;
  int row_;
  bool hour_;
};

}  // namespace

CRecordConfigPage::CRecordConfigPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 132) {
  AddLabel(this, -1, "ConfigAlarm.ChannelNo", {10, 12, 80, 20});
  AddEntryList(this, 1099, {94, 10, 90, 24});
  AddCheck(this, 1131, "RecordStorage.Redu", {200, 10, 100, 24});
  AddLabel(this, -1, "RecordStorage.PreRecord", {10, 44, 80, 20});
  AddEdit(this, 1132, {94, 42, 60, 24}, true);
  AddLabel(this, -1, "OneClick.Sec", {160, 44, 40, 20});
  AddLabel(this, -1, "RecordStorage.RecordLen", {220, 44, 80, 20});
  AddEdit(this, 1046, {304, 42, 60, 24}, true);
  AddLabel(this, -1, "ConfigGeneral.Minute", {370, 44, 50, 20});
  AddLabel(this, -1, "RecordConfig.Mode", {10, 78, 80, 20});
  AddRadio(this, 1397, "Record.Auto", {94, 76, 90, 24});
  AddRadio(this, 1398, "Record.Manual", {190, 76, 90, 24});
  AddRadio(this, 1399, "Record.Closed", {286, 76, 90, 24});
  AddLabel(this, -1, "RecordStorage.Week", {10, 112, 80, 20});
  AddCombo(this, 1133, {94, 110, 110, 24});
  AddLabel(this, -1, "RecordStorage.General", {330, 142, 50, 20});
  AddLabel(this, -1, "RecordStorage.Detect", {384, 142, 50, 20});
  AddLabel(this, -1, "RecordStorage.Alarm", {438, 142, 50, 20});
  for (int k = 0; k < kRows; ++k) {
    const int y = 168 + k * 32;
    AddLabel(this, -1, "RecordStorage.TimeSection" + std::to_string(k + 1), {10, y + 2, 80, 20});
    const int xs[4] = {94, 134, 194, 234};
    for (int i = 0; i < 4; ++i) {
      QLineEdit* e = AddEdit(this, kRowIds[k].edits[i], {xs[i], y, 36, 24}, true);
      e->setMaxLength(2);
      e->installEventFilter(new FocusWatch(this, k, i == 0 || i == 2));
    }
    AddLabel(this, -1, "-", {176, y + 2, 14, 20});
    AddCheck(this, kRowIds[k].regular, "", {344, y, 24, 24});
    AddCheck(this, kRowIds[k].detect, "", {398, y, 24, 24});
    AddCheck(this, kRowIds[k].alarm, "", {452, y, 24, 24});
  }
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  TranslateWindow(this);
  FillCombo(Ctl<QComboBox>(this, 1133),
            {"OneClick.Sun", "OneClick.Mon", "OneClick.Tue", "OneClick.Wed", "OneClick.Thu", "OneClick.Fri",
             "OneClick.Sat", "OneClick.All"},
            true);
  Clear();

  // Index channels_, one past the last channel, means all channels and shows channel 0 as a
  // sample. Moving between two channels stores the form in memory for the one being left; going to
  // or from the entry for all stores nothing, so edits not yet stored are dropped.
  connect(Ctl<CEntryList>(this, 1099), &QComboBox::currentIndexChanged, this, [this](int s) {
    if (s < 0 || records_.empty()) return;
    if (s == channels_) {
      ShowChannel(0);
      current_ = channels_;
    } else if (current_ == channels_) {
      ShowChannel(s);
      current_ = s;
    } else if (s != current_) {
      // Must precede ShowChannel, which overwrites the form and sets day_ to today.
      StoreChannel(current_);
      ShowChannel(s);
      current_ = s;
    }
  });
  // Moving from one single day to another stores the first. The entry for all days shows Sunday,
  // and going to or from it stores nothing. With all channels selected, current_ is no valid index
  // into records_, so channel 0 stands in.
  connect(Ctl<QComboBox>(this, 1133), &QComboBox::currentIndexChanged, this, [this](int w) {
    if (w < 0 || records_.empty()) return;
    const int channel = current_ == channels_ ? 0 : current_;
    if (w == kDays) {
      ShowDay(channel, 0);
    } else if (day_ == kDays) {
      ShowDay(channel, w);
    } else if (w != day_) {
      StoreDay(channel, day_);
      ShowDay(channel, w);
    }
    day_ = w;
  });
  for (int id : {1397, 1398, 1399})
    connect(Ctl<QRadioButton>(this, id), &QRadioButton::clicked, this, [this] { ApplyMode(); });
}

void CRecordConfigPage::Load() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  const int n = std::clamp(Shell()->TotalChannels(), 0, 64);
  std::vector<BlockRead> reads;
  for (int i = 0; i < n; ++i) reads.push_back({23, i, kRecordSize});
  std::optional<std::vector<Block>> got;
  SetRead(false);
  Shell()->Exchange([&] { got = ReadBlocks(login, reads); });
  // Every channel's record, whole, or nothing changes (and nothing can be saved).
  if (!got) return ShowReadFailure();
  SetRead(true);
  check_ = false;
  records_ = std::move(*got);
  channels_ = n;
  auto* list = Ctl<CEntryList>(this, 1099);
  {
    // Unblocked, the list's handler could store the old form into the records just read.
    QSignalBlocker block(list);
    list->Fill(n);
  }
  current_ = 0;
  if (n > 0) ShowChannel(0);
  check_ = true;
}

// The old records_ stay; SetRead(false) is what keeps them from being sent, because Save then
// refuses. The rows fall back to 0:00 to 24:00 with no box ticked.
void CRecordConfigPage::Clear() {
  SetRead(false);
  QSignalBlocker b1(Ctl<QComboBox>(this, 1099));
  QSignalBlocker b2(Ctl<QComboBox>(this, 1133));
  Ctl<QComboBox>(this, 1099)->setCurrentIndex(-1);
  Ctl<QComboBox>(this, 1133)->setCurrentIndex(-1);
  Ctl<QLineEdit>(this, 1132)->clear();
  Ctl<QLineEdit>(this, 1046)->clear();
  Ctl<QCheckBox>(this, 1131)->setChecked(false);
  const bool check = check_;
  check_ = false;
  for (const RowIds& r : kRowIds) {
    Ctl<QLineEdit>(this, r.edits[0])->setText("0");
    Ctl<QLineEdit>(this, r.edits[1])->setText("0");
    Ctl<QLineEdit>(this, r.edits[2])->setText("24");
    Ctl<QLineEdit>(this, r.edits[3])->setText("0");
    for (int id : {r.regular, r.detect, r.alarm}) Ctl<QCheckBox>(this, id)->setChecked(false);
  }
  check_ = check;
}

void CRecordConfigPage::ShowChannel(int channel) {
  const Block& r = records_[static_cast<size_t>(channel)];
  ShowFields(this, kGeneral, r);
  // 0 is closed, 1 manual, any other value automatic. StoreChannel writes 2 for automatic, so a 5
  // from the device becomes 2 once the channel is stored.
  const int mode = GetI32(r, 12);
  Ctl<QRadioButton>(this, 1398)->setChecked(mode == 1);
  Ctl<QRadioButton>(this, 1399)->setChecked(mode == 0);
  Ctl<QRadioButton>(this, 1397)->setChecked(mode != 0 && mode != 1);
  ApplyMode();
  const int today = QDate::currentDate().dayOfWeek() % 7;  // Sunday = 0
  {
    // Load arrives here with new records but the old form, which the combo's handler could
    // otherwise store into channel 0.
    QSignalBlocker block(Ctl<QComboBox>(this, 1133));
    Ctl<QComboBox>(this, 1133)->setCurrentIndex(today);
  }
  day_ = today;
  ShowDay(channel, today);
}

void CRecordConfigPage::ShowDay(int channel, int day) {
  const Block& r = records_[static_cast<size_t>(channel)];
  // The former value is restored at the end, not true, because Load calls this with the checks
  // already off and needs them to stay off.
  const bool check = check_;
  check_ = false;
  for (int k = 0; k < kRows; ++k) {
    const size_t s = Section(day, k);
    // The section's values at 0, 12 and 24 are not shown, and StoreDay leaves them as the device
    // sent them.
    const int values[4] = {GetI32(r, s + 4), GetI32(r, s + 8), GetI32(r, s + 16), GetI32(r, s + 20)};
    for (int i = 0; i < 4; ++i) Ctl<QLineEdit>(this, kRowIds[k].edits[i])->setText(QString::number(values[i]));
    // The bits are not in the order of the columns: a mask of 5 ticks regular and detect, 3 ticks
    // regular and alarm.
    const int mask = GetI32(r, Kind(day, k));
    Ctl<QCheckBox>(this, kRowIds[k].regular)->setChecked(mask & 1);
    Ctl<QCheckBox>(this, kRowIds[k].alarm)->setChecked(mask & 2);
    Ctl<QCheckBox>(this, kRowIds[k].detect)->setChecked(mask & 4);
  }
  check_ = check;
}

void CRecordConfigPage::StoreDay(int channel, int day) {
  Block& r = records_[static_cast<size_t>(channel)];
  // A single day runs the loop once; 7 runs it from 0 to 6 and copies the form's six rows to the
  // whole week.
  for (int d = (day == kDays ? 0 : day); d <= (day == kDays ? kDays - 1 : day); ++d) {
    for (int k = 0; k < kRows; ++k) {
      const size_t s = Section(d, k);
      const size_t at[4] = {s + 4, s + 8, s + 16, s + 20};
      for (int i = 0; i < 4; ++i) PutI32(r, at[i], EditValue(Ctl<QLineEdit>(this, kRowIds[k].edits[i])));
      const int mask = (Ctl<QCheckBox>(this, kRowIds[k].regular)->isChecked() ? 1 : 0) |
                       (Ctl<QCheckBox>(this, kRowIds[k].alarm)->isChecked() ? 2 : 0) |
                       (Ctl<QCheckBox>(this, kRowIds[k].detect)->isChecked() ? 4 : 0);
      PutI32(r, Kind(d, k), mask);
    }
  }
}

// Writes to memory only. Days other than day_ keep their values, unless day_ is 7, which covers
// the week.
void CRecordConfigPage::StoreChannel(int channel) {
  Block& r = records_[static_cast<size_t>(channel)];
  if (Ctl<QRadioButton>(this, 1397)->isChecked()) PutI32(r, 12, 2);
  if (Ctl<QRadioButton>(this, 1398)->isChecked()) PutI32(r, 12, 1);
  if (Ctl<QRadioButton>(this, 1399)->isChecked()) PutI32(r, 12, 0);
  CollectFields(this, kGeneral, r);
  StoreDay(channel, day_);
}

// Disabled controls keep their content, so StoreDay still writes the times and boxes in the manual
// and closed modes.
void CRecordConfigPage::ApplyMode() {
  const bool on = Ctl<QRadioButton>(this, 1397)->isChecked();
  Ctl(this, 1133)->setEnabled(on);
  for (const RowIds& r : kRowIds) {
    for (int id : r.edits) Ctl(this, id)->setEnabled(on);
    for (int id : {r.regular, r.detect, r.alarm}) Ctl(this, id)->setEnabled(on);
  }
}

// Leaving an hour edit compares the hours; leaving a minute edit compares the minutes if both
// hours are equal. The end is raised to the start: 10:00 to 08:00 becomes 10:00 to 10:00, and
// 10:30 to 10:15 becomes 10:30 to 10:30.
void CRecordConfigPage::CheckRow(int row, bool hour, QWidget* left) {
  if (!check_ || row < 0 || row >= kRows) return;
  QLineEdit* e[4];
  int v[4];
  for (int i = 0; i < 4; ++i) {
    e[i] = Ctl<QLineEdit>(this, kRowIds[row].edits[i]);
    v[i] = EditValue(e[i]);
  }
  bool corrected = false;
  if (hour && v[2] < v[0]) {
    v[2] = v[0];
    corrected = true;
  }
  if (!hour && v[0] == v[2] && v[3] < v[1]) {
    v[3] = v[1];
    corrected = true;
  }
  if (!corrected) return;
  // Giving the focus back can take it from another edit of the page, whose watcher then calls here
  // too; the flag makes that nested call return at once.
  check_ = false;
  for (int i = 0; i < 4; ++i) e[i]->setText(QString::asprintf("%02d", v[i]));
  // The focus goes back to the edit that was left; its next leaving checks the row again.
  if (left) left->setFocus();
  check_ = true;
}

void CRecordConfigPage::Save() {
  if (!CheckRead()) return;
  auto* list = Ctl<CEntryList>(this, 1099);
  const int s = list->Selected();
  if (s < 0 || records_.empty()) {
    if (s >= 0 && channels_ == 0) Shell()->ReportSave(SaveOutcome{});
    return;
  }
  // With all channels selected the form goes into each record, but just for the day shown unless
  // the combo is on all days.
  if (s == channels_) {
    for (int c = 0; c < channels_; ++c) StoreChannel(c);
  } else {
    StoreChannel(s);
  }
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  SaveOutcome outcome;
  Shell()->Exchange([&] {
    // All records are sent, because switching channels stored earlier edits in memory only. The
    // loop ends at the first result Add refuses; if that is channel 2, channels 0 and 1 have
    // already been sent.
    for (int i = 0; i < channels_; ++i) {
      const Block& r = records_[static_cast<size_t>(i)];
      if (!outcome.Add(NetSdkSetConfig(login, 23, i, r.data(), kRecordSize, kExchangeWait))) break;
    }
  });
  Shell()->ReportSave(outcome);
}

}  // namespace marlin
