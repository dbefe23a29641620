/*
 * Builds a borderless dialog from a shared title frame and one background shape behind it. The
 * constructor creates and names the parts, and resizeEvent lays them out again from the current
 * size. Presses on the watched parts arrive in eventFilter, which hands the window move to the
 * frame helper.
 */
#include "client/admin/widgets/FramedDialog.h"

#include <QFrame>
#include <QMouseEvent>

#include "client/controls/ControlTypes.h"
#include "client/core/widgets/UIData.h"

TFramedDialog::TFramedDialog(QWidget* Owner, int Width, int Height)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint), Frame(this, Width, TitleHeight) {
  // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent does not
  // run before shpBack exists.
  resize(Width, Height);
  shpBack = new QFrame(this);
  shpBack->setObjectName(QStringLiteral("shpBack"));
  shpBack->setGeometry(rect());
  shpBack->lower();
  Frame.pnTitle->setObjectName(QStringLiteral("pnTitle"));
  Frame.imgBack->setObjectName(QStringLiteral("imgBack"));
  Frame.lbTitle->setObjectName(QStringLiteral("lbTitle"));
  Frame.imgBtnClose->setObjectName(QStringLiteral("imgBtnClose"));
  for (QWidget* w :
       {static_cast<QWidget*>(Frame.imgBack), static_cast<QWidget*>(Frame.lbTitle), static_cast<QWidget*>(shpBack)})
    w->installEventFilter(this);
  Frame.ApplySkin();
  ColorFrame(palette().color(QPalette::Window));
}

void TFramedDialog::ColorFrame(const QColor& Fill) {
  QColor pen = Frame.FrameColor;
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr) pen = corvel::ToQColor(skin->FrameColor);
  // The selector matches the object name set in the constructor, which keeps the border off other
  // widgets.
  shpBack->setStyleSheet(
      QStringLiteral("#shpBack { background: %1; border: 1px solid %2; }").arg(Fill.name(), pen.name()));
}

void TFramedDialog::showEvent(QShowEvent* Event) {
  Frame.lbTitle->setText(windowTitle());
  QDialog::showEvent(Event);
}

void TFramedDialog::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  shpBack->setGeometry(rect());
  // Inside the frame's one-pixel line.
  Frame.pnTitle->setGeometry(1, 1, width() - 2, TitleHeight);
  Frame.imgBack->setGeometry(Frame.pnTitle->rect());
  // At width 300 the caption ends at 266 and the close button starts at 274.
  Frame.lbTitle->setGeometry(8, 0, width() - 42, TitleHeight);
  Frame.imgBtnClose->move(width() - 26, Frame.imgBtnClose->y());
}

bool TFramedDialog::eventFilter(QObject* Watched, QEvent* Event) {
  // With move_by_frame_ off, a press on shpBack falls through to QDialog.
  if (Event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
      (Watched != shpBack || move_by_frame_)) {
    corvel::TBorderlessFrame::StartMove(this);
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}
