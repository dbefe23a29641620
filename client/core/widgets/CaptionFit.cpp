#include "client/core/widgets/CaptionFit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

namespace corvel {
namespace {

// A layout sizes its widgets from their size hints already.
bool InLayout(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  return parent != nullptr && parent->layout() != nullptr && parent->layout()->indexOf(w) >= 0;
}

// The width the caption needs, or 0 for a control that keeps its size.
int CaptionWidth(const QWidget* w) {
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || label->wordWrap()) return 0;
    return label->sizeHint().width();
  }
  const auto* button = qobject_cast<const QAbstractButton*>(w);
  if (button == nullptr || button->text().isEmpty()) return 0;
  if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return 0;
  }
  return button->sizeHint().width();
}

}  // namespace

bool FitCaption(QWidget* control) {
  if (control == nullptr || control->isWindow() || InLayout(control)) return false;
  const QRect old = control->geometry();
  // A width fixed by the design grows with its caption; a cap set for other reasons holds.
  const bool fixed = control->minimumWidth() == old.width() && control->maximumWidth() == old.width();
  const int needed = fixed ? CaptionWidth(control) : std::min(CaptionWidth(control), control->maximumWidth());
  if (needed <= old.width()) return false;
  QRect wider(old.left(), old.top(), needed, old.height());
  if (const auto* label = qobject_cast<const QLabel*>(control)) {
    const Qt::Alignment h = label->alignment() & Qt::AlignHorizontal_Mask;
    if (h & Qt::AlignRight) {
      wider.moveRight(old.right());
    } else if (h & Qt::AlignHCenter) {
      wider.moveLeft(old.left() - (needed - old.width()) / 2);
    }
    // A label is never pushed out of its parent's left edge.
    if (wider.left() < 0 && old.left() >= 0) wider.moveLeft(0);
  }
  if (fixed) control->setFixedWidth(needed);
  control->setGeometry(wider);
  return true;
}

void FitCaptions(QWidget* root) {
  if (root == nullptr) return;
  for (QWidget* w : root->findChildren<QWidget*>()) FitCaption(w);
}

}  // namespace corvel
