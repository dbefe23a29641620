/*
 * Builds a frameless window whose shape is cut to the text of its two marks. A resize places the
 * marks from the right edge and then rebuilds the mask; a show rebuilds the mask alone, to pick up
 * marks hidden or shown in the meantime.
 */
#include "client/controls/PreviewTopBar.h"

#include <QBitmap>
#include <QPainter>

namespace corvel {

TfrmPreviewTopBar::TfrmPreviewTopBar(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Disabled: mouse input passes through to the cell below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont bar_font(QStringLiteral("WenQuanYi Micro Hei"));
  bar_font.setPixelSize(12);
  setFont(bar_font);
  QPalette key = palette();
  key.setColor(QPalette::Window, QColor(kKeyColor));
  setPalette(key);
  setAutoFillBackground(true);

  pnTop = new QWidget(this);
  pnTop->setAutoFillBackground(true);
  pnTop->setPalette(key);
  lbRec = new QLabel(QStringLiteral("录"), pnTop);
  QPalette white = lbRec->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  lbRec->setPalette(white);
  lbAlarm = new QLabel(QStringLiteral("警"), pnTop);
  lbRec->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbAlarm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  resize(214, 14);
  setEnabled(false);
}

void TfrmPreviewTopBar::LayoutMarks() {
  pnTop->setGeometry(0, 0, width(), 14);
  lbRec->setGeometry(width() - 30, 1, 30, 12);
  // At width 214 the record mark covers x 184 to 213 and the alarm mark 142 to 183.
  lbAlarm->setGeometry(width() - 30 - 42, 1, 42, 12);
}

void TfrmPreviewTopBar::UpdateMask() {
  if (width() <= 0 || height() <= 0) return;
  // Everything in the key colour is see-through: only the marks' glyphs remain.
  QBitmap shape(size());
  shape.fill(Qt::color0);
  QPainter painter(&shape);
  painter.setPen(Qt::color1);
  for (QLabel* mark : {lbRec, lbAlarm}) {
    // isHidden is the mark's own state; isVisible would also be false while the strip itself is
    // not yet shown.
    if (mark->isHidden()) continue;
    painter.setFont(mark->font());
    // The label's own font, rectangle and alignment are reused so that the mask lines up with the
    // painted glyphs.
    painter.drawText(mark->geometry().translated(pnTop->pos()), static_cast<int>(mark->alignment()), mark->text());
  }
  painter.end();
  setMask(shape);
}

void TfrmPreviewTopBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutMarks();
  UpdateMask();
}

void TfrmPreviewTopBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateMask();
}

}  // namespace corvel
