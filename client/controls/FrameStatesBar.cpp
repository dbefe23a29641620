/*
 * Shows a camera name and a row of picture buttons on a black bar and passes clicks on them to
 * OnButtonClick. A mask picks the visible buttons and fills positions_; LayoutButtons packs them
 * against the right edge and counts them, and FrameResize gives the label the room that is left.
 * Pictures come before the mask, since setting up the buttons hides them all. A new mask moves
 * nothing until the next layout or resize.
 */
#include "client/controls/FrameStatesBar.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include "client/controls/ControlTypes.h"
#include "compat/codepage.h"
#include "compat/debug.h"

namespace corvel {

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

TfrmCamBar::TfrmCamBar(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QFont bar_font(QStringLiteral("WenQuanYi Micro Hei"));
  bar_font.setPixelSize(12);
  setFont(bar_font);
  resize(214, 18);

  EditCamera = new TClickLabel(QStringLiteral("摄像机名称"), this);
  EditCamera->setGeometry(2, 1, 207, 16);
  EditCamera->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  EditCamera->OnClick = [this] { EditCameraClick(); };

  SpAudio = new QPushButton(QStringLiteral("音"), this);
  SpAudio->setFlat(true);
  SpAudio->setGeometry(128, -1, 20, 17);
  SpAudio->hide();
  QPalette audio_palette = SpAudio->palette();
  audio_palette.setColor(QPalette::ButtonText, Qt::black);
  SpAudio->setPalette(audio_palette);

  imgback = new TClickLabel(this);
  imgback->setGeometry(168, 0, 105, 105);
  imgback->setScaledContents(true);
  imgback->OnClick = [this] { imgbackClick(); };

  // FormCreate: hidden, borderless, 4 pixels taller than the name, black.
  hide();
  // Qt holds back resize events while a widget is hidden, so FrameResize does not run here on the
  // still empty buttons_.
  resize(width(), EditCamera->height() + 4);
  EditCamera->move(EditCamera->x(), 2);
  for (auto& button : buttons_) button = new TImgBtn(this);
  imgback->hide();
  // Stacked above the buttons, so the label would take their clicks if FrameResize did not narrow
  // it.
  EditCamera->raise();
  QPalette bar_palette = palette();
  bar_palette.setColor(QPalette::Window, Qt::black);
  setPalette(bar_palette);
}

TfrmCamBar::~TfrmCamBar() = default;

TImgBtn* TfrmCamBar::GetButton(int j) const {
  // SetButtonMask fills positions_ from the front; entries past the visible ones are left over and
  // may name a hidden button.
  if (j < 0 || j >= kButtonCount) j = 0;
  return buttons_[positions_[static_cast<size_t>(j)]];
}

void TfrmCamBar::LoadPictures() {
  auto pictures = std::make_shared<Pictures>();
  for (int k = 0; k < kButtonCount; ++k) {
    (*pictures)[2 * k] = TPicture::Graphic(LoadSkinImage(QStringLiteral("cambar/button%1.png").arg(k)));
    (*pictures)[2 * k + 1] = TPicture::Graphic(LoadSkinImage(QStringLiteral("cambar/button%1_down.png").arg(k)));
  }
  // Bars that shared the former set keep it alive until they share again.
  pictures_ = std::move(pictures);
  SetupButtons();
}

void TfrmCamBar::SharePictures(TfrmCamBar* other) {
  if (other == nullptr) {
    pictures_.reset();
    return;
  }
  pictures_ = other->pictures_;
  SetupButtons();
}

void TfrmCamBar::SetupButtons() {
  for (int k = 0; k < kButtonCount; ++k) {
    TImgBtn* b = buttons_[static_cast<size_t>(k)];
    b->setGeometry(b->x(), (height() - kButtonSize) / 2, kButtonSize, kButtonSize);
    b->hide();
    if (pictures_) {
      b->SetPic((*pictures_)[2 * k]);
      b->SetPicOver((*pictures_)[2 * k]);
      b->SetPicDown((*pictures_)[2 * k + 1]);
    }
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("Tag", k);
    positions_[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
    b->SetStyle(TButtonStyle::bsCheck);
    b->OnClick = [this](TImgBtn* button) { ButtonClick(button); };
  }
}

void TfrmCamBar::SetButtonMask(uint16_t mask) {
  if (mask == mask_) return;
  mask_ = mask;
  int j = 0;
  // Mask 0b10010 shows buttons 1 and 4 and starts positions_ with 1, 4, so button 1 becomes the
  // rightmost.
  for (int k = 0; k < kButtonCount; ++k) {
    const bool is_visible = (mask & (1u << k)) != 0;
    buttons_[static_cast<size_t>(k)]->setVisible(is_visible);
    if (is_visible) positions_[static_cast<size_t>(j++)] = static_cast<uint8_t>(k);
  }
}

void TfrmCamBar::LayoutButtons() {
  int n = 0;
  for (TImgBtn* b : buttons_) {
    // Asks for the button's own flag; isVisible would also be false while the bar itself is
    // hidden.
    if (b->isHidden()) continue;
    ++n;
    b->move(width() - (b->width() + 2) * n, b->y());
  }
  visible_count_ = n;
}

void TfrmCamBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FrameResize();
}

void TfrmCamBar::FrameResize() {
  LayoutButtons();
  TImgBtn* leftmost = visible_count_ > 0 ? GetButton(visible_count_ - 1) : nullptr;
  const int label_width = leftmost && !leftmost->isHidden() ? leftmost->x() : width();
  EditCamera->resize(label_width, EditCamera->height());
  // Judged on the label's new width, so the hint never lags a resize behind. The width a name
  // needs goes by its bytes in the files' code page, as the fonts did.
  const size_t bytes = compat::Utf8ToGb2312(EditCamera->text().toStdString()).size();
  // A Chinese character takes two bytes, thus 18 pixels. With two buttons in a 214 pixel bar the
  // label is 178 wide: 19 bytes fit (171), 20 (180) bring up the hint.
  is_hint_shown_ = static_cast<size_t>(EditCamera->width()) < 9 * bytes;
  EditCamera->setToolTip(is_hint_shown_ ? EditCamera->text() : QString());
}

void TfrmCamBar::ButtonClick(TImgBtn* button) {
  if (!OnButtonClick) return;
  bool clicked = false;
  OnButtonClick(button, button->property("Tag").toInt(), clicked);
  if (clicked) {
    button->SetDown(!button->Down());
  } else {
    // Flipped and flipped back: the state stays, the picture is redrawn.
    button->SetDown(!button->Down());
    button->SetDown(!button->Down());
  }
}

void TfrmCamBar::EditCameraClick() {
  // A label has no Down state, so the handler's answer is dropped. imgback also reports -1; only
  // Sender tells them apart.
  bool dummy = false;
  if (OnButtonClick) OnButtonClick(EditCamera, -1, dummy);
}

void TfrmCamBar::imgbackClick() {
  compat::OutputDebugString("imgbackClick");
  bool dummy = false;
  if (OnButtonClick) OnButtonClick(imgback, -1, dummy);
}

}  // namespace corvel
