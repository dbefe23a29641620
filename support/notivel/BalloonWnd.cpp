/*
 * Shows a small speech balloon whose tail points at a screen position, fades it in and hides it
 * after a dwell time or a left click. ShowBalloon only stores the request and starts a 10 ms
 * timer; OnTimer100 then measures the text, places and shows the window, and starts the dwell and
 * fade timers. HideBalloon undoes all of it: timers, mouse grab and application-wide event filter.
 * Shape supplies one outline for both the window mask and the painting.
 */
#include "support/notivel/BalloonWnd.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "support/notivel/NotivelRes.h"

namespace {
constexpr int kTail = 13;   // tail length
constexpr int kExtra = 25;  // the window is this much higher than the body
constexpr int kIconMax = 16;
}  // namespace

CBalloonWnd::CBalloonWnd(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      font_(notivel::SongFont(12)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Without tracking, move events come only while a button is held, and Close would not follow a
  // hovering mouse.
  setMouseTracking(true);
  setWindowOpacity(0.0);
  timer100_.setInterval(10);
  timer100_.setSingleShot(true);
  timer102_.setInterval(100);
  timer101_.setSingleShot(true);
  connect(&timer100_, &QTimer::timeout, this, &CBalloonWnd::OnTimer100);
  connect(&timer101_, &QTimer::timeout, this, &CBalloonWnd::HideBalloon);
  connect(&timer102_, &QTimer::timeout, this, &CBalloonWnd::OnTimer102);
}

CBalloonWnd::~CBalloonWnd() {
  if (watching_clicks_) qApp->removeEventFilter(this);
}

void CBalloonWnd::ShowBalloon(const QString& text, const QPoint* point, const QIcon* icon, bool tail_up, int dwell_ms) {
  Icon = icon != nullptr ? *icon : QIcon();
  TailUp = tail_up;
  Dwell = dwell_ms;
  Target = point != nullptr ? *point : QCursor::pos();
  Text = text;
  // A balloon still on screen may be replaced, so its old dwell timer must not hide the new one.
  timer100_.stop();
  timer101_.stop();
  timer102_.stop();
  timer100_.start();
  // The mouse capture: a left click anywhere ends the balloon.
  if (!watching_clicks_) {
    qApp->installEventFilter(this);
    watching_clicks_ = true;
  }
}

void CBalloonWnd::OnTimer100() {
  const QFontMetrics fm(font_);
  const QRect text = fm.boundingRect(QRect(0, 0, 400, 10000), Qt::TextWordWrap, Text);
  const int icon_w = Icon.isNull() ? 0 : kIconMax;
  // paintEvent relies on these margins: text 100 wide gives a body of 132 and a text area of 132 -
  // 12 - 16 = 104. An icon adds 21 to both the body and the text offset, so the area stays 104 and
  // the wrapping holds.
  int body_w = text.width() + 8 + 2 * 12;
  int body_h = text.height() + 2 * 13;
  if (icon_w != 0) body_w += icon_w + 5;
  body_h = std::max(body_h, icon_w);
  const int w = body_w;
  const int h = body_h + kExtra;
  const QScreen* screen = QGuiApplication::screenAt(Target);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 800, 600);
  int x = Target.x() - 12;
  // Puts the tip on Target: the tip lies at body_h + 12 inside the window, and y is Target.y() -
  // body_h - 12.
  int y = TailUp ? Target.y() : Target.y() - h + 13;
  TailRight = false;
  if (!TailUp && x + w > area.x() + area.width()) {
    x = Target.x() - w + 12;
    TailRight = true;
  }
  Body = TailUp ? QRect(0, kTail, body_w, body_h) : QRect(0, 0, body_w, body_h);
  setGeometry(x, y, w, h);
  // Shape reads Body, TailRight and width(), so this must follow setGeometry.
  setMask(QRegion(Shape().toFillPolygon().toPolygon()));
  const int close_y = TailUp ? 15 : 2;
  Close.Rect = QRect(w - 17, close_y, 13, 13);
  Alpha = 0;
  FadeStep = 0;
  setWindowOpacity(0.0);
  show();
  raise();
  // On a real display the capture also catches clicks outside the program's windows; the
  // application-wide filter catches those inside them.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) grabMouse();
  timer101_.start(Dwell);
  timer102_.start();
}

void CBalloonWnd::OnTimer102() {
  ++FadeStep;
  // Four steps of 100 ms give 63, 126, 189 and 252, so the balloon stays just short of opaque.
  Alpha = 63 * FadeStep;
  setWindowOpacity(Alpha / 255.0);
  if (FadeStep >= 4) timer102_.stop();
}

void CBalloonWnd::HideBalloon() {
  timer100_.stop();
  timer101_.stop();
  timer102_.stop();
  if (QWidget::mouseGrabber() == this) releaseMouse();
  hide();
  if (watching_clicks_) {
    qApp->removeEventFilter(this);
    watching_clicks_ = false;
  }
}

QPainterPath CBalloonWnd::Shape() const {
  QPainterPath path;
  path.addRoundedRect(QRectF(Body), 6.0, 6.5);
  QPolygonF tail;
  const int tip_x = TailRight ? width() - 12 : 12;
  const int base_a = TailRight ? tip_x - 12 : tip_x;
  const int base_b = TailRight ? tip_x : tip_x + 12;
  if (TailUp) {
    // The base reaches one pixel into the body, so the union has no line between body and tail.
    tail << QPointF(tip_x, 0) << QPointF(base_a, Body.top() + 1) << QPointF(base_b, Body.top() + 1);
  } else {
    const int bottom = Body.bottom();
    tail << QPointF(base_a, bottom - 1) << QPointF(base_b, bottom - 1) << QPointF(tip_x, bottom + kTail);
  }
  QPainterPath tail_path;
  tail_path.addPolygon(tail);
  tail_path.closeSubpath();
  return path.united(tail_path);
}

void CBalloonWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPainterPath shape = Shape();
  p.setClipPath(shape);
  p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  notivel::PaintNoticeGradient(p, 0, height(), width(), height());
  // The outline is drawn unclipped, as the clip would cut off the outer half of the pen.
  p.setClipping(false);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(113, 186, 240));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  const int top = Body.top();
  int text_x = 12;
  if (!Icon.isNull()) {
    p.drawPixmap(12, TailUp ? 25 : 11, Icon.pixmap(kIconMax, kIconMax));
    text_x += kIconMax + 5;
  }
  p.setPen(Qt::black);
  p.setFont(font_);
  p.drawText(QRect(text_x + 4, top + 13, Body.width() - text_x - 16, Body.height() - 26), Qt::TextWordWrap, Text);
  Close.Paint(p);
}

void CBalloonWnd::mouseMoveEvent(QMouseEvent* e) {
  Close.Track(this, e->position().toPoint());
}

void CBalloonWnd::leaveEvent(QEvent*) {
  Close.Leave(this);
}

bool CBalloonWnd::eventFilter(QObject* watched, QEvent* event) {
  // Clicks in the 10 ms before the window shows are ignored. The press is not swallowed and still
  // reaches its target.
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    const auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::LeftButton) HideBalloon();
  }
  return QWidget::eventFilter(watched, event);
}
