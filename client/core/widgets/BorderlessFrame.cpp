/*
 * Builds and paints the shared title bar and outline of a dialog that draws its own frame. The
 * constructor lays out the widgets, ApplySkin then colours them and loads their pictures, and the
 * window calls Paint and StartMove from its own event handlers. SkinTitleParts stands apart from
 * the class, so it also works on a title built elsewhere.
 */
#include "client/core/widgets/BorderlessFrame.h"

#include <QPainter>
#include <QWindow>
#include <filesystem>

#include "client/controls/ControlTypes.h"
#include "client/core/widgets/UIData.h"

namespace corvel {

namespace {

std::string InSkin(const char* name) {
  return (std::filesystem::path(CurrentSkinFolder()) / name).string();
}

}  // namespace

void SkinTitleParts(QLabel* TitlePicture, TImgBtn* Close) {
  QImage bar;
  LoadGraphicFile(bar, InSkin("MsgBar.png"));
  if (!bar.isNull()) TitlePicture->setPixmap(QPixmap::fromImage(bar));
  TPicture close, close_hot, close_down;
  LoadPictureFile(close, InSkin("MsgboxClose.png"));
  LoadPictureFile(close_hot, InSkin("MsgboxClose1.png"));
  LoadPictureFile(close_down, InSkin("MsgboxClose2.png"));
  if (close.HasGraphic()) Close->SetPic(close);
  if (close_hot.HasGraphic()) Close->SetPicOver(close_hot);
  if (close_down.HasGraphic()) Close->SetPicDown(close_down);
}

TBorderlessFrame::TBorderlessFrame(QWidget* Window, int Width, int Height) {
  pnTitle = new QWidget(Window);
  pnTitle->setGeometry(0, 0, Width, Height);
  // The picture is created first because later siblings are stacked above it; otherwise it would
  // cover the caption and the button.
  imgBack = new QLabel(pnTitle);
  imgBack->setGeometry(pnTitle->rect());
  imgBack->setScaledContents(true);
  lbTitle = new QLabel(pnTitle);
  lbTitle->setGeometry(8, 0, Width - 40, Height);
  imgBtnClose = new TImgBtn(pnTitle);
  // For Width 300 and Height 28 the button sits at x 276, y 4, and the caption ends at 268, clear
  // of it.
  imgBtnClose->setGeometry(Width - 24, (Height - 20) / 2, 20, 20);
  imgBtnClose->OnClick = [Window](TImgBtn*) { Window->close(); };
}

void TBorderlessFrame::ApplySkin() {
  if (const TUIData* skin = UIData(); skin != nullptr) {
    FrameColor = ToQColor(skin->FrameColor);
    lbTitle->setStyleSheet(QStringLiteral("color: %1").arg(ToQColor(skin->TitleFontColor).name()));
  }
  SkinTitleParts(imgBack, imgBtnClose);
}

void TBorderlessFrame::Paint(QWidget* Window) const {
  QPainter p(Window);
  p.setPen(FrameColor);
  // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's size, so without
  // the -1 the right and bottom edges would fall outside the window.
  p.drawRect(Window->rect().adjusted(0, 0, -1, -1));
}

void TBorderlessFrame::StartMove(QWidget* Window) {
  // The native handle belongs to the top-level window and is null until that window has been
  // created; a press before then does nothing.
  if (QWindow* w = Window->window()->windowHandle(); w != nullptr) w->startSystemMove();
}

}  // namespace corvel
