// playback-demo as a new user would run it: offscreen, against the simulated NVR, a camera dropped,
// "Remote DVR", a search, a click on the time bar, and the video playing in the window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "compat/process.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PlaybackDemo, ARemoteSearchAndAClickPlayTheDevicesRecording) {
  auto sim = devsim::testing::StartSimulator(
      devsim::testing::HikDeviceConfig(  // A device with IP channels: camera 1 is its channel 33.
          "recording = 33 0 20160105080000 20160105090000 10485760 ch33_0800.mp4\n"));
  ASSERT_TRUE(sim);
  const auto ep = *sim->DeviceEndpoint("dvr");
  const fs::path out = corvel::test::HomeDir() / "stdout.txt";
  const fs::path shot = corvel::test::OutputDir("playback") / "playback-demo.png";
  const fs::path script = corvel::test::HomeDir() / "script.txt";
  std::ofstream(script) << "drop 1\n"
                           "type remote\n"
                           "day 2016-01-05\n"
                           "search\n"
                           "click 08:30:00\n"
                           "wait 3000\n"
                           "stats\n"
                           "screenshot "
                        << shot.string() << "\nquit\n";
  const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  compat::StartOptions options;
  options.stdout_fd = fd;
  std::string error;
  auto demo = compat::Process::Start(corvel::test::BinDir() / "playback-demo",
                                     {"--device", ep.address + ":" + std::to_string(ep.port), "--password", "12345",
                                      "--name", "NVR", "--script", script.string()},
                                     options, &error);
  ::close(fd);
  ASSERT_TRUE(demo) << error;
  ASSERT_TRUE(demo->Wait(60s)) << ReadAll(out);
  demo.reset();
  const std::string text = ReadAll(out);
  EXPECT_NE(text.find("> click 08:30:00"), std::string::npos) << text;
  EXPECT_EQ(text.find("error:"), std::string::npos) << text;
  // Window 1 found the device's file, plays it and has shown pictures.
  const std::string prefix = "window 1: camera " + ep.address + "/1 rows 1 playing 1 pictures ";
  const auto line = text.find(prefix);
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_GT(std::stoull(text.substr(line + prefix.size())), 0u) << text;
  EXPECT_FALSE(QImage(QString::fromStdString(shot.string())).isNull());
}

}  // namespace
