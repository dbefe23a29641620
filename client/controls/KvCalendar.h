#pragma once
// TKvCalendar: a month calendar drawn entirely by the control: a title with the month and four
// navigation arrows, a row of weekday names, six rows of seven day cells and a bottom strip with
// a today button. It marks a set of user dates and knows the Chinese calendar facts of every
// day, shown in optional title and bottom lines and in an optional hint window. UI thread only.

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "client/controls/ControlTypes.h"
#include "client/controls/DxCalendarUse.h"

namespace corvel {

class TKvCalendar;

// A reminder of the calendar's own list (date-time as a whole-day number plus fraction, title,
// message). The client adds none.
struct TReminder {
  double DateTime = 0;
  std::string Title;
  std::string Message;
};

// One cell of the grid. The texts keep at most the given number of bytes in the GB2312 form the
// files and hint texts of the client use (a Chinese character counts two bytes); longer values
// are cut at a character boundary.
struct TDateCell {
  bool IsHeader = false;
  int Day = -1;  // 1 to 31; -1 for an empty cell; the column 0 (Sunday) to 6 in a weekday cell
  TDxDate Date;
  QRect Rect;
  bool Selected = false;
  bool Hot = false;
  std::string LunarYear;      // 6 bytes
  std::string LunarMonth;     // 6 bytes (闰四月)
  std::string LunarDay;       // 4 bytes
  std::string GzYear;         // 6 bytes
  std::string GzMonth;        // 6 bytes
  std::string GzDay;          // 6 bytes
  std::string Zodiac;         // 4 bytes
  std::string Era;            // 255 bytes
  std::string SolarTerm;      // 255 bytes
  std::string LunarFestival;  // 255 bytes
  std::string SolarFestival;  // 255 bytes
  std::string MemorialDay;    // 255 bytes
  std::string StarSign;       // 10 bytes
  std::vector<const TReminder*> Reminders;
};

// text cut to at most max_bytes GB2312 bytes.
std::string CutToGbBytes(const std::string& text, int max_bytes);

class TDxCalendarHintWindow;

// The hint of the day cells, owned by the calendar.
class TDxCalendarHint {
 public:
  bool Active = false;
  TColor FrameColor = 0xB99D7F;
  TColor BackBeginColor = 0xFBF2D8;
  TColor BackEndColor = 0xF0C483;
  QImage BackGround;
  bool Center = true;
  bool Stretch = false;
  bool BackPicTransparent = true;
  uint8_t AlphaBlend = 50;
  int Width = 250;
  int Height = 200;
  std::function<void(TDxCalendarHint*, const QRect&, QPainter&, const TDateCell&)> OnPaint;
  std::function<void(TDxCalendarHint*, const TDateCell&, QImage&)> OnGetHintImage;
};

class TDxPopupControl : public QWidget {
 public:
  using QWidget::QWidget;
};

class TKvCalendar : public TDxPopupControl {
 public:
  explicit TKvCalendar(QWidget* parent = nullptr);
  ~TKvCalendar() override;

  // Sets Date to today, then OnTodayBtnClick.
  virtual void GoToday();

  void SetDate(const TDxDate& date);
  const TDxDate& Date() const { return date_; }
  void SetTitleH(int h);
  void SetBtmH(int h);
  int TitleH() const { return title_h_; }
  int BtmH() const { return btm_h_; }
  void SetShowBackYearMonth(bool on);
  bool ShowBackYearMonth() const { return show_back_year_month_; }
  void SetShowCnTitleDate(bool on);
  void SetIsChinese(bool on);
  // Every calendar of the process shows its Chinese words through convert (Simplified to
  // Traditional Chinese for a client in that script); empty: as written.
  static void SetChineseScript(std::function<QString(const QString&)> convert);
  void SetShowGrid(bool on);
  void SetShowTodayBtn(bool on);
  void SetBackGround(const QImage& picture);
  // Recomputes the text heights after a change of one of the fonts.
  void FontsChanged();

  TDxCalendarHint& DateCellHint() { return hint_; }
  // Marked dates: whole day numbers since 30 December 1899 as decimal text ("41640"). The owner
  // clears and fills the list, then calls update().
  QStringList& UserDate() { return user_date_; }

  // Writes one of the colour or flag fields below and repaints when the value changes:
  // calendar.Set(&TKvCalendar::ColorUserDate, 0x00FF00).
  template <typename T, typename V>
  void Set(T TKvCalendar::*field, const V& value) {
    const T v = static_cast<T>(value);
    if (this->*field == v) return;
    this->*field = v;
    update();
  }

  int WeekH = 20;
  TColor TitleColor = 0xFFFFFF, BottomColor = 0xFFFFFF, WeekColor = 0xFFFFFF, WeekendColor = 0x0000FF;
  TColor Color = 0xFFFFFF, CustomDefineColor = 0x800040, FrameColor = 0xB99D7F;
  TColor ColorArrowBegin = 0xFBF2D8, ColorArrowEnd = 0xF0C483, ColorBackYear = 0xDDE8FF, ColorBackXz = 0xFFB3FF;
  TColor ColorBackGzYear = 0xFF8080, ColorBackMonth = 0xEBEBEB, ColorCnDate = 0x008000, ColorHoliday = 0x0080FF;
  TColor ColorcnSolarTerm = 0xFF5353, ColorUserDate = 0x008000;
  QFont TitleFont, CnTitleFont, WeekFont;
  TColor CnTitleFontColor = 0x000000, WeekFontColor = 0x4F4F4F, FontColor = 0x4F4F4F;
  bool Center = true, Stretch = false, BackPicTransparent = true;
  uint8_t AlphaBlend = 50;

  std::function<void(TKvCalendar*, const TDateCell&, const std::vector<const TReminder*>&)> OnDblClick;
  std::function<void(TKvCalendar*)> OnTodayBtnClick;
  std::function<void(TKvCalendar*)> OnChange;
  std::function<void(TKvCalendar*, TDateCell&, bool& default_draw)> OnDrawWeek;

  // The painter while a paint runs (for OnDrawWeek), else nullptr.
  QPainter* Canvas() const { return canvas_; }
  // Cell of row 0 (weekday names) to 6, column 0 to 6.
  const TDateCell& Cell(int row, int column) const { return cells_[row][column]; }
  // The title text and the Chinese title line as last painted.
  QString TitleText() const;
  QString CnTitleText() const;
  // The selected day's lunar month and day, right in the bottom strip ("  农历闰四月初一").
  QString BottomText() const;
  QString WeekName(int column) const;
  QRect ArrowRect(int which) const { return arrows_[which]; }  // 0 prev year, 1 prev month, 2 next month, 3 next year
  QRect TodayRect() const { return today_rect_; }
  // Region repainted by the last SetDate within the displayed month (the two cells).
  QRegion LastSelectionRepaint() const { return last_selection_repaint_; }
  bool IsHintShown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  enum class Part { kNone, kPrevYear, kPrevMonth, kNextMonth, kNextYear, kToday };
  void Layout();
  void FillGrid();
  void FillCell(TDateCell& cell, TDxCalendarInfo& info);
  Part PartAt(const QPoint& p) const;
  TDateCell* CellAt(const QPoint& p);
  TDateCell* SelectedCell();
  const TDateCell* SelectedCell() const;
  void MoveMonths(int months);
  void MoveDays(int days);
  void PaintTitle(QPainter& p);
  void PaintWeekRow(QPainter& p);
  void PaintBackground(QPainter& p);
  void PaintCells(QPainter& p);
  void PaintBottom(QPainter& p);
  void ShowHint();
  bool IsUserDate(const TDxDate& d) const;

  TDxDate date_;
  int title_h_ = 45, btm_h_ = 30;
  bool show_back_year_month_ = true, show_cn_title_date_ = false, is_chinese_ = true, show_grid_ = true;
  bool show_today_btn_ = true;
  QImage back_ground_;
  std::array<std::array<TDateCell, 7>, 7> cells_;
  TDxCalendarInfo info_;  // work object; its caches carry from day to day while filling
  std::vector<TReminder> reminders_;
  QStringList user_date_;
  TDxCalendarHint hint_;
  QPointer<TDxCalendarHintWindow> hint_window_;
  QTimer hint_show_timer_, hint_hide_timer_;
  QRect grid_, today_rect_;
  std::array<QRect, 4> arrows_;
  Part hot_part_ = Part::kNone, pressed_part_ = Part::kNone;
  TDateCell* hot_cell_ = nullptr;
  QPoint hint_point_;
  QPainter* canvas_ = nullptr;
  QRegion last_selection_repaint_;
};

}  // namespace corvel
