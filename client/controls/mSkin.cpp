/*
 * Redraws the menus of one owner widget by giving each a proxy style that paints marked actions
 * itself and hands everything else to the base style. Switching on walks the owner's menus and
 * their submenus, remembers each menu's style and marks its actions; switching off restores the
 * styles and removes the marks. The style keeps a pointer back to the TSkinMenu and reads the
 * colours at each paint, so a changed colour shows at the next repaint.
 */
#include "client/controls/mSkin.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace corvel {
namespace {

// A dynamic property on the action itself holds the mark, so no separate list of items has to be
// kept in step with deleted actions.
const char* const kSkinnedProperty = "corvelSkinMenuItem";
constexpr int kIconBarWidth = 24;

}  // namespace

// Draws the items that were set up in the skin's look and leaves the others to the base style.
class TSkinMenuStyle : public QProxyStyle {
 public:
  // Passing the style's name makes the proxy create its own base style. Passing the QStyle pointer
  // would give the proxy ownership of the application's style.
  explicit TSkinMenuStyle(const TSkinMenu* menu) : QProxyStyle(QApplication::style()->name()), menu_(menu) {}

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* qmenu = qobject_cast<const QMenu*>(widget);
    if (element == CE_MenuItem && item && qmenu) {
      // The style option does not carry the action, so it is looked up by the centre of the item's
      // rectangle.
      const QAction* action = qmenu->actionAt(option->rect.center());
      if (action && menu_->IsSetUp(action)) {
        DrawItem(*item, p);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, p, widget);
  }

 private:
  // The order of painting matters: the selection covers the background and bar, and the icon and
  // text go on top of it.
  void DrawItem(const QStyleOptionMenuItem& item, QPainter* p) const {
    const QRect r = item.rect;
    p->fillRect(r, ToQColor(menu_->MenuColor));
    QLinearGradient bar(r.left(), 0, r.left() + kIconBarWidth, 0);
    bar.setColorAt(0, ToQColor(menu_->BarStart()));
    bar.setColorAt(1, ToQColor(menu_->BarStop()));
    p->fillRect(QRect(r.left(), r.top(), kIconBarWidth, r.height()), bar);
    if (item.menuItemType == QStyleOptionMenuItem::Separator) {
      p->setPen(ToQColor(menu_->BarStop()));
      p->drawLine(r.left() + kIconBarWidth + 4, r.center().y(), r.right(), r.center().y());
      return;
    }
    const bool selected = (item.state & State_Selected) && (item.state & State_Enabled);
    if (selected) {
      p->fillRect(r.adjusted(1, 1, -1, -1), ToQColor(menu_->SelectionColor));
      p->setPen(ToQColor(menu_->SelectionFrameColor));
      // A one-pixel outline reaches one pixel past the rectangle's width and height, hence -2
      // where the fill uses -1.
      p->drawRect(r.adjusted(1, 1, -2, -2));
    }
    if (!item.icon.isNull()) {
      const int size = 16;
      item.icon.paint(p, QRect(r.left() + (kIconBarWidth - size) / 2, r.top() + (r.height() - size) / 2, size, size));
    }
    p->setPen(item.state & State_Enabled ? ToQColor(menu_->MenuFontColor) : ToQColor(clGray));
    QString text = item.text;
    const int tab = text.indexOf('\t');
    const QRect text_rect = r.adjusted(kIconBarWidth + 8, 0, -8, 0);
    // Qt puts the shortcut after a tab: "Open\tCtrl+O" draws "Open" on the left and "Ctrl+O" on
    // the right. Without a tab the index is -1, and left(-1) returns the whole text.
    p->drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text.left(tab));
    if (tab >= 0) p->drawText(text_rect, Qt::AlignVCenter | Qt::AlignRight, text.mid(tab + 1));
  }

  const TSkinMenu* menu_;
};

TSkinMenu::TSkinMenu(QWidget* owner) : owner_(owner), menu_style_(std::make_unique<TSkinMenuStyle>(this)) {}

// A widget does not own its style, so the menus must get their old styles back before menu_style_
// is destroyed.
TSkinMenu::~TSkinMenu() {
  SetActive(false);
}

void TSkinMenu::SetGradientColorStyle(TGradientColorStyle s) {
  style_ = s;
  for (const Hooked& h : menus_) {
    if (h.menu) h.menu->update();
  }
}

TColor TSkinMenu::BarStart() const {
  switch (style_) {
    case TGradientColorStyle::gcsMSOffice:
      return 0xFFEFE3;
    case TGradientColorStyle::gcsSystem:
      return 0xFFFFFF;
    case TGradientColorStyle::gcsCustom:
      return IconBarColorStart;
  }
  return IconBarColorStart;
}

TColor TSkinMenu::BarStop() const {
  switch (style_) {
    case TGradientColorStyle::gcsMSOffice:
      return 0xE4AD87;
    case TGradientColorStyle::gcsSystem:
      return 0xD8D8D8;
    case TGradientColorStyle::gcsCustom:
      return IconBarColorStop;
  }
  return IconBarColorStop;
}

bool TSkinMenu::IsSetUp(const QAction* item) const {
  return active_ && item && item->property(kSkinnedProperty).toBool();
}

// The check for a known menu matters because a submenu can be reached both as a child of the owner
// and through its parent's action. Recording the menu before descending also ends the recursion if
// menus refer to each other.
void TSkinMenu::HookMenu(QMenu* menu) {
  for (const Hooked& h : menus_) {
    if (h.menu == menu) return;
  }
  menus_.push_back({menu, menu->style()});
  menu->setStyle(menu_style_.get());
  for (QAction* a : menu->actions()) {
    a->setProperty(kSkinnedProperty, true);
    if (a->menu()) HookMenu(a->menu());
  }
}

// With the owner gone, switching on hooks nothing but still counts as active, so SetupItem keeps
// working.
void TSkinMenu::SetActive(bool on) {
  if (on == active_) return;
  active_ = on;
  if (on) {
    if (!owner_) return;
    for (QMenu* menu : owner_->findChildren<QMenu*>()) HookMenu(menu);
    return;
  }
  for (const Hooked& h : menus_) {
    if (!h.menu) continue;
    h.menu->setStyle(h.old_style);
    // Setting an invalid QVariant removes the dynamic property altogether.
    for (QAction* a : h.menu->actions()) a->setProperty(kSkinnedProperty, QVariant());
  }
  menus_.clear();
}

void TSkinMenu::SetupItem(QAction* item) {
  if (!active_ || item == nullptr) return;
  item->setProperty(kSkinnedProperty, true);
  for (QObject* w : item->associatedObjects()) {
    if (auto* menu = qobject_cast<QMenu*>(w)) {
      bool hooked = false;
      for (const Hooked& h : menus_) hooked |= h.menu == menu;
      // The menu is hooked here without HookMenu, which would mark all of its actions; only this
      // item is to change its look. A submenu of the item, below, is taken over whole.
      if (!hooked) {
        menus_.push_back({menu, menu->style()});
        menu->setStyle(menu_style_.get());
      }
      menu->update();
    }
  }
  if (item->menu()) HookMenu(item->menu());
}

}  // namespace corvel
