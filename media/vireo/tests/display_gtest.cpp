// The GStreamer RTSP stream shown in a video panel of the client's controls: the panel paints the
// pictures, and screenshots with the OSD line on and off differ only in its top band. The
// screenshots stay in build/test-output/vireo.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "client/controls/PreviewFrame.h"
#include "media/vireo/Vireo.h"
#include "testbed/peers/RtspPeer.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::testbed::RtspPeer;
using namespace std::chrono_literals;

// Runs the GUI thread's events until pred() holds or the time runs out.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TEST(Window, OsdLineChangesOnlyTheTopBandOfThePanel) {
  RtspPeer::Options options;
  options.in_band = true;
  options.extra = {"--width", "640", "--height", "360", "--pattern", "smpte75", "--fps", "25"};
  RtspPeer peer(corvel::test::BinDir().string(), options);
  ASSERT_TRUE(peer.Start()) << peer.error();
  QWidget top;
  top.resize(640, 360);
  auto* panel = new corvel::TDisplayPanel(&top, &top);
  panel->setGeometry(0, 0, 640, 360);
  top.show();
  HWND window = panel->GetVideoHandle();
  ASSERT_EQ(Player_Init(22), 0);
  ASSERT_EQ(Player_OpenStream(peer.Url().c_str(), "", "", 0, 1, 0), 1000);
  ASSERT_EQ(Player_PlayStream(1000, window, 1), 0);
  // A key frame's worth of pictures first: the pictures after it are the steady pattern.
  ASSERT_TRUE(PumpUntil([&] { return panel->PaintedPictures() >= 40; }, 30s));
  const QImage off = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(Player_ShowOSD(1000, 1), 0);
  const uint64_t painted = panel->PaintedPictures();
  ASSERT_TRUE(PumpUntil([&] { return panel->PaintedPictures() >= painted + 10; }, 10s));
  const QImage on = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const auto dir = corvel::test::OutputDir("vireo");
  off.save(QString::fromStdString((dir / "osd-off.png").string()));
  on.save(QString::fromStdString((dir / "osd-on.png").string()));
  Player_Shutdown();

  ASSERT_EQ(on.size(), off.size());
  const int band = on.height() / 10;
  int inBand = 0, below = 0;
  for (int y = 0; y < on.height(); ++y) {
    for (int x = 0; x < on.width(); ++x) {
      const QRgb a = on.pixel(x, y), b = off.pixel(x, y);
      const int d = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      if (d > 90) ++(y < band ? inBand : below);
    }
  }
  EXPECT_GT(inBand, 500);  // the text
  EXPECT_LT(below, 50);    // and nothing else but coding noise
}

}  // namespace
