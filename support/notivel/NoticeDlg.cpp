/*
 * Runs a reusable corner notice through showing, dwelling and leaving. ShowNotice stores the
 * content, computes size and position, then starts either the slide timer or an opacity fade.
 * DwellOver, called by the dwell timer or a click on the close area, picks the matching exit from
 * Slide. Both exits end in HideAndNotify, which hides the window without deleting it and posts the
 * caller's message.
 */
#include "support/notivel/NoticeDlg.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "compat/message.h"
#include "support/notivel/NotivelRes.h"

CNoticeDlg::CNoticeDlg(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      RefWnd(owner),
      fade_(this, "windowOpacity") {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
  setFont(notivel::SongFont(12));
  const QPixmap& close = notivel::BuiltInBitmap(1320);
  CaptionWidth = close.width();
  CaptionHeight = close.height() + 1;

  tip_ = new QLabel(QStringLiteral("STATIC_TIP"), this);
  tip_->setWordWrap(true);
  tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  tip_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
  icon_ = new QLabel(this);
  icon_->setPixmap(notivel::BuiltInIcon(132).pixmap(32, 32));
  icon_->resize(32, 32);
  caption_ = new QLabel(QStringLiteral("STATIC_CAPTION"), this);
  caption_->setFont(notivel::SongFont(12, true));
  caption_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  // Mouse events must pass through the labels to the dialog, which does its own hit test on
  // CloseRect.
  for (QLabel* l : {tip_, icon_, caption_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);

  timer300_.setInterval(10);
  timer400_.setInterval(10);
  timer500_.setSingleShot(false);
  connect(&timer300_, &QTimer::timeout, this, &CNoticeDlg::OnTimer300);
  connect(&timer400_, &QTimer::timeout, this, &CNoticeDlg::OnTimer400);
  connect(&timer500_, &QTimer::timeout, this, &CNoticeDlg::DwellOver);
  // The animation also finishes after a fade-in; fading_out_ tells the two apart, so only a
  // completed fade-out hides the window.
  connect(&fade_, &QPropertyAnimation::finished, this, [this] {
    if (!fading_out_) return;
    fading_out_ = false;
    HideAndNotify();
  });
  resize(Width, Height);
}

void CNoticeDlg::UpdateWorkArea() {
  QScreen* screen = nullptr;
  if (RefWnd) screen = RefWnd->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  // Widened by one pixel at top and bottom; right and bottom exclusive.
  WorkArea = QRect(QPoint(area.left(), area.top() - 1), QSize(area.width(), area.height() + 2));
}

void CNoticeDlg::ShowNotice(const QString& tip, const QString& caption, const QIcon* icon, bool slide, int dwell_ms) {
  Tip = tip;
  Dwell = dwell_ms;
  Slide = slide;
  Caption = caption;
  UpdateWorkArea();
  // These are exclusive edges: an available area of 1920 by 1040 at (0, 0) gives right 1920 and
  // bottom 1041.
  const int right = WorkArea.x() + WorkArea.width();
  const int bottom = WorkArea.y() + WorkArea.height();
  // The compact form keeps the stored Width and Height and shows no text; the full form resets
  // Width to 250 and measures Height from the text.
  if (Compact) {
    tip_->hide();
    icon_->hide();
    caption_icon_ = icon != nullptr ? *icon : QIcon();
  } else {
    Width = 250;
    tip_->show();
    icon_->show();
    icon_->setPixmap(icon != nullptr ? icon->pixmap(32, 32) : QPixmap());
    tip_->setText(Tip);
    // Must equal the label width set in LayoutControls, or the text would wrap differently from
    // its measurement: 250 - 32 - 40 = 178.
    const int tip_width = Width - icon_->width() - 40;
    const QRect text = QFontMetrics(tip_->font()).boundingRect(QRect(0, 0, tip_width, 10000), Qt::TextWordWrap, Tip);
    Height = CaptionHeight + text.height() + 36;
  }
  // Cancels a fade-out still under way, which would otherwise hide the new content when it
  // finished.
  fade_.stop();
  fading_out_ = false;
  if (Slide) {
    // Nothing of it shows until the first slide step.
    setGeometry(right - Width, bottom, Width, 1);
    SlideOffset = 0;
    timer300_.start();
  } else {
    if (OffsetX != 0 || OffsetY != 0)
      setGeometry(OffsetX, OffsetY, Width, Height);
    else
      setGeometry(right - Width - 2, bottom - Height - 2, Width, Height);
    setWindowOpacity(0.0);
    fade_.setDuration(50);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    fade_.start();
    // With a dwell of 0 no timer starts, and the notice stays until it is closed.
    if (Dwell != 0) timer500_.start(Dwell);
  }
  if (parentWidget() != nullptr) parentWidget()->window()->raise();
  show();
  raise();
  caption_->setText(Caption);
  caption_->adjustSize();
  update();
}

// The window has its full height from the first step, its lower part hanging below the work area.
// A Height of 120 takes 24 steps, about 240 ms; the dwell starts only then.
void CNoticeDlg::OnTimer300() {
  SlideOffset += 5;
  setWindowOpacity(1.0);
  setGeometry(WorkArea.x() + WorkArea.width() - Width, WorkArea.y() + WorkArea.height() - SlideOffset, Width, Height);
  if (SlideOffset >= Height) {
    timer300_.stop();
    if (Dwell != 0) timer500_.start(Dwell);
  }
}

void CNoticeDlg::DwellOver() {
  // The dwell timer repeats, so without this stop it would start the exit again.
  timer500_.stop();
  if (Slide) {
    timer400_.start();
    return;
  }
  fading_out_ = true;
  fade_.stop();
  fade_.setDuration(100);
  // Starts from the present opacity, so closing during the fade-in causes no jump.
  fade_.setStartValue(windowOpacity());
  fade_.setEndValue(0.0);
  fade_.start();
}

void CNoticeDlg::OnTimer400() {
  SlideOffset -= 5;
  const int bottom = WorkArea.y() + WorkArea.height();
  // From an offset of 120 the 24th step reaches 0; the window is then moved well below the work
  // area before it is hidden.
  if (SlideOffset <= 1) {
    move(x(), bottom + 200);
    timer400_.stop();
    HideAndNotify();
    return;
  }
  move(x(), bottom - SlideOffset);
}

void CNoticeDlg::HideAndNotify() {
  hide();
  if (NotifyWnd != nullptr) compat::PostMessage(NotifyWnd, NotifyMsg, 0, 0);
}

// Called on every resize, so CloseRect, used for both painting and clicks, keeps to the right
// edge. The text label ends 14 pixels from that edge, matching the icon's left margin.
void CNoticeDlg::LayoutControls() {
  caption_->move(20, 4);
  CloseRect = QRect(width() - CaptionWidth - 1, 1, CaptionWidth, CaptionHeight - 1);
  icon_->move(14, CaptionHeight + 12);
  tip_->setGeometry(icon_->width() + 26, CaptionHeight + 16, width() - icon_->width() - 40,
                    height() - CaptionHeight - 20);
}

void CNoticeDlg::resizeEvent(QResizeEvent*) {
  LayoutControls();
}

void CNoticeDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int h = height();
  if (!Compact) {
    notivel::PaintNoticeGradient(p, CaptionHeight, h, w, h);
    p.setPen(QColor(130, 130, 130));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
  }
  // The bitmap is stretched to the caption's width up to the close area.
  p.drawPixmap(QRect(0, 1, w - CaptionWidth, CaptionHeight), notivel::BuiltInBitmap(135));
  p.fillRect(QRect(w - CaptionWidth - 1, 0, CaptionWidth + 1, CaptionHeight + 1), QColor(30, 80, 170));
  p.drawPixmap(CloseRect.topLeft(), notivel::BuiltInBitmap(1320));
  if (Compact && !caption_icon_.isNull()) p.drawPixmap(2, 2, caption_icon_.pixmap(16, 16));
}

void CNoticeDlg::mouseMoveEvent(QMouseEvent* e) {
  setCursor(CloseRect.contains(e->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CNoticeDlg::mousePressEvent(QMouseEvent* e) {
  // Closing by hand takes the same path as a timeout, so NotifyWnd gets its message either way.
  if (e->button() == Qt::LeftButton && CloseRect.contains(e->position().toPoint())) DwellOver();
}
