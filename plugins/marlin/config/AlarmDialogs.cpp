#include "AlarmDialogs.h"

#include <QLabel>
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

bool CAreaGridWnd::SetSize(int rows, int columns) {
  rows = static_cast<uint16_t>(rows);
  columns = static_cast<uint16_t>(columns);
  if (rows < 1 || rows > kGridMax || columns < 1 || columns > kGridMax) return false;
  rows_ = rows;
  columns_ = columns;
  update();
  return true;
}

int CAreaGridWnd::GetCell(int row, int column) const {
  if (row < 0 || row >= kGridMax || column < 0 || column >= kGridMax) return 0;
  return cells_[static_cast<size_t>(row * kGridMax + column)];
}

void CAreaGridWnd::SetCell(int row, int column, int state) {
  if (row < 0 || row >= kGridMax || column < 0 || column >= kGridMax) return;
  cells_[static_cast<size_t>(row * kGridMax + column)] = state;
  update();
}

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
      p.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  }
}

void CAreaGridWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int row = 0, column = 0;
  if (!CellAt(e->position().toPoint(), &row, &column)) return;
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
  if (grid_->SetSize(rows_, columns_)) {
    const int cw = width();
    const int slack = cw % columns_;
    grid_->setGeometry(slack / 2, 0, cw - 2 * (slack / 2), rows_ * ((height() - 32) / rows_));
    grid_place_ = grid_->geometry();
    for (int i = 0; i < std::min(rows_, kMaskWords); ++i) {
      const uint32_t word = compat::LoadLE32(mask_.data() + i * 4);
      for (int j = 0; j < std::min(columns_, 32); ++j) grid_->SetCell(i, j, (word >> j) & 1u);
    }
  }
  Ctl(this, 1519)->hide();
}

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
  full_screen_ = !full_screen_;
  if (full_screen_) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
    grid_->setGeometry(rect());
  } else {
    showNormal();
    setFixedSize(466, 432);
    grid_->setGeometry(grid_place_);
  }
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
  p.fillRect(QRect(label->x() - 20, label->y(), 16, label->height()), kSelected);
}

CTimePeriodDlg::CTimePeriodDlg(const uint8_t* schedule, QWidget* parent) : QDialog(parent) {
  setObjectName("159");
  setWindowTitle(Tr("ConfigEncode.Period"));
  if (schedule) std::memcpy(schedule_.data(), schedule, kScheduleBytes);
}

CPtzLinkageDlg::CPtzLinkageDlg(const uint8_t* links, QWidget* parent) : QDialog(parent) {
  setObjectName("158");
  setWindowTitle(Tr("ConfigAlarm.PtzLinkage"));
  if (links) std::memcpy(links_.data(), links, kPtzLinkBytes);
}

}  // namespace marlin
