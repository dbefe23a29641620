#pragma once
// CNewCtrl: a small child window over a picture that the user moves by dragging its inside and
// resizes by dragging its 4-pixel border (privacy cover areas, title positions). While dragged it
// follows the cursor on a 40 ms timer, kept inside its bounds rectangle (the parent's client
// area while the bounds are empty).

#include <QBasicTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "compat/types.h"

namespace marlin {

class COMPAT_EXPORT CNewCtrl : public QWidget {
 public:
  // The window system's hit-test codes.
  enum Hit {
    kNowhere = 0,
    kClient = 1,
    kLeft = 10,
    kRight = 11,
    kTop = 12,
    kTopLeft = 13,
    kTopRight = 14,
    kBottom = 15,
    kBottomLeft = 16,
    kBottomRight = 17,
    kDefault = -1,  // the default processing answers (the caption or outside)
  };
  static constexpr int kBorder = 4;
  static constexpr int kDragPeriodMs = 40;

  explicit CNewCtrl(QWidget* parent);
  void SetBounds(int left, int top, int right, int bottom) {
    bounds_ = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  }
  void SetResizable(bool on) { resizable_ = on; }
  bool Resizable() const { return resizable_; }
  // The hit test of a point in client coordinates.
  Hit HitTest(QPoint p) const;
  // One tick of the drag: the window follows the cursor at cursor (parent coordinates).
  void DragTo(QPoint cursor_in_parent);
  bool Dragging() const { return drag_timer_.isActive(); }
  bool Sizing() const { return sizing_ != kNowhere; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QRect Area() const;
  void UpdateCursor(Hit hit);
  bool resizable_ = true;
  QRect bounds_;  // in the parent's coordinates; empty: the parent's client area
  QPoint down_;   // the last press, client coordinates
  QBasicTimer drag_timer_;
  Hit sizing_ = kNowhere;
  QRect size_start_;
  QPoint size_from_;  // the press in parent coordinates
};

}  // namespace marlin
