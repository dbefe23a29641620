/*
 * Sets up what a main window test needs, in an order that matters: SetUp starts the simulator and
 * stores the automatic login, then Make writes the device tree and only afterwards builds the
 * window, so the window finds both when it starts. The tests then act on window_ and check the
 * other side through the simulator's log, or read a database file with SqliteLines.
 */
#pragma once
// The main window's test fixture: the simulated Hik NVR "dvr", a device tree naming it, and a
// window made on demand (logged in automatically as the administrator).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DevsimTesting.h"
#include "GuiWait.h"
#include "MainForm.h"
#include "TestHome.h"
#include "client/core/SettingsFile.h"
#include "compat/debug.h"
#include "compat/process.h"

namespace corvel::test::mainwindow {

using corvel::TfrmMain;
using corvel::test::HomeDir;
using corvel::test::Until;

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The device tree with one Hik device at host:port and `cameras` cameras, the first named
// "Front gate".
inline void WriteDevData(const std::string& host, int port, int cameras, const std::string& password = "12345") {
  // With cameras = 3 this gives C1="Front gate" C2="Cam 2" C3="Cam 3". C1 is written whatever the
  // count, so cameras should be at least 1. Host and password go into the XML unescaped and must
  // not hold quotes, & or <.
  std::string names = "C1=\"Front gate\"";
  for (int i = 2; i <= cameras; ++i) names += " C" + std::to_string(i) + "=\"Cam " + std::to_string(i) + "\"";
  WriteFile(HomeDir() / "DevData.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
            " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n"
            "  <_5E1D2C3B4A5948576655443322110099 Name=\"nvr\" DOT=\"3\" Host=\"" +
                host + "\" User=\"admin\" Pwd=\"" + password + "\" Port=\"" + std::to_string(port) +
                "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"" + std::to_string(cameras) +
                "\">\n"
                "   <CAMERA " +
                names +
                "/>\n"
                "  </_5E1D2C3B4A5948576655443322110099>\n"
                " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
}

// Runs the sqlite3 command line tool with its output sent to one fixed file in the test home, so
// two calls must not overlap. An empty result can mean no rows, but also that the tool did not
// start or did not end within 30 seconds.
inline std::vector<std::string> SqliteLines(const std::filesystem::path& db, const std::string& sql) {
  const auto out = HomeDir() / "sqlite.out";
  const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  compat::StartOptions o;
  o.stdout_fd = fd;
  auto p = compat::Process::Start("sqlite3", {db.string(), sql}, o);
  ::close(fd);
  if (!p || !p->Wait(std::chrono::seconds(30))) return {};
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    // A failed start leaves SetUp here, before sim_ is dereferenced.
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    corvel::WriteSettingInt("AutoLogin", 1);
  }
  void TearDown() override {
    // The window goes first, while the simulator still runs and a debug sink set by a test is
    // still in place.
    window_.reset();
    compat::SetDebugSink(nullptr);
  }
  void Make(int cameras = 6, bool normal_window = false, const std::string& password = "12345") {
    WriteDevData(ep_.address, ep_.port, cameras, password);
    corvel::MainStart start;
    start.NormalWindow = normal_window;
    window_ = std::make_unique<TfrmMain>(start);
    if (!normal_window) window_->resize(1200, 800);
    window_->show();
  }
  QTreeWidgetItem* Camera(int i) { return window_->CameraNode("nvr", i); }
  bool SawLog(const std::string& prefix, int timeout_ms = 20000) {
    return devsim::testing::WaitForLog(*sim_, "dvr", prefix, timeout_ms);
  }
  // Counts what is in the log now, without waiting, so wait with SawLog first. Being a prefix
  // match, "stream open ch=1" also counts "stream open ch=12".
  int CountLog(const std::string& prefix) {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TfrmMain> window_;
};

}  // namespace corvel::test::mainwindow
