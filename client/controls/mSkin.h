#pragma once
// TSkinMenu: draws the menus of its owner form owner-drawn, with an icon bar in a gradient and
// the skin's menu colours, with an on/off switch and a way to attach menu items made later.
// UI thread only.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "client/controls/ControlTypes.h"

namespace corvel {

enum class TGradientColorStyle { gcsSystem, gcsMSOffice, gcsCustom };

class TSkinMenuStyle;

class TSkinMenu {
 public:
  explicit TSkinMenu(QWidget* owner);
  ~TSkinMenu();
  TSkinMenu(const TSkinMenu&) = delete;
  TSkinMenu& operator=(const TSkinMenu&) = delete;

  // On: takes over every menu of the owner and sets up their items; off: gives the menus their
  // normal drawing back. Nothing when unchanged.
  void SetActive(bool on);
  bool Active() const { return active_; }
  // Applies the drawing to one item added after SetActive(true) (and to its menu).
  void SetupItem(QAction* item);
  bool IsSetUp(const QAction* item) const;
  int HookedMenus() const { return static_cast<int>(menus_.size()); }

  // The controller's settings; the icon bar runs from IconBarColorStart to IconBarColorStop.
  // gcsMSOffice and gcsSystem use their own fixed colours, gcsCustom these.
  void SetGradientColorStyle(TGradientColorStyle s);
  TGradientColorStyle GradientColorStyle() const { return style_; }
  TColor MenuColor = 0xFFFFFF;
  TColor MenuFontColor = 0x000000;
  TColor IconBarColorStart = 0xFFEFE3;
  TColor IconBarColorStop = 0xE4AD87;
  TColor SelectionColor = 0xF7E0C1;
  TColor SelectionFrameColor = 0xC56A31;

  // The colours the drawing uses for the current style.
  TColor BarStart() const;
  TColor BarStop() const;

 private:
  void HookMenu(QMenu* menu);

  QPointer<QWidget> owner_;
  bool active_ = false;
  TGradientColorStyle style_ = TGradientColorStyle::gcsMSOffice;
  std::unique_ptr<TSkinMenuStyle> menu_style_;
  struct Hooked {
    QPointer<QMenu> menu;
    QStyle* old_style;
  };
  std::vector<Hooked> menus_;
};

}  // namespace corvel
