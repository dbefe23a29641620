/*
 * Checks a menu skin by painting a popup and reading the colour in its icon bar. The plain style
 * and colour are noted first; then the skin is switched on, given a late item, recoloured and
 * switched off, so the steps build on one another and must stay in this order.
 */
#include "client/controls/mSkin.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QColor IconBarPixel(QMenu& menu, QAction* action) {
  // Items may have been added since the last grab, so the menu is sized again before the action's
  // rectangle is read.
  menu.adjustSize();
  const QImage image = menu.grab().toImage();
  const QRect r = menu.actionGeometry(action);
  return image.pixelColor(r.left() + 12, r.center().y());  // the middle of the 24-pixel icon bar
}

// The colour half-way along the icon bar's gradient.
QColor Middle(TColor a, TColor b) {
  const QColor x = ToQColor(a), y = ToQColor(b);
  return QColor((x.red() + y.red()) / 2, (x.green() + y.green()) / 2, (x.blue() + y.blue()) / 2);
}

// Allows a difference of 12 per channel, as the sampled pixel need not hit the halfway colour
// exactly: 100 against 112 passes, against 113 it fails.
bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
         std::abs(a.blue() - b.blue()) <= 12;
}

TEST(SkinMenu, HooksOnceRestoresAndSetsUpLateItems) {
  QWidget form;
  auto* popup = new QMenu(&form);
  QAction* open = popup->addAction("打开视频");
  popup->addSeparator();
  popup->addAction("属性");
  QStyle* plain_style = popup->style();
  const QColor plain = IconBarPixel(*popup, open);

  TSkinMenu skin(&form);
  EXPECT_EQ(skin.GradientColorStyle(), TGradientColorStyle::gcsMSOffice);
  skin.SetActive(true);
  skin.SetActive(true);
  EXPECT_EQ(skin.HookedMenus(), 1) << "hooked once";
  EXPECT_TRUE(skin.IsSetUp(open));
  EXPECT_TRUE(Near(IconBarPixel(*popup, open), Middle(skin.BarStart(), skin.BarStop())));

  QAction* late = popup->addAction("稍后添加");
  EXPECT_FALSE(skin.IsSetUp(late));
  EXPECT_EQ(IconBarPixel(*popup, late), plain) << "plain until SetupItem";
  skin.SetupItem(late);
  EXPECT_TRUE(Near(IconBarPixel(*popup, late), Middle(skin.BarStart(), skin.BarStop())));
  popup->grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / "skin_menu.png").string()));

  skin.SetGradientColorStyle(TGradientColorStyle::gcsCustom);
  skin.IconBarColorStart = 0x0000FF;
  EXPECT_TRUE(Near(IconBarPixel(*popup, open), Middle(0x0000FF, skin.IconBarColorStop)));

  // Switching off must bring back the very same style object and the exact plain colour, so no
  // tolerance is used here.
  skin.SetActive(false);
  EXPECT_EQ(popup->style(), plain_style);
  EXPECT_FALSE(skin.IsSetUp(open));
  EXPECT_EQ(IconBarPixel(*popup, open), plain);
}

}  // namespace
}  // namespace corvel
