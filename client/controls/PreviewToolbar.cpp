/*
 * Builds a hidden sky-blue child widget that starts at 179 x 55 and takes its size from the panel
 * it is handed.
 */
#include "client/controls/PreviewToolbar.h"

#include "client/controls/ControlTypes.h"

namespace corvel {

TfrmPreviewTB::TfrmPreviewTB(QWidget* parent) : QWidget(parent) {
  resize(179, 55);
  QPalette sky = palette();
  sky.setColor(QPalette::Window, ToQColor(clSkyBlue));
  setPalette(sky);
  setAutoFillBackground(true);
  QFont bar_font(QStringLiteral("WenQuanYi Micro Hei"));
  bar_font.setPixelSize(12);
  setFont(bar_font);
  hide();
}

void TfrmPreviewTB::SetToolPanel(QWidget* panel) {
  // With no panel there is nothing to measure, so the present size stays.
  if (panel == nullptr) return;
  panel->setParent(this);
  panel->move(0, 0);
  panel->show();
  resize(panel->width(), panel->height());
}

}  // namespace corvel
