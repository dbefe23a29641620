/*
 * A frameless popup that draws its own one-pixel frame and goes away on Esc or when its window
 * loses the activation. Esc is split over two handlers: the press is swallowed and the release
 * closes.
 */
#include "client/admin/widgets/DropDownForm.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include "client/controls/ControlTypes.h"
#include "client/core/widgets/UIData.h"

TDropDownForm::TDropDownForm(QWidget* Owner) : QWidget(Owner, Qt::Popup | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("TDropDownForm"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  // Closing must only hide the form; deleting it would leave the owner with a dangling pointer.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void TDropDownForm::keyPressEvent(QKeyEvent* Event) {
  // A popup closes itself on the press of Esc; the form closes on its release, so the press is
  // only taken here.
  if (Event->key() == Qt::Key_Escape) {
    Event->accept();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TDropDownForm::keyReleaseEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyReleaseEvent(Event);
}

void TDropDownForm::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) hide();
}

void TDropDownForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const corvel::TUIData* skin = corvel::UIData();
  p.setPen(skin != nullptr ? corvel::ToQColor(skin->FrameColor) : QColor(0xA6, 0xCA, 0xF0));
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk to
  // keep the right and bottom edges inside.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
