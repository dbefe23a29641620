// vireo-demo as a person runs it, offscreen, without arguments: it starts the test server, shows
// its moving stream with the OSD line and saves a screenshot (kept in build/test-output/vireo).
// A GUI test: the program runs on Qt.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <string>

#include "tests/support/TestHome.h"

namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// The painted count of the last "painted: N" line, -1 for none.
long Painted(const std::string& out) {
  const size_t at = out.rfind("painted: ");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 9));
}

TEST(VireoDemo, ShowsTheTestServersStreamMovingWithItsOsdLine) {
  const auto dir = corvel::test::OutputDir("vireo");
  const std::string bin = (corvel::test::BinDir() / "vireo-demo").string();
  std::string shots[2];
  for (int i = 0; i < 2; ++i) {
    shots[i] = (dir / ("vireo-demo-" + std::to_string(i + 2) + "s.png")).string();
    // Bounded: the demo ends by itself after the screenshot; timeout ends a hung one.
    const std::string out = RunCommand("QT_QPA_PLATFORM=offscreen timeout 60 '" + bin + "' --osd --screenshot '" +
                                       shots[i] + "' --after " + std::to_string(i + 2) + " 2>&1");
    ASSERT_NE(out.find("Player_PlayStream: 0"), std::string::npos) << out;
    ASSERT_NE(out.find("saved"), std::string::npos) << out;
    EXPECT_GT(Painted(out), 10) << out;
  }
  QImage a(QString::fromStdString(shots[0]));
  QImage b(QString::fromStdString(shots[1]));
  ASSERT_FALSE(a.isNull());
  ASSERT_EQ(a.size(), b.size());
  // The OSD line: white text in the top band over the test pattern's dark background.
  int white = 0, moved = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (y < a.height() / 10 && qGray(a.pixel(x, y)) > 240) ++white;
      if (y >= a.height() / 10 && a.pixel(x, y) != b.pixel(x, y)) ++moved;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(moved, 100);  // the ball moved between the two screenshots
}

}  // namespace
