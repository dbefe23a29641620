/*
 * Checks how a play progress control turns positions into pixels, clamps its values, follows a
 * dragged thumb and takes positions posted from another thread. The fixture's 212-pixel width and
 * 10-pixel thumb give a scale of exactly 2 pixels per unit, so the expected widths can be worked
 * out by hand. A position set in code or by releasing the thumb raises OnPlayPosChanged, while a
 * posted one does not.
 */
#include "client/controls/ImgTrackBar.h"

#include <gtest/gtest.h>

#include <QTest>
#include <thread>

#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QImage Solid(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(c);
  return image;
}

struct PlayBar : ::testing::Test {
  TPlayProgress bar;
  int changes = 0;
  PlayBar() {
    bar.SetPicturePlay(Solid(4, 4, QColor(30, 144, 255)));
    bar.SetPictureThumbNormal(Solid(10, 12, QColor(80, 80, 80)));
    bar.SetPictureThumbHot(Solid(10, 12, QColor(250, 160, 0)));
    bar.resize(212, 12);
    bar.show();  // a hidden widget gets its resize only when shown
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Connected last, so nothing done during the set-up is counted.
    bar.OnPlayPosChanged = [this](TPlayProgress*) { ++changes; };
  }
};

TEST_F(PlayBar, ScaleAndWidths) {
  // Half the 10-pixel thumb is left free at each end: 212 - 10 = 202. The scale is then (202 - 2)
  // / 100 = 2.
  EXPECT_EQ(bar.Bevel().left(), 5);
  EXPECT_EQ(bar.Bevel().width(), 202);
  EXPECT_FLOAT_EQ(bar.Scale(), 2.0f);
  bar.SetPosPlay(50);
  EXPECT_EQ(bar.PlayBar()->width(), 100);
  EXPECT_EQ(bar.Thumb()->x(), 100);
  EXPECT_EQ(changes, 1);
  bar.resize(200, 12);
  QApplication::processEvents();  // scale (190 - 2) / 100 = 1.88, not exact in single precision
  // The nearest float lies just under 1.88, so 50 times it, formed in double and truncated, gives
  // 93. In single precision the product would round to 94.
  EXPECT_EQ(bar.PlayBar()->width(), 93);
}

TEST_F(PlayBar, ValuesAreClamped) {
  bar.SetValues(-5, -5, true, 0, 0);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 1);
  bar.SetValues(0, 100, true, 500, 0);
  EXPECT_EQ(bar.PosPlay(), 100);
  // The limit comes with a load picture; without one, the other tests move to 50 and 70 with no
  // loaded part set.
  bar.SetPictureLoad(Solid(4, 4, QColor(200, 200, 200)));
  bar.SetPosLoad(40);
  bar.SetPosPlay(60);
  EXPECT_EQ(bar.PosPlay(), 40) << "the played part never passes the loaded part";
}

TEST_F(PlayBar, ThumbDragStopsAtTheLoadedPart) {
  bar.SetPictureLoad(Solid(4, 4, QColor(200, 200, 200)));
  bar.SetPosLoad(40);  // 80 pixels
  bool pressed = false;
  int drags = 0;
  bar.OnThumbMouseDown = [&](TPlayProgress*) { pressed = true; };
  bar.OnThumbDraged = [&](TPlayProgress*) { ++drags; };
  TLnMoveImage* thumb = bar.Thumb();
  QTest::mousePress(thumb, Qt::LeftButton, {}, QPoint(5, 5));
  // The point is relative to the thumb, which moves along, so the same point asks for 10 more
  // pixels every time. Twelve steps ask for 120; the loaded part stops the thumb at 80.
  for (int step = 1; step <= 12; ++step) QTest::mouseMove(thumb, QPoint(5 + 10, 5));  // 10 px a step, from the thumb
  EXPECT_EQ(bar.PlayBar()->width(), 80);
  EXPECT_EQ(changes, 0) << "PosPlay waits for the release";
  // The release turns the 80 pixels back into a position, 80 / 2 = 40, and notifies once.
  QTest::mouseRelease(thumb, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(bar.PosPlay(), 40);
  EXPECT_EQ(changes, 1);
  EXPECT_GT(drags, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pressed; }, 2000)) << "the press message is posted";
  bar.grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / "play_progress.png").string()));
}

TEST_F(PlayBar, PositionPostedFromAWorkerThread) {
  bar.SetPosPlay(70);
  changes = 0;
  // Fetched on the GUI thread, so the worker uses just the handle and does not touch the widget.
  HWND handle = bar.Handle();
  std::thread worker([handle] { compat::PostMessage(handle, WM_PLAYPROGRESS_SETPOS, 0, 25); });
  worker.join();
  // The worker has already ended; the posted message is handled here, while qWaitFor runs the
  // event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.PosPlay() == 25; }, 2000));
  std::thread reset([handle] { compat::PostMessage(handle, WM_PLAYPROGRESS_SETPOS, 0, 0); });
  reset.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.PosPlay() == 0; }, 2000));
  EXPECT_EQ(bar.PlayBar()->width(), 0);
  EXPECT_EQ(changes, 0) << "no OnPlayPosChanged for a posted position";
}

TEST(PlayBarSkin, Screenshot) {
  TPlayProgress bar;
  bar.SetPictureLoad(LoadSkinImage("playbar/load.png"));
  bar.SetPicturePlay(LoadSkinImage("playbar/play.png"));
  bar.SetPictureThumbNormal(LoadSkinImage("playbar/thumb.png"));
  bar.SetPictureThumbHot(LoadSkinImage("playbar/thumb_hot.png"));
  bar.resize(300, 12);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  bar.SetPosLoad(80);
  bar.SetPosPlay(45);
  // Repeats the control's arithmetic, double product then truncation, because this scale need not
  // be exact.
  EXPECT_EQ(bar.PlayBar()->width(), static_cast<int>(45 * static_cast<double>(bar.Scale())));
  bar.grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / "play_progress_skin.png").string()));
}

}  // namespace
}  // namespace corvel
