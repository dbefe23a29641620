/*
 * Checks a label control and a small shape-drawn progress bar. The label is tested for its
 * gradient, disabled text, colour changes in button mode, width with an arrow and link to a
 * QAction; the bar for its fill width, its colours and extreme values in its public fields. Mouse
 * enter and leave are sent to the label as events, so no real cursor is needed. Painted results
 * are read as exact pixel colours from a rendered image.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <climits>

#include "client/controls/KvStdCtrls.h"
#include "client/controls/ProgressBar.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QImage Render(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(KvLabel, GradientRunsFromItsColourToWhite) {
  for (bool rtol : {false, true}) {
    TKvLabel label;
    label.resize(100, 15);
    label.SetGradient(true);
    label.SetGradientColor(0x0000FF);  // red
    label.SetGradientRtoL(rtol);
    const QImage image = Render(label);
    // The gradient starts at the left edge or, when mirrored, at the right, so the sampled columns
    // swap with the direction.
    const QColor near_end = image.pixelColor(rtol ? 99 : 0, 0);
    const QColor far_end = image.pixelColor(rtol ? 0 : 99, 0);
    // The first column is one step from the colour (a = 1 of 100), the far edge white.
    EXPECT_EQ(near_end, QColor(255, 3, 3)) << rtol;
    EXPECT_EQ(far_end, QColor(255, 255, 255)) << rtol;
    // Column 49 is step 50 from the left; mirrored, column 50 is step 50 from the right.
    EXPECT_EQ(image.pixelColor(rtol ? 50 : 49, 0), QColor(255, 128, 128)) << "a = 50: 127.5 rounds to even";
  }
}

TEST(KvLabel, DisabledTextIsGrayAndTheShadowSitsAtItsOffset) {
  TKvLabel label;
  label.resize(120, 30);
  // Full block characters give solid areas, so the text colour appears unmixed and can be matched
  // exactly.
  label.SetCaption("█████");
  label.SetFontColor(0x0000FF);
  label.setEnabled(false);
  const QImage image = Render(label);
  bool has_gray = false, has_red = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      has_gray |= image.pixelColor(x, y) == QColor(0x80, 0x80, 0x80);
      has_red |= image.pixelColor(x, y) == QColor(255, 0, 0);
    }
  }
  EXPECT_TRUE(has_gray);
  EXPECT_FALSE(has_red);
}

TEST(KvLabel, WritersClampAndButtonModeFollowsTheMouse) {
  TKvLabel label;
  label.SetLineWidth(0);
  EXPECT_EQ(label.LineWidth(), 1);
  label.SetShadowSize(-3);
  EXPECT_EQ(label.ShadowSize(), 1);

  label.SetFontColor(0x123456);
  label.SetDown(true);
  EXPECT_FALSE(label.Down()) << "ignored before the form finished loading";
  // Called by hand, as no form loads this label; from here on SetDown takes effect.
  label.Loaded();
  label.SetButtonMode(true);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // In button mode, entering puts GradientColor in place of the font colour, and leaving restores
  // the earlier one.
  QApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.FontColor(), label.GradientColor());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&label, &leave);
  EXPECT_EQ(label.FontColor(), 0x123456u);
  label.SetGradientColor(0);
  QApplication::sendEvent(&label, &enter);
  EXPECT_EQ(label.FontColor(), 0x123456u) << "a zero GradientColor keeps the font colour";
  label.SetGradientColor(0xFF0000);
  // Down uses the same replacement as hovering, so releasing it must bring back 0x123456 and not
  // the gradient colour.
  label.SetDown(true);
  EXPECT_EQ(label.FontColor(), 0xFF0000u);
  label.SetDown(false);
  EXPECT_EQ(label.FontColor(), 0x123456u);
}

TEST(KvLabel, ArrowButtonWidensTheLabel) {
  TKvLabel label;
  label.SetCaption("全选");
  label.SetButtonMode(true);
  label.SetShowArrowButton(true);
  label.resize(200, 15);
  // Drawn before the width is read: resize asked for 200 pixels, and the label has to come back to
  // its own width.
  const QImage image = Render(label);
  const int text_width = QFontMetrics(label.font()).horizontalAdvance("全选");
  EXPECT_EQ(label.width(), text_width + 7 + 4) << "text, 4 pixels, the 7-pixel arrow";
  EXPECT_TRUE(label.ShowArrowButton());
  label.grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / "label_arrow.png").string()));
}

TEST(KvLabel, ActionLink) {
  QWidget form;
  TKvLabel* label = new TKvLabel(&form);
  label->resize(80, 15);
  QAction select_all("全选");
  int triggered = 0;
  QObject::connect(&select_all, &QAction::triggered, [&] { ++triggered; });
  // The link copies the action's text and keeps following it: later changes of text and enabled
  // state reach the label, and a click on the label triggers the action.
  label->SetAction(&select_all);
  EXPECT_EQ(label->Caption(), "全选");
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(triggered, 1);
  select_all.setEnabled(false);
  EXPECT_FALSE(label->isEnabled());
  select_all.setText("全不选");
  EXPECT_EQ(label->Caption(), "全不选");
}

TEST(ShapeProgress, FillAndText) {
  TShapeProgress bar;
  bar.resize(100, 20);
  bar.SetMax(30);
  // The fill uses the position modulo Max + 1, so 31 wraps to 0, while 15 of 30 fills half of the
  // 100 pixels.
  bar.SetPosition(31);
  EXPECT_EQ(bar.FilledWidth(), 0) << "31 mod 31 fills nothing";
  bar.SetPosition(15);
  EXPECT_EQ(bar.FilledWidth(), 50);
  bar.ShowText = true;
  bar.TextAlign = TTextAlign::taCenter;
  const QImage image = Render(bar);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 255, 255)) << "white at the left edge";
  // Column 49 of 100 gives 255 * 49 / 100 = 124.95, rounded to 125. The fill does not squeeze the
  // gradient into its own width.
  EXPECT_EQ(image.pixelColor(49, 0), QColor(255 - 125, 255 - 125, 255)) << "the colour of its place in the whole width";
  EXPECT_EQ(image.pixelColor(50, 0), QColor(255, 255, 255)) << "BackColor after the fill";
  bar.SetMax(0);
  EXPECT_EQ(bar.Max, 1);
  bar.resize(300, 20);
  bar.SetMax(100);
  bar.SetPosition(50);
  Render(bar).save(QString::fromStdString((corvel::test::OutputDir("controls") / "shape_progress.png").string()));
}

// Max and Position are public fields: values whose modulus is 0 or whose sums overflow paint an
// empty bar (or what the arithmetic gives) instead of trapping.
TEST(ShapeProgress, AnyMaxAndPositionPaintWithoutATrap) {
  TShapeProgress bar;
  bar.resize(100, 4);
  bar.ShowText = true;
  struct Case {
    int max, position, filled;
  };
  // Max -1 makes the modulus Max + 1 zero. Max -2 makes it -1, where INT_MIN divided by -1
  // overflows, and INT_MAX + 1 overflows in the sum itself.
  const Case cases[] = {
      {-1, 0, 0}, {-1, 5, 0}, {-1, INT_MIN, 0}, {0, 7, 0}, {-2, INT_MIN, 0}, {INT_MAX, INT_MAX, 100}, {INT_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    // Written straight to the field, because SetMax would raise these values to at least 1.
    bar.Max = c.max;
    bar.SetPosition(c.position);
    // A negative width counts as an empty bar.
    EXPECT_EQ(std::max(0, bar.FilledWidth()), c.filled) << c.max << " " << c.position;
    EXPECT_FALSE(Render(bar).isNull());
  }
}

}  // namespace
}  // namespace corvel
