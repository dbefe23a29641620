#pragma once
// The widget half of chinese.h: the texts of menus and control trees converted to Traditional
// Chinese in place when TraditionalChineseUI is set. Main (GUI) thread.

class QAction;
class QMenu;
class QWidget;

namespace corvel {

// Captions of every item of the menu at every depth.
void ConvertPopupMenu(QMenu* menu);
// Captions of the item's sub-items at every depth; the item's own caption stays.
void ConvertMenuItems(QAction* item);
// Texts of a control tree: captions of buttons and labels, edit texts, list items, tool
// buttons, page captions; panels and group boxes are walked (group box captions stay).
void ConvertControlTexts(QWidget* control);

}  // namespace corvel
