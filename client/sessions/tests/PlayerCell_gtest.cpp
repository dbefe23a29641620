// Screenshots for a person to look at: a preview cell showing a record file of each make through
// its player port, as it is, zoomed to the middle of the cell, and recoloured
// (build/test-output/players/).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <fstream>
#include <functional>
#include <memory>

#include "client/controls/PreviewFrame.h"
#include "client/sessions/DHRPCore.h"
#include "client/sessions/HXRPCore.h"
#include "client/sessions/XMRPCore.h"
#include "client/sessions/hikRPCore.h"
#include "compat/video_surface.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "tests/support/TestHome.h"

namespace {

// One row per make. The name goes into the record file and the screenshots, so two rows must not
// share it, and the file written in the format of make has to be one the port from create can
// open.
struct Make {
  const char* name;
  sdkmedia::Make make;
  std::function<std::unique_ptr<TRPCBase>()> create;
};

TEST(PlayerCell, ScreenshotsOfEachMakeZoomedAndRecoloured) {
  const Make makes[] = {
      {"hik", sdkmedia::Make::kHik, [] { return std::make_unique<THikRPC>(); }},
      {"hx", sdkmedia::Make::kHX, [] { return std::make_unique<THXRPC>(); }},
      {"xm", sdkmedia::Make::kXM, [] { return std::make_unique<TXMRPC>(); }},
      {"dh", sdkmedia::Make::kDH, [] { return std::make_unique<TDHRPC>(); }},
  };
  auto host = std::make_unique<QWidget>();
  auto* frame = new corvel::TPreviewFrame(host.get());
  host->resize(1280, 720);
  frame->setGeometry(0, 0, 1280, 720);
  frame->SetChannelCount(4);
  frame->SetPicFile(corvel::SkinDir() + "/idle.png");
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  frame->SetSplitter(4);
  QApplication::processEvents();
  const auto clip = sdktest::LoadClip("main.h264");
  const auto dir = sdktest::TempDir();
  const auto out = corvel::test::OutputDir("players");
  int index = 0;
  for (const Make& m : makes) {
    SCOPED_TRACE(m.name);
    // The row's index picks both the preview channel and the port number (40 to 43), so a fifth
    // row would also need a higher SetChannelCount.
    corvel::TChannel* cell = frame->GetChannel(index);
    cell->SetPreviewing(true);
    const auto file = dir / (std::string(m.name) + ".rec");
    const auto bytes = sdktest::StreamOf(m.make, clip);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before OpenFile reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto port = m.create();
    port->Window = cell->GetVideoHandle();
    port->AssignPort(40 + index);
    ASSERT_TRUE(port->OpenFile(file.string()));
    ASSERT_TRUE(port->Play());
    // Pausing before the seek holds the picture still: the wait below wants exactly frame 25,
    // which is second 1 at 25 frames a second, and a running port would move past it.
    ASSERT_TRUE(port->Pause(true));
    ASSERT_TRUE(port->SeekSeconds(1));
    auto* panel = cell->VideoPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return port->GetCurrentFrame() == 25 && panel->CurrentPicture(); }, 5000));
    // Saves the cell once it shows the picture asked for (different from `other` when given).
    auto shoot = [&](const std::string& what, const QImage* other) {
      port->RefreshPlay();
      QImage shot;
      // Without another picture to differ from, the first grab is accepted. On a timeout the last
      // grab is still saved, so a failed run leaves an image to look at.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            shot = cell->grab().toImage();
            return other == nullptr || shot != *other;
          },
          5000))
          << what;
      const auto path = out / (std::string(m.name) + "-" + what + ".png");
      EXPECT_TRUE(shot.save(QString::fromStdString(path.string()))) << path;
      return shot;
    };
    const QImage plain = shoot("plain", nullptr);
    // The middle half of each side: a panel of 640 by 360 gives left 160, top 90, right 480,
    // bottom 270.
    RECT middle{panel->width() / 4, panel->height() / 4, 3 * panel->width() / 4, 3 * panel->height() / 4};
    ASSERT_TRUE(port->SetDisplayRegion(&middle, true));
    const QImage zoomed = shoot("zoomed", &plain);
    // Going back to the whole panel must restore the plain picture exactly, otherwise the
    // recoloured shot could differ from it through leftover zoom alone.
    RECT all{0, 0, panel->width(), panel->height()};
    port->SetDisplayRegion(&all, false);
    port->RefreshPlay();
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell->grab().toImage() == plain; }, 5000));  // the zoom is off
    ASSERT_TRUE(port->SetColor(70, 60, 100, 50));
    shoot("recoloured", &plain);
    port->CloseFile(true);
    ++index;
  }
}

}  // namespace
