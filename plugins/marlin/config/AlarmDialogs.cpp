/*
 * Lets a user edit three alarm settings: a grid of cells packed into a bit mask, a week of time
 * sections drawn as coloured bars, and a PTZ action per channel. The constructors copy the given
 * bytes, so cancelling leaves the caller's data alone. Controls are found again by numeric id
 * through Ctl, so the id given at creation must match the one used later. The area dialog keeps
 * its live state in the grid until Result packs it. The time dialog writes edits into schedule_
 * and redraws the bars from there. The PTZ dialog changes links_ only on OK.
 */
#include "plugins/marlin/config/AlarmDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <cstring>

#include "compat/bytes.h"

namespace marlin {

namespace {

const QColor kUnselected(100, 100, 255);
const QColor kSelected(143, 197, 254);

}  // namespace

CAreaGridWnd::CAreaGridWnd(QWidget* parent) : QWidget(parent) {
  setObjectName("2024");
}

// The casts keep the low 16 bits, so -1 becomes 65535 and is refused. A refused size leaves the
// old one and the defaults are 12 x 16, so rows_ and columns_ are never 0 and CellAt and
// paintEvent can divide by them.
bool CAreaGridWnd::SetSize(int rows, int columns) {
  rows = static_cast<uint16_t>(rows);
  columns = static_cast<uint16_t>(columns);
  if (rows < 1 || rows > kGridMax || columns < 1 || columns > kGridMax) return false;
  rows_ = rows;
  columns_ = columns;
  update();
  return true;
}

// cells_ has a fixed stride of kGridMax, not columns_, so a change of size moves no cell: row 2,
// column 5 is at 2 * 36 + 5 = 77 for every size. The bounds are those of the storage, not of the
// shown grid.
int CAreaGridWnd::GetCell(int row, int column) const {
  if (row < 0 || row >= kGridMax || column < 0 || column >= kGridMax) return 0;
  return cells_[static_cast<size_t>(row * kGridMax + column)];
}

void CAreaGridWnd::SetCell(int row, int column, int state) {
  if (row < 0 || row >= kGridMax || column < 0 || column >= kGridMax) return;
  cells_[static_cast<size_t>(row * kGridMax + column)] = state;
  update();
}

// Cell sizes are rounded down: a width of 470 with 16 columns gives 29-pixel cells, so x from 464
// on yields column 16 and is refused. Negative coordinates, which a drag past the left or top edge
// gives, count as 0. The outputs may be written even when the result is false.
bool CAreaGridWnd::CellAt(QPoint p, int* row, int* column) const {
  const int w = width() / columns_, h = height() / rows_;
  if (w <= 0 || h <= 0) return false;
  *column = std::max(p.x(), 0) / w;
  *row = std::max(p.y(), 0) / h;
  return *column < columns_ && *row < rows_;
}

void CAreaGridWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const int w = width() / columns_, h = height() / rows_;
  if (w <= 0 || h <= 0) return;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      // The last column and row reach the client area's edges.
      const int right = c == columns_ - 1 ? width() : (c + 1) * w;
      const int bottom = r == rows_ - 1 ? height() : (r + 1) * h;
      const QRect cell(c * w, r * h, right - c * w, bottom - r * h);
      p.fillRect(cell, GetCell(r, c) ? kSelected : kUnselected);
      p.setPen(Qt::white);
      // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height, so
      // the size is cut by one to keep the outline inside its own cell.
      p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }
}

void CAreaGridWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int row = 0, column = 0;
  if (!CellAt(e->position().toPoint(), &row, &column)) return;
  // The cell is flipped first and its new state becomes the anchor state. A drag begun on an
  // unselected cell therefore selects, and one begun on a selected cell clears.
  SetCell(row, column, GetCell(row, column) ? 0 : 1);
  anchor_row_ = row;
  anchor_column_ = column;
  anchor_state_ = GetCell(row, column);
  dragging_ = true;
}

void CAreaGridWnd::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton) || !dragging_ || anchor_row_ < 0) return;
  int row = 0, column = 0;
  if (!CellAt(e->position().toPoint(), &row, &column)) return;
  // The whole rectangle between anchor and pointer is set on each move, so cells skipped by a
  // quick motion are still reached. Anchor (2, 3) and pointer (4, 1) set rows 2 to 4, columns 1 to
  // 3. Moving back does not restore cells set by a larger rectangle.
  for (int r = std::min(row, anchor_row_); r <= std::max(row, anchor_row_); ++r)
    for (int c = std::min(column, anchor_column_); c <= std::max(column, anchor_column_); ++c)
      SetCell(r, c, anchor_state_);
}

void CAreaGridWnd::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}

void CAreaGridWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) return;
  if (auto* dialog = dynamic_cast<CAreaSelectDlg*>(window())) dialog->ToggleFullScreen();
}

CAreaSelectDlg::CAreaSelectDlg(int rows, int columns, const uint8_t* mask, QWidget* parent)
    : QDialog(parent), rows_(static_cast<uint16_t>(rows)), columns_(static_cast<uint16_t>(columns)) {
  setObjectName("145");
  setWindowTitle("ConfigAlarm.Area");
  setFixedSize(466, 432);
  // Only the rows the mask holds are taken.
  if (mask) std::memcpy(mask_.data(), mask, static_cast<size_t>(std::clamp(rows_, 0, kMaskWords)) * 4);
  grid_ = new CAreaGridWnd(this);
  auto* ok = AddButton(this, 1, "OneClick.OK", {250, 396, 96, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {356, 396, 96, 28});
  AddLabel(this, 1242, "", {0, 0, 0, 0})->hide();
  AddLabel(this, 1518, "ConfigAlarm.Select", {40, 400, 80, 22});
  AddLabel(this, 1519, "ConfigAlarm.UnSelect", {150, 400, 80, 22});
  TranslateWindow(this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // SetSize vets the counts before they serve as divisors. With 12 rows and 16 columns, 466 % 16
  // leaves 2, so the grid starts at x 1 and is 464 wide, in cells of 29. Its height is 12 * (400 /
  // 12) = 396, which ends where the buttons begin.
  if (grid_->SetSize(rows_, columns_)) {
    const int cw = width();
    const int slack = cw % columns_;
    grid_->setGeometry(slack / 2, 0, cw - 2 * (slack / 2), rows_ * ((height() - 32) / rows_));
    grid_place_ = grid_->geometry();
    for (int i = 0; i < std::min(rows_, kMaskWords); ++i) {
      const uint32_t word = compat::LoadLE32(mask_.data() + i * 4);
      // Bit j of a row's little-endian word is column j, the lowest bit being the leftmost cell: a
      // word of 5 selects columns 0 and 2. Result packs with the same order, and the two must stay
      // in step.
      for (int j = 0; j < std::min(columns_, 32); ++j) grid_->SetCell(i, j, (word >> j) & 1u);
    }
  }
  Ctl(this, 1519)->hide();
}

// Reads the grid and not mask_, which still holds the bytes the dialog was opened with.
std::array<uint8_t, kMaskBytes> CAreaSelectDlg::Result() const {
  std::array<uint8_t, kMaskBytes> out{};
  // Rows and columns past 32 have no bit in the mask: they are not returned.
  for (int i = 0; i < std::min(rows_, kMaskWords); ++i) {
    uint32_t word = 0;
    for (int j = 0; j < std::min(columns_, 32); ++j)
      if (grid_->GetCell(i, j)) word |= 1u << j;
    compat::StoreLE32(out.data() + i * 4, word);
  }
  return out;
}

void CAreaSelectDlg::ToggleFullScreen() {
  // The flag changes before the window calls because resizeEvent reads it. On the way back, the
  // resizes from showNormal and setFixedSize then no longer stretch the grid over the dialog.
  full_screen_ = !full_screen_;
  if (full_screen_) {
    // setFixedSize had set both the minimum and the maximum to 466 x 432; without lifting them the
    // window could not grow.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
    grid_->setGeometry(rect());
  } else {
    showNormal();
    setFixedSize(466, 432);
    grid_->setGeometry(grid_place_);
  }
  // In full screen the grid overlaps the buttons and labels, so it must lie on top for its cells
  // to be seen and clicked.
  grid_->raise();
}

void CAreaSelectDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The window system sizes a full-screen window after the call: the grid follows it.
  if (full_screen_) grid_->setGeometry(rect());
}

void CAreaSelectDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  const QWidget* label = Ctl(this, 1518);
  QPainter p(this);
  // The legend's colour patch: 16 pixels wide, ending 4 pixels before the label, so x 20 to 35 for
  // a label at 40.
  p.fillRect(QRect(label->x() - 20, label->y(), 16, label->height()), kSelected);
}

// ---- Time bar ------------------------------------------------------------------------------

CTimeBarCtrl::CTimeBarCtrl(QWidget* parent) : QWidget(parent) {
  cells_.fill(kWhite);
}

// A section whose start equals its end still shows as one cell: SetRange(240, 240) colours cell
// 240. White is refused because it marks a cell without a section. No repaint is requested here,
// so a caller ends its changes with Repaint.
void CTimeBarCtrl::SetRange(int start, int end, uint32_t colour) {
  if (start < 0 || end < 0 || start > kCells || end > kCells || colour == kWhite) return;
  if (start < end) {
    for (int i = start; i < end; ++i) cells_[static_cast<size_t>(i)] = colour;
    return;
  }
  // end <= start, both included: 720 would be one past the last cell.
  for (int i = std::min(end, kCells - 1); i <= std::min(start, kCells - 1); ++i)
    cells_[static_cast<size_t>(i)] = colour;
}

void CTimeBarCtrl::ClearAll() {
  cells_.fill(kWhite);
  update();
}

void CTimeBarCtrl::SetTitle(const QString& title, uint32_t mark_colour) {
  title_ = title;
  mark_ = mark_colour;
}

void CTimeBarCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  auto colour = [](uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
  // Neighbours of equal colour are filled as one run. Both edges come from CellX, so adjoining
  // runs meet without gap or overlap; the - 1 is there because this form of QRect includes its
  // corner point. At width 300, cells 240 to 359 fill x 100 to 149.
  for (int s = 0; s < kCells;) {
    int e = s + 1;
    while (e < kCells && cells_[static_cast<size_t>(e)] == cells_[static_cast<size_t>(s)]) ++e;
    p.fillRect(QRect(QPoint(CellX(w, s), 0), QPoint(CellX(w, e) - 1, h - 1)), colour(cells_[static_cast<size_t>(s)]));
    s = e;
  }
  p.drawText(w / 2 - 10, 4 + p.fontMetrics().ascent(), title_);
  // Drawn after the runs so that the ticks lie over the colours; 60 cells of two minutes make the
  // two hours between them.
  for (int k = 1; k <= 11; ++k) p.fillRect(CellX(w, 60 * k), 0, 1, 3, colour(mark_));
}

// ---- Time sections -----------------------------------------------------------------------

namespace {

// Seven words of 4 bytes. The rows do not touch words 3 and 6, which go back as they came unless
// AllCopy overwrites them.
constexpr size_t kSection = 28;
constexpr int kSections = 6, kDays = 7;
constexpr uint32_t kSectionColour = 87u << 16 | 139u << 8 | 46u;  // red 46, green 139, blue 87
// The words of a section the rows edit: enable 0, start hour 1, start minute 2, end hour 4, end
// minute 5; the four edits of section s are 1044 + 4 s and on, in that order.
constexpr int kEditWords[] = {1, 2, 4, 5};

}  // namespace

CTimePeriodDlg::CTimePeriodDlg(const uint8_t* schedule, QWidget* parent) : QDialog(parent) {
  setObjectName("159");
  setWindowTitle("ConfigEncode.Period");
  if (schedule) std::memcpy(schedule_.data(), schedule, kScheduleBytes);
  AddLabel(this, -1, "RecordStorage.Week", {16, 18, 70, 20});
  auto* days = AddCombo(this, 1034, {90, 16, 120, 24});
  for (int s = 0; s < kSections; ++s) {
    const int x = 16 + (s % 2) * 190, y = 48 + (s / 2) * 28;
    auto* check = AddCheck(this, 1037 + s, "", {x, y, 20, 22});
    // clicked is not emitted by setChecked, so ShowRows can set the boxes without running this
    // handler.
    connect(check, &QCheckBox::clicked, this, [this, s](bool on) {
      SetValue(day_, s, 0, on ? 1 : 0);
      AllCopy();
      RedrawBars();
    });
    const int xs[] = {x + 22, x + 58, x + 100, x + 136};
    for (int f = 0; f < 4; ++f) {
      auto* e = AddEdit(this, 1044 + 4 * s + f, {xs[f], y, 30, 22}, false);
      connect(e, &QLineEdit::textEdited, this, [this, s, f] { Edited(s, f); });
      connect(e, &QLineEdit::editingFinished, this, [this, s, f] { Left(s, f); });
    }
    AddLabel(this, -1, ":", {x + 52, y + 2, 6, 18});
    AddLabel(this, -1, "-", {x + 92, y + 2, 8, 18});
    AddLabel(this, -1, ":", {x + 130, y + 2, 6, 18});
  }
  static const char* const kDayKeys[] = {"OneClick.Sun", "OneClick.Mon", "OneClick.Tue", "OneClick.Wed",
                                         "OneClick.Thu", "OneClick.Fri", "OneClick.Sat", "OneClick.All"};
  for (int d = 0; d < kDays; ++d) {
    AddLabel(this, -1, kDayKeys[d], {16, 134 + 22 * d, 60, 20});
    auto* bar = new CTimeBarCtrl(this);
    bar->setObjectName(QString::number(7624 + d));
    bar->setGeometry(80, 134 + 22 * d, 300, 22);
    bar->SetTitle(QString(), 0);
  }
  auto* ok = AddButton(this, 1, "OneClick.OK", {180, 300, 90, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {280, 300, 90, 28});
  ok->setDefault(true);
  resize(400, 340);
  TranslateWindow(this);
  for (int d = 0; d <= kAll; ++d) days->addItem(Tr(kDayKeys[d]), d);
  // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0 and leaves the others,
  // which is the order of the list.
  days->setCurrentIndex(QDate::currentDate().dayOfWeek() % 7);
  day_ = days->currentIndex();
  ShowRows();
  RedrawBars();
  // Connected only after the rows are filled: an earlier index change would run DayChanged, whose
  // TakeRows would write the unfilled edits over the schedule.
  connect(days, &QComboBox::currentIndexChanged, this, [this] { DayChanged(); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

CTimeBarCtrl* CTimePeriodDlg::Bar(int day) const {
  return Ctl<CTimeBarCtrl>(this, 7624 + day);
}

// Day 2, section 3, word 4 lies at (6 * 2 + 3) * 28 + 16 = 436. Nothing is checked here, so
// callers keep to days 0 to 6, sections 0 to 5 and words 0 to 6.
size_t CTimePeriodDlg::At(int day, int section, int word) {
  return static_cast<size_t>(kSections * day + section) * kSection + 4 * static_cast<size_t>(word);
}

int32_t CTimePeriodDlg::Value(int day, int section, int word) const {
  return GetI32(schedule_, At(day, section, word));
}

void CTimePeriodDlg::SetValue(int day, int section, int word, int32_t v) {
  PutI32(schedule_, At(day, section, word), v);
}

void CTimePeriodDlg::ShowRows() {
  showing_ = true;
  for (int s = 0; s < kSections; ++s) {
    Ctl<QCheckBox>(this, 1037 + s)->setChecked(Value(day_, s, 0) == 1);
    for (int f = 0; f < 4; ++f)
      Ctl<QLineEdit>(this, 1044 + 4 * s + f)->setText(QString::number(Value(day_, s, kEditWords[f])));
  }
  showing_ = false;
}

// Writes into day_, so it must run before day_ changes. The check boxes are left out because their
// handler stores them at once.
void CTimePeriodDlg::TakeRows() {
  for (int s = 0; s < kSections; ++s)
    for (int f = 0; f < 4; ++f) SetValue(day_, s, kEditWords[f], EditValue(Ctl<QLineEdit>(this, 1044 + 4 * s + f)));
}

void CTimePeriodDlg::DayChanged() {
  TakeRows();
  const int chosen = Ctl<QComboBox>(this, 1034)->currentIndex();
  // "All" has no bytes of its own: its rows show and edit Sunday, and AllCopy spreads that day
  // over the others.
  day_ = chosen == kAll ? 0 : std::max(chosen, 0);
  ShowRows();
  RedrawBars();
}

// Runs on each keystroke and limits only what is wrong in itself: a minute of 75 becomes 59. The
// order of start and end waits for Left, because typing 18 as the end hour passes through 1, which
// would be replaced at once if the start were 8.
void CTimePeriodDlg::Edited(int s, int f) {
  if (showing_) return;
  TakeRows();
  const int word = kEditWords[f];
  const int32_t before = Value(day_, s, word);
  const bool hour = f == 0 || f == 2;
  SetValue(day_, s, word, std::clamp(before, 0, hour ? 24 : 59));
  bool corrected = Value(day_, s, word) != before;
  // 24 o'clock has no minutes.
  for (int start : {1, 4}) {
    if (Value(day_, s, start) == 24 && Value(day_, s, start + 1) != 0) {
      SetValue(day_, s, start + 1, 0);
      corrected = true;
    }
  }
  // The rows are rewritten only after a correction, as setText would otherwise move the cursor
  // while the user types.
  if (corrected) {
    ShowRows();
    Ctl(this, 1044 + 4 * s + f)->setFocus();
  }
  AllCopy();
  RedrawBars();
}

void CTimePeriodDlg::Left(int s, int f) {
  if (showing_) return;
  TakeRows();
  const int32_t sh = Value(day_, s, 1), sm = Value(day_, s, 2), eh = Value(day_, s, 4), em = Value(day_, s, 5);
  bool corrected = false;
  // The end gives way, not the start: leaving an hour field with start 10 and end 9 makes the end
  // hour 10. Leaving a minute field of 8:30 to 8:15 makes the end minute 30.
  if ((f == 0 || f == 2) && eh < sh) {
    SetValue(day_, s, 4, sh);
    corrected = true;
  } else if ((f == 1 || f == 3) && sh == eh && em < sm) {
    SetValue(day_, s, 5, sm);
    corrected = true;
  }
  if (corrected) ShowRows();
  AllCopy();
  RedrawBars();
}

// While "All" is chosen, Sunday's whole block of 168 bytes replaces each other day, including the
// enable words and the words the rows do not show.
void CTimePeriodDlg::AllCopy() {
  if (Ctl<QComboBox>(this, 1034)->currentIndex() != kAll) return;
  for (int d = 1; d < kDays; ++d)
    std::memcpy(schedule_.data() + static_cast<size_t>(d) * kSections * kSection, schedule_.data(),
                kSections * kSection);
}

void CTimePeriodDlg::RedrawBars() {
  for (int d = 0; d < kDays; ++d) {
    CTimeBarCtrl* bar = Bar(d);
    bar->ClearAll();
    for (int s = 0; s < kSections; ++s) {
      if (Value(d, s, 0) != 1) continue;
      const int start = Value(d, s, 1) * 60 + Value(d, s, 2), end = Value(d, s, 4) * 60 + Value(d, s, 5);
      // 8:00 to 12:00 is 480 to 720 minutes, so cells 240 to 359. A reversed section is skipped,
      // since SetRange would take the swapped indices and colour the span between them.
      if (end >= start) bar->SetRange(start / 2, end / 2, kSectionColour);
    }
    bar->Repaint();
  }
}

void CTimePeriodDlg::Ok() {
  AllCopy();
  // Rows first, then the copy, so that the values on screen reach the other days. With "All"
  // chosen, OK gives them Sunday's sections even if nothing was edited.
  TakeRows();
  AllCopy();
  accept();
}

// ---- PTZ linkage ---------------------------------------------------------------------------

CPtzLinkageDlg::CPtzLinkageDlg(const uint8_t* links, QWidget* parent) : QDialog(parent) {
  setObjectName("158");
  setWindowTitle("ConfigAlarm.PtzLinkage");
  if (links) std::memcpy(links_.data(), links, kPtzLinkBytes);
  for (int k = 1; k <= kRows; ++k) {
    // Two columns of 16 rows: row 17 starts again at the top, at x 330.
    const int x = k <= 16 ? 16 : 330, y = 16 + ((k - 1) % 16) * 28;
    AddLabel(this, 1519 + k, ("ConfigEncode.Channel" + std::to_string(k)).c_str(), {x, y + 2, 90, 20});
    AddCombo(this, TypeId(k), {x + 96, y, 120, 24});
    auto* value = AddEdit(this, ValueId(k), {x + 222, y, 60, 24});
    connect(value, &QLineEdit::textEdited, this, [value] {
      if (EditValue(value) >= 256) value->setText("255");
    });
  }
  auto* ok = AddButton(this, 1, "OneClick.OK", {100, 16 + 16 * 28 + 8, 90, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {105 + 90, 16 + 16 * 28 + 8, 90, 28});
  ok->setDefault(true);
  resize(640, 16 + 16 * 28 + 48);
  TranslateWindow(this);
  for (int k = 1; k <= kRows; ++k) {
    auto* type = Ctl<QComboBox>(this, TypeId(k));
    FillCombo(type, {"PtzControl.None", "PtzControl.Preset", "PtzControl.Cruise", "PtzControl.Pattern"}, true);
    const int32_t t = GetI32(links_, 8 * static_cast<size_t>(k - 1));
    type->setCurrentIndex(t >= 0 && t < 4 ? t : -1);
    Ctl<QLineEdit>(this, ValueId(k))->setText(QString::number(GetI32(links_, 8 * static_cast<size_t>(k - 1) + 4)));
  }
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// A count of 0 or less, or of 32 and more, shows every row.
void CPtzLinkageDlg::SetChannelCount(int count) {
  channels_ = std::clamp(count, 0, kRows);
  for (int k = 1; k <= kRows; ++k)
    for (int id : {1519 + k, TypeId(k), ValueId(k)})
      Ctl(this, id)->setVisible(count <= 0 || k <= channels_ || count >= kRows);
  if (count >= 1 && count <= 8) {
    // The cut is taken from the present height, so call this once per dialog: 512 becomes 512 -
    // (256 - 50) = 306, and the 28-pixel buttons move up to y 273, below the eighth row, which
    // ends at 236.
    const int shrink = height() / 2 - 50;
    resize(width(), height() - shrink);
    for (int id : {1, 2}) {
      QWidget* b = Ctl(this, id);
      b->move(b->x(), height() - 5 - b->height());
    }
  }
}

void CPtzLinkageDlg::Ok() {
  // Works on a copy so that a bad number in a later row leaves links_ untouched. Starting from
  // links_ also carries over entries 33 to 64.
  std::array<uint8_t, kPtzLinkBytes> edited = links_;
  for (int k = 1; k <= kRows; ++k) {
    const size_t at = 8 * static_cast<size_t>(k - 1);
    PutI32(edited, at, Ctl<QComboBox>(this, TypeId(k))->currentIndex());
    // isVisibleTo asks whether the row itself was hidden, whether or not the dialog is on screen.
    // A hidden row keeps its old value and cannot block OK with text the user does not see.
    if (!Ctl(this, ValueId(k))->isVisibleTo(this)) continue;
    bool ok = false;
    const int v = Ctl<QLineEdit>(this, ValueId(k))->text().trimmed().toInt(&ok);
    if (!ok) {
      ShowText(this, "Please enter an integer.");
      Ctl(this, ValueId(k))->setFocus();
      return;
    }
    PutI32(edited, at + 4, v);
  }
  links_ = edited;
  accept();
}

}  // namespace marlin
