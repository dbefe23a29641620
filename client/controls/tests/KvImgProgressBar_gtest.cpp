/*
 * Checks a progress bar that fills itself with image textures: fill width, percent text, clamping,
 * text shortening, timers, borders and use as a track bar. The fixture gives a 300-pixel bar
 * without border at position 50 of 200, so 25 percent and 75 filled pixels are the starting
 * values. Timer effects are mostly driven by calling the tick methods directly, which makes the
 * number of steps exact. Painted results are read from a grab of the widget or saved as
 * screenshots.
 */
#include "client/controls/KvImgProgressBar.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// The colours run from top to bottom, so every column is alike and the texture can repeat sideways
// without a seam. Equal colours give a solid image.
QImage Texture(int w, int h, QColor top, QColor bottom) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(image.rect(), g);
  return image;
}

// grab paints the widget even if it was never shown. The fixed format lets pixels and whole images
// be compared exactly.
QImage Render(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void Save(QWidget& w, const char* name) {
  Render(w).save(QString::fromStdString((corvel::test::OutputDir("controls") / name).string()));
}

struct ImgProgress : ::testing::Test {
  TKvImgProgressBar bar;
  ImgProgress() {
    bar.SetBorder(TProgressBorders::ebNone);
    bar.SetImageBack(QImage(Texture(4, 20, QColor(250, 250, 250), QColor(210, 210, 210))));
    bar.SetImageFront(QImage(Texture(4, 20, QColor(0, 200, 0), QColor(0, 200, 0))));
    // Comes after SetImageBack, which gives the bar the height of its image.
    bar.resize(300, 20);
    bar.SetMax(200);
    // Comes after SetMax, because a position is clamped to the range in force when it is set.
    bar.SetPosition(50);
  }
};

TEST_F(ImgProgress, FillWidthAndPercentText) {
  EXPECT_DOUBLE_EQ(bar.PercentAt(), 25);
  EXPECT_EQ(bar.FilledWidth(), 75);
  EXPECT_EQ(bar.LaidOutText(), "25%");
  // The text is switched off so that it cannot cover the pixels sampled next.
  bar.SetShowText(false);
  const QImage image = Render(bar);
  // 75 filled pixels are columns 0 to 74, so the front colour ends exactly here.
  EXPECT_EQ(image.pixelColor(74, 10), QColor(0, 200, 0));
  EXPECT_NE(image.pixelColor(75, 10), QColor(0, 200, 0));
  // Each $p becomes the bare number; the percent sign is not part of the replacement.
  bar.SetText("copy $p of $p");
  EXPECT_EQ(bar.LaidOutText(), "copy 25 of 25");
}

TEST_F(ImgProgress, ValueWritersClamp) {
  bar.SetPosition(500);
  EXPECT_EQ(bar.Position(), 200);
  // Max cannot go below Min, so it stops at 0 and pulls the position down with it. The empty range
  // counts as 100 percent.
  bar.SetMax(-5);
  EXPECT_EQ(bar.Max(), 0);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_DOUBLE_EQ(bar.PercentAt(), 100) << "Max = Min fills the bar";
  EXPECT_EQ(bar.FilledWidth(), 300);
  bar.SetMax(100);
  // Min stops at Max, 100, and lifts the position from 0 to 100.
  bar.SetMin(150);
  EXPECT_EQ(bar.Min(), 100);
  EXPECT_EQ(bar.Position(), 100);
}

TEST_F(ImgProgress, EllipsisShortensLongTexts) {
  bar.resize(140, 20);
  bar.SetText("a very long file name for a short bar.mp4");
  bar.SetTextEllipse(TTextEllipsis::etlEndEllipsis);
  const QFontMetrics fm(bar.font());
  QString shown = bar.LaidOutText();
  EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
  // The 140-pixel bar gives its text at most 100 pixels.
  EXPECT_LE(fm.horizontalAdvance(shown), 100);
  bar.SetText("D:\\records\\camera 01\\2014-01-31\\long file name.mp4");
  bar.SetTextEllipse(TTextEllipsis::etlPathEllipsis);
  shown = bar.LaidOutText();
  // The path form keeps the file name whole. With a font in which the name alone is wider than 100
  // pixels that cannot hold, so the width is accepted as the other outcome.
  EXPECT_TRUE(shown.endsWith("\\...\\long file name.mp4") || fm.horizontalAdvance("\\long file name.mp4") > 100)
      << shown.toStdString();
}

TEST_F(ImgProgress, MarqueeAndScrollTimers) {
  bar.SetMarqueeMode(true);
  const int start = bar.MarqueePosition();
  // The marquee runs every 20 ms; a loaded machine may hold the timer back, so wait for the move.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.MarqueePosition() > start; }, 5000))
      << "the marquee did not move from " << start;
  // Enough direct ticks to pass the right end, without waiting for the timer.
  for (int i = 0; i < 200; ++i) bar.MarqueeTick();
  EXPECT_LE(bar.MarqueePosition(), 300) << "restarts past the end";
  Save(bar, "img_progress_marquee.png");

  bar.SetMarqueeMode(false);
  bar.SetScrollText(true);
  // Called for its effect: it lays the text out, so that TextLeft has a settled value to compare
  // with.
  bar.LaidOutText();
  const int left = bar.TextLeft();
  // The scroll timer is running too, but no events are processed between these lines, so these
  // calls alone count as ticks.
  bar.ScrollTick();
  bar.ScrollTick();
  EXPECT_EQ(bar.TextLeft(), left) << "AutoUpdate off: the text stays";
  bar.SetAutoUpdate(true);
  bar.ScrollTick();
  EXPECT_EQ(bar.TextLeft(), left - 1);
}

// The timers run at their properties' values from the start, not at a timer's default until a
// property is written; a written value is the period the running timer takes.
TEST_F(ImgProgress, TimersRunAtTheirIntervalsFromTheStart) {
  TKvImgProgressBar fresh;
  EXPECT_EQ(fresh.ScrollTextInterval(), 30);
  EXPECT_EQ(fresh.AnimationInterval(), 30);
  EXPECT_EQ(fresh.MarqueeInterval(), 20);
  EXPECT_FALSE(fresh.IsMarqueeTimerActive() || fresh.IsScrollTimerActive() || fresh.IsAnimationTimerActive());
  fresh.SetMarqueeMode(true);
  fresh.SetScrollText(true);
  fresh.SetAnimation(true);
  EXPECT_TRUE(fresh.IsMarqueeTimerActive() && fresh.IsScrollTimerActive() && fresh.IsAnimationTimerActive());
  EXPECT_EQ(fresh.MarqueeInterval(), 20);
  EXPECT_EQ(fresh.ScrollTextInterval(), 30);
  EXPECT_EQ(fresh.AnimationInterval(), 30);
  // Written while the timers run; the marquee timer must take the new period and stay active.
  fresh.SetMarqueeInterval(55);
  fresh.SetScrollTextInterval(70);
  fresh.SetAnimationInterval(90);
  EXPECT_EQ(fresh.MarqueeInterval(), 55);
  EXPECT_EQ(fresh.ScrollTextInterval(), 70);
  EXPECT_EQ(fresh.AnimationInterval(), 90);
  EXPECT_TRUE(fresh.IsMarqueeTimerActive());
  fresh.SetMarqueeMode(false);
  EXPECT_FALSE(fresh.IsMarqueeTimerActive());
}

TEST_F(ImgProgress, BordersAndPlainLook) {
  for (auto [border, name] : {std::pair{TProgressBorders::ebRound, "img_progress_round.png"},
                              {TProgressBorders::ebSunken, "img_progress_sunken.png"},
                              {TProgressBorders::ebFatRaised, "img_progress_fatraised.png"}}) {
    bar.SetBorder(border);
    Save(bar, name);
  }
  bar.SetBorder(TProgressBorders::ebSingle);
  // Colour numbers carry red in the lowest byte, so this is red, as the pixels below show.
  bar.SetSingleBorderColor(0x0000FF);
  QImage image = Render(bar);
  EXPECT_EQ(image.pixelColor(150, 0), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(0, 10), QColor(255, 0, 0));

  TKvImgProgressBar plain;
  plain.resize(300, 20);
  plain.SetMax(200);
  plain.SetShowText(false);
  plain.SetBorder(TProgressBorders::ebNone);
  // 50 of 200 fills 75 of the 300 pixels, so column 30 lies in the fill and column 200 in the
  // empty part.
  plain.SetPosition(50);
  image = Render(plain);
  EXPECT_EQ(image.pixelColor(30, 10), QColor(0, 0, 255)) << "no images: blue fill";
  EXPECT_EQ(image.pixelColor(200, 10), QColor(255, 255, 255)) << "white empty part";
  Save(plain, "img_progress_plain.png");
}

TEST(ImgProgressSkin, ScreenshotsWithTheSkinTextures) {
  TKvImgProgressBar bar;
  bar.SetImageBack(LoadSkinImage("progress/back.bmp"));
  bar.SetImageFront(LoadSkinImage("progress/front.bmp"));
  ASSERT_FALSE(bar.ImageBack().isNull());
  EXPECT_EQ(bar.height(), 18) << "as high as the back image";
  bar.resize(300, 18);
  bar.SetTextBackColor(0x303030);
  bar.SetPosition(64);
  Save(bar, "img_progress_skin.png");
  bar.SetText("D:\\records\\camera 01\\2014-01-31\\0001 plan recording.mp4 $p%");
  bar.SetTextEllipse(TTextEllipsis::etlPathEllipsis);
  Save(bar, "img_progress_skin_path.png");
}

TEST_F(ImgProgress, AnimationMovesTheFrontTextureOneColumnATick) {
  // A front image of four different columns, so a shift shows.
  QImage front(4, 20, QImage::Format_RGB32);
  const QColor columns[4] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(200, 200, 0)};
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 20; ++y) front.setPixelColor(x, y, columns[x]);
  }
  bar.SetImageFront(front);
  bar.SetShowText(false);
  // Position 200 equals Max, so the front texture covers the whole width and all sampled columns
  // lie in it.
  bar.SetPosition(200);
  const QImage before = Render(bar);
  bar.SetAnimation(true);
  bar.AnimationTick();
  EXPECT_EQ(Render(bar), before) << "AutoUpdate off: nothing moves";
  bar.SetAutoUpdate(true);
  bar.AnimationTick();
  const QImage after = Render(bar);
  // One tick moves the texture one pixel to the right. Column 0 has no left neighbour to compare
  // with, and since neighbouring columns differ, a texture that stood still would fail.
  for (int x = 1; x < 40; ++x) ASSERT_EQ(after.pixelColor(x, 10), before.pixelColor(x - 1, 10)) << x;
  bar.SetAnimation(false);
}

TEST_F(ImgProgress, TrackBarModeTakesThePressPoint) {
  bar.SetTrackBarMode(true);
  bar.SetMax(100);
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(150, 10));
  // The press alone sets the value: 150 of 300 pixels is half of Max 100.
  EXPECT_EQ(bar.Position(), 50);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(150, 10));
}

}  // namespace
}  // namespace corvel
