/*
 * Implements a picture button and a text label that can both follow a QAction, and the loading of
 * the button's pictures. The button keeps two copies of its current picture: face_ without the
 * caption and shown_ with the caption drawn in. Events and setters choose a picture and pass it to
 * ShowFace, DrawCaption rebuilds shown_ from face_, and paintEvent mostly just copies shown_ out.
 * The label has no such cache: it draws its text at each paint, and its hover and down states work
 * by swapping font_color_ with a saved colour.
 */
#include "client/controls/KvStdCtrls.h"

#include <QEnterEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace corvel {

// A file that can't be read gives an empty picture. The kind matters later: DrawCaption and
// MakeGrayPicture work only on pictures with IsBitmap set.
TPicture TPicture::FromFile(const QString& file) {
  QImageReader reader(file);
  const bool is_bmp = reader.format() == "bmp";
  QImage image = reader.read();
  if (image.isNull()) return {};
  ClearKeyColour(image);
  return is_bmp ? Bitmap(image) : Graphic(image);
}

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
  resize(32, 32);
  saved_bounds_ = geometry();
}

// The picture at rest for the current check state, regardless of hover or press.
const TPicture& TImgBtn::StatePicture() const {
  return style_ == TButtonStyle::bsCheck && down_ ? pic_down_ : pic_;
}

// Takes p as the new clean face and draws the caption on a copy of it, so captions don't pile up
// when the face is shown again. Both fields must be set before DrawCaption reads them.
void TImgBtn::ShowFace(const TPicture& p, bool pressed) {
  const TPicture copy = p;  // p may be shown_ itself
  shown_ = copy;
  face_ = copy;
  DrawCaption(pressed);
}

void TImgBtn::SetPic(const TPicture& p) {
  // A disabled button ignores new normal, down and over pictures, so set them before disabling it.
  if (!isEnabled()) return;
  pic_ = p;
  // The face follows the new picture at once, so the caption stays on it.
  ShowFace(p);
  repaint();
}

void TImgBtn::SetPicDown(const TPicture& p) {
  if (isEnabled()) pic_down_ = p;
}

void TImgBtn::SetPicOver(const TPicture& p) {
  if (isEnabled()) pic_over_ = p;
}

// Accepted while disabled too, but not shown at once. For a bitmap face MakeGrayPicture replaces
// it with a computed gray, so a picture set here lasts only for other faces.
void TImgBtn::SetPicGray(const TPicture& p) {
  pic_gray_ = p;
}

// Copies the other button's three pictures as they are now. The setters drop them if this button
// is disabled, and passing null only forgets the link and keeps the pictures.
void TImgBtn::SetPicBtn(TImgBtn* b) {
  if (b == pic_btn_) return;
  pic_btn_ = b;
  if (b == nullptr) return;
  SetPicDown(b->PicDown());
  SetPicOver(b->PicOver());
  SetPic(b->Pic());
  ShowFace(pic_);
  update();
}

void TImgBtn::SetStyle(TButtonStyle s) {
  style_ = s;
  ShowFace(isEnabled() ? pic_ : pic_gray_);
  update();
}

// Ignored unless the style is bsCheck, so SetStyle has to come first.
void TImgBtn::SetDown(bool d) {
  if (style_ != TButtonStyle::bsCheck || d == down_) return;
  down_ = d;
  ShowFace(d ? pic_down_ : pic_);
  update();
}

void TImgBtn::SetCaption(const QString& t) {
  if (t == caption_) return;
  caption_ = t;
  // Starting again from the clean face removes the old caption.
  ShowFace(face_);
  update();
}

void TImgBtn::SetEnabled(bool e) {
  if (e == isEnabled()) return;
  if (e) {
    shown_ = StatePicture();
  } else {
    MakeGrayPicture();
    // Without a gray picture the button keeps its normal look for the current state.
    shown_ = pic_gray_.HasGraphic() ? pic_gray_ : StatePicture();
  }
  // Must come before DrawCaption, which reads isEnabled() to choose the gray face and the disabled
  // text colour.
  QWidget::setEnabled(e);
  face_ = shown_;
  if (!is_pressed_) DrawCaption(false);
  repaint();
}

// Follows the action's enabled state, visibility and tooltip, once now and again at each change.
// The old link is cut first so that a previous action no longer has a say. A null action leaves
// the button as it is.
void TImgBtn::SetAction(QAction* action) {
  if (action == action_) return;
  QObject::disconnect(action_link_);
  action_ = action;
  if (!action) return;
  auto follow = [this] {
    if (!action_) return;
    SetEnabled(action_->isEnabled());
    setVisible(action_->isVisible());
    // A hint of the button's own (the skin's) stays: only the one it took from the action follows.
    if (toolTip().isEmpty() || toolTip() == action_tip_) {
      action_tip_ = action_->toolTip();
      setToolTip(action_tip_);
    }
  };
  action_link_ = QObject::connect(action, &QAction::changed, this, follow);
  follow();
}

QFont TImgBtn::CaptionFont() const {
  // A caption wider than the button (a longer language) is drawn smaller until it fits.
  QFont small = font();
  // Leaves 4 pixels of the width free and goes down in half points. It stops at 6 points, so a
  // very long caption can still stick out. A font sized in pixels reports a point size of -1 and
  // isn't shrunk.
  while (QFontMetrics(small).boundingRect(caption_).width() > width() - 4 && small.pointSizeF() > 6)
    small.setPointSizeF(small.pointSizeF() - 0.5);
  return small;
}

void TImgBtn::PaintCaption(QPainter& painter, bool pressed) const {
  painter.setFont(CaptionFont());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect text = painter.fontMetrics().boundingRect(caption_);
  // A pressed caption sits one pixel lower and further right: a text 20 wide on a button of 32
  // starts at 6, or at 7 when pressed.
  const int offset = pressed ? 1 : 0;
  const int x = (width() - text.width()) / 2 + offset;
  const int y = (height() - text.height()) / 2 + offset;
  // The rectangle is exactly the measured text, so clipping is off to keep overhanging glyph
  // edges.
  painter.drawText(QRect(x, y, text.width(), text.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, caption_);
}

void TImgBtn::DrawCaption(bool pressed) {
  if (!shown_.IsBitmap) {
    update();  // a face without a picture paints its caption itself
    return;
  }
  if (!isEnabled()) {
    // Makes whatever picture ShowFace was given gray, so a new caption or font on a disabled
    // button doesn't bring the colours back. It reads shown_, which the caller has to set first.
    MakeGrayPicture();
    face_ = pic_gray_;
  }
  shown_ = face_;
  if (!caption_.isEmpty() && shown_.HasGraphic()) {
    // With its alpha: what the key colour left transparent stays so under the caption.
    QImage image = shown_.Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A face drawn for another size spans the button, so that the caption centred on the button
    // lies on it whole.
    if (width() > 0 && height() > 0 && image.size() != size())
      image = image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&image);
    PaintCaption(painter, pressed);
    painter.end();
    shown_.Image = image;
  }
  update();
}

// An enabled button scales from face_ again, so repeated resizes don't blur an already scaled
// copy.
void TImgBtn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The caption is drawn for the button's size: again at the new one.
  if (!caption_.isEmpty() && face_.IsBitmap) DrawCaption(false);
}

// Takes the present place as the rest position that a press or a leave returns to, and goes back
// to the normal picture.
void TImgBtn::Refresh() {
  saved_bounds_ = geometry();
  ShowFace(pic_);
}

// Works from shown_, not from pic_, and leaves pic_gray_ untouched if there is no bitmap to
// convert.
void TImgBtn::MakeGrayPicture() {
  if (!shown_.IsBitmap || !shown_.HasGraphic()) return;
  // With its alpha, so that a transparent part stays transparent in the gray copy.
  QImage gray = shown_.Image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < gray.height(); ++y) {
    // In Format_ARGB32 a pixel is one QRgb with its colours not multiplied by alpha, so a row can
    // be read and averaged directly.
    auto* row = reinterpret_cast<QRgb*>(gray.scanLine(y));
    for (int x = 0; x < gray.width(); ++x) {
      // A plain mean of the channels: 200, 100 and 30 give 110.
      const int avg = (qRed(row[x]) + qGreen(row[x]) + qBlue(row[x])) / 3;
      row[x] = qRgba(avg, avg, avg, qAlpha(row[x]));
    }
  }
  pic_gray_ = TPicture::Bitmap(gray);
}

void TImgBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!shown_.HasGraphic()) {
    // No picture (none in the skin): a plain face with the caption, so the button is still seen.
    if (caption_.isEmpty()) return;
    const bool pressed = is_pressed_ || (style_ == TButtonStyle::bsCheck && down_);
    painter.fillRect(rect(), palette().color(pressed ? QPalette::Mid : QPalette::Button));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    PaintCaption(painter, pressed);
    return;
  }
  // A captioned bitmap face already has the button's size from DrawCaption, so this choice matters
  // for pictures without a caption or of another kind.
  if (Stretch)
    painter.drawImage(rect(), shown_.Image);
  else
    painter.drawImage(0, 0, shown_.Image);
}

void TImgBtn::enterEvent(QEnterEvent*) {
  // Recorded before the move below, so that it holds the rest position and not the lifted one.
  saved_bounds_ = geometry();
  if (!isEnabled()) return;
  is_mouse_inside_ = true;
  if (style_ == TButtonStyle::bsCheck) {
    // A toggle shows the hover picture only while it is up, and this style returns before
    // OnMouseEnter.
    if (!down_) ShowFace(pic_over_);
    return;
  }
  if (style_ == TButtonStyle::bsAdvanced) move(x() - 1, y() - 1);
  // Without a hover picture the current face stays.
  ShowFace(pic_over_.HasGraphic() ? pic_over_ : face_);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TImgBtn::leaveEvent(QEvent*) {
  if (!isEnabled()) return;
  if (DownOffset) setGeometry(saved_bounds_);
  if (style_ == TButtonStyle::bsCheck) {
    // The inside flag stays set: a toggle button shows its down picture on the next press.
    if (!down_) ShowFace(pic_);
    return;
  }
  is_mouse_inside_ = false;
  ShowFace(pic_);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  is_pressed_ = true;
  const TPicture next = is_mouse_inside_ ? pic_down_ : face_;
  if (DownOffset) {
    // A hover lift shifts the button by 1, so only a larger distance means it was moved elsewhere.
    // Resting at 100 and lifted to 99 it goes to 101; found at 140 it takes that as its new place.
    if (std::abs(x() - saved_bounds_.left()) > 1)
      saved_bounds_ = geometry();  // moved by its form since: take the new place, do not move
    else
      move(saved_bounds_.left() + 1, saved_bounds_.top() + 1);
  }
  // The caption shifts with the press, except on a toggle.
  ShowFace(next, style_ != TButtonStyle::bsCheck);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A click counts only if the button is released over it. The handler runs while is_pressed_ is
  // still true, and OnClick takes precedence: the action is triggered only without it.
  if (rect().contains(event->position().toPoint())) {
    if (OnClick)
      OnClick(this);
    else if (action_)
      action_->trigger();
  }
  is_pressed_ = false;
  if (DownOffset && std::abs(x() - saved_bounds_.left()) <= 1) move(saved_bounds_.topLeft());
  // A toggle keeps the face it has, including one that OnClick chose through SetDown; the release
  // itself doesn't flip down_.
  ShowFace(style_ == TButtonStyle::bsCheck ? face_ : pic_);
}

void TImgBtn::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) ShowFace(face_);
  QWidget::changeEvent(event);
}

TKvLabel::TKvLabel(QWidget* parent) : QWidget(parent) {
  resize(width(), 15);
  saved_font_color_ = font_color_;
}

void TKvLabel::SetCaption(const QString& text) {
  Store(caption_, text);
}
void TKvLabel::SetAlignment(Qt::Alignment a) {
  Store(alignment_, a);
}
void TKvLabel::SetLayout(TTextLayout l) {
  Store(layout_, l);
}
void TKvLabel::SetFontColor(TColor c) {
  Store(font_color_, c);
}
void TKvLabel::SetGradient(bool on) {
  Store(gradient_, on);
}
void TKvLabel::SetGradientColor(TColor c) {
  Store(gradient_color_, c);
}
void TKvLabel::SetGradientRtoL(bool on) {
  Store(gradient_rtol_, on);
}
void TKvLabel::SetLine(bool on) {
  Store(line_, on);
}
void TKvLabel::SetLineStyle(Qt::PenStyle s) {
  Store(line_style_, s);
}
void TKvLabel::SetLineColor(TColor c) {
  Store(line_color_, c);
}
void TKvLabel::SetLineWidth(int w) {
  Store(line_width_, std::max(1, w));
}
void TKvLabel::SetShadow(bool on) {
  Store(shadow_, on);
}
void TKvLabel::SetShadowColor(TColor c) {
  Store(shadow_color_, c);
}
void TKvLabel::SetShadowSize(int s) {
  // At least 1, so the shadow can't lie exactly behind the text.
  Store(shadow_size_, std::max(1, s));
}
void TKvLabel::SetShadowPos(TShadowPosition p) {
  Store(shadow_pos_, p);
}

void TKvLabel::SetButtonMode(bool on) {
  if (on == button_mode_) return;
  button_mode_ = on;
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAttribute(Qt::WA_TranslucentBackground, on);
  update();
}

void TKvLabel::SetShowArrowButton(bool on) {
  show_arrow_ = on;
  // Dropped first, so that switching off leaves no glyph. If the image can't be loaded the loops
  // don't run and paintEvent draws no arrow.
  arrow_ = QImage();
  if (on) {
    // The skin's 7 x 7 arrow glyph; its white ground is transparent.
    arrow_ = LoadSkinImage(QStringLiteral("label/arrow.bmp")).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < arrow_.height(); ++y) {
      for (int x = 0; x < arrow_.width(); ++x) {
        if (arrow_.pixel(x, y) == qRgb(255, 255, 255)) arrow_.setPixel(x, y, qRgba(0, 0, 0, 0));
      }
    }
  }
  update();
}

// Has no effect before Loaded(), which records the normal colour that this restores. In the down
// state gradient_color_ serves as the text colour.
void TKvLabel::SetDown(bool d) {
  if (!is_loaded_) return;
  down_ = d;
  font_color_ = d ? gradient_color_ : saved_font_color_;
  update();
}

// Has to run after the font colour is set, since that colour is what leaving and SetDown(false) go
// back to.
void TKvLabel::Loaded() {
  saved_bounds_ = geometry();
  saved_font_color_ = font_color_;
  is_loaded_ = true;
}

// Returns the text's top left corner. With width 100 and a text of 40, x is 4 for left, 60 for
// right and 30 for centre; centre wins if both flags are set.
QPoint TKvLabel::TextOrigin(const QFontMetrics& fm) const {
  const int text_width = fm.horizontalAdvance(caption_);
  const int text_height = fm.height();
  int x = 4;
  if (alignment_ & Qt::AlignRight) x = width() - text_width;
  if (alignment_ & Qt::AlignHCenter) x = (width() - text_width) / 2;
  int y = (height() - text_height) / 2;
  if (layout_ == TTextLayout::tlTop) y = 1;
  if (layout_ == TTextLayout::tlBottom) y = height() - text_height;
  return {x, y};
}

void TKvLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  const QFontMetrics fm(font());
  // A disabled label shows its text in gray, as the platform's label does.
  const QColor text_colour = isEnabled() ? ToQColor(font_color_) : ToQColor(clGray);
  const QPoint origin = TextOrigin(fm);
  const auto draw_text = [&](const QPoint& at, const QColor& colour) {
    p.setPen(colour);
    p.drawText(at.x(), at.y() + fm.ascent(), caption_);
  };
  draw_text(origin, text_colour);
  if (button_mode_) {
    if (!arrow_.isNull()) {
      const int text_width = fm.horizontalAdvance(caption_);
      const int wanted = text_width + arrow_.width() + 4;
      // Resizing during a paint settles at once, as the next paint finds the wanted width. A text
      // of 50 with an arrow of 7 needs 61.
      if (width() != wanted) resize(wanted, height());
      p.drawImage(text_width + 4, (height() - arrow_.height()) / 2, arrow_);
    }
    // In button mode gradient, line and shadow are not drawn.
    return;
  }
  if (gradient_) {
    const int w = std::max(1, width());
    // A TColor holds red in its lowest byte and blue in its third.
    const int r = gradient_color_ & 0xFF, g = (gradient_color_ >> 8) & 0xFF, b = (gradient_color_ >> 16) & 0xFF;
    for (int x = 0; x <= width(); ++x) {
      // The column's share of the way to white. By default the colour starts at the left and fades
      // to the right; the other direction mirrors it. With width 100 and red 55, column 49 gives f
      // = 0.5 and red 155.
      const int a = gradient_rtol_ ? width() - x : x + 1;
      const double f = static_cast<double>(a) / w;
      const QColor c((r + RoundHalfEven(f * (255 - r))) & 0xFF, (g + RoundHalfEven(f * (255 - g))) & 0xFF,
                     (b + RoundHalfEven(f * (255 - b))) & 0xFF);
      p.fillRect(x, 0, 1, height(), c);
    }
  }
  if (line_) {
    p.setPen(QPen(ToQColor(line_color_), line_width_, line_style_));
    p.drawLine(0, height() - 1, width(), height() - 1);
  }
  if ((gradient_ || shadow_) && !caption_.isEmpty()) {
    if (shadow_) {
      const int s = shadow_size_;
      QPoint at = origin;
      switch (shadow_pos_) {
        case TShadowPosition::spLeftTop:
          at += QPoint(-s, -s);
          break;
        case TShadowPosition::spLeftBottom:
          at += QPoint(-s, s);
          break;
        case TShadowPosition::spRightBottom:
          at += QPoint(s, s);
          break;
        case TShadowPosition::spRightTop:
          at += QPoint(s, -s);
          break;
      }
      draw_text(at, ToQColor(shadow_color_));
    }
    // The gradient has covered the text drawn above and the shadow may overlap it, so the text
    // goes on top again.
    draw_text(origin, text_colour);
  }
}

void TKvLabel::enterEvent(QEnterEvent*) {
  if (!button_mode_) return;
  saved_bounds_ = geometry();
  // A gradient colour of 0 means no hover colour. A label that is down already has its highlight.
  if (gradient_color_ != 0 && !down_) {
    saved_font_color_ = font_color_;
    font_color_ = gradient_color_;
    update();
  }
  is_mouse_left_ = false;
}

void TKvLabel::leaveEvent(QEvent*) {
  is_mouse_left_ = true;
  // While the button is held the highlight stays, and mouseReleaseEvent then restores the colour
  // through is_mouse_left_.
  if (button_mode_ && !is_pressed_ && !down_) {
    font_color_ = saved_font_color_;
    update();
  }
}

void TKvLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !button_mode_) return;
  if (button_offset_) move(saved_bounds_.left() + 1, saved_bounds_.top() + 1);
  is_pressed_ = true;
}

void TKvLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool inside = rect().contains(event->position().toPoint());
  if (button_mode_) {
    if (button_offset_) move(saved_bounds_.left(), saved_bounds_.top());
    is_pressed_ = false;
    if ((is_mouse_left_ || show_arrow_) && !down_) {
      font_color_ = saved_font_color_;
      update();
    }
  }
  if (!inside) return;
  // Here both run, the handler first and then the action, and outside button mode too.
  if (OnClick) OnClick(this);
  if (action_) action_->trigger();
}

// Unlike the button, the label also takes its text from the action. Passing null ends the link and
// keeps the last state.
void TKvLabel::SetAction(QAction* action) {
  if (action == action_) return;
  QObject::disconnect(action_link_);
  action_ = action;
  if (action == nullptr) return;
  const auto take_state = [this] {
    if (action_ == nullptr) return;
    SetCaption(action_->text());
    setEnabled(action_->isEnabled());
    setVisible(action_->isVisible());
  };
  action_link_ = QObject::connect(action, &QAction::changed, this, take_state);
  take_state();
}

}  // namespace corvel
