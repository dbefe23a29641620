// live-demo as a person runs it, offscreen, against the simulated NVR: pictures reach its cells
// (counters, and screenshots in which each live cell moves), two cells of one camera share one
// device stream, a stalled stream and a dropped connection come back by themselves, and a refused
// open prints the event line.
// A GUI test: the program runs on Qt, like the other widget tests.

#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/process.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

class LiveDemo : public ::testing::Test {
 protected:
  void StartDevice() {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
  }
  // Starts live-demo offscreen on the simulated NVR with the cells given, a screenshot and the
  // counters every second.
  void StartDemo(const std::vector<std::string>& cells) {
    const auto ep = *sim_->DeviceEndpoint("dvr");
    out_path_ = corvel::test::HomeDir() / "stdout.txt";
    shot_ = corvel::test::HomeDir() / "live.png";
    const int fd = ::open(out_path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> args = {"--password",
                                     "12345",
                                     "--name",
                                     "NVR",
                                     "--stats",
                                     "1",
                                     "--every",
                                     "1",
                                     "--screenshot",
                                     shot_.string(),
                                     ep.address + ":" + std::to_string(ep.port)};
    args.insert(args.end(), cells.begin(), cells.end());
    compat::StartOptions options;
    options.stdout_fd = fd;
    std::string error;
    demo_ = compat::Process::Start(corvel::test::BinDir() / "live-demo", args, options, &error);
    ::close(fd);
    ASSERT_TRUE(demo_) << error;
  }
  void TearDown() override {
    if (demo_ && !demo_->ExitCode()) demo_->Kill();
  }
  // Ends it as Ctrl-C would: it leaves cleanly.
  void StopDemo() {
    ASSERT_EQ(::kill(demo_->pid(), SIGTERM), 0);
    ASSERT_TRUE(demo_->Wait(20s));
    EXPECT_EQ(demo_->ExitCode(), 0);
  }
  std::vector<std::string> Lines() const {
    std::ifstream in(out_path_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The latest counters, cell number to pictures taken.
  std::map<int, long> Pictures() const {
    std::map<int, long> counts;
    for (const auto& l : Lines()) {
      if (l.rfind("pictures:", 0) != 0) continue;
      counts.clear();
      std::istringstream in(l.substr(9));
      for (std::string item; in >> item;) {
        const auto eq = item.find('=');
        if (eq != std::string::npos) counts[std::stoi(item.substr(0, eq))] = std::stol(item.substr(eq + 1));
      }
    }
    return counts;
  }
  // Every cell of `cells` has taken at least `at_least` pictures.
  bool WaitPictures(const std::vector<int>& cells, long at_least, std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&] {
          const auto p = Pictures();
          for (int c : cells)
            if (!p.count(c) || p.at(c) < at_least) return false;
          return true;
        },
        timeout);
  }
  int Count(const std::string& line) const {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<compat::Process> demo_;
  std::filesystem::path out_path_, shot_;
};

// Distinct colours in a part of the picture.
size_t ColoursIn(const QImage& image, const QRect& part) {
  std::set<QRgb> seen;
  const QRect r = part.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) seen.insert(image.pixel(x, y));
  return seen.size();
}

TEST_F(LiveDemo, CellsShowTheDeviceAndComeBackAfterAStall) {
  StartDevice();
  StartDemo({"1", "1", "1s"});
  ASSERT_TRUE(WaitPictures({1, 2, 3}, 50, 30s)) << ::testing::PrintToString(Lines());
  // Two cells, one device stream; the third on the sub stream.
  EXPECT_EQ(Count("stream open ch=1 sub=0"), 1);
  EXPECT_EQ(Count("stream open ch=1 sub=1"), 1);

  // Screenshots a second apart: each of the three cells of the 2 x 2 layout shows a picture
  // that moves; the fourth, idle cell stays as it was.
  QImage first, next;
  const QString file = QString::fromStdString(shot_.string());
  ASSERT_TRUE(WaitFor([&] { return first.load(file) && first.width() > 600; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return next.load(file) && next.size() == first.size() && next != first; }, 10s));
  const int w = first.width() / 2, h = first.height() / 2;
  for (const QRect& cell : {QRect(0, 0, w, h), QRect(w, 0, w, h), QRect(0, h, w, h)}) {
    EXPECT_GT(ColoursIn(next, cell), 200u) << "at " << cell.x() << "," << cell.y();
    EXPECT_NE(first.copy(cell), next.copy(cell)) << "at " << cell.x() << "," << cell.y();
  }
  EXPECT_EQ(first.copy(QRect(w, h, w, h)), next.copy(QRect(w, h, w, h)));
  // The README's picture (scripts/update-pictures).
  next.save(QString::fromStdString((corvel::test::OutputDir("live-demo") / "live.png").string()));

  // The main stream stalls: the watchdog closes it and opens it again, and once the device
  // delivers again both of its cells take pictures again without anyone asking.
  ASSERT_EQ(sim_->Control("stall dvr 1 0 on"), "ok");
  ASSERT_TRUE(WaitFor([&] { return Count("stream close ch=1 sub=0") >= 1; }, 25s));
  ASSERT_TRUE(WaitFor([&] { return Count("stream open ch=1 sub=0") >= 2; }, 25s));
  const auto stalled = Pictures();
  ASSERT_EQ(sim_->Control("stall dvr 1 0 off"), "ok");
  EXPECT_TRUE(WaitPictures({1, 2}, std::max(stalled.at(1), stalled.at(2)) + 50, 30s))
      << ::testing::PrintToString(Lines());
  StopDemo();
}

// The device drops every connection: the device manager logs the session in again and the
// stream manager's watchdog opens the cell's stream again.
TEST_F(LiveDemo, CellsComeBackAfterTheConnectionDrops) {
  StartDevice();
  StartDemo({"1"});
  ASSERT_TRUE(WaitPictures({1}, 25, 30s)) << ::testing::PrintToString(Lines());
  ASSERT_EQ(sim_->Control("drop dvr all").rfind("ok", 0), 0u);
  const int before = Pictures().at(1);
  ASSERT_TRUE(WaitFor([&] { return Count("stream open ch=1 sub=0") >= 2; }, 40s));
  const auto log = sim_->Log("dvr");
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("login user=admin ", 0) == 0; }),
      2)
      << ::testing::PrintToString(log);
  EXPECT_TRUE(WaitPictures({1}, before + 50, 30s)) << ::testing::PrintToString(Lines());
  StopDemo();
}

TEST_F(LiveDemo, RefusedOpenPrintsTheEventLine) {
  StartDevice();
  ASSERT_EQ(sim_->Control("fault dvr 32 2 result=-1"), "ok");
  StartDemo({"1", "2"});
  const std::string line =
      "event: Watch video source NVR_Camera 02 timeout! The software will automatically reconnect.";
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      30s))
      << ::testing::PrintToString(Lines());
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream refused ch=2 sub=0", 1000));
  // The other cell plays on.
  EXPECT_TRUE(WaitPictures({1}, 25, 20s));
  StopDemo();
}

}  // namespace
