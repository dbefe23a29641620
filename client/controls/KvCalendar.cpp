/*
 * Draws a month calendar and turns mouse and key input into date changes. Navigation goes through
 * SetDate, which either moves the selection inside the displayed month or refills the whole grid,
 * then calls OnChange. Layout computes the rectangles used by both painting and hit testing, while
 * FillGrid writes the day contents into those same cells and leaves the rectangles alone. Painting
 * composes one off-screen image, layer by layer, and copies it to the widget. Hovering over a day
 * starts a timer that opens a separate hint window working on its own copy of the cell.
 */
#include "client/controls/KvCalendar.h"

#include <functional>

#include <QApplication>
#include <QCursor>
#include <QDate>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "client/controls/DxCnCalendar.h"

namespace corvel {
namespace {

// Day numbers of the calendar count from 1 January of year 1; the marked dates count whole
// days from 30 December 1899.
constexpr int kDateDelta = 693594;
// The application's hint pause and hint-hide pause.
constexpr int kHintPauseMs = 500;
// The hide pause counts from the moment the hint is shown, not from the last mouse move.
constexpr int kHintHidePauseMs = 2500;

// The script the calendar's words are shown in (none: as written, in Simplified Chinese).
std::function<QString(const QString&)>& TextScript() {
  // A function-local static is created on first use and shared by every calendar and hint window
  // of the process, so one call to SetChineseScript affects them all.
  static std::function<QString(const QString&)> script;
  return script;
}

// Conversion happens only here, at drawing time. TitleText, BottomText and the cell texts
// therefore keep returning the unconverted words, and text drawn with p.drawText directly would
// miss the conversion.
void DrawText(QPainter& p, const QRect& r, int flags, const QString& text) {
  p.drawText(r, flags, TextScript() ? TextScript()(text) : text);
}

QString U(const std::string& s) {
  return QString::fromStdString(s);
}

TDxDate Today() {
  const QDate d = QDate::currentDate();
  return {d.year(), d.month(), d.day()};
}

bool SameDate(const TDxDate& a, const TDxDate& b) {
  return CompareDates(a.Year, a.Month, a.Day, b.Year, b.Month, b.Day) == 0;
}

QFont SongFont(int points, bool bold) {
  QFont f("宋体", points);
  f.setBold(bold);
  return f;
}

void VerticalGradient(QPainter& p, const QRect& r, TColor top, TColor bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, ToQColor(top));
  g.setColorAt(1, ToQColor(bottom));
  p.fillRect(r, g);
}

// Draws the picture over the canvas area: every pixel that differs from the picture's top-left
// colour becomes (100 - percent)% canvas plus percent% picture.
void BlendPicture(QImage& canvas, const QImage& picture, const QSize& size, bool center, bool stretch, int percent) {
  // The picture is first laid out on a white sheet of the target size, so the blending loop below
  // can compare and mix pixels at equal coordinates whatever the placement.
  QImage sheet(size, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  {
    QPainter p(&sheet);
    if (stretch && center) {
      // Stretching keeps the aspect ratio, so the picture may leave a white margin on the sheet.
      const QImage scaled = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      p.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    } else if (stretch) {
      p.drawImage(0, 0, picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else if (center) {
      p.drawImage((size.width() - picture.width()) / 2, (size.height() - picture.height()) / 2, picture);
    } else {
      p.drawImage(0, 0, picture);
    }
  }
  // If a margin covers the corner, the key colour is the white of the sheet: the margin leaves the
  // canvas visible, and so do white pixels inside the picture.
  const QRgb key = sheet.pixel(0, 0);
  // The bounds take the smaller of both sizes, since pixel() and setPixel() need coordinates
  // inside their image.
  for (int y = 0; y < std::min(canvas.height(), sheet.height()); ++y) {
    for (int x = 0; x < std::min(canvas.width(), sheet.width()); ++x) {
      const QRgb s = sheet.pixel(x, y);
      if (s == key) continue;
      const QRgb c = canvas.pixel(x, y);
      // Integer mix per channel: canvas 200 and picture 100 at 50 percent give (200 * 50 + 100 *
      // 50) / 100 = 150.
      const auto mix = [&](int cv, int sv) { return (cv * (100 - percent) + sv * percent) / 100; };
      canvas.setPixel(x, y, qRgb(mix(qRed(c), qRed(s)), mix(qGreen(c), qGreen(s)), mix(qBlue(c), qBlue(s))));
    }
  }
}

}  // namespace

// Counts each UTF-16 unit below 0x80 as one byte and every other as two, and stops at the first
// that no longer fits. "闰四月" needs 6 bytes, so a limit of 6 keeps it whole and a limit of 4 or 5
// gives "闰四". The result is UTF-8 again, so its size() can exceed max_bytes.
std::string CutToGbBytes(const std::string& text, int max_bytes) {
  const QString s = U(text);
  int bytes = 0;
  int chars = 0;
  for (const QChar c : s) {
    const int size = c.unicode() < 0x80 ? 1 : 2;
    if (bytes + size > max_bytes) break;
    bytes += size;
    ++chars;
  }
  return s.left(chars).toStdString();
}

// Tooltip-style window for one day. It has no parent widget, so the calendar must close or delete
// it itself, and it reads colours and settings from the calendar and the hint while painting, so
// both must outlive it. The cell is copied because FillGrid may overwrite the grid while the
// window is open.
class TDxCalendarHintWindow : public QWidget {
 public:
  TDxCalendarHintWindow(TKvCalendar* calendar, TDxCalendarHint* hint, const TDateCell& cell)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), calendar_(calendar), hint_(hint), cell_(cell) {
    // close() also destroys the window, which lets the calendar's QPointer fall back to null
    // without further bookkeeping.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(hint->Width + 6, hint->Height + 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    // A paint handler takes over the whole window: not even the gradient is drawn before it.
    if (hint_->OnPaint) {
      hint_->OnPaint(hint_, r, p, cell_);
      return;
    }
    VerticalGradient(p, r, hint_->BackBeginColor, hint_->BackEndColor);
    // The handler below gets a local copy, so replacing the picture for one day leaves
    // hint_->BackGround as it was.
    QImage picture = hint_->BackGround;
    if (hint_->OnGetHintImage) hint_->OnGetHintImage(hint_, cell_, picture);
    if (!picture.isNull()) {
      QImage canvas = grab().toImage().convertToFormat(QImage::Format_RGB32);
      BlendPicture(canvas, picture, size(), hint_->Center, hint_->Stretch, hint_->AlphaBlend % 100);
      p.drawImage(0, 0, canvas);
    }
    int y = 4;
    // Writes one block of text at y and moves y down by its wrapped height plus a gap of 4. The
    // blocks below therefore stack in call order, and a skipped one leaves no hole.
    const auto line = [&](const QString& text, const QFont& font, TColor colour, int flags = Qt::AlignLeft) {
      p.setFont(font);
      p.setPen(ToQColor(colour));
      const QRect box(6, y, width() - 12, height());
      const QRect used = p.boundingRect(box, flags | Qt::TextWordWrap, text);
      DrawText(p, box, flags | Qt::TextWordWrap, text);
      y += used.height() + 4;
    };
    const QFont normal = SongFont(9, false), bold = SongFont(9, true);
    line(QString::asprintf("%04d年%02d月%02d日", cell_.Date.Year, cell_.Date.Month, cell_.Date.Day), SongFont(10, true),
         calendar_->CnTitleFontColor, Qt::AlignHCenter);
    p.setPen(ToQColor(hint_->FrameColor));
    // y already stands below the heading's gap of 4 pixels, so y - 2 puts the rule in the middle
    // of that gap.
    p.drawLine(4, y - 2, width() - 4, y - 2);
    if (!cell_.SolarFestival.empty()) line("节日： " + U(cell_.SolarFestival), normal, calendar_->ColorHoliday);
    if (!cell_.LunarFestival.empty()) line("农历节日： " + U(cell_.LunarFestival), normal, calendar_->ColorHoliday);
    if (!cell_.SolarTerm.empty()) line("24节气： " + U(cell_.SolarTerm), normal, calendar_->ColorcnSolarTerm);
    if (!cell_.StarSign.empty()) line("当前星座： " + U(cell_.StarSign), normal, calendar_->ColorBackXz);
    const QString memorial = U(cell_.MemorialDay), festival = U(cell_.SolarFestival);
    if ((!memorial.isEmpty() && festival.isEmpty()) || memorial.compare(festival, Qt::CaseInsensitive) != 0) {
      line("其他历史信息： ", bold, calendar_->FontColor);
      line("    纪念日： " + memorial, normal, calendar_->ColorHoliday, Qt::AlignHCenter);
      if (!cell_.Era.empty()) line("    古代年号： " + U(cell_.Era), normal, calendar_->FontColor, Qt::AlignHCenter);
    } else if (!cell_.Era.empty()) {
      line("其他历史信息： ", bold, calendar_->FontColor);
      line("    古代年号： " + U(cell_.Era), normal, calendar_->FontColor, Qt::AlignHCenter);
    }
    line("自定义提醒： ", SongFont(10, true), calendar_->CustomDefineColor);
    if (cell_.Reminders.empty()) {
      line("   无任何个人提醒信息", normal, calendar_->CustomDefineColor);
    } else {
      for (const TReminder* r : cell_.Reminders) {
        // Keeps the lower 60 pixels free for the fixed bottom line. With the default hint height
        // of 200 the window is 204 high, so the list ends in dots once y passes 144.
        if (y > height() - 60) {
          line(".......", normal, calendar_->CustomDefineColor);
          break;
        }
        // The fraction of DateTime is the time of day; adding 0.5 before the cast rounds to the
        // nearest minute. 41640.75 gives 0.75 * 1440 = 1080 minutes, shown as 18点00分.
        const int minutes = static_cast<int>((r->DateTime - std::floor(r->DateTime)) * 24 * 60 + 0.5);
        line("  " + U(r->Title) + ":", normal, calendar_->CustomDefineColor);
        line("    信息: " + U(r->Message), normal, calendar_->CustomDefineColor);
        line(QString::asprintf("    触发时间: %02d点%02d分", minutes / 60, minutes % 60), normal,
             calendar_->CustomDefineColor);
      }
    }
    p.setFont(normal);
    p.setPen(ToQColor(calendar_->FontColor));
    // Both texts share this rectangle, one aligned left and one right, at a fixed distance from
    // the lower edge whatever y has reached.
    const QRect bottom(6, height() - 20, width() - 12, 16);
    DrawText(p, bottom, Qt::AlignLeft, "农历：" + U(cell_.LunarYear) + "年" + U(cell_.LunarMonth) + U(cell_.LunarDay));
    DrawText(p, bottom, Qt::AlignRight, U(cell_.GzYear) + U(cell_.Zodiac) + "年  " + U(cell_.GzMonth) + "月");
  }

 private:
  TKvCalendar* calendar_;
  TDxCalendarHint* hint_;
  TDateCell cell_;
};

TKvCalendar::TKvCalendar(QWidget* parent) : TDxPopupControl(parent) {
  TitleFont = SongFont(16, true);
  CnTitleFont = SongFont(9, false);
  WeekFont = SongFont(9, true);
  // Without tracking, move events arrive only while a button is held, and neither the hot arrows
  // nor the hints would react to plain hovering.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  resize(313, 300);
  hint_.Active = false;
  hint_show_timer_.setSingleShot(true);
  hint_show_timer_.setInterval(kHintPauseMs);
  hint_hide_timer_.setSingleShot(true);
  hint_hide_timer_.setInterval(kHintHidePauseMs);
  connect(&hint_show_timer_, &QTimer::timeout, this, [this] { ShowHint(); });
  // The window may already have been closed and destroyed by a mouse move or press; the QPointer
  // is null then.
  connect(&hint_hide_timer_, &QTimer::timeout, this, [this] {
    if (hint_window_) hint_window_->close();
  });
  date_ = Today();
  // Called directly because Qt holds back the resize event of a hidden widget until it is shown,
  // while the cells need rectangles from the start.
  Layout();
  FillGrid();
}

TKvCalendar::~TKvCalendar() {
  if (hint_window_) delete hint_window_.data();
}

// Computes all rectangles from the widget size, the title and bottom heights and WeekH; it must
// run again when one of these changes. QRect built from two points includes both, so neighbouring
// cells share a one-pixel border line.
void TKvCalendar::Layout() {
  const int w = width(), h = height();
  grid_ = QRect(QPoint(2, title_h_), QPoint(w - 2, h - btm_h_));
  const int arrow_top = (title_h_ - 24) / 2;
  arrows_[0] = QRect(QPoint(5, arrow_top), QPoint(29, arrow_top + 24));
  arrows_[1] = QRect(QPoint(30, arrow_top), QPoint(42, arrow_top + 24));
  arrows_[2] = QRect(QPoint(w - 42, arrow_top), QPoint(w - 30, arrow_top + 24));
  arrows_[3] = QRect(QPoint(w - 29, arrow_top), QPoint(w - 5, arrow_top + 24));
  const int today_top = h - btm_h_ + (btm_h_ - 19) / 2;
  today_rect_ = QRect(QPoint(5, today_top), QPoint(45, today_top + 19));
  const int grid_w = grid_.right() - grid_.left();
  const int grid_h = grid_.bottom() - grid_.top();
  // The division remainders go to the last column and row. At 313 by 300 with default heights the
  // grid is 309 wide: columns step by 309 / 7 = 44 and the last one spans 45; rows step by (225 -
  // 20) / 6 = 34.
  const int column_w = grid_w / 7;
  const int row_h = (grid_h - WeekH) / 6;
  for (int r = 0; r < 7; ++r) {
    const int top = r == 0 ? grid_.top() : grid_.top() + WeekH + (r - 1) * row_h;
    const int bottom = r == 0 ? grid_.top() + WeekH : r == 6 ? grid_.bottom() + 1 : top + row_h;
    for (int c = 0; c < 7; ++c) {
      const int left = grid_.left() + c * column_w;
      const int right = c == 6 ? w - 2 : left + column_w;
      cells_[r][c].Rect = QRect(QPoint(left, top), QPoint(right, bottom));
    }
  }
}

// Loads the facts of cell.Date, which must be set beforehand, into the cell. SetDate on info has
// to come first, because the texts read after it belong to that date.
void TKvCalendar::FillCell(TDateCell& cell, TDxCalendarInfo& info) {
  info.SetDate(cell.Date);
  cell.LunarYear = CutToGbBytes(info.LunarYearText, 6);
  cell.LunarMonth = CutToGbBytes(info.LunarMonthName, 6);
  cell.LunarDay = CutToGbBytes(info.LunarDayName, 4);
  cell.GzYear = CutToGbBytes(info.GzYear, 6);
  cell.GzMonth = CutToGbBytes(info.GzMonth, 6);
  cell.GzDay = CutToGbBytes(info.GzDay, 6);
  cell.Zodiac = CutToGbBytes(info.Zodiac, 4);
  cell.Era = CutToGbBytes(info.Era, 255);
  cell.SolarTerm = CutToGbBytes(info.SolarTerm, 255);
  cell.LunarFestival = CutToGbBytes(info.LunarFestival, 255);
  cell.SolarFestival = CutToGbBytes(info.SolarFestival, 255);
  cell.MemorialDay = CutToGbBytes(info.MemorialDay, 255);
  cell.StarSign = CutToGbBytes(info.StarSign, 10);
  // The cell stores pointers into reminders_, so any change to that vector that moves its elements
  // makes them invalid until the grid is filled again.
  cell.Reminders.clear();
  const int day_number = GetDayNumber(cell.Date.Year, cell.Date.Month, cell.Date.Day) - kDateDelta;
  for (const TReminder& r : reminders_) {
    // Compares whole days and ignores the time: a reminder at 41640.75 belongs to the day with
    // number 41640.
    if (static_cast<int>(std::floor(r.DateTime)) == day_number) cell.Reminders.push_back(&r);
  }
}

// Rebuilds all cells for the month of date_. Each cell is reset to defaults except its rectangle,
// which belongs to Layout, so the two can run independently.
void TKvCalendar::FillGrid() {
  // The reset below clears the Hot flags, so the remembered cell is dropped too; the next mouse
  // move finds it afresh.
  hot_cell_ = nullptr;
  const int first = DayOfWeek({date_.Year, date_.Month, 1}) + 1;  // 1 = Sunday
  const int days = GetMonthDays(date_.Year, date_.Month);
  for (int c = 0; c < 7; ++c) {
    TDateCell& header = cells_[0][c];
    const QRect rect = header.Rect;
    header = TDateCell();
    header.Rect = rect;
    header.IsHeader = true;
    header.Day = c;
  }
  for (int r = 1; r <= 6; ++r) {
    for (int c = 0; c < 7; ++c) {
      TDateCell& cell = cells_[r][c];
      const QRect rect = cell.Rect;
      cell = TDateCell();
      cell.Rect = rect;
      const int i = 7 * (r - 1) + c;
      // i counts the 42 day cells from 0. If the 1st is a Tuesday, first is 3: cells 0 and 1 stay
      // empty with Day -1, and cell 2 gets day 2 - 3 + 2 = 1. In a 30-day month cell 31 is the
      // last one filled.
      if (i < first - 1 || i - first + 2 > days) continue;
      cell.Day = i - first + 2;
      cell.Date = {date_.Year, date_.Month, cell.Day};
      cell.Selected = cell.Day == date_.Day;
      FillCell(cell, info_);
    }
  }
}

// Ignores the current date and dates that do not exist, without calling OnChange. Otherwise
// OnChange runs last, when Date() and the selection already hold the new value.
void TKvCalendar::SetDate(const TDxDate& date) {
  if (SameDate(date, date_)) return;
  if (GetCalendarType(date.Year, date.Month, date.Day) == 0) return;  // the reform gap has no days
  const bool same_month = date.Year == date_.Year && date.Month == date_.Month;
  if (same_month) {
    TDateCell* old_cell = SelectedCell();
    date_ = date;
    // Started empty on each change, so that LastSelectionRepaint describes only the latest one.
    last_selection_repaint_ = QRegion();
    if (old_cell) {
      old_cell->Selected = false;
      last_selection_repaint_ += old_cell->Rect;
    }
    if (TDateCell* cell = SelectedCell(); cell == nullptr) {
      for (auto& row : cells_) {
        for (auto& c : row) {
          // Weekday cells must be skipped: their Day holds the column, so the header of column 3
          // would otherwise match the 3rd of the month.
          if (!c.IsHeader && c.Day == date.Day) {
            c.Selected = true;
            last_selection_repaint_ += c.Rect;
          }
        }
      }
    }
    last_selection_repaint_ += QRect(0, height() - btm_h_, width(), btm_h_);  // the bottom line
    update(last_selection_repaint_);
  } else {
    date_ = date;
    FillGrid();
    last_selection_repaint_ = QRegion(rect());
    update();
  }
  if (OnChange) OnChange(this);
}

// Looks at the day rows only. Returns nullptr if no cell carries the flag, as happens inside
// SetDate between clearing the old selection and setting the new one.
const TDateCell* TKvCalendar::SelectedCell() const {
  for (int r = 1; r <= 6; ++r) {
    for (const auto& c : cells_[r]) {
      if (c.Selected) return &c;
    }
  }
  return nullptr;
}

TDateCell* TKvCalendar::SelectedCell() {
  // Reuses the const search; casting the const away is allowed because this overload is only
  // called on a non-const calendar.
  return const_cast<TDateCell*>(std::as_const(*this).SelectedCell());
}

// OnTodayBtnClick fires even if today is already selected, whereas OnChange, called from SetDate,
// does not.
void TKvCalendar::GoToday() {
  SetDate(Today());
  if (OnTodayBtnClick) OnTodayBtnClick(this);
}

// Only rectangles depend on the height, so Layout is enough and the cell contents need no refill.
void TKvCalendar::SetTitleH(int h) {
  title_h_ = h;
  Layout();
  update();
}

void TKvCalendar::SetBtmH(int h) {
  btm_h_ = h;
  Layout();
  update();
}

void TKvCalendar::SetShowBackYearMonth(bool on) {
  // The comma operator joins the assignment and update() into the single statement of the if, so
  // setting the same value again causes no repaint. The other flag setters work the same way.
  if (on != show_back_year_month_) show_back_year_month_ = on, update();
}
void TKvCalendar::SetShowCnTitleDate(bool on) {
  if (on != show_cn_title_date_) show_cn_title_date_ = on, update();
}
// Does not repaint anything: visible calendars pick up the new conversion at their next paint. An
// empty function switches the conversion off.
void TKvCalendar::SetChineseScript(std::function<QString(const QString&)> convert) {
  TextScript() = std::move(convert);
}
void TKvCalendar::SetIsChinese(bool on) {
  if (on != is_chinese_) is_chinese_ = on, update();
}
void TKvCalendar::SetShowGrid(bool on) {
  if (on != show_grid_) show_grid_ = on, update();
}
void TKvCalendar::SetShowTodayBtn(bool on) {
  if (on != show_today_btn_) show_today_btn_ = on, update();
}
void TKvCalendar::SetBackGround(const QImage& picture) {
  back_ground_ = picture;
  update();
}
// The paint methods measure the fonts themselves, so the repaint is what brings the new text
// heights in.
void TKvCalendar::FontsChanged() {
  Layout();
  update();
}

QString TKvCalendar::TitleText() const {
  return is_chinese_ ? QString::asprintf("%04d年%02d月", date_.Year, date_.Month)
                     : QString::asprintf("%04d-%02d", date_.Year, date_.Month);
}

// Reads info_, which FillGrid leaves at the last day it filled. The line therefore stays the same
// while the selection moves within a month.
QString TKvCalendar::CnTitleText() const {
  return "农历：" + U(info_.LunarYearText) + "年" + U(info_.LunarMonthName) + " 干支：" + U(info_.GzYear) + "年" +
         U(info_.GzMonth) + "月";
}

QString TKvCalendar::BottomText() const {
  const TDateCell* selected = SelectedCell();
  return selected != nullptr ? "  农历" + U(selected->LunarMonth) + U(selected->LunarDay) : QString();
}

// column indexes the tables unchecked and must be 0 (Sunday) to 6.
QString TKvCalendar::WeekName(int column) const {
  static const char* const kChinese[] = {"日", "一", "二", "三", "四", "五", "六"};
  static const char* const kEnglish[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  return QString::fromUtf8(is_chinese_ ? kChinese[column] : kEnglish[column]);
}

// Compares text, so an entry must be exactly the plain decimal number: "41640" matches, "41640.0"
// or " 41640" does not.
bool TKvCalendar::IsUserDate(const TDxDate& d) const {
  const int n = GetDayNumber(d.Year, d.Month, d.Day) - kDateDelta;
  return user_date_.contains(QString::number(n));
}

bool TKvCalendar::IsHintShown() const {
  // Visibility is checked as well, because a closed window can exist a little longer until Qt
  // carries out its deletion.
  return hint_window_ && hint_window_->isVisible();
}

void TKvCalendar::resizeEvent(QResizeEvent*) {
  Layout();
}

void TKvCalendar::PaintTitle(QPainter& p) {
  const QRect title(0, 0, width(), title_h_);
  p.fillRect(title, ToQColor(TitleColor));
  p.setFont(TitleFont);
  p.setPen(ToQColor(FontColor));
  if (show_cn_title_date_) {
    // The height of the Chinese line is taken off the title's area, so the month text is centred
    // in what remains above it.
    const int cn_h = QFontMetrics(CnTitleFont).height();
    DrawText(p, QRect(0, 0, width(), title_h_ - cn_h), Qt::AlignCenter, TitleText());
    p.setFont(CnTitleFont);
    p.setPen(ToQColor(CnTitleFontColor));
    DrawText(p, QRect(0, title_h_ - cn_h - 2, width(), cn_h), Qt::AlignCenter, CnTitleText());
  } else {
    DrawText(p, title, Qt::AlignCenter, TitleText());
  }
  const Part parts[] = {Part::kPrevYear, Part::kPrevMonth, Part::kNextMonth, Part::kNextYear};
  for (int i = 0; i < 4; ++i) {
    const QRect r = arrows_[i];
    if (hot_part_ == parts[i]) {
      const bool down = pressed_part_ == parts[i];
      // Pressing swaps the two gradient colours. As the arrow must also be hot, dragging off it
      // removes the highlight while the press is still remembered.
      VerticalGradient(p, r, down ? ColorArrowEnd : ColorArrowBegin, down ? ColorArrowBegin : ColorArrowEnd);
      p.setPen(ToQColor(FrameColor));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(FrameColor));
    const bool left = i < 2;
    const int cy = r.center().y();
    // Draws one arrowhead 6 pixels long. Pointing left, x is its base and x - 6 the tip; pointing
    // right, the base is x + 6 and the tip x + 12. The next-month arrow passes r.left() - 3, which
    // gives a base at r.left() + 3 and a tip at r.left() + 9.
    const auto triangle = [&](int x) {
      const QPoint pts[3] = {QPoint(left ? x : x + 6, cy - 5), QPoint(left ? x : x + 6, cy + 5),
                             QPoint(left ? x - 6 : x + 12, cy)};
      p.drawPolygon(pts, 3);
    };
    // The year arrows are double heads, set 8 pixels apart.
    if (i == 0 || i == 3) {
      triangle(left ? r.left() + 10 : r.left() + 2);
      triangle(left ? r.left() + 18 : r.left() + 10);
    } else {
      triangle(left ? r.left() + 9 : r.left() - 3);
    }
    p.setBrush(Qt::NoBrush);
  }
}

void TKvCalendar::PaintWeekRow(QPainter& p) {
  const QRect row(cells_[0][0].Rect.topLeft(), QPoint(width() - 2, cells_[0][0].Rect.bottom()));
  p.fillRect(row, ToQColor(WeekColor));
  if (show_grid_) {
    p.setPen(ToQColor(FrameColor));
    p.drawRect(row.adjusted(0, 0, -1, -1));
    p.drawLine(row.left(), row.bottom(), row.right(), row.bottom());
  }
  p.setFont(WeekFont);
  for (int c = 0; c < 7; ++c) {
    TDateCell& cell = cells_[0][c];
    bool default_draw = true;
    // The handler paints through Canvas() and clears default_draw to suppress the name. The font
    // is set once before the loop, so a handler that changes it also changes the names after it.
    if (OnDrawWeek) OnDrawWeek(this, cell, default_draw);
    if (!default_draw) continue;
    p.setPen(ToQColor(c == 0 || c == 6 ? WeekendColor : WeekFontColor));
    DrawText(p, cell.Rect, Qt::AlignCenter, WeekName(c));
  }
}

// Puts the large year and month numbers in the upper and lower half of the grid. They must be
// painted before the cells, so that the day numbers stay readable on top.
void TKvCalendar::PaintBackground(QPainter& p) {
  if (show_back_year_month_) {
    const QRect upper(grid_.left(), grid_.top() + 6, grid_.width(), grid_.height() / 2);
    const QRect lower(grid_.left(), grid_.top() + grid_.height() / 2 + 6, grid_.width(), grid_.height() / 2);
    QFont year_font("Arial Black", 48);
    p.setFont(year_font);
    p.setPen(ToQColor(ColorBackYear));
    DrawText(p, upper, Qt::AlignCenter, QString::number(date_.Year));
    QFont month_font("Arial Black", 90);
    p.setFont(month_font);
    p.setPen(ToQColor(ColorBackMonth));
    DrawText(p, lower, Qt::AlignCenter, QString::number(date_.Month));
  }
}

void TKvCalendar::PaintCells(QPainter& p) {
  QFont day_font = font();
  day_font.setBold(true);
  const int line_h = QFontMetrics(day_font).height();
  for (int r = 1; r <= 6; ++r) {
    for (int c = 0; c < 7; ++c) {
      TDateCell& cell = cells_[r][c];
      const QRect rect = cell.Rect;
      if (show_grid_) {
        p.setPen(ToQColor(FrameColor));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect.adjusted(0, 0, -1, -1));
      }
      // Empty cells get the grid frame and nothing more; OnDrawWeek is not called for them.
      if (cell.Day < 0) continue;
      if (IsUserDate(cell.Date)) {
        p.fillRect(rect.adjusted(1, 1, -1, -1), ToQColor(ColorUserDate));
        p.setPen(Qt::red);
        p.drawRect(rect.adjusted(0, 0, -1, -1));
      }
      // Painted after the user mark and over the same area, so a marked day shows only the
      // selection while it is selected.
      if (cell.Selected) {
        VerticalGradient(p, rect.adjusted(1, 1, -1, -1), 0x74E2D0, 0x4AC3A7);
        p.setPen(Qt::blue);
        p.drawRect(rect.adjusted(0, 0, -1, -1));
      }
      bool default_draw = true;
      // The same handler serves weekday names and days; cell.IsHeader tells them apart. It runs
      // after the cell's background is painted, so it draws on top of it.
      if (OnDrawWeek) OnDrawWeek(this, cell, default_draw);
      if (!default_draw) continue;
      p.setFont(day_font);
      p.setPen(ToQColor(c == 0 || c == 6 ? WeekendColor : FontColor));
      DrawText(p, QRect(rect.left(), rect.top() + 2, rect.width(), line_h), Qt::AlignCenter, QString::number(cell.Day));
    }
  }
  // The last two cells of row 6 can never hold a day. Even when a 31-day month starts on a
  // Saturday, cell 6 has the 1st and cell 6 + 30 = 36 the 31st, which is column 1 of that row.
  if (is_chinese_ && show_cn_title_date_) {
    if (const TDateCell* selected = SelectedCell()) {
      p.setFont(font());
      p.setPen(ToQColor(ColorBackXz));
      DrawText(p, cells_[6][5].Rect, Qt::AlignCenter, U(selected->StarSign));
      p.setPen(ToQColor(ColorBackGzYear));
      DrawText(p, cells_[6][6].Rect, Qt::AlignCenter, U(selected->GzYear) + U(selected->Zodiac) + "年");
    }
  }
}

void TKvCalendar::PaintBottom(QPainter& p) {
  if (show_grid_) {
    p.setPen(ToQColor(FrameColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(grid_.adjusted(0, 0, -1, -1));
  }
  const QRect strip(0, height() - btm_h_, width(), btm_h_);
  p.fillRect(strip.adjusted(1, 1, -1, -1), ToQColor(BottomColor));
  if (show_today_btn_) {
    const bool pressed = pressed_part_ == Part::kToday;
    const bool hot = hot_part_ == Part::kToday;
    TColor top = pressed ? 0xC4C2C2 : 0xFAFAFA, bottom = pressed ? 0xFAFAFA : 0xC4C2C2;
    const QRect upper(today_rect_.left(), today_rect_.top(), today_rect_.width(), today_rect_.height() / 2);
    const QRect lower(today_rect_.left(), upper.bottom() + 1, today_rect_.width(),
                      today_rect_.height() - upper.height());
    // Averages the packed colours as whole numbers: (0xFAFAFA + 0xC4C2C2) / 2 = 0xDFDEDE. This is
    // right because every channel sum is even (446, 444, 444); an odd sum would spill half a unit
    // into the next lower channel. Hovering runs dark to light to dark, the other states one
    // continuous gradient.
    VerticalGradient(p, upper, hot && !pressed ? bottom : top, hot && !pressed ? top : (top + bottom) / 2);
    VerticalGradient(p, lower, hot && !pressed ? top : (top + bottom) / 2, bottom);
    p.setFont(font());
    p.setPen(ToQColor(FontColor));
    DrawText(p, today_rect_, Qt::AlignCenter, is_chinese_ ? QStringLiteral("今天") : QStringLiteral("Today"));
    p.setPen(QColor(0x9C, 0x9C, 0x9C));
    p.drawRoundedRect(QRectF(today_rect_).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  }
  if (is_chinese_ && show_cn_title_date_) {
    if (SelectedCell() != nullptr) {
      p.setFont(font());
      p.setPen(ToQColor(FontColor));
      DrawText(p, strip.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, BottomText());
    }
  }
}

// Every paint builds the complete image, even for a small update region; Qt clips the final copy
// to that region.
void TKvCalendar::paintEvent(QPaintEvent*) {
  QImage off(size(), QImage::Format_RGB32);
  off.fill(ToQColor(Color));
  {
    QPainter p(&off);
    // Handlers can reach the painter only from here until it is set back to nullptr below.
    canvas_ = &p;
    PaintTitle(p);
    PaintWeekRow(p);
    if (!back_ground_.isNull()) {
      // BlendPicture reads and writes the pixels of the image directly, so no painter may be
      // active on it. begin() resets pen, brush and font, which the following paint methods
      // therefore set for themselves; canvas_ stays valid because p is the same object.
      p.end();
      // The remainder keeps the weight within 0 to 99: 50 stays 50, and 150 also becomes 50.
      BlendPicture(off, back_ground_, size(), Center, Stretch, AlphaBlend % 100);
      p.begin(&off);
    }
    PaintBackground(p);
    PaintCells(p);
    PaintBottom(p);
    p.setPen(ToQColor(FrameColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, width() - 1, height() - 1);
    canvas_ = nullptr;
  }
  QPainter(this).drawImage(0, 0, off);
}

TKvCalendar::Part TKvCalendar::PartAt(const QPoint& pt) const {
  // The year arrows are tested first because the widened month areas reach into them: the
  // previous-month area starts at x = 28, while the previous-year arrow ends at 29. Those shared
  // pixels go to the year.
  if (arrows_[0].contains(pt)) return Part::kPrevYear;
  if (arrows_[3].contains(pt)) return Part::kNextYear;
  // The month arrows are narrow; they take presses 2 pixels wider on each side.
  if (arrows_[1].adjusted(-2, 0, 2, 0).contains(pt)) return Part::kPrevMonth;
  if (arrows_[2].adjusted(-2, 0, 2, 0).contains(pt)) return Part::kNextMonth;
  if (show_today_btn_ && today_rect_.contains(pt)) return Part::kToday;
  return Part::kNone;
}

// Neighbouring rectangles share a border line; a point on it goes to the upper or left cell, which
// is tested first. Empty cells are never returned.
TDateCell* TKvCalendar::CellAt(const QPoint& pt) {
  for (int r = 1; r <= 6; ++r) {
    for (auto& c : cells_[r]) {
      if (c.Day > 0 && c.Rect.contains(pt)) return &c;
    }
  }
  return nullptr;
}

void TKvCalendar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pt = event->position().toPoint();
  TDateCell* cell = CellAt(pt);
  // Only a change of cell restarts the hint pause. Movement inside one cell neither delays the
  // hint nor shifts it, as hint_point_ keeps the place where the cell was entered.
  if (cell != hot_cell_) {
    if (hot_cell_) hot_cell_->Hot = false;
    hot_cell_ = cell;
    if (cell) cell->Hot = true;
    if (hint_window_) hint_window_->close();
    hint_show_timer_.stop();
    if (hint_.Active && cell && !cell->LunarYear.empty()) {
      hint_point_ = event->globalPosition().toPoint();
      hint_show_timer_.start();
    }
  }
  const Part part = PartAt(pt);
  if (part != hot_part_) {
    hot_part_ = part;
    update();
  }
}

void TKvCalendar::leaveEvent(QEvent*) {
  if (hot_cell_) hot_cell_->Hot = false;
  hot_cell_ = nullptr;
  hint_show_timer_.stop();
  if (hint_window_) hint_window_->close();
  if (hot_part_ != Part::kNone) {
    hot_part_ = Part::kNone;
    update();
  }
}

void TKvCalendar::ShowHint() {
  // hot_cell_ can become null while the timer runs, for example when an arrow key moves to another
  // month and FillGrid clears it.
  if (!hint_.Active || hot_cell_ == nullptr) return;
  if (hint_window_) hint_window_->close();
  hint_window_ = new TDxCalendarHintWindow(this, &hint_, *hot_cell_);
  hint_window_->move(hint_point_ + QPoint(16, 16));
  hint_window_->show();
  // Starting a running timer restarts it, so a new hint gets the full pause even if an earlier one
  // was still counting.
  hint_hide_timer_.start();
}

void TKvCalendar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  hint_show_timer_.stop();
  if (hint_window_) hint_window_->close();
  setFocus();
  const QPoint pt = event->position().toPoint();
  const Part part = PartAt(pt);
  if (part != Part::kNone) {
    // The press is only recorded here; the action follows in mouseReleaseEvent, so the pressed
    // look can be painted in between.
    pressed_part_ = part;
    update();
    return;
  }
  TDateCell* cell = CellAt(pt);
  // The argument refers into cells_. A displayed day lies in the current month, so SetDate takes
  // the branch that does not refill the grid and the reference stays intact.
  if (cell && !cell->Selected) SetDate(cell->Date);
}

void TKvCalendar::mouseReleaseEvent(QMouseEvent* event) {
  const Part pressed = pressed_part_;
  // Cleared before the action, so handlers called from it and the next paint already see the
  // button released.
  pressed_part_ = Part::kNone;
  update();
  const QPoint pt = event->position().toPoint();
  switch (pressed) {
    case Part::kToday:
      // The today button acts only if the mouse is still over it on release; the arrows act
      // wherever the release happens.
      if (PartAt(pt) == Part::kToday) GoToday();
      break;
    case Part::kPrevYear:
      MoveMonths(-12);
      break;
    case Part::kPrevMonth:
      MoveMonths(-1);
      break;
    case Part::kNextMonth:
      MoveMonths(1);
      break;
    case Part::kNextYear:
      MoveMonths(12);
      break;
    case Part::kNone:
      break;
  }
}

void TKvCalendar::mouseDoubleClickEvent(QMouseEvent* event) {
  TDateCell* cell = CellAt(event->position().toPoint());
  // The first press of a double click has already selected the day through mousePressEvent, so the
  // flag is normally set by now.
  if (cell && cell->Selected && OnDblClick) OnDblClick(this, *cell, cell->Reminders);
}

void TKvCalendar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      MoveDays(-1);
      break;
    case Qt::Key_Right:
      MoveDays(1);
      break;
    case Qt::Key_Up:
      MoveDays(-7);
      break;
    case Qt::Key_Down:
      MoveDays(7);
      break;
    default:
      // Passing other keys to the base class leaves them unhandled here, so Qt can offer them to
      // the parent widget.
      QWidget::keyPressEvent(event);
      return;
  }
}

void TKvCalendar::MoveMonths(int months) {
  // Counts months from year 0, so year changes need no special case: January 2014 minus 1 is 24168
  // - 1 = 24167, which divides into 2013 and remainder 11, December.
  const int index = date_.Year * 12 + (date_.Month - 1) + months;
  const int year = index / 12, month = index % 12 + 1;
  // The day is clamped to the target month: 31 March 2014 moved back one month becomes 28
  // February.
  SetDate({year, month, std::min(date_.Day, GetMonthDays(year, month))});
}

void TKvCalendar::MoveDays(int days) {
  TDxDate d;
  // Going through day numbers carries the step over month and year ends. If the number has no
  // date, the selection stays where it is.
  if (DayNumberToDate(GetDayNumber(date_.Year, date_.Month, date_.Day) + days, d.Year, d.Month, d.Day)) SetDate(d);
}

}  // namespace corvel
