/*
 * Applies the shared font once, on the first Polish event, then passes that and other events on to
 * QDialog.
 */
#include "client/controls/unCommClass.h"

#include <QEvent>

namespace corvel {

TBaseForm::TBaseForm(QWidget* parent) : QDialog(parent) {}

bool TBaseForm::event(QEvent* event) {
  if (event->type() == QEvent::Polish && !is_font_set_) {
    is_font_set_ = true;
    // Starting from the current font keeps its other properties, such as the weight.
    QFont f = font();
    f.setFamily(kFontName);
    f.setPointSize(kFontPoints);
    setFont(f);
  }
  return QDialog::event(event);
}

}  // namespace corvel
