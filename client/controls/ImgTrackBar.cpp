/*
 * Draws a playback bar and turns drags of its thumb into a new played position. The thumb reports
 * press, movement and release as window messages to the bar's handle, and WindowProc moves the
 * pictures and calls the callbacks. Positions are kept as values and become pixels through scale_,
 * which follows from the track width and the range. SetValues is the one place that changes the
 * range and positions, whether the change comes from a setter, a release or a posted position.
 */
#include "client/controls/ImgTrackBar.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>

#include "compat/qt/WidgetHandle.h"

namespace corvel {

void TStretchImage::SetPicture(const QImage& image) {
  picture_ = image;
  update();
}

void TStretchImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter(this).drawImage(rect(), picture_);
}

TLnMoveImage::TLnMoveImage(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
}

void TLnMoveImage::Show(const QImage& image) {
  current_ = image;
  if (!image.isNull()) resize(image.size());  // auto-sized to its picture
  update();
}

void TLnMoveImage::SetNormal(const QImage& image) {
  normal_ = image;
  Show(image);
}

void TLnMoveImage::paintEvent(QPaintEvent*) {
  if (!current_.isNull()) QPainter(this).drawImage(0, 0, current_);
}

void TLnMoveImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Screen coordinates, because the thumb moves under the cursor during a drag and its own
  // coordinates would shift with it.
  last_point_ = event->globalPosition().toPoint();
  is_dragging_ = true;
  if (target_) compat::PostMessage(target_, WM_PLAYPROGRESS_THUMBDOWN, 0, 0);
}

void TLnMoveImage::mouseMoveEvent(QMouseEvent* event) {
  // Mouse tracking is on, so moves also arrive with no button held.
  if (!is_dragging_) return;
  const QPoint now = event->globalPosition().toPoint();
  if (now.x() == last_point_.x()) return;
  const QPoint delta = now - last_point_;
  last_point_ = now;
  if (target_) {
    // The cast through intptr_t keeps the sign: a step of -3 is read back as -3 in WindowProc.
    compat::SendMessage(target_, WM_PLAYPROGRESS_THUMBMOVE, static_cast<WPARAM>(static_cast<intptr_t>(delta.x())),
                        static_cast<LPARAM>(delta.y()));
  }
}

void TLnMoveImage::mouseReleaseEvent(QMouseEvent* event) {
  if (!is_dragging_) return;
  is_dragging_ = false;
  const QPoint at = event->position().toPoint();
  if (target_) compat::SendMessage(target_, WM_PLAYPROGRESS_THUMBUP, static_cast<WPARAM>(at.x()), at.y());
}

void TLnMoveImage::enterEvent(QEnterEvent*) {
  if (!hot_.isNull()) Show(hot_);
}

void TLnMoveImage::leaveEvent(QEvent*) {
  Show(normal_);
}

TPlayProgress::TPlayProgress(QWidget* parent) : QWidget(parent) {
  resize(200, 16);
  load_ = new TStretchImage(this);
  play_ = new TStretchImage(this);
  for (TStretchImage* bar : {load_, play_})
    bar->setGeometry(bevel_.left() + 1, bevel_.top() + 1, 0, bevel_.height() - 2);
  thumb_ = new TLnMoveImage(this);
  thumb_->setGeometry(0, 0, 10, height());
  thumb_->raise();
}

TPlayProgress::~TPlayProgress() {
  if (hwnd_) compat::DestroyWindow(hwnd_);
}

HWND TPlayProgress::Handle() {
  if (hwnd_ == nullptr) {
    QPointer<TPlayProgress> self(this);
    // The callback holds a QPointer, so a message that arrives after the bar is gone gets 0
    // instead of reaching a dead object.
    hwnd_ = compat::WidgetHandle(
        this, [self](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT { return self ? self->WindowProc(msg, w, l) : 0; });
  }
  return hwnd_;
}

LRESULT TPlayProgress::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PLAYPROGRESS_THUMBDOWN:
      if (OnThumbMouseDown) OnThumbMouseDown(this);
      return 0;
    case WM_PLAYPROGRESS_THUMBMOVE: {
      // A drag moves only pixels; pos_play_ waits for the release. A step past either end, or past
      // the loaded part when that has a picture, is dropped whole, not cut short.
      const int new_left = thumb_->x() + static_cast<int>(static_cast<intptr_t>(wparam));
      if (new_left < 0 || new_left > WidthFor(max_)) return 0;
      if (!load_->Picture().isNull() && new_left > WidthFor(pos_load_)) return 0;
      thumb_->move(new_left, thumb_->y());
      play_->resize(new_left, play_->height());
      if (OnThumbDraged) OnThumbDraged(this);
      return 0;
    }
    case WM_PLAYPROGRESS_THUMBUP:
      // Turns the width back into a value: a release at 94 with scale 1.88f gives 50, and if that
      // is a new position the bar is laid out at WidthFor(50), which is 93.
      SetValues(min_, max_, true, static_cast<int>(play_->width() / static_cast<double>(scale_)), pos_load_);
      return 0;
    case WM_PLAYPROGRESS_SETPOS:
      SetValues(min_, max_, false, static_cast<int>(lparam), pos_load_);
      return 0;
    default:
      return 0;
  }
}

int TPlayProgress::WidthFor(int v) const {
  // The scale is single precision, the product is not: 1.88f x 50 truncates to 93.
  return static_cast<int>(v * static_cast<double>(scale_));
}

void TPlayProgress::LayoutBars() {
  // Half a thumb of margin on each side keeps the thumb's middle near the end of the played bar:
  // 200 wide with a 10 pixel thumb gives left 5, width 190. setLeft keeps the right edge, so
  // setWidth must follow.
  bevel_.setLeft(thumb_->width() / 2);
  bevel_.setWidth(width() - thumb_->width());
  const int bevel_height = play_->height() + 2;
  bevel_.setTop((thumb_->height() - bevel_height) / 2);
  bevel_.setHeight(bevel_height);
  load_->move(bevel_.left() + 1, bevel_.top() + 1);
  play_->move(bevel_.left() + 1, bevel_.top() + 1);
}

void TPlayProgress::RecalcScale() {
  scale_ = static_cast<float>(bevel_.width() - 2) / static_cast<float>(max_ - min_);
}

void TPlayProgress::PlaceBars() {
  load_->resize(WidthFor(pos_load_), load_->height());
  play_->resize(WidthFor(pos_play_), play_->height());
  thumb_->move(play_->width(), thumb_->y());
}

void TPlayProgress::resizeEvent(QResizeEvent*) {
  if (thumb_->Target() == nullptr) thumb_->SetTarget(Handle());
  thumb_->update();
  // The order matters: the track width gives the scale, and the scale gives the bar widths. A
  // track of 190 and a range of 0 to 100 make 188 / 100 = 1.88.
  LayoutBars();
  RecalcScale();
  PlaceBars();
}

void TPlayProgress::SetPictureLoad(const QImage& image) {
  load_->SetPicture(image);
  if (!image.isNull()) load_->resize(load_->width(), image.height());
  LayoutBars();
}

void TPlayProgress::SetPicturePlay(const QImage& image) {
  play_->SetPicture(image);
  if (!image.isNull()) play_->resize(play_->width(), image.height());
  LayoutBars();
}

void TPlayProgress::SetPictureThumbNormal(const QImage& image) {
  thumb_->SetNormal(image);
  LayoutBars();
}

void TPlayProgress::SetPictureThumbHot(const QImage& image) {
  thumb_->SetHot(image);
}

void TPlayProgress::SetToolTip(const QString& text) {
  thumb_->setToolTip(text);
}

void TPlayProgress::SetValues(int min, int max, bool notify, int pos_play, int pos_load) {
  if (min < 0) min = 0;
  // Keeps max above min, so RecalcScale does not divide by zero and clamp gets a valid range: 5 to
  // 5 becomes 5 to 6.
  if (min >= max) max = min + 1;
  pos_load = std::clamp(pos_load, min, max);
  pos_play = std::clamp(pos_play, min, max);
  // The played part never passes the loaded part.
  if (!load_->Picture().isNull() && pos_load < pos_play) pos_play = pos_load;
  if (min != min_ || max != max_) {
    min_ = min;
    max_ = max;
    RecalcScale();
    // Covers positions that keep their value, which the blocks below skip.
    PlaceBars();
  }
  if (pos_load != pos_load_) {
    pos_load_ = pos_load;
    load_->resize(WidthFor(pos_load_), load_->height());
  }
  if (pos_play != pos_play_) {
    pos_play_ = pos_play;
    play_->resize(WidthFor(pos_play_), play_->height());
    thumb_->move(play_->width(), thumb_->y());
    // Comes last, so the handler reads the new values, and only when the played position really
    // changed.
    if (notify && OnPlayPosChanged) OnPlayPosChanged(this);
  }
}

}  // namespace corvel
