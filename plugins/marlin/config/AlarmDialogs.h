#pragma once
// The modal dialogs the alarm pages open: the motion-area dialog with its grid, the time-section
// dialog with its day bars, and the PTZ-linkage dialog. Each edits its own copy of the caller's
// bytes; the caller takes Result() back after OK.

#include <QDialog>
#include <QWidget>
#include <array>
#include <cstdint>

#include "plugins/marlin/config/MarlinForm.h"

namespace marlin {

inline constexpr int kGridMax = 36;    // what the grid window takes
inline constexpr int kMaskWords = 32;  // what the mask holds (32 rows of 32 bits)
inline constexpr size_t kMaskBytes = 128;

// The grid of cells switched by clicks and drags (child id 2024).
class COMPAT_EXPORT CAreaGridWnd : public QWidget {
 public:
  explicit CAreaGridWnd(QWidget* parent);
  // True when both lie in 1..36; else the size stays.
  bool SetSize(int rows, int columns);
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  int GetCell(int row, int column) const;
  void SetCell(int row, int column, int state);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  // A right double-click takes the dialog to the whole screen and back.
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  // The cell under a point; false outside the grid (the slack the integer division leaves).
  bool CellAt(QPoint p, int* row, int* column) const;
  int rows_ = 12, columns_ = 16;
  std::array<int, kGridMax * kGridMax> cells_{};
  int anchor_row_ = -1, anchor_column_ = -1, anchor_state_ = 0;
  bool dragging_ = false;
};

// The motion-area dialog (template 145).
class COMPAT_EXPORT CAreaSelectDlg : public QDialog {
 public:
  // rows and columns as block 13 gives them; mask (128 bytes) or none.
  CAreaSelectDlg(int rows, int columns, const uint8_t* mask, QWidget* parent = nullptr);
  void SetEntry(int entry) { entry_ = entry; }
  // The mask of the grid's cells (rows below 32, columns below 32).
  std::array<uint8_t, kMaskBytes> Result() const;
  CAreaGridWnd* Grid() const { return grid_; }
  // Whether a grid of that size can be shown and returned (1..32 rows and columns).
  static bool GridUsable(int rows, int columns) { return rows >= 1 && rows <= 32 && columns >= 1 && columns <= 32; }
  // Full screen: the grid fills the dialog; off: the dialog and the grid return to their places.
  void ToggleFullScreen();
  bool FullScreen() const { return full_screen_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int rows_, columns_;
  int entry_ = 0;
  std::array<uint8_t, kMaskBytes> mask_{};
  CAreaGridWnd* grid_ = nullptr;
  bool full_screen_ = false;
  QRect grid_place_;  // the grid's place in the normal dialog
};

// One day as 720 cells of two minutes, each in its colour (0x00BBGGRR; white: no section), with a
// title and a tick mark every two hours.
class COMPAT_EXPORT CTimeBarCtrl : public QWidget {
 public:
  static constexpr int kCells = 720;
  static constexpr uint32_t kWhite = 0xFFFFFF;
  explicit CTimeBarCtrl(QWidget* parent);
  // start < end: cells start .. end - 1; else cells end .. start. An index above 720 or the
  // colour white: nothing. Index 720 names no cell: it stands for the last one (719).
  void SetRange(int start, int end, uint32_t colour);
  void ClearAll();
  void SetTitle(const QString& title, uint32_t mark_colour);
  void Repaint() { update(); }
  uint32_t Cell(int i) const { return i >= 0 && i < kCells ? cells_[static_cast<size_t>(i)] : kWhite; }
  // The x of a cell boundary for a width (integer division, as painted).
  static int CellX(int width, int cell) { return width * cell / kCells; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::array<uint32_t, kCells> cells_{};
  QString title_;
  uint32_t mark_ = 0;
};

// Time sections of a schedule (template 159): 7 days, Sunday first, x 6 sections x 28 bytes.
inline constexpr size_t kScheduleBytes = 1176;
class COMPAT_EXPORT CTimePeriodDlg : public QDialog {
 public:
  static constexpr int kAll = 7;
  explicit CTimePeriodDlg(const uint8_t* schedule, QWidget* parent = nullptr);
  const std::array<uint8_t, kScheduleBytes>& Result() const { return schedule_; }
  CTimeBarCtrl* Bar(int day) const;
  int Day() const { return day_; }
  void Ok();

 private:
  static size_t At(int day, int section, int word);
  int32_t Value(int day, int section, int word) const;
  void SetValue(int day, int section, int word, int32_t v);
  void DayChanged();
  void ShowRows();
  void TakeRows();
  void Edited(int section, int field);
  void Left(int section, int field);
  void AllCopy();
  void RedrawBars();
  std::array<uint8_t, kScheduleBytes> schedule_{};
  int day_ = 0;  // the day the rows show (Sunday under "All")
  bool showing_ = false;
};

// PTZ linkage (template 158): 64 entries of 8 bytes, the dialog edits the first 32.
inline constexpr size_t kPtzLinkBytes = 512;
class COMPAT_EXPORT CPtzLinkageDlg : public QDialog {
 public:
  static constexpr int kRows = 32;
  explicit CPtzLinkageDlg(const uint8_t* links, QWidget* parent = nullptr);
  // Hides the rows past the count (1 to 31) and shortens the dialog for 8 or fewer.
  void SetChannelCount(int count);
  const std::array<uint8_t, kPtzLinkBytes>& Result() const { return links_; }
  static int TypeId(int k) { return k <= 10 ? 1033 + k : 1054 + 2 * (k - 11); }
  static int ValueId(int k) { return k <= 10 ? 1043 + k : 1055 + 2 * (k - 11); }
  void Ok();

 private:
  std::array<uint8_t, kPtzLinkBytes> links_{};
  int channels_ = kRows;
};

}  // namespace marlin
