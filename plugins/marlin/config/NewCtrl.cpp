/*
 * Draws a translucent child window that the mouse can move and, when it is resizable, stretch by
 * its border, kept within an area of its parent. A left press runs the hit test: an interior hit
 * starts a timer that polls the cursor and moves the window, while a border hit records the
 * starting geometry for the move events to work from. Both paths work in parent coordinates, and
 * releasing the left button ends either one.
 */
#include "plugins/marlin/config/NewCtrl.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

namespace marlin {

CNewCtrl::CNewCtrl(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events come only while a button is held, so the cursor shape could not
  // follow a hovering mouse.
  setMouseTracking(true);
  setAttribute(Qt::WA_StyledBackground, false);
}

CNewCtrl::Hit CNewCtrl::HitTest(QPoint p) const {
  if (!resizable_) return rect().contains(p) ? kClient : kDefault;
  if (isMaximized()) return kNowhere;
  const int W = width(), H = height(), b = kBorder;
  const int x = p.x(), y = p.y();
  if (x > b && x < W - b && y > b && y < H - b) return kClient;
  // Corners are tested before edges, because a corner point also satisfies the edge tests below.
  if (x <= b && y >= H - b) return kBottomLeft;
  if (x <= b && y <= b) return kTopLeft;
  if (x >= W - b && y <= b) return kTopRight;
  if (x >= W - b && y >= H - b) return kBottomRight;
  if (x <= b) return kLeft;
  if (y <= b) return kTop;
  if (y >= H - b) return kBottom;
  if (x >= W - b) return kRight;
  return kDefault;
}

QRect CNewCtrl::Area() const {
  // Explicit bounds win; empty ones fall back to the whole parent.
  if (!bounds_.isEmpty() || !parentWidget()) return bounds_;
  return parentWidget()->rect();
}

void CNewCtrl::DragTo(QPoint cursor) {
  // The press point through the window's present position, and the corner moved by the offset.
  const QPoint from = mapToParent(down_);
  QPoint corner = pos() + (cursor - from);
  const QRect area = Area();
  // QRect::right() is the last pixel inside, hence the + 1: with an area 0 to 99 and a width of
  // 40, the largest x is 60.
  corner.setX(std::max(area.left(), std::min(corner.x(), area.right() + 1 - width())));
  corner.setY(std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - height())));
  // A window wider or taller than the area lines up with its right or bottom edge.
  if (width() > area.width()) corner.setX(area.right() + 1 - width());
  if (height() > area.height()) corner.setY(area.bottom() + 1 - height());
  move(corner);
  update();
}

void CNewCtrl::UpdateCursor(Hit hit) {
  switch (hit) {
    case kLeft:
    case kRight:
      setCursor(Qt::SizeHorCursor);
      break;
    case kTop:
    case kBottom:
      setCursor(Qt::SizeVerCursor);
      break;
    case kTopLeft:
    case kBottomRight:
      setCursor(Qt::SizeFDiagCursor);
      break;
    case kTopRight:
    case kBottomLeft:
      setCursor(Qt::SizeBDiagCursor);
      break;
    default:
      setCursor(Qt::ArrowCursor);
      break;
  }
}

void CNewCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  const Hit hit = HitTest(p);
  if (hit == kClient) {
    down_ = p;
    drag_timer_.start(kDragPeriodMs, this);
    return;
  }
  if (hit >= kLeft && hit <= kBottomRight) {
    sizing_ = hit;
    size_start_ = geometry();
    // Kept in parent coordinates, since the widget's own origin shifts while its left or top edge
    // is dragged.
    size_from_ = mapToParent(p);
  }
}

void CNewCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (sizing_ == kNowhere) {
    UpdateCursor(HitTest(p));
    return;
  }
  const QPoint d = mapToParent(p) - size_from_;
  // Each move starts again from the geometry at the press, so offsets don't accumulate; the
  // opposite edge stays put and stops the dragged one 2 * kBorder short of it.
  QRect r = size_start_;
  if (sizing_ == kLeft || sizing_ == kTopLeft || sizing_ == kBottomLeft)
    r.setLeft(std::min(r.left() + d.x(), r.right() - 2 * kBorder));
  if (sizing_ == kRight || sizing_ == kTopRight || sizing_ == kBottomRight)
    r.setRight(std::max(r.right() + d.x(), r.left() + 2 * kBorder));
  if (sizing_ == kTop || sizing_ == kTopLeft || sizing_ == kTopRight)
    r.setTop(std::min(r.top() + d.y(), r.bottom() - 2 * kBorder));
  if (sizing_ == kBottom || sizing_ == kBottomLeft || sizing_ == kBottomRight)
    r.setBottom(std::max(r.bottom() + d.y(), r.top() + 2 * kBorder));
  setGeometry(r.intersected(Area()));
}

void CNewCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  drag_timer_.stop();
  sizing_ = kNowhere;
}

void CNewCtrl::timerEvent(QTimerEvent* e) {
  if (e->timerId() != drag_timer_.timerId()) return QWidget::timerEvent(e);
  // Global cursor polling keeps the drag independent of move events.
  if (parentWidget()) DragTo(parentWidget()->mapFromGlobal(QCursor::pos()));
}

void CNewCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 96));
  p.setPen(QPen(Qt::white, 1));
  // A one-pixel outline extends one pixel past the rectangle's size, so the -1 keeps the right and
  // bottom lines visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (resizable_) p.drawRect(rect().adjusted(kBorder, kBorder, -kBorder - 1, -kBorder - 1));
  const QString caption = windowTitle();
  if (!caption.isEmpty()) p.drawText(rect(), Qt::AlignCenter, caption);
}

}  // namespace marlin
