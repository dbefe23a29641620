/*
 * Shows one picture file on a black panel: the caller sets the name, then LoadFile builds the
 * label once, fills it and shows or hides the panel to match.
 */
#include "client/main/widgets/FlashImage.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace corvel {

TFlashImage::TFlashImage(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FlashImage");
  setAutoFillBackground(true);
}

bool TFlashImage::LoadFile() {
  if (picture_ == nullptr) {
    picture_ = new QLabel(this);
    picture_->setObjectName("imgFlash");
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(picture_);
    picture_->show();
  }
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setScaledContents(false);
  QPixmap pm;
  const bool loaded = !file_name_.empty() && pm.load(QString::fromStdString(file_name_));
  // A failed load puts in an empty pixmap, so the earlier picture goes and both size readers
  // return to 0.
  picture_->setPixmap(loaded ? pm : QPixmap());
  setVisible(loaded);
  return loaded;
}

int TFlashImage::PictureWidth() const {
  return picture_ == nullptr ? 0 : picture_->pixmap().width();
}

int TFlashImage::PictureHeight() const {
  return picture_ == nullptr ? 0 : picture_->pixmap().height();
}

}  // namespace corvel
