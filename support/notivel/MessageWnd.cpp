/*
 * Shows short text strips as child widgets that time their own life. The base constructor starts a
 * 10 ms timer whose handler in the subclass settles the geometry and calls Appear, which starts
 * the fade and the dwell together. Finish, reached from the dwell timer or the close button, stops
 * the timers and schedules deletion. Meanwhile a polling timer compares the parent's width with
 * ParentWidth and lets the subclass adapt.
 */
#include "support/notivel/MessageWnd.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "support/notivel/NotivelRes.h"

namespace {
constexpr int kIconMax = 16;
}

// Layout waits for timer 100 because OnTimer100 is pure virtual here: when the event loop runs the
// handler, the subclass constructor has finished. The parent must not be null, since its width is
// read at once.
CFadeChildWnd::CFadeChildWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms,
                             int fade_interval_ms, int follow_interval_ms)
    : QWidget(parent), Text(text), Dwell(dwell_ms), font_(notivel::SongFont(12)) {
  if (icon != nullptr) Icon = *icon;
  setMouseTracking(true);
  hide();
  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0.0);
  setGraphicsEffect(opacity_);
  ParentWidth = parent->width();
  timer100_.setInterval(10);
  timer100_.setSingleShot(true);
  timer101_.setSingleShot(true);
  timer102_.setInterval(fade_interval_ms);
  timer103_.setInterval(follow_interval_ms);
  connect(&timer100_, &QTimer::timeout, this, [this] { OnTimer100(); });
  connect(&timer101_, &QTimer::timeout, this, &CFadeChildWnd::Finish);
  connect(&timer102_, &QTimer::timeout, this, &CFadeChildWnd::OnTimer102);
  connect(&timer103_, &QTimer::timeout, this, [this] {
    if (parentWidget() != nullptr && parentWidget()->width() != ParentWidth) {
      ParentWidth = parentWidget()->width();
      FollowParent();
    }
  });
  timer100_.start();
  timer103_.start();
}

void CFadeChildWnd::Appear() {
  Alpha = 0;
  FadeStep = 0;
  opacity_->setOpacity(0.0);
  show();
  raise();
  // Dwell counts from the start of the fade. Full opacity comes after about 500 ms for the toast
  // and 1000 ms for the bar, so a shorter dwell ends the strip while still translucent.
  timer101_.start(Dwell);
  timer102_.start();
}

void CFadeChildWnd::OnTimer102() {
  ++FadeStep;
  if (FadeStep <= 4) {
    // Gives 63, 126, 189 and 252; the fifth step sets exactly 255.
    Alpha = 63 * FadeStep;
  } else {
    Alpha = 255;
    timer102_.stop();
  }
  opacity_->setOpacity(Alpha / 255.0);
}

// Runs inside this widget's own timer or mouse handler, so deletion is left to the event loop.
void CFadeChildWnd::Finish() {
  timer100_.stop();
  timer101_.stop();
  timer102_.stop();
  timer103_.stop();
  hide();
  deleteLater();  // the window goes; the caller's object stays until it is freed
}

void CFadeChildWnd::PaintClose(QPainter& p) {
  // Set on each paint, so the hit test in mousePressEvent follows the current width. The square
  // leaves 4 pixels at the right; the text rectangles keep these 17 free.
  Close.Rect = QRect(width() - 17, 4, 13, 13);
  Close.Paint(p);
}

void CFadeChildWnd::mouseMoveEvent(QMouseEvent* e) {
  Close.Track(this, e->position().toPoint());
}

void CFadeChildWnd::leaveEvent(QEvent*) {
  Close.Leave(this);
}

void CFadeChildWnd::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && Close.Hit(e->position().toPoint())) Finish();
}

// ---- toast

CToastWnd::CToastWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms)
    : CFadeChildWnd(parent, text, icon, dwell_ms, 100, 100) {
  const QSize t = QFontMetrics(font_).size(0, Text);
  const int pw = parent->width();
  const int ph = parent->height();
  int y = 4 * (ph - t.height()) / 5;
  if (ph < y + 40) y = ph - 44;
  setGeometry((pw - t.width()) / 2, y, pw, 40);
}

void CToastWnd::OnTimer100() {
  const QSize t = QFontMetrics(font_).size(0, Text);
  // The text padded by 4, widened by 8, with the icon and 7 before it; room for the close
  // button after it.
  int w = t.width() + 2 * 4 + 8 + 17;
  if (!Icon.isNull()) w += kIconMax + 7;
  const int h = std::max(t.height(), kIconMax) + 2 * 4;
  resize(w, h);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, w, h), 2.0, 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  // Centre reads width() and height(), so it must follow the resize.
  Centre();
  Appear();
}

void CToastWnd::Centre() {
  if (parentWidget() == nullptr) return;
  const int pw = parentWidget()->width();
  const int ph = parentWidget()->height();
  int y = 4 * (ph - height()) / 5;
  if (ph < y + 40) y = ph - 44;
  // A toast wider than its parent starts at the left edge, keeping the beginning of the text
  // visible.
  move(std::max(0, (pw - width()) / 2), y);
}

void CToastWnd::FollowParent() {
  Centre();
}

void CToastWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(69, 69, 69));
  int x = 4 + 4;
  if (!Icon.isNull()) {
    p.drawPixmap(9, (height() - kIconMax) / 2, Icon.pixmap(kIconMax, kIconMax));
    x = 9 + kIconMax + 7;
  }
  p.setPen(Qt::white);
  p.setFont(font_);
  p.drawText(QRect(x, 0, width() - x - 17, height()), Qt::AlignVCenter | Qt::AlignLeft, Text);
  PaintClose(p);
}

// ---- message bar

CMessageBarWnd::CMessageBarWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms)
    : CFadeChildWnd(parent, text, icon, dwell_ms, 200, 300) {
  setGeometry(0, 0, parent->width(), 20);
}

void CMessageBarWnd::OnTimer100() {
  Appear();
}

void CMessageBarWnd::FollowParent() {
  // ParentWidth is already the new width: the timer handler stores it before calling.
  setGeometry(0, 0, ParentWidth, height());
  update();
}

void CMessageBarWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(252, 253, 210));
  p.fillRect(QRect(0, height() - 2, width(), 2), QColor(250, 250, 240));
  int x = 4;
  if (!Icon.isNull()) {
    p.drawPixmap(4, 2, Icon.pixmap(kIconMax, kIconMax));
    x = 4 + kIconMax + 4;
  }
  p.setPen(Qt::black);
  p.setFont(font_);
  p.drawText(QRect(x, 4, width() - x - 17, height() - 4), Qt::AlignLeft | Qt::AlignTop, Text);
  PaintClose(p);
}
