/*
 * Draws a progress bar from two images and keeps it moving with timers. Setters and ticks mostly
 * change a field and ask for a repaint; paintEvent then composes background, front part, text and
 * border in buffer_. The tiled images and the text layout are cached: paintEvent checks the tiles
 * by size and LayoutText checks the replaced text, so a change those checks can't see has to drop
 * the cache itself. AnimationTick alters the cached front tile in place, so that tile carries the
 * animation's state between paints.
 */
#include "client/controls/KvImgProgressBar.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QStyle>
#include <algorithm>

namespace corvel {
namespace {

// The platform's 3D colours of a classic button.
const QColor kBtnHighlight(255, 255, 255);
const QColor kBtnShadow(160, 160, 160);
const QColor kBtnFace(240, 240, 240);
const QColor k3DDkShadow(105, 105, 105);

}  // namespace

TKvImgProgressBar::TKvImgProgressBar(QWidget* parent) : QWidget(parent) {
  // Qt doesn't clear the background before a paint now, so both paths of paintEvent have to cover
  // the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(150, QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // LayoutText trusts its cached layout only at this size; at another size it lays the text out on
  // each call.
  creation_size_ = size();
  // The timers run at their properties' intervals from the start (ScrollTextInterval and
  // AnimationInterval 30 ms, MarqueeInterval 20 ms), so the values read are the values used.
  track_timer_.setInterval(30);
  scroll_timer_.setInterval(30);
  animation_timer_.setInterval(30);
  marquee_timer_.setInterval(20);
  connect(&scroll_timer_, &QTimer::timeout, this, [this] { ScrollTick(); });
  connect(&animation_timer_, &QTimer::timeout, this, [this] { AnimationTick(); });
  connect(&marquee_timer_, &QTimer::timeout, this, [this] { MarqueeTick(); });
  connect(&track_timer_, &QTimer::timeout, this, [this] { TrackTick(); });
}

// An empty range counts as full, which also avoids dividing by zero. With Min 20, Max 60 and
// position 30 the result is 25.
double TKvImgProgressBar::PercentAt() const {
  if (max_ == min_) return 100;
  return static_cast<double>(position_ - min_) / (max_ - min_) * 100;
}

int TKvImgProgressBar::FilledWidth() const {
  return RoundHalfEven(width() * PercentAt() / 100);
}

void TKvImgProgressBar::SetImageFront(const QImage& image) {
  image_front_ = image;
  if (border_ == TProgressBorders::ebRound) ApplyRoundRegion();
  Repaint();
}

void TKvImgProgressBar::SetImageBack(const QImage& image) {
  image_back_ = image;
  // The back image dictates the bar's height and the width stays. A null image leaves the size
  // alone and sends paintEvent to its plain drawing.
  if (!image.isNull()) resize(width(), image.height());
  if (border_ == TProgressBorders::ebRound) ApplyRoundRegion();
  Repaint();
}

void TKvImgProgressBar::SetPosition(int v) {
  // std::clamp is undefined when its upper bound is below the lower one, hence the inner max.
  position_ = std::clamp(v, min_, std::max(min_, max_));
  laid_out_source_.clear();  // lay the text out anew
  Repaint();
}

void TKvImgProgressBar::SetMin(int v) {
  if (v == min_) return;
  // A minimum above Max is cut to Max, so the order of calls matters: to go from 0..100 to
  // 200..300 call SetMax first, since SetMin(200) on its own would store 100.
  min_ = std::min(v, max_);
  if (position_ < min_) position_ = min_;
  Repaint();
}

void TKvImgProgressBar::SetMax(int v) {
  if (v == max_) return;
  max_ = std::max(v, min_);
  if (position_ > max_) position_ = max_;
  Repaint();
}

void TKvImgProgressBar::SetShowText(bool on) {
  // The comma operator puts both the assignment and the repaint under the if.
  if (on != show_text_) show_text_ = on, Repaint();
}
void TKvImgProgressBar::SetText(const QString& text) {
  // No cache to clear: LayoutText compares the new text with the one it laid out last.
  if (text != text_) text_ = text, Repaint();
}
void TKvImgProgressBar::SetAlignText(Qt::Alignment a) {
  // The alignment isn't part of what LayoutText compares, so the cached layout must be dropped by
  // hand. The same holds for the ellipsis mode.
  if (a != align_text_) align_text_ = a, laid_out_source_.clear(), Repaint();
}
void TKvImgProgressBar::SetTextY(int y) {
  if (y != text_y_) text_y_ = y, Repaint();
}
void TKvImgProgressBar::SetTextForeColor(TColor c) {
  if (c != text_fore_color_) text_fore_color_ = c, Repaint();
}
void TKvImgProgressBar::SetTextBackColor(TColor c) {
  if (c != text_back_color_) text_back_color_ = c, Repaint();
}
void TKvImgProgressBar::SetTextEllipse(TTextEllipsis e) {
  if (e != text_ellipse_) text_ellipse_ = e, laid_out_source_.clear(), Repaint();
}
void TKvImgProgressBar::SetScrollText(bool on) {
  if (on == scroll_text_) return;
  scroll_text_ = on;
  on ? scroll_timer_.start() : scroll_timer_.stop();
  Repaint();
}
void TKvImgProgressBar::SetScrollTextInterval(int ms) {
  scroll_timer_.setInterval(ms);
}
void TKvImgProgressBar::SetAnimation(bool on) {
  if (on == animation_) return;
  animation_ = on;
  on ? animation_timer_.start() : animation_timer_.stop();
  Repaint();
}
void TKvImgProgressBar::SetAnimationInterval(int ms) {
  animation_timer_.setInterval(ms);
}
void TKvImgProgressBar::SetAnimateFx(TAnimateFx fx) {
  if (fx == animate_fx_) return;
  // The effects draw permanently into front_tile_. Going to or from efxNone drops the tile so that
  // paintEvent builds a clean one; a change between two effects keeps the marks already there.
  if (fx == TAnimateFx::efxNone || animate_fx_ == TAnimateFx::efxNone) front_tile_ = QImage();
  animate_fx_ = fx;
  Repaint();
}
void TKvImgProgressBar::SetMarqueeMode(bool on) {
  if (on == marquee_mode_) return;
  marquee_mode_ = on;
  on ? marquee_timer_.start() : marquee_timer_.stop();
  Repaint();
}
void TKvImgProgressBar::SetMarqueeInterval(int ms) {
  marquee_timer_.setInterval(ms);
}
void TKvImgProgressBar::SetBlockWidth(int w) {
  if (w != block_width_) block_width_ = w, Repaint();
}
void TKvImgProgressBar::SetBorder(TProgressBorders b) {
  if (b == border_) return;
  border_ = b;
  if (b == TProgressBorders::ebRound) {
    ApplyRoundRegion();
  } else {
    clearMask();
  }
  Repaint();
}
void TKvImgProgressBar::SetSingleBorderColor(TColor c) {
  if (c != single_border_color_) single_border_color_ = c, Repaint();
}
void TKvImgProgressBar::SetInnerBorderSize(int n) {
  if (n != inner_border_size_) inner_border_size_ = n, Repaint();
}

// The mask is fixed in widget coordinates and doesn't follow a resize, so this has to run again
// after each change of size.
void TKvImgProgressBar::ApplyRoundRegion() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), 1.5, 1.5);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QString TKvImgProgressBar::LaidOutText() {
  LayoutText(QFontMetrics(font()), false);
  return laid_out_text_;
}

// Replaces "$p", shortens the text to the room left and stores the result with its width and left
// edge for DrawText and ScrollTick.
void TKvImgProgressBar::LayoutText(const QFontMetrics& fm, bool force) {
  QString text = text_;
  text.replace("$p", QString::number(RoundHalfEven(PercentAt())));
  if (!force && text == laid_out_source_ && size() == creation_size_) return;
  laid_out_source_ = text;
  const int room = width() - 40;
  if (fm.horizontalAdvance(text) > room) {
    // Characters go from the end until the text and its dots fit. If nothing fits, the dots alone
    // remain.
    if (text_ellipse_ == TTextEllipsis::etlEndEllipsis) {
      while (!text.isEmpty() && fm.horizontalAdvance(text + "...") > room) text.chop(1);
      text += "...";
    } else if (text_ellipse_ == TTextEllipsis::etlPathEllipsis && text.contains('\\')) {
      // The part from the last backslash on is kept whole and the head is cut from its end:
      // C:\data\maps\a.map can shrink to C:\data\...\a.map and then to C:\...\a.map. The test in
      // joined avoids a doubled backslash.
      const int slash = text.lastIndexOf('\\');
      QString head = text.left(slash);
      const QString tail = text.mid(slash);
      const auto joined = [&] { return head + (head.endsWith('\\') ? "" : "\\") + "..." + tail; };
      while (!head.isEmpty() && fm.horizontalAdvance(joined()) > room) head.chop(1);
      text = joined();
    }
  }
  laid_out_text_ = text;
  text_width_ = fm.horizontalAdvance(text);
  // While the text scrolls, ScrollTick owns text_left_ and a new layout must not reset it.
  // Otherwise, in a bar 150 wide, a text of 40 starts at 2, 107 or 55 for left, right or centre.
  if (!scroll_text_) {
    if (align_text_ & Qt::AlignLeft)
      text_left_ = 2;
    else if (align_text_ & Qt::AlignRight)
      text_left_ = width() - text_width_ - 3;
    else
      text_left_ = (width() - text_width_) / 2;
  }
}

// Repeats the image across the widget's width, on white so that transparent parts have a ground.
// The image must not be null: a width of 0 would never advance the second loop. paintEvent checks
// this before calling.
QImage TKvImgProgressBar::BuildTile(const QImage& image) const {
  QImage tile(width(), image.height(), QImage::Format_RGB32);
  tile.fill(Qt::white);
  QPainter p(&tile);
  if (image.width() == 1) {
    for (int x = 0; x < width(); ++x) p.drawImage(x, 0, image);
  } else {
    for (int x = 0; x < width() - 1; x += image.width()) p.drawImage(x, 0, image);
  }
  return tile;
}

// Draws the same text twice under two clips that meet at the fill edge, so a letter crossing that
// edge changes colour in the middle.
void TKvImgProgressBar::DrawText(QPainter& p, const QRect& filled, const QRect& empty) {
  p.setFont(font());
  const QFontMetrics fm(font());
  LayoutText(fm, false);
  // This is the top of the text; drawText wants the baseline, so the ascent is added there. For
  // height 17, font height 14 and TextY 0 it is 8 - 7 - 1 = 0.
  const int top = height() / 2 + text_y_ - fm.height() / 2 - 1;
  const auto pass = [&](TColor colour, const QRect& clip) {
    if (colour == clNone) return;
    p.save();
    p.setClipRect(clip);
    p.setPen(ToQColor(colour));
    p.drawText(text_left_, top + fm.ascent(), laid_out_text_);
    p.restore();
  };
  if (!marquee_mode_) {
    pass(text_fore_color_, filled);
    pass(text_back_color_, empty);
  } else {
    // The moving block is unrelated to the position, so one colour serves the whole bar; with
    // clNone no text appears.
    pass(text_back_color_, rect());
  }
}

void TKvImgProgressBar::DrawBorder(QPainter& p) {
  const int w = width(), h = height();
  const QColor single = ToQColor(single_border_color_);
  p.setBrush(Qt::NoBrush);
  // The full rectangle is drawn first and its left and top sides are then painted over, which
  // leaves the outer colour on the right and bottom.
  const auto frame = [&](const QColor& outer, const QColor& line) {
    p.setPen(outer);
    p.drawRect(0, 0, w - 1, h - 1);
    p.setPen(line);
    p.drawLine(0, h - 1, 0, 0);
    p.drawLine(0, 0, w - 1, 0);
  };
  // First free ring for the inner border: 1, or 2 after the borders that are two pixels thick.
  int inset = 1;
  switch (border_) {
    case TProgressBorders::ebNone:
      break;
    case TProgressBorders::ebRound:
      p.setPen(single);
      p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 2, 2);
      break;
    case TProgressBorders::ebSingle:
      p.setPen(single);
      p.drawRect(0, 0, w - 1, h - 1);
      break;
    case TProgressBorders::ebSunken:
      frame(kBtnHighlight, kBtnShadow);
      break;
    case TProgressBorders::ebRaised:
      frame(kBtnShadow, kBtnHighlight);
      break;
    case TProgressBorders::ebDeepSunken:
      frame(kBtnHighlight, kBtnShadow);
      p.setPen(kBtnFace);
      p.drawRect(1, 1, w - 3, h - 3);
      p.setPen(k3DDkShadow);
      p.drawLine(1, h - 2, 1, 1);
      p.drawLine(1, 1, w - 1, 1);
      inset = 2;
      break;
    case TProgressBorders::ebFatRaised:
      frame(kBtnShadow, kBtnHighlight);
      p.setPen(k3DDkShadow);
      p.drawRect(1, 1, w - 3, h - 3);
      p.setPen(kBtnFace);
      p.drawLine(1, h - 2, 1, 1);
      p.drawLine(1, 1, w - 1, 1);
      inset = 2;
      break;
  }
  p.setPen(single);
  // Each pass draws a ring one pixel further in. With width 150 and d = 2 the rectangle spans
  // columns 2 to 147.
  for (int i = 0; i < inner_border_size_; ++i) {
    const int d = inset + i;
    p.drawRect(d, d, w - 1 - 2 * d, h - 1 - 2 * d);
  }
}

void TKvImgProgressBar::paintEvent(QPaintEvent*) {
  const int filled_width = FilledWidth();
  const QRect filled(0, 0, filled_width, height());
  const QRect empty(filled_width, 0, width() - filled_width, height());
  if (image_back_.isNull() || image_front_.isNull()) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(Qt::blue);
    p.drawRect(0, 0, width() - 1, height() - 1);
    p.fillRect(empty, Qt::white);
    p.setBrush(Qt::NoBrush);
    p.drawRect(filled_width, 0, width() - filled_width - 1, height() - 1);
    if (show_text_) DrawText(p, filled, empty);
    return;
  }
  if (buffer_.size() != size()) {
    buffer_ = QImage(size(), QImage::Format_RGB32);
    // Needed when the control returns to its creation size: LayoutText would otherwise accept a
    // layout made for another width.
    laid_out_source_.clear();
  }
  // A tile of another height than the control is rebuilt at every paint; one of the control's
  // height is kept until the control's width changes.
  if (front_tile_.size() != size()) {
    front_tile_ = QImage();
    back_tile_ = QImage();
  }
  buffer_.fill(Qt::white);
  QPainter p(&buffer_);
  const bool round = border_ == TProgressBorders::ebRound;
  if (back_tile_.isNull()) {
    // Brings the bar back to the back image's height if it was resized to another one.
    if (height() != image_back_.height()) resize(width(), image_back_.height());
    back_tile_ = BuildTile(image_back_);
  }
  if (round) {
    p.drawImage(QPoint(1, 1), back_tile_, QRect(1, 1, width() - 2, height() - 2));
  } else {
    p.drawImage(0, 0, back_tile_);
  }
  if (front_tile_.isNull()) {
    front_tile_ = BuildTile(image_front_);
    // AnimationTick takes the counter modulo the image width, so a fresh tile starts its shift at
    // phase 0.
    animation_counter_ = image_front_.width();
  }
  int x = 0, y = 0, w = filled_width, h = height();
  // A round border keeps the outer columns free. At width 150, half full gives columns 1 to 74,
  // ending where the text's clip ends, and full gives columns 1 to 148.
  if (round) {
    y = 1;
    const double percent = PercentAt();
    if (percent <= 0) {
      h = height() - 2;
    } else if (percent >= 100) {
      x = 1;
      h = height() - 1;
      w = filled_width - 2;
    } else {
      x = 1;
      w = filled_width - 1;
    }
  }
  if (marquee_mode_) {
    x += marquee_pos_;
    w = block_width_ - (round ? 1 : 0);
  }
  // Source and target share the same x and y, so the texture stands still while the fill or the
  // marquee block uncovers it.
  if (w > 0 && h > 0) p.drawImage(QPoint(x, y), front_tile_, QRect(x, y, w, h));
  if (show_text_) DrawText(p, filled, empty);
  if (border_ != TProgressBorders::ebNone || inner_border_size_ > 0) DrawBorder(p);
  p.end();
  QPainter(this).drawImage(0, 0, buffer_);
}

// Buffer and tiles need nothing here, because paintEvent compares their sizes itself.
void TKvImgProgressBar::resizeEvent(QResizeEvent*) {
  if (border_ == TProgressBorders::ebRound) ApplyRoundRegion();
}

void TKvImgProgressBar::ScrollTick() {
  // Once the text has wholly left on the left side it starts again at the right edge. It moves
  // only with auto_update_ on, which is off by default, so a running timer alone isn't enough.
  if (text_left_ < -text_width_) text_left_ = width();
  if (scroll_text_ && auto_update_) {
    --text_left_;
    Repaint();
  }
}

void TKvImgProgressBar::AnimationTick() {
  // Shifting a texture one pixel wide would show nothing, and the width test also keeps a null
  // image from causing a modulo by zero. The tile is null until a paint has built it.
  if (!animation_ || image_front_.width() <= 1 || !auto_update_ || front_tile_.isNull()) return;
  const int iw = image_front_.width();
  QImage moved(front_tile_.size(), front_tile_.format());
  QPainter p(&moved);
  // The tile moves one pixel and the freed column is filled with the image column that continues
  // the pattern. For an image 40 wide, forward takes columns 39, 38 and so on down to 0, then 39
  // again; reverse takes 0 upwards at the right edge.
  if (animate_direction_ == TAnimateDirection::edForward) {
    p.drawImage(1, 0, front_tile_, 0, 0, front_tile_.width() - 1, front_tile_.height());
    p.drawImage(0, 0, image_front_, iw - 1 - (animation_counter_ % iw), 0, 1, image_front_.height());
  } else {
    p.drawImage(0, 0, front_tile_, 1, 0, front_tile_.width() - 1, front_tile_.height());
    p.drawImage(front_tile_.width() - 1, 0, image_front_, animation_counter_ % iw, 0, 1, image_front_.height());
  }
  switch (animate_fx_) {
    case TAnimateFx::efxNone:
      break;
    case TAnimateFx::efx1:
    case TAnimateFx::efx3:
      p.drawImage(animation_counter_, 0, image_front_);
      break;
    case TAnimateFx::efx2:
      p.drawImage(animation_counter_ + 5, 0, image_front_, -2 * animation_counter_, 0);
      break;
    case TAnimateFx::efx4:
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.drawImage(animation_counter_, 0, image_front_);
      break;
    case TAnimateFx::efx5:
      p.drawImage(static_cast<int>(QRandomGenerator::global()->bounded(5)) + animation_counter_ * 16, 0, image_front_);
      break;
  }
  p.end();
  front_tile_ = moved;
  animation_counter_ = (animation_counter_ + 1) % iw;
  Repaint();
}

void TKvImgProgressBar::MarqueeTick() {
  marquee_pos_ += 2;
  // Restarting at minus the block width lets the block slide in from the left. With width 150 and
  // block 30, position 152 becomes -30.
  if (marquee_pos_ > std::max(buffer_.width(), width())) marquee_pos_ = -block_width_;
  Repaint();
}

void TKvImgProgressBar::TrackTick() {
  // The drag is polled, so the timer stops itself once the button is up or the mode is off, even
  // if no release event arrives.
  if (!(track_bar_mode_ && (QApplication::mouseButtons() & Qt::LeftButton))) {
    track_timer_.stop();
    return;
  }
  const int x = QCursor::pos().x() - mapToGlobal(QPoint(0, 0)).x();
  position_ = std::clamp(RoundHalfEven(static_cast<double>(x) * (max_ - min_) / std::max(1, width())), min_, max_);
  // Called on each tick while the button is held, whether or not the position changed.
  if (OnChange) OnChange(this);
  Repaint();
}

void TKvImgProgressBar::enterEvent(QEnterEvent*) {
  is_mouse_inside_ = true;
  if (track_bar_mode_ && OnMouseEnter) OnMouseEnter(this);
}

void TKvImgProgressBar::leaveEvent(QEvent*) {
  is_mouse_inside_ = false;
  if (track_bar_mode_ && OnMouseLeave) OnMouseLeave(this);
}

// Sets the position and starts the polling, but doesn't call OnChange; TrackTick does that while
// the button stays down.
void TKvImgProgressBar::mousePressEvent(QMouseEvent* event) {
  if (!track_bar_mode_ || event->button() != Qt::LeftButton) return;
  const float x = static_cast<float>(event->position().x());
  position_ = std::clamp(RoundHalfEven(x * static_cast<float>(max_ - min_) / std::max(1, width())), min_, max_);
  is_tracking_ = true;
  track_timer_.start();
  Repaint();
}

void TKvImgProgressBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  is_tracking_ = false;
  track_timer_.stop();
  Repaint();
}

void TKvImgProgressBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) Repaint();
  QWidget::changeEvent(event);
}

}  // namespace corvel
