/*
 * Rewrites the texts of existing menus and widgets in place through LocalizeChineseText. Menus are
 * walked down through their submenus; for controls, the name from ControlClassName picks which
 * property or item texts are converted. Only panels, group boxes and tab pages are descended into,
 * so a control inside another kind of container keeps its text.
 */
#include "client/core/widgets/chineseWidgets.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QWidget>

#include "client/core/chinese.h"
#include "client/core/widgets/TranslationWidgets.h"

namespace corvel {
namespace {

QString Convert(const QString& text) {
  return QString::fromStdString(LocalizeChineseText(text.toStdString()));
}

void ConvertActions(QMenu* menu, int depth) {
  if (menu == nullptr || depth > 32) return;  // a menu that holds itself ends the walk
  for (QAction* action : menu->actions()) {
    action->setText(Convert(action->text()));
    if (action->menu() != nullptr) ConvertActions(action->menu(), depth + 1);
  }
}

}  // namespace

void ConvertPopupMenu(QMenu* menu) {
  ConvertActions(menu, 0);
}

void ConvertMenuItems(QAction* item) {
  if (item != nullptr) ConvertActions(item->menu(), 0);
}

void ConvertControlTexts(QWidget* control) {
  if (control == nullptr || !TraditionalChineseUI) return;
  if (control->isWindow()) control->setWindowTitle(Convert(control->windowTitle()));
  for (QObject* object : control->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // Child windows, such as a dialog parented to this control, are skipped with all they contain
    // and need a call of their own.
    if (child == nullptr || child->isWindow()) continue;
    const std::string cls = ControlClassName(child);
    if (cls == "TBUTTON" || cls == "TBITBTN" || cls == "TLABEL") {
      if (child->metaObject()->indexOfProperty("text") >= 0) {
        child->setProperty("text", Convert(child->property("text").toString()));
      }
    } else if (cls == "TEDIT") {
      if (auto* edit = qobject_cast<QLineEdit*>(child)) edit->setText(Convert(edit->text()));
    } else if (cls == "TCOMBOBOX") {
      // Only the text in the edit field changes; the entries of the drop-down list stay as they
      // are.
      if (auto* combo = qobject_cast<QComboBox*>(child); combo != nullptr && combo->isEditable()) {
        combo->setEditText(Convert(combo->currentText()));
      }
    } else if (cls == "TLISTBOX") {
      if (auto* list = qobject_cast<QListWidget*>(child)) {
        for (int i = 0; i < list->count(); ++i) list->item(i)->setText(Convert(list->item(i)->text()));
      }
    } else if (cls == "TTOOLBAR") {
      for (QAction* action : child->actions()) {
        action->setText(Convert(action->text()));
        // QAction derives a missing tool tip from its text; setting it here makes it explicit, so
        // it no longer follows later text changes.
        action->setToolTip(Convert(action->toolTip()));
      }
    } else if (cls == "TPAGECONTROL") {
      if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
        for (int i = 0; i < tabs->count(); ++i) {
          tabs->setTabText(i, Convert(tabs->tabText(i)));
          // Pages are reached through the tab widget because they sit in its internal stack, not
          // among its direct children.
          ConvertControlTexts(tabs->widget(i));
        }
      }
    }
    if (cls == "TGROUPBOX" || cls == "TPANEL") ConvertControlTexts(child);
  }
}

}  // namespace corvel
