#include "KvStdCtrls.h"

#include <QEnterEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

namespace corvel {

TPicture TPicture::FromFile(const QString& file) {
  QImageReader reader(file);
  const bool is_bmp = reader.format() == "bmp";
  QImage image = reader.read();
  if (image.isNull()) return {};
  return is_bmp ? Bitmap(image) : Graphic(image);
}

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
  resize(32, 32);
  saved_bounds_ = geometry();
}

const TPicture& TImgBtn::StatePicture() const {
  return style_ == TButtonStyle::bsCheck && down_ ? pic_down_ : pic_;
}

void TImgBtn::ShowFace(const TPicture& p, bool pressed) {
  const TPicture copy = p;  // p may be shown_ itself
  shown_ = copy;
  face_ = copy;
  DrawCaption(pressed);
}

void TImgBtn::SetPic(const TPicture& p) {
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

void TImgBtn::SetPicGray(const TPicture& p) {
  pic_gray_ = p;
}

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

void TImgBtn::SetDown(bool d) {
  if (style_ != TButtonStyle::bsCheck || d == down_) return;
  down_ = d;
  ShowFace(d ? pic_down_ : pic_);
  update();
}

void TImgBtn::SetCaption(const QString& t) {
  if (t == caption_) return;
  caption_ = t;
  ShowFace(face_);
  update();
}

void TImgBtn::SetEnabled(bool e) {
  if (e == isEnabled()) return;
  if (e) {
    shown_ = StatePicture();
  } else {
    MakeGrayPicture();
    shown_ = pic_gray_.HasGraphic() ? pic_gray_ : StatePicture();
  }
  QWidget::setEnabled(e);
  face_ = shown_;
  if (!is_pressed_) DrawCaption(false);
  repaint();
}

void TImgBtn::SetAction(QAction* action) {
  if (action == action_) return;
  QObject::disconnect(action_link_);
  action_ = action;
  if (!action) return;
  auto follow = [this] {
    if (!action_) return;
    SetEnabled(action_->isEnabled());
    setVisible(action_->isVisible());
    setToolTip(action_->toolTip());
  };
  action_link_ = QObject::connect(action, &QAction::changed, this, follow);
  follow();
}

void TImgBtn::DrawCaption(bool pressed) {
  if (!shown_.IsBitmap) return;
  if (!isEnabled()) {
    MakeGrayPicture();
    face_ = pic_gray_;
  }
  shown_ = face_;
  if (!caption_.isEmpty() && shown_.HasGraphic()) {
    QImage image = shown_.Image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect text = painter.fontMetrics().boundingRect(caption_);
    const int offset = pressed ? 1 : 0;
    const int x = (width() - text.width()) / 2 + offset;
    const int y = (height() - text.height()) / 2 + offset;
    painter.drawText(QRect(x, y, text.width(), text.height()), Qt::AlignLeft | Qt::AlignTop, caption_);
    painter.end();
    shown_.Image = image;
  }
  update();
}

void TImgBtn::Refresh() {
  saved_bounds_ = geometry();
  ShowFace(pic_);
}

void TImgBtn::MakeGrayPicture() {
  if (!shown_.IsBitmap || !shown_.HasGraphic()) return;
  QImage gray = shown_.Image.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < gray.height(); ++y) {
    uchar* row = gray.scanLine(y);
    for (int x = 0; x < gray.width(); ++x) {
      uchar* px = row + 3 * x;
      const uchar avg = static_cast<uchar>((px[0] + px[1] + px[2]) / 3);
      px[0] = px[1] = px[2] = avg;
    }
  }
  pic_gray_ = TPicture::Bitmap(gray);
}

void TImgBtn::paintEvent(QPaintEvent*) {
  if (!shown_.HasGraphic()) return;
  QPainter painter(this);
  if (Stretch)
    painter.drawImage(rect(), shown_.Image);
  else
    painter.drawImage(0, 0, shown_.Image);
}

void TImgBtn::enterEvent(QEnterEvent*) {
  saved_bounds_ = geometry();
  if (!isEnabled()) return;
  is_mouse_inside_ = true;
  if (style_ == TButtonStyle::bsCheck) {
    if (!down_) ShowFace(pic_over_);
    return;
  }
  if (style_ == TButtonStyle::bsAdvanced) move(x() - 1, y() - 1);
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
    if (std::abs(x() - saved_bounds_.left()) > 1)
      saved_bounds_ = geometry();  // moved by its form since: take the new place, do not move
    else
      move(saved_bounds_.left() + 1, saved_bounds_.top() + 1);
  }
  ShowFace(next, style_ != TButtonStyle::bsCheck);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (rect().contains(event->position().toPoint())) {
    if (OnClick)
      OnClick(this);
    else if (action_)
      action_->trigger();
  }
  is_pressed_ = false;
  if (DownOffset && std::abs(x() - saved_bounds_.left()) <= 1) move(saved_bounds_.topLeft());
  ShowFace(style_ == TButtonStyle::bsCheck ? face_ : pic_);
}

void TImgBtn::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) ShowFace(face_);
  QWidget::changeEvent(event);
}

}  // namespace corvel
