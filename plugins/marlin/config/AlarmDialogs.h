#pragma once
// The modal dialogs the alarm pages open: the motion-area dialog with its grid, and the
// time-section and PTZ-linkage dialogs (their work lands with the next pages: until then they end
// with Cancel at once and the caller keeps what it had).

#include <QDialog>
#include <QWidget>
#include <array>
#include <cstdint>

#include "MarlinForm.h"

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

// Time sections of a schedule (template 159): 7 days x 6 sections x 28 bytes.
inline constexpr size_t kScheduleBytes = 1176;
class COMPAT_EXPORT CTimePeriodDlg : public QDialog {
 public:
  explicit CTimePeriodDlg(const uint8_t* schedule, QWidget* parent = nullptr);
  int exec() override { return QDialog::Rejected; }
  const std::array<uint8_t, kScheduleBytes>& Result() const { return schedule_; }

 private:
  std::array<uint8_t, kScheduleBytes> schedule_{};
};

// PTZ linkage (template 158): 64 entries of 8 bytes.
inline constexpr size_t kPtzLinkBytes = 512;
class COMPAT_EXPORT CPtzLinkageDlg : public QDialog {
 public:
  explicit CPtzLinkageDlg(const uint8_t* links, QWidget* parent = nullptr);
  void SetChannelCount(int count) { channels_ = count; }
  int exec() override { return QDialog::Rejected; }
  const std::array<uint8_t, kPtzLinkBytes>& Result() const { return links_; }

 private:
  std::array<uint8_t, kPtzLinkBytes> links_{};
  int channels_ = 0;
};

}  // namespace marlin
