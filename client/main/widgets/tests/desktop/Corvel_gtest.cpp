// The program Corvel as a person runs it: on a virtual screen of 1366 x 768 with a window manager,
// started on the demo data home (made by scripts/demo-home, pointed at the simulated NVR), worked
// with the mouse and the keyboard through xdotool, looked at through screenshots; then closed
// with its close button, waiting out the 5 s confirmation. Also two instances with OneApp on, the
// relay platform's restart command (the restarted client logs in on the one-time ticket its first
// instance hands over), and the login dialog with its soft keyboard. Screenshots go to
// build/test-output/main.
// In a ThreadSanitizer build (build-tsan) Corvel is the sanitized program too, run with the
// caller's TSAN_OPTIONS: a race report on its standard error fails the test.

#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/RegParams.h"
#include "client/playback/PlayTimeBar.h"
#include "compat/message.h"
#include "compat/process.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "testbed/relaysrv/RelayServer.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::BinDir;
using corvel::test::HomeDir;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a program to its end (at most 60 s) and returns its standard output; nullopt on failure.
std::optional<std::string> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  static int n = 0;
  const auto out = HomeDir() / ("run" + std::to_string(++n) + ".out");
  const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  compat::StartOptions o;
  o.stdout_fd = fd;
  auto p = compat::Process::Start(program, args, o);
  ::close(fd);
  if (!p) return std::nullopt;
  if (!p->Wait(60s)) {
    p->Kill();
    return std::nullopt;
  }
  if (p->ExitCode() != 0) return std::nullopt;
  return ReadAll(out);
}

bool Eventually(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// A file of /proc, "" when it cannot be read: the process may end while it is being read (a
// stream's read would throw then).
std::string ReadProcFile(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : text;
}

// The processes of this user whose command line is Corvel with "/Reload" and whose data home is
// this test's (other helpers' clients on the machine are not counted).
std::vector<int> ReloadedClients(const std::filesystem::path& home) {
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = ReadProcFile(e.path() / "cmdline");
    if (cmd.find("Corvel") == std::string::npos || cmd.find("/Reload") == std::string::npos) continue;
    const std::string env = ReadProcFile(e.path() / "environ");
    if (env.find("CORVEL_HOME=" + home.string() + '\0') == std::string::npos) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

// The preview cells' frame on the 1366 x 768 screen: right of the device tree, between the title
// bar and the event list.
constexpr int kFrameLeft = 230, kFrameTop = 42, kFrameWidth = 1366 - kFrameLeft, kFrameHeight = 768 - 42 - 122;

// Screen places a trace line of the window gives ("PREFIX name=x,y ..."), by name.
std::map<std::string, std::pair<int, int>> TracedPlaces(const std::string& err, const std::string& prefix) {
  std::map<std::string, std::pair<int, int>> places;
  const size_t at = err.find(prefix);
  if (at == std::string::npos) return places;
  const size_t from = at + prefix.size();
  std::istringstream line(err.substr(from, err.find('\n', at) - from));
  for (std::string item; line >> item;) {
    const size_t eq = item.find('='), comma = item.find(',');
    if (eq == std::string::npos || comma == std::string::npos) continue;
    places[item.substr(0, eq)] = {std::stoi(item.substr(eq + 1)), std::stoi(item.substr(comma + 1))};
  }
  return places;
}

// A race report short enough to be read whole in a failure's message: each frame as its function
// without template arguments and parameters, and its file's name and line. Qt's long frames would
// otherwise push the second stack out of the message.
std::string ShortRaceReport(const std::string& report) {
  std::istringstream in(report);
  std::string out, line;
  static const std::regex frame(R"(^\s*(#\d+) (.*) (\S+) \([^()]*\)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, frame)) {
      out += line + "\n";
      if (line.rfind("SUMMARY:", 0) == 0) break;
      continue;
    }
    std::string name;
    int depth = 0;
    for (const char c : m[2].str()) {
      if (c == '<' || c == '(') ++depth;
      if (depth == 0) name += c;
      if ((c == '>' || c == ')') && depth > 0) --depth;
    }
    const std::string place = m[3].str();
    out += "  " + m[1].str() + " " + name + " " + place.substr(place.rfind('/') + 1) + "\n";
  }
  return out;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "ffmpeg"})
      if (!RunProgram("sh", {"-c", std::string("command -v ") + tool})) GTEST_SKIP() << tool << " is not installed";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    compat::StartOptions o;
    xvfb_ = compat::Process::Start(
        "Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1366x768x24", "-nolisten", "tcp", "-noreset"},
        o);
    ::close(fds[1]);
    ASSERT_TRUE(xvfb_);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty());
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    wm_ = compat::Process::Start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_);
    std::this_thread::sleep_for(1s);

    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    // The demo's data home, pointed at this test's simulated NVR, on the whole screen.
    home_ = HomeDir() / "demo";
    ASSERT_TRUE(RunProgram(std::string(CORVEL_SOURCE_DIR) + "/scripts/demo-home", {home_.string()}));
    for (const char* file : {"DevData.xml", "data/AlarmDef.xml"}) {
      std::string text = ReadAll(home_ / file);
      text = std::regex_replace(text, std::regex("127\\.0\\.0\\.2"), ep_.address);
      text = std::regex_replace(text, std::regex("\"8000\""), "\"" + std::to_string(ep_.port) + "\"");
      WriteAll(home_ / file, text);
    }
    // The demo's work desktop only where a test asks for it: the others start on an empty layout 9.
    std::filesystem::rename(home_ / "data/Desktop.xml", home_ / "data/Desktop.demo.xml");
    // In English (Language 2), whatever the machine's locale: the tests read the window's texts.
    WriteAll(home_ / "Corvel.xml",
             "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"1\" AutoUser=\"admin\" "
             "Language=\"2\"/></Root>\n");
    shots_ = corvel::test::OutputDir("main");
  }
  void TearDown() override {
    for (auto* p : {&second_, &corvel_})
      if (*p && !(*p)->ExitCode()) (*p)->Kill();
    if (!home_.empty())
      for (int pid : ReloadedClients(home_)) ::kill(pid, SIGKILL);
    for (auto* p : {&wm_, &xvfb_})
      if (*p && !(*p)->ExitCode()) (*p)->Kill();
    // Every Corvel of the test (also one it restarted, which writes to the same file) ran clean.
    for (const auto& name : error_files_) {
      const std::string err = ReadAll(HomeDir() / name);
      const size_t at = err.find("WARNING: ThreadSanitizer");
      EXPECT_EQ(at, std::string::npos) << name << ":\n"
                                       << ShortRaceReport(err.substr(at == std::string::npos ? 0 : at)).substr(0, 8000);
    }
  }

  void StartCorvel(std::unique_ptr<compat::Process>* slot, const std::string& err_name) {
    ::setenv("CORVEL_HOME", home_.c_str(), 1);
    ::setenv("CORVEL_DEBUG", debug_modules_.c_str(), 1);
    const auto err = HomeDir() / err_name;
    error_files_.push_back(err_name);
    const int fd = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    // Standard error carries the trace lines: the child's descriptor 2 is this file.
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    *slot = compat::Process::Start(BinDir() / "Corvel", {});
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    ASSERT_TRUE(*slot);
  }
  std::string MainWindow() {
    std::string id;
    Eventually(
        [&] {
          const auto out = RunProgram("xdotool", {"search", "--onlyvisible", "--name", "^Vantor Profession$"});
          if (out && !out->empty()) id = out->substr(0, out->find('\n'));
          return !id.empty();
        },
        60s);
    return id;
  }
  void Xdo(const std::vector<std::string>& args) { ASSERT_TRUE(RunProgram("xdotool", args)) << args[0]; }
  // Drags with the left button from (x0, y0) to (x1, y1) in ten steps, as a hand moves.
  void Drag(int x0, int y0, int x1, int y1) {
    Xdo({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
      Xdo({"mousemove", std::to_string(x0 + (x1 - x0) * step / 10), std::to_string(y0 + (y1 - y0) * step / 10)});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Xdo({"mouseup", "1"});
  }
  // ffmpeg writes the picture in place, so a grab that fails or is cut short on a loaded machine
  // leaves a truncated file: grab into a side file and take it only once it reads whole.
  QImage Screenshot(const std::string& name) {
    const auto file = shots_ / (name + ".png");
    const auto part = shots_ / (name + ".part.png");
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::filesystem::remove(part);
      if (!RunProgram("ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1366x768", "-i", display_,
                                 "-frames:v", "1", part.string()}))
        continue;
      QImage shot(QString::fromStdString(part.string()));
      if (shot.isNull()) continue;
      std::filesystem::rename(part, file);
      return shot;
    }
    ADD_FAILURE() << "no whole screenshot for " << name;
    return {};
  }
  // The left bar's tabs, tools and the tree's top on the screen, from the trace line of the
  // client started last.
  std::map<std::string, std::pair<int, int>> LeftBar() {
    std::map<std::string, std::pair<int, int>> places;
    Eventually(
        [&] { return !(places = TracedPlaces(ReadAll(HomeDir() / error_files_.back()), "[QVT] left bar:")).empty(); },
        30s);
    return places;
  }
  int TreeTop() {
    if (tree_top_ < 0) {
      const auto places = LeftBar();
      const auto it = places.find("tvDeviceTop");
      tree_top_ = it == places.end() ? 45 : it->second.second;
    }
    return tree_top_;
  }
  // The centre row of the selected (highlighted) line of the device tree on the left.
  int SelectedTreeRow(const QImage& shot) {
    int first = -1, last = -1;
    for (int y = TreeTop() + 1; y < shot.height() - 130; ++y) {
      int hits = 0;
      for (int x = 2; x < 218; ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.blue() > 140 && c.red() < 120 && c.blue() - c.red() > 60) ++hits;
      }
      if (hits > 30) {
        if (first < 0) first = y;
        last = y;
      } else if (first >= 0) {
        break;
      }
    }
    return first < 0 ? -1 : (first + last) / 2;
  }
  // Selects the tree's line `index` (0 the root) with the keyboard and returns its row on screen.
  int SelectTreeLine(int index) {
    Xdo({"mousemove", "60", std::to_string(TreeTop() + 8), "click", "1"});
    Xdo({"key", "Home"});
    for (int i = 0; i < index; ++i) Xdo({"key", "Down"});
    std::this_thread::sleep_for(500ms);
    return SelectedTreeRow(Screenshot("select-" + std::to_string(index)));
  }
  // The cells (numbered from 1) among the first `count` of a layout of `columns` x `columns` whose
  // pictures do not move between two screenshots a second apart; looked at again until all move or
  // 30 s pass, since on a loaded machine the first pictures come late.
  std::vector<int> StillCells(int columns, int count, const std::string& name) {
    const int cw = kFrameWidth / columns, ch = kFrameHeight / columns;
    std::vector<int> still;
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      const QImage a = Screenshot(name + "-1");
      std::this_thread::sleep_for(1s);
      const QImage b = Screenshot(name + "-2");
      still.clear();
      for (int cell = 0; cell < count; ++cell) {
        const int x0 = kFrameLeft + (cell % columns) * cw + cw / 4, y0 = kFrameTop + (cell / columns) * ch + ch / 4;
        int changed = 0;
        for (int y = y0; !a.isNull() && !b.isNull() && y < y0 + ch / 2; y += 2)
          for (int x = x0; x < x0 + cw / 2; x += 2) changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        if (changed <= 50) still.push_back(cell + 1);
      }
    } while (!still.empty() && std::chrono::steady_clock::now() < end);
    return still;
  }
  // Clicks a tool of the first cell of a layout of four: the cell's tools show over the cell under
  // the mouse, their places on the trace of the client started last.
  void CellTool(const std::string& name) {
    const std::string cell_x = std::to_string(kFrameLeft + kFrameWidth / 4),
                      cell_y = std::to_string(kFrameTop + kFrameHeight / 4);
    const auto trace = HomeDir() / error_files_.back();
    std::map<std::string, std::pair<int, int>> tools;
    // The pointer leaves and comes back until the tools show (a loaded machine may miss one entry).
    for (int attempt = 0; attempt < 4 && tools.count(name) == 0; ++attempt) {
      const size_t seen = ReadAll(trace).size();
      Xdo({"mousemove", "600", "740"});
      std::this_thread::sleep_for(500ms);
      Xdo({"mousemove", cell_x, cell_y});
      Eventually(
          [&] {
            const std::string err = ReadAll(trace);
            tools = TracedPlaces(err.substr(std::min(seen, err.size())), "[QVT] cell tools:");
            return tools.count(name) != 0;
          },
          10s);
    }
    EXPECT_EQ(tools.count(name), 1u) << "no cell tools";
    if (tools.count(name) == 0) return;
    Xdo({"mousemove", std::to_string(tools[name].first), std::to_string(tools[name].second), "click", "1"});
    std::this_thread::sleep_for(1s);
    Xdo({"mousemove", "600", "740"});
  }
  // The environment of the demo home's demo.env (its record drive) for the client started next.
  // demo-home states the drive's size as the free space of the host's filesystem that day; on a
  // host with less free than the disk manager keeps free (5120 MB), the drive has no room, and
  // nothing records or snaps. The drive is a folder that the test fills with a few MB only: its
  // size is stated fixed, so that what the test sees does not hang on the host's disk.
  void UseDemoEnvironment() {
    std::ifstream env(home_ / "demo.env");
    int settings = 0;
    for (std::string line; std::getline(env, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      if (name == "CORVEL_DRIVES") {
        const size_t size_at = value.rfind(':');
        ASSERT_NE(size_at, std::string::npos) << value;
        value = value.substr(0, size_at + 1) + std::to_string(kDemoDriveMB);
      }
      ::setenv(name.c_str(), value.c_str(), 1);
      ++settings;
    }
    ASSERT_GT(settings, 0) << "demo-home wrote no demo.env";
  }
  static constexpr int kDemoDriveMB = 65536;
  // The demo's work desktop, pointed at this test's NVR.
  void UseDemoDesktop() {
    std::string desk = ReadAll(home_ / "data/Desktop.demo.xml");
    desk = std::regex_replace(desk, std::regex("127\\.0\\.0\\.2"), ep_.address);
    desk = std::regex_replace(desk, std::regex("\"8000\""), "\"" + std::to_string(ep_.port) + "\"");
    WriteAll(home_ / "data/Desktop.xml", desk);
  }
  // Answers the question showing (its screenshot first) with OK and waits at most 10 s for the
  // client to end, cleanly.
  bool AnswerOkAndEnd(const std::string& shot) {
    Screenshot(shot);
    Xdo({"key", "Return"});
    if (!corvel_->Wait(10s)) {
      Screenshot(shot + "-not-ended");
      return false;
    }
    EXPECT_EQ(corvel_->ExitCode(), 0);
    return true;
  }
  int CountLog(const std::string& prefix) {
    int n = 0;
    for (const auto& l : sim_->Log("dvr")) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<compat::Process> xvfb_, wm_, corvel_, second_;
  std::string display_;
  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::filesystem::path home_, shots_;
  std::vector<std::string> error_files_;
  std::string debug_modules_ = "app";  // whose trace lines the client writes
  int tree_top_ = -1;
};

TEST_F(Desktop, APersonWatchesTheDemoNvrAndClosesTheClient) {
  StartCorvel(&corvel_, "corvel.err");
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login", 30000));
  std::this_thread::sleep_for(2s);
  Screenshot("started");

  // Lines: 0 root, 1 the layer, 2 the NVR, 3 "Front gate".
  const int gate = SelectTreeLine(3);
  ASSERT_GT(gate, 0) << "no selected line in the tree";
  Xdo({"mousemove", "110", std::to_string(gate), "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=1 sub=1", 30000));

  // The NVR's node dropped onto the middle cell: every camera in a free cell, on its sub stream.
  const int nvr = SelectTreeLine(2);
  ASSERT_GT(nvr, 0);
  const int drop_x = kFrameLeft + kFrameWidth / 2, drop_y = kFrameTop + kFrameHeight / 2;
  Drag(70, nvr, drop_x, drop_y);
  for (int ch : {2, 3, 4, 33, 34})
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=" + std::to_string(ch) + " sub=1", 30000))
        << ch;
  EXPECT_EQ(CountLog("stream open ch=1 sub=0"), 0);
  // One stream a camera: the drop opened each of the others once (camera 1 was closed and opened).
  for (int ch : {2, 3, 4, 33, 34}) EXPECT_EQ(CountLog("stream open ch=" + std::to_string(ch) + " "), 1) << ch;

  // Six open cells of layout 9 (3 x 3), filled in order; their pictures move.
  EXPECT_EQ(StillCells(3, 6, "live"), std::vector<int>{});

  // A motion alarm on camera 1 (cell 1, "Front gate"): its bar shows the alarm mark and the event
  // list gets its line.
  const QImage before = Screenshot("before-alarm");
  EXPECT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  std::this_thread::sleep_for(3s);
  const QImage after = Screenshot("alarm");
  auto region_changed = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
    return n;
  };
  EXPECT_GT(region_changed(kFrameLeft, kFrameTop - 2, kFrameLeft + kFrameWidth / 3, kFrameTop + 20), 10) << "no mark";
  EXPECT_GT(region_changed(kFrameLeft, 768 - 100, 1366, 768), 100) << "no event line";

  // Closed as a person does it: the close button, then the confirmation runs out on OK.
  Xdo({"mousemove", "1349", "20", "click", "1"});
  std::this_thread::sleep_for(1s);
  Screenshot("confirm-exit");
  ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
  EXPECT_EQ(corvel_->ExitCode(), 0);
  const std::string err = ReadAll(HomeDir() / "corvel.err");
  size_t at = 0;
  for (const char* line : {"[QVT]2222222", "[QVT]12356", "[QVT] free wave.", "[QVT] QVT app end."}) {
    const size_t found = err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  const auto rows = RunProgram("sqlite3", {(home_ / "logdata" / "MSLog.db").string(), "SELECT DESC FROM LOG;"});
  ASSERT_TRUE(rows);
  EXPECT_NE(rows->find("User login: admin"), std::string::npos) << *rows;
  EXPECT_NE(rows->find("Exit the system: admin"), std::string::npos) << *rows;
  const auto alarms =
      RunProgram("sqlite3", {(home_ / "logdata" / "AlarmLog.db").string(), "SELECT COUNT(*) FROM LOG;"});
  ASSERT_TRUE(alarms);
  EXPECT_GE(std::atoi(alarms->c_str()), 1) << "no alarm-log row";
}

TEST_F(Desktop, WithOneAppASecondInstancePromptsEndsAndMinimisesTheFirst) {
  // OneApp on, as the installer writes it, in the test's registry, which both instances inherit.
  corvel::WriteRegBool("OneApp", true);
  StartCorvel(&corvel_, "first.err");
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  StartCorvel(&second_, "second.err");
  // Its prompt shows (a window of its own, on top of the iconified first), and goes with the
  // process when its 5 s run out: nobody clicks it.
  const std::string pid = std::to_string(second_->pid());
  std::string prompt;
  EXPECT_TRUE(Eventually(
      [&] {
        const auto out = RunProgram("xdotool", {"search", "--onlyvisible", "--pid", pid});
        if (out && !out->empty()) prompt = out->substr(0, out->find('\n'));
        return !prompt.empty();
      },
      30s))
      << "no prompt";
  if (!prompt.empty()) {
    const auto name = RunProgram("xdotool", {"getwindowname", prompt});
    EXPECT_EQ(name.value_or(""), "Network Video Surveillance Software\n");
    std::this_thread::sleep_for(1s);
    Screenshot("second-instance");
  }
  ASSERT_TRUE(second_->Wait(30s));
  EXPECT_EQ(second_->ExitCode(), 0);
  // It never built a main window of its own.
  EXPECT_EQ(ReadAll(HomeDir() / "second.err").find("[QVT] QVT app end."), std::string::npos);
  const auto state = RunProgram("xprop", {"-id", window, "WM_STATE"});
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("Iconic"), std::string::npos) << *state;
}

TEST_F(Desktop, TheRelayPlatformsRestartCommandTwiceGivesOneReloadedClient) {
  // The relay platform's test server on loopback; the client logs in to it as set up.
  relaysrv::RelayServer server(0, HomeDir() / "relay");
  ASSERT_TRUE(server.Listening());
  WriteAll(home_ / "Corvel.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"1\" AutoUser=\"admin\" "
           "PlatformHost=\"127.0.0.1\" PlatformPort=\"" +
               std::to_string(server.Port()) + "\" PlatformUser=\"desk\"/></Root>\n");
  StartCorvel(&corvel_, "restart.err");
  ASSERT_FALSE(MainWindow().empty());
  ASSERT_TRUE(Eventually([&] { return !server.Logins().empty(); }, 60s)) << "no relay login";
  const size_t first_logins = server.Logins().size();
  // The automatic login off from now on: the restarted client logs in on the one-time ticket its
  // first instance hands over.
  std::string settings = ReadAll(home_ / "Corvel.xml");
  settings = std::regex_replace(settings, std::regex("AutoLogin=\"1\""), "AutoLogin=\"0\"");
  WriteAll(home_ / "Corvel.xml", settings);
  // The platform's restart command, twice, before the first has ended the client.
  EXPECT_EQ(server.Control("remote 1"), "ok sent=1");
  EXPECT_EQ(server.Control("remote 1"), "ok sent=1");
  const bool ended = corvel_->Wait(60s);
  if (!ended) Screenshot("restart-not-ended");
  const std::string err = ReadAll(HomeDir() / "restart.err");
  ASSERT_TRUE(ended) << "its trace, last lines:\n" << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
  EXPECT_EQ(corvel_->ExitCode(), 0);
  std::vector<int> reloaded;
  EXPECT_TRUE(Eventually([&] { return !(reloaded = ReloadedClients(home_)).empty(); }, 30s));
  // The new instance shows its window and logs in to the platform again; no second one came.
  EXPECT_FALSE(MainWindow().empty());
  EXPECT_TRUE(Eventually([&] { return server.Logins().size() > first_logins; }, 60s)) << "no new relay login";
  reloaded = ReloadedClients(home_);
  EXPECT_EQ(reloaded.size(), 1u);
  // Without a login dialog; the ticket is gone from the settings.
  EXPECT_FALSE(RunProgram("xdotool", {"search", "--onlyvisible", "--name", "^用户验证$"}).has_value());
  EXPECT_EQ(ReadAll(home_ / "Corvel.xml").find("UserInfo"), std::string::npos);
  // It is this test's own child's child: ended here, as a person ends it (SIGTERM, a clean close).
  for (int pid : reloaded) ::kill(pid, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return ReloadedClients(home_).empty(); }, 60s));
  for (int pid : ReloadedClients(home_)) ::kill(pid, SIGKILL);
}

// A free TCP port of the loopback (another program may take it before it is used; the window
// then starts without its server and the test says so).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The centres of the top bar's buttons on the screen, from the window's trace line.
std::map<std::string, std::pair<int, int>> TopBarButtons(const std::string& err) {
  return TracedPlaces(err, "[QVT] top bar:");
}

TEST_F(Desktop, APersonChangesLayoutsPagesAndFullScreenAndAsksTheHttpServerForAPicture) {
  const int http_port = FreePort();
  ASSERT_GT(http_port, 0);
  WriteAll(home_ / "Corvel.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"1\" AutoUser=\"admin\" "
           "HttpPort=\"" +
               std::to_string(http_port) + "\"/></Root>\n");
  StartCorvel(&corvel_, "pages.err");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login", 30000));
  std::map<std::string, std::pair<int, int>> buttons;
  ASSERT_TRUE(Eventually([&] { return !(buttons = TopBarButtons(ReadAll(HomeDir() / "pages.err"))).empty(); }, 30s));
  const auto click = [&](const std::string& name) {
    ASSERT_TRUE(buttons.count(name)) << name;
    Xdo({"mousemove", std::to_string(buttons[name].first), std::to_string(buttons[name].second), "click", "1"});
    std::this_thread::sleep_for(1500ms);
  };

  // The NVR dropped onto the frame: its six cameras in layout 9 on their sub streams.
  const int nvr = SelectTreeLine(2);
  ASSERT_GT(nvr, 0);
  Drag(70, nvr, 800, 380);
  for (int ch : {1, 2, 3, 4, 33, 34})
    ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=" + std::to_string(ch) + " sub=1", 30000))
        << ch;
  std::this_thread::sleep_for(3s);
  Screenshot("layout-9");

  // The layout picker opens under its button; its icons are 60 pixels apart, 7 to a row, the
  // list 26 pixels below the picker's top. Index 9 is 16 cells, index 0 one cell.
  const auto pick = [&](int index, const std::string& shot) {
    click("imgbtnSplitter");
    if (!shot.empty()) Screenshot(shot);
    const int left = buttons["imgbtnSplitter"].first - 32, top = buttons["imgbtnSplitter"].second + 15 + 2;
    Xdo({"mousemove", std::to_string(left + 6 + (index % 7) * 60 + 30),
         std::to_string(top + 26 + (index / 7) * 60 + 24), "click", "1"});
    std::this_thread::sleep_for(3s);
  };
  pick(9, "picker");
  Screenshot("layout-16");
  const int main_opens = CountLog("stream open ch=1 sub=0");
  pick(0, "");
  // 16 -> 1 crosses SpeedSplitter 1: the camera reopens on its main stream.
  EXPECT_TRUE(Eventually([&] { return CountLog("stream open ch=1 sub=0") > main_opens; }, 30s));
  std::this_thread::sleep_for(2s);
  Screenshot("layout-1");
  pick(6, "");  // back to 9

  // Esc switches full screen on and off: the top bar goes and comes back. A row through it (below
  // the cells' bars, which take the skin's bar colour as the top bar does) is compared with
  // itself before.
  const auto row_changes = [](const QImage& a, const QImage& b) {
    int changed = 0;
    for (int x = 0; x < 200; ++x) {
      const QColor p = a.pixelColor(x, 30), q = b.pixelColor(x, 30);
      changed += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 60;
    }
    return changed;
  };
  const QImage before_full = Screenshot("before-full-screen");
  Xdo({"key", "Escape"});
  std::this_thread::sleep_for(2s);
  EXPECT_GT(row_changes(before_full, Screenshot("full-screen")), 100);
  Xdo({"key", "Escape"});
  std::this_thread::sleep_for(2s);
  EXPECT_LT(row_changes(before_full, Screenshot("after-full-screen")), 20);

  // Every page, and back to the preview, which restores the cells the player page parked.
  click("imgbtnSetup");
  Screenshot("page-setup");
  const int closes = CountLog("stream close ch=1 sub=1");
  click("imgbtnPlayer");
  EXPECT_TRUE(Eventually([&] { return CountLog("stream close ch=1 sub=1") > closes; }, 30s));
  Screenshot("page-player");
  for (const auto& [item, shot] : std::vector<std::pair<int, std::string>>{{0, "page-log"}, {1, "page-pictures"}}) {
    click("btnTools");
    Xdo({"mousemove", std::to_string(buttons["btnTools"].first),
         std::to_string(buttons["btnTools"].second + 30 + item * 24), "click", "1"});
    std::this_thread::sleep_for(2s);
    Screenshot(shot);
  }
  click("imgbtnRecord");
  std::this_thread::sleep_for(2s);
  Screenshot("page-record");
  const int opens = CountLog("stream open ch=1 sub=1");
  click("imgbtnPreview");
  EXPECT_TRUE(Eventually([&] { return CountLog("stream open ch=1 sub=1") > opens; }, 30s));
  std::this_thread::sleep_for(3s);
  Screenshot("page-preview");

  // The HTTP server of the running client: a picture of camera 1, which ffprobe reads, and its
  // row in the picture index.
  const std::string base = "http://127.0.0.1:" + std::to_string(http_port);
  const auto answer = RunProgram(
      "curl", {"-s", "--max-time", "20", base + "/do?id=" + ep_.address + "&port=" + std::to_string(ep_.port)});
  ASSERT_TRUE(answer) << "no answer from the HTTP server";
  EXPECT_NE(answer->find("\"error_code\":0"), std::string::npos) << *answer;
  const std::smatch m = [&] {
    std::smatch r;
    std::regex_search(*answer, r, std::regex("/images/([0-9A-Za-z_.]+)"));
    return r;
  }();
  ASSERT_FALSE(m.empty()) << *answer;
  const auto picture = HomeDir() / "picture.jpg";
  ASSERT_TRUE(RunProgram("curl", {"-s", "--max-time", "20", "-o", picture.string(), base + "/images/" + m[1].str()}));
  const auto codec =
      RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", picture.string()});
  ASSERT_TRUE(codec);
  EXPECT_EQ(*codec, "mjpeg\n");
  const auto row = RunProgram(
      "sqlite3",
      {(home_ / "piData2.idx").string(), "SELECT LOGHOST, SNO, TYPE FROM Data WHERE FILE LIKE '%" + m[1].str() + "';"});
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, ep_.address + "|0|4\n");

  Xdo({"mousemove", "1349", "20", "click", "1"});
  ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
  EXPECT_EQ(corvel_->ExitCode(), 0);
}

// The demo's own login: the dialog with "admin" filled in. Three wrong passwords end the start;
// then the password clicked on the soft keyboard logs in, the field keeping the focus.
TEST_F(Desktop, ThreeWrongPasswordsEndTheStartAndTheSoftKeyboardLogsIn) {
  // In Simplified Chinese, the dialog's own language: it is found by its title.
  std::string settings = ReadAll(home_ / "Corvel.xml");
  settings = std::regex_replace(settings, std::regex("AutoLogin=\"1\""), "AutoLogin=\"0\"");
  WriteAll(home_ / "Corvel.xml", std::regex_replace(settings, std::regex("Language=\"2\""), "Language=\"0\""));
  // The login dialog's window and its place on the screen.
  struct Box {
    std::string id;
    int x = 0, y = 0, w = 0, h = 0;
  };
  auto find_window = [&](const std::string& name) {
    Box b;
    Eventually(
        [&] {
          const auto out = RunProgram("xdotool", {"search", "--onlyvisible", "--name", name});
          if (out && !out->empty()) b.id = out->substr(0, out->find('\n'));
          return !b.id.empty();
        },
        60s);
    if (b.id.empty()) return b;
    std::this_thread::sleep_for(500ms);  // placed once mapped
    const auto geo = RunProgram("xdotool", {"getwindowgeometry", "--shell", b.id});
    if (!geo) return b;
    std::smatch m;
    for (auto [key, slot] : {std::pair{"X", &b.x}, {"Y", &b.y}, {"WIDTH", &b.w}, {"HEIGHT", &b.h}})
      if (std::regex_search(*geo, m, std::regex(std::string("\\b") + key + "=(-?\\d+)"))) *slot = std::stoi(m[1]);
    return b;
  };
  auto click = [&](int x, int y) { Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); };

  StartCorvel(&corvel_, "wrong.err");
  Box login = find_window("^用户验证$");
  ASSERT_FALSE(login.id.empty()) << "no login dialog";
  EXPECT_EQ(login.w, 600);
  EXPECT_EQ(login.h, 382);
  std::this_thread::sleep_for(1s);
  const QImage login_shot = Screenshot("login");
  // The title picture at the dialog's top-left corner: the program's name in white.
  const QImage title = login_shot.copy(login.x, login.y, 240, 36);
  title.save(QString::fromStdString((shots_ / "login-title.png").string()));
  int white = 0;
  for (int y = 0; y < title.height(); ++y)
    for (int x = 0; x < title.width(); ++x) white += title.pixelColor(x, y).lightness() > 230 ? 1 : 0;
  EXPECT_GT(white, 60) << "no title picture on the login dialog";
  for (int i = 0; i < 3; ++i) {
    click(login.x + 460, login.y + 242);  // the password field
    Xdo({"type", "--delay", "30", "wrong"});
    Xdo({"key", "Return"});
    std::this_thread::sleep_for(1500ms);
  }
  ASSERT_TRUE(corvel_->Wait(30s)) << "three wrong passwords did not end the start";
  EXPECT_NE(ReadAll(HomeDir() / "wrong.err").find("[QVT] no user logged in"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_ / "logdata" / "MSLog.db"));

  StartCorvel(&corvel_, "keyboard.err");
  login = find_window("^用户验证$");
  ASSERT_FALSE(login.id.empty());
  std::this_thread::sleep_for(1s);
  click(login.x + 460, login.y + 242);  // the password field takes the focus
  click(login.x + 545, login.y + 276);  // the keyboard icon
  Box kb;
  // Under the icon, right edges flush with the icon's.
  EXPECT_TRUE(Eventually(
      [&] {
        kb = find_window("^Quorvane SoftKeyBoard$");
        return !kb.id.empty() && kb.x + kb.w == login.x + 553;
      },
      20s))
      << kb.x << "+" << kb.w << " vs " << login.x;
  ASSERT_FALSE(kb.id.empty()) << "no soft keyboard";
  // "30597": the digit row (24-pixel keys, 26 apart from x 7; the grave accent first).
  for (char c : std::string("30597")) {
    const int index = c == '0' ? 10 : c - '0';
    click(kb.x + 7 + 26 * index + 12, kb.y + 19);
    std::this_thread::sleep_for(150ms);
  }
  Screenshot("login-keyboard");
  // The focus never left the dialog for the keyboard.
  const auto focus = RunProgram("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(focus);
  EXPECT_EQ(std::stoul(*focus), std::stoul(login.id));
  click(kb.x + 379, kb.y + 59);  // Enter
  const Box splash = find_window("^frmStartupFlash$");
  EXPECT_FALSE(splash.id.empty()) << "no splash";
  Screenshot("splash");
  EXPECT_EQ(splash.w, 480);  // the picture's size
  ASSERT_FALSE(MainWindow().empty()) << "the keyboard's password did not log in";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login", 30000));
  std::this_thread::sleep_for(1s);
  Screenshot("logged-in");
}

// The second skin (SKINUI 1, graphite and green) on the whole window, next to the blue one of the
// other screenshots.
TEST_F(Desktop, TheSecondSkinDressesTheWindow) {
  WriteAll(home_ / "Corvel.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"1\" AutoUser=\"admin\" "
           "SKINUI=\"1\"/></Root>\n");
  WriteAll(home_ / "data/CameraGroup.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><G0 NAME=\"Yard\" SPLITTER=\"4\" INTERVAL=\"5\" "
           "SUBSTREAM=\"1\"><I1 HOST=\"" +
               ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
               "\" CHANNEL=\"0\" NAME=\"Front gate\"/></G0></Root>\n");
  StartCorvel(&corvel_, "skin.err");
  ASSERT_FALSE(MainWindow().empty());
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login", 30000));
  std::this_thread::sleep_for(2s);
  const QImage shot = Screenshot("skin-1");
  ASSERT_FALSE(shot.isNull());
  // The top bar's background picture and the window colour are the skin's dark graphite.
  for (const QPoint at : {QPoint(683, 4), QPoint(100, 400)}) {
    const QColor c = shot.pixelColor(at);
    EXPECT_LT(c.red() + c.green() + c.blue(), 3 * 90) << at.x() << "," << at.y() << " " << c.name().toStdString();
  }

  // The left bar's tabs: the camera groups instead of the device tree, the tool area folded away
  // under it, then the device tree again.
  const auto left = LeftBar();
  for (const char* name : {"btnShowGroup", "btnShowDevice", "btnFlexDevice"}) ASSERT_TRUE(left.count(name)) << name;
  const auto click = [&](const char* name) {
    Xdo({"mousemove", std::to_string(left.at(name).first), std::to_string(left.at(name).second), "click", "1"});
    std::this_thread::sleep_for(1500ms);
  };
  const int top = TreeTop();
  auto changed = [](const QImage& a, const QImage& b, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y += 2)
      for (int x = 2; x < 218; x += 2) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
  };
  click("btnShowGroup");
  const QImage groups = Screenshot("left-groups");
  EXPECT_GT(changed(shot, groups, top - 30, top + 60), 50) << "the tree and its tool bar did not give way";
  click("btnFlexDevice");  // hidden with the tree: nothing changes
  click("btnShowDevice");
  click("btnFlexDevice");
  const QImage folded = Screenshot("left-folded");
  EXPECT_GT(changed(groups, folded, top - 30, top + 60), 50) << "the device tree did not come back";
  EXPECT_GT(changed(shot, folded, 500, 740), 200) << "the tool area did not fold";
  click("btnFlexDevice");
  EXPECT_LT(changed(shot, Screenshot("left-devices"), 500, 740), 200) << "the tool area did not come back";
}

// The demo as its first command starts it, twice on one data home: the login dialog with "admin"
// filled in takes the password typed as it opens, and both starts (the second on the home the
// first one used and closed) show the saved desktop's four cameras moving as soon as the main
// window shows (the time is printed; about 2 s here), with no stream-open failure in the event list.
TEST_F(Desktop, TwoStartsOnOneHomeEachShowTheSavedDesktopAtOnce) {
  std::string desk = ReadAll(home_ / "data/Desktop.demo.xml");
  desk = std::regex_replace(desk, std::regex("127\\.0\\.0\\.2"), ep_.address);
  desk = std::regex_replace(desk, std::regex("\"8000\""), "\"" + std::to_string(ep_.port) + "\"");
  WriteAll(home_ / "data/Desktop.xml", desk);
  WriteAll(
      home_ / "Corvel.xml",
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"0\" AutoUser=\"admin\"/></Root>\n");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    const std::string err = "twice-" + std::to_string(run) + ".err";
    const int opens = CountLog("stream open ch=");
    StartCorvel(&corvel_, err);
    std::string login;
    ASSERT_TRUE(Eventually(
        [&] {
          const auto out = RunProgram("xdotool", {"search", "--onlyvisible", "--name", "^用户验证$"});
          if (out && !out->empty()) login = out->substr(0, out->find('\n'));
          return !login.empty();
        },
        60s))
        << "no login dialog";
    std::this_thread::sleep_for(1s);  // mapped and focused
    Xdo({"type", "--delay", "30", "30597"});
    Xdo({"key", "Return"});
    ASSERT_FALSE(MainWindow().empty()) << "the password typed at the open dialog did not log in";
    const auto shown = std::chrono::steady_clock::now();
    // Pairs of screenshots 400 ms apart until every cell of the four moves. The bound is loose
    // (a sanitizer build is several times slower); the time it took is printed, and the old fault
    // (no picture for 17 s, a timeout line per cell) fails it either way.
    const int cw = kFrameWidth / 2, ch = kFrameHeight / 2;
    auto still = [&](const QImage& a, const QImage& b) {
      std::vector<int> cells;
      for (int cell = 0; cell < 4; ++cell) {
        const int x0 = kFrameLeft + (cell % 2) * cw + cw / 4, y0 = kFrameTop + (cell / 2) * ch + ch / 4;
        int changed = 0;
        for (int y = y0; !a.isNull() && !b.isNull() && y < y0 + ch / 2; y += 2)
          for (int x = x0; x < x0 + cw / 2; x += 2) changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        if (changed <= 50) cells.push_back(cell + 1);
      }
      return cells;
    };
    std::vector<int> stillCells{1, 2, 3, 4};
    double seconds = 0;
    for (int shot = 0; !stillCells.empty() && seconds < 10; ++shot) {
      const QImage a = Screenshot("twice-" + std::to_string(run) + "-" + std::to_string(2 * shot));
      std::this_thread::sleep_for(400ms);
      const QImage b = Screenshot("twice-" + std::to_string(run) + "-" + std::to_string(2 * shot + 1));
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
      stillCells = still(a, b);
    }
    EXPECT_EQ(stillCells, std::vector<int>{}) << "cells still " << seconds << " s after the main window";
    std::printf("start %d: the four cells moving %.2f s after the main window was seen\n", run, seconds);
    EXPECT_EQ(CountLog("stream open ch=") - opens, 4);
    const std::string trace = ReadAll(HomeDir() / err);
    const size_t timeout = trace.find("timeout!");
    EXPECT_EQ(timeout, std::string::npos) << trace.substr(timeout > 100 ? timeout - 100 : 0, 200);
    Xdo({"mousemove", "1349", "20", "click", "1"});
    ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
    EXPECT_EQ(corvel_->ExitCode(), 0);
  }
  // The second start found the home as the first one left it: its desktop saved at the close.
  EXPECT_NE(ReadAll(home_ / "data/Desktop.xml").find("CHANNEL=\"3\" PREVIEW=\"3\""), std::string::npos);
}

// The demo's work desktop, pointed at this test's NVR: its four cameras play in the layout of four
// right after the start, and closing saves the desktop as it is then.
TEST_F(Desktop, TheDemoDesktopShowsItsFourCamerasMovingAndIsSavedAtClose) {
  std::string desk = ReadAll(home_ / "data/Desktop.demo.xml");
  desk = std::regex_replace(desk, std::regex("127\\.0\\.0\\.2"), ep_.address);
  desk = std::regex_replace(desk, std::regex("\"8000\""), "\"" + std::to_string(ep_.port) + "\"");
  WriteAll(home_ / "data/Desktop.xml", desk);
  StartCorvel(&corvel_, "desktop.err");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  for (int ch = 1; ch <= 4; ++ch)
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=" + std::to_string(ch) + " sub=1", 30000))
        << ch;
  EXPECT_EQ(StillCells(2, 4, "desktop"), std::vector<int>{});
  // The PTZ panel under the tree; its "Preset" page with the presets and the cruise tracks.
  Screenshot("ptz");
  const auto left = LeftBar();
  ASSERT_TRUE(left.count("btnPrePoint"));
  Xdo({"mousemove", std::to_string(left.at("btnPrePoint").first), std::to_string(left.at("btnPrePoint").second),
       "click", "1"});
  std::map<std::string, std::pair<int, int>> links;
  ASSERT_TRUE(Eventually(
      [&] {
        return (links = TracedPlaces(ReadAll(HomeDir() / "desktop.err"), "[QVT] preset page:")).count("lbConfig");
      },
      20s));
  Screenshot("ptz-presets");
  // "Setup" of the cruise tracks: the dialog of the camera's tracks.
  Xdo({"mousemove", std::to_string(links.at("lbConfig").first), std::to_string(links.at("lbConfig").second), "click",
       "1"});
  std::string dialog;
  EXPECT_TRUE(Eventually(
      [&] {
        const auto out = RunProgram("xdotool", {"search", "--onlyvisible", "--name", "^Cruise Track$"});
        if (out && !out->empty()) dialog = out->substr(0, out->find('\n'));
        return !dialog.empty();
      },
      20s));
  std::this_thread::sleep_for(1s);
  Screenshot("cruise-dialog");
  Xdo({"key", "Escape"});
  std::this_thread::sleep_for(1s);
  // The close button; the confirmation runs out on OK and the desktop is written again.
  std::filesystem::remove(home_ / "data/Desktop.xml");
  Xdo({"mousemove", "1349", "20", "click", "1"});
  ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
  const std::string saved = ReadAll(home_ / "data/Desktop.xml");
  EXPECT_NE(saved.find("<Iadmin SPLITTER=\"4\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("CHANNEL=\"3\" PREVIEW=\"3\""), std::string::npos) << saved;
}

// The demo as its first command starts it on a new data home: the environment of the home's
// demo.env (its record drive D:, the folder record/), the work desktop of four cameras. A
// recording started from camera 1's cell tools for 30 s leaves its file on the record drive and
// its row in fiData2.idx, the cell's record mark on while it runs and off after "Stop record"; a
// snapshot leaves its picture there and its row in piData2.idx; the alarm task's record action on
// a motion alarm leaves a file of its own.
TEST_F(Desktop, OnANewDemoHomeARecordingASnapshotAndTheAlarmsRecordingLeaveFilesAndRows) {
  UseDemoEnvironment();
  const auto drive = home_ / "record";
  ASSERT_TRUE(std::filesystem::is_directory(drive));
  UseDemoDesktop();
  StartCorvel(&corvel_, "record.err");
  ::unsetenv("CORVEL_DRIVES");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=1 sub=1", 30000));
  std::this_thread::sleep_for(3s);

  const int cw = kFrameWidth / 2;
  const auto tool = [&](const std::string& name) { CellTool(name); };
  // The right half of the cell's bar, where its marks are, compared with itself before.
  const auto bar_changes = [&](const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = kFrameTop + 2; y < kFrameTop + 15; ++y)
      for (int x = kFrameLeft + cw / 2; x < kFrameLeft + cw - 4; ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
  };
  Xdo({"mousemove", "600", "740"});
  std::this_thread::sleep_for(1s);
  const QImage idle = Screenshot("record-before");
  tool("btnRecord");
  std::this_thread::sleep_for(4s);
  EXPECT_GT(bar_changes(idle, Screenshot("record-running")), 10) << "no record mark on the cell";
  std::this_thread::sleep_for(26s);
  tool("btnRecord");
  std::this_thread::sleep_for(3s);
  EXPECT_LT(bar_changes(idle, Screenshot("record-stopped")), 10) << "the record mark stays on the cell";

  // The drive's files, by the folder of the drive they lie in (FDB the recordings).
  const auto files_in = [&](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive))
      if (e.is_regular_file() && e.file_size() > 0 && e.path().lexically_relative(drive).begin()->string() == folder)
        found.push_back(e.path().lexically_relative(drive).string());
    return found;
  };
  const auto all_files = [&] {
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive)) text += e.path().string() + "\n";
    return text;
  };
  const auto rows = [&](const std::string& index, const std::string& where) {
    const auto out =
        RunProgram("sqlite3", {(home_ / index).string(), "SELECT COUNT(*) FROM Data WHERE " + where + ";"});
    return out ? std::atoi(out->c_str()) : -1;
  };
  EXPECT_TRUE(Eventually([&] { return rows("fiData2.idx", "TYPE = 2 AND FILE LIKE 'D:%'") >= 1; }, 20s))
      << "no row of the recording";
  EXPECT_FALSE(files_in("FDB").empty()) << all_files();

  tool("btnCaptureImage");
  EXPECT_TRUE(Eventually([&] { return rows("piData2.idx", "FILE LIKE 'D:%'") >= 1; }, 20s)) << "no row of the snapshot";
  EXPECT_FALSE(files_in("PDB").empty()) << all_files();

  // The alarm task records camera 1 on its motion alarm (for the alarm length, 15 s).
  EXPECT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return rows("fiData2.idx", "TYPE <> 2") >= 1; }, 60s)) << "no row of the alarm's record";
  Xdo({"mousemove", "1349", "20", "click", "1"});
  ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
}

// The recordings of camera 1 in fiData2.idx, oldest first: type, seconds of the day it starts at
// and length, read from the file names (<type><channel><YYMMDDHHMMSS><seconds>.MPG).
struct Recording {
  int type = 0, start = 0, seconds = 0;
  std::string name;
};
std::vector<Recording> RecordingsOfCameraOne(const std::filesystem::path& index) {
  std::vector<Recording> found;
  const auto out = RunProgram("sqlite3", {index.string(), "SELECT FILE FROM Data WHERE SNO = 0 ORDER BY DT;"});
  if (!out) return found;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.find_last_of('\\') + 1);
    if (name.size() != 23) continue;
    Recording r;
    r.type = name[0] - '0';
    r.start = std::stoi(name.substr(9, 2)) * 3600 + std::stoi(name.substr(11, 2)) * 60 + std::stoi(name.substr(13, 2));
    r.seconds = std::stoi(name.substr(15, 4));
    r.name = name;
    found.push_back(r);
  }
  return found;
}

// The client's visible window of a size, as x, y, width, height and its window id; empty when
// none.
std::vector<int> WindowOfSize(int pid, int width, int height) {
  const auto ids = RunProgram("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!ids) return {};
  std::istringstream lines(*ids);
  for (std::string id; std::getline(lines, id);) {
    const auto geo = RunProgram("xdotool", {"getwindowgeometry", "--shell", id});
    if (!geo) continue;
    std::vector<int> b;
    std::smatch m;
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"})
      if (std::regex_search(*geo, m, std::regex(std::string("\\b") + key + "=(-?\\d+)"))) b.push_back(std::stoi(m[1]));
    if (b.size() == 4 && b[2] == width && b[3] == height) {
      b.push_back(std::stoi(id));
      return b;
    }
  }
  return {};
}

// The demo as an operator meets it on the second day: a recording made from camera 1's cell and
// the alarm task's recording (its linkage also shows the popup video) are searched on the player
// page and their marks double clicked: each plays from there to its end, the window's picture
// changing, the time beside the tool bar moving and, on the bar zoomed to an hour, the position
// line with it. Then, with the popup showing, the client is closed: the process ends within 10 s
// of the OK, its readers and its session gone from the NVR. (Under scripts/demo, the end of
// Corvel ends the simulator.)
TEST_F(Desktop, ARecordingAndAnAlarmFilePlayFromTheirMarksAndTheClientEndsWithItsPopupShowing) {
  debug_modules_ = "app,playback";
  UseDemoEnvironment();
  UseDemoDesktop();
  WriteAll(
      home_ / "data/AlarmDef.xml",
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Ver=\"1\">\n  <_5E1D2C3B4A5948576655443322110099 HOST=\"" +
          ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
          "\" ALARMCH=\"0\">\n    <A1><IN Type=\"1\" IsAnd=\"0\"/><OUT ShowWord=\"1\" ShowVideo=\"1\" "
          "RecordCam=\"1\"/></A1>\n  </_5E1D2C3B4A5948576655443322110099>\n</Root>\n");
  WriteAll(home_ / "data/RecordInfo.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Param AlarmLen=\"20\"/></Root>\n");
  StartCorvel(&corvel_, "play.err");
  ::unsetenv("CORVEL_DRIVES");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=1 sub=1", 30000));
  std::this_thread::sleep_for(3s);
  const auto index = home_ / "fiData2.idx";
  const auto finished = [&](int type) {
    for (const Recording& r : RecordingsOfCameraOne(index))
      if ((type == 2 ? r.type == 2 : r.type >= 3) && r.seconds != 1800) return true;
    return false;
  };
  CellTool("btnRecord");
  std::this_thread::sleep_for(12s);
  CellTool("btnRecord");
  ASSERT_TRUE(Eventually([&] { return finished(2); }, 30s)) << "no recording of camera 1";

  // The motion alarm: the popup video among the cells, over no control, and the alarm's file.
  EXPECT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  std::vector<int> popup;
  EXPECT_TRUE(Eventually([&] { return !(popup = WindowOfSize(corvel_->pid(), 384, 282)).empty(); }, 20s))
      << "no popup video";
  Screenshot("play-popup");
  if (!popup.empty()) {
    EXPECT_GE(popup[0], kFrameLeft) << "over the left bar";
    EXPECT_GE(popup[1], kFrameTop) << "over the top bar";
    EXPECT_LE(popup[0] + popup[2], 1366);
    EXPECT_LE(popup[1] + popup[3], kFrameTop + kFrameHeight) << "over the event list";
  }
  ASSERT_TRUE(Eventually([&] { return finished(3); }, 60s)) << "no finished alarm recording of camera 1";

  // The player page; camera 1 dropped on window 1, its day searched.
  std::map<std::string, std::pair<int, int>> buttons;
  ASSERT_TRUE(Eventually([&] { return !(buttons = TopBarButtons(ReadAll(HomeDir() / "play.err"))).empty(); }, 30s));
  Xdo({"mousemove", std::to_string(buttons["imgbtnPlayer"].first), std::to_string(buttons["imgbtnPlayer"].second),
       "click", "1"});
  std::this_thread::sleep_for(3s);
  const auto page = [&] { return TracedPlaces(ReadAll(HomeDir() / "play.err"), "[QVT] player page:"); };
  const auto last_page = [&] {
    const std::string err = ReadAll(HomeDir() / "play.err");
    const size_t at = err.rfind("[QVT] player page:");
    return at == std::string::npos ? decltype(page()){} : TracedPlaces(err.substr(at), "[QVT] player page:");
  };
  ASSERT_FALSE(page().empty()) << "no places of the player page";
  const int gate = SelectTreeLine(3);
  ASSERT_GT(gate, 0);
  auto places = last_page();
  const int drop_x = places["window0"].first + places["window0size"].first / 4,
            drop_y = places["window0"].second + places["window0size"].second / 2;
  Drag(110, gate, drop_x, drop_y);
  std::this_thread::sleep_for(4s);  // past the 3 s in which a window takes no drop after a search
  places = last_page();
  ASSERT_TRUE(places.count("btnSearchFile")) << "no search button";
  Xdo({"mousemove", std::to_string(places["btnSearchFile"].first), std::to_string(places["btnSearchFile"].second),
       "click", "1"});
  std::this_thread::sleep_for(2s);
  Screenshot("play-searched");

  const std::vector<Recording> recordings = RecordingsOfCameraOne(index);
  const auto manual =
      std::find_if(recordings.begin(), recordings.end(), [](const Recording& r) { return r.type == 2; });
  const auto alarm = std::find_if(recordings.begin(), recordings.end(), [](const Recording& r) { return r.type >= 3; });
  ASSERT_NE(manual, recordings.end());
  ASSERT_NE(alarm, recordings.end());
  const auto ends = [&] {
    const std::string err = ReadAll(HomeDir() / "play.err");
    int n = 0;
    for (size_t at = err.find("closefile msg."); at != std::string::npos; at = err.find("closefile msg.", at + 1)) ++n;
    return n;
  };
  // Double clicks the recording's mark on window 1's row and watches until its file ends.
  struct Seen {
    int pictures = 0, times = 0, line_from = -1, line_to = -1;
    bool ended = false;
  };
  const auto play = [&](const Recording& r, const std::string& name) {
    Seen seen;
    places = last_page();
    const corvel::timebar::TGeometry g{places["bar"].first, corvel::timebar::kColumn0Width, places["bar"].second};
    const auto span = corvel::timebar::RecordBarSpan(g, r.start / 86400.0, r.seconds);
    const int grid_x = places["grid"].first, row_y = places["grid"].second + places["rowheight"].first * 3 / 2;
    const int x = grid_x + (span.From + span.To - 1) / 2;
    const int before = ends();
    Xdo({"mousemove", std::to_string(x), std::to_string(row_y), "click", "--repeat", "2", "--delay", "80", "1"});
    Xdo({"mousemove", "600", "760"});
    // Window 1's picture left of where the popup could be, the time beside the tool bar, and the
    // red line on window 1's row.
    const int wx = places["window0"].first + 10, wy = places["window0"].second + 30;
    const int ww = places["window0size"].first * 2 / 5, wh = places["window0size"].second - 50;
    QImage last;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(r.seconds + 20);
    for (int shot = 0; std::chrono::steady_clock::now() < end; ++shot) {
      const QImage now = Screenshot(name + "-" + std::to_string(shot % 2));
      if (now.isNull()) continue;
      if (!last.isNull()) {
        int changed = 0;
        for (int y = wy; y < wy + wh; y += 3)
          for (int xx = wx; xx < wx + ww; xx += 3) changed += now.pixel(xx, y) != last.pixel(xx, y) ? 1 : 0;
        seen.pictures += changed > 50 ? 1 : 0;
        int time_changed = 0;
        for (int y = places["lbPos"].second; y < places["lbPos"].second + 26; ++y)
          for (int xx = places["lbPos"].first; xx < places["lbPos"].first + 90; ++xx)
            time_changed += now.pixel(xx, y) != last.pixel(xx, y) ? 1 : 0;
        seen.times += time_changed > 3 ? 1 : 0;
      }
      for (int xx = grid_x + corvel::timebar::kColumn0Width; xx < grid_x + places["gridsize"].first; ++xx) {
        const QColor c = now.pixelColor(xx, row_y);
        if (c.red() > 230 && c.green() < 60 && c.blue() < 60) {
          if (seen.line_from < 0) seen.line_from = xx;
          seen.line_to = xx;
          break;
        }
      }
      last = now;
      if (ends() > before) {
        seen.ended = true;
        break;
      }
      std::this_thread::sleep_for(300ms);
    }
    return seen;
  };
  const Seen manual_seen = play(*manual, "play-manual");
  EXPECT_TRUE(manual_seen.ended) << "the recording did not play to its end";
  EXPECT_GE(manual_seen.pictures, 4) << "the picture stood";
  EXPECT_GE(manual_seen.times, 4) << "the time stood";
  // The bar at an hour to the grid (the zoom twice), where 20 s are some pixels of the line.
  for (int k = 0; k < 2; ++k) {
    places = last_page();
    Xdo({"mousemove", std::to_string(places["btnTimeZoom"].first), std::to_string(places["btnTimeZoom"].second),
         "click", "1"});
    std::this_thread::sleep_for(1s);
  }
  const Seen alarm_seen = play(*alarm, "play-alarm");
  EXPECT_TRUE(alarm_seen.ended) << "the alarm's file did not play to its end";
  EXPECT_GE(alarm_seen.pictures, 6) << "the picture stood";
  EXPECT_GE(alarm_seen.times, 6) << "the time stood";
  EXPECT_GE(alarm_seen.line_to - alarm_seen.line_from, 2) << "the position line stood";

  // The alarm again: the popup shows, on top of the main window (its live picture moves over the
  // stopped playback window); then the close button and OK.
  EXPECT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return !(popup = WindowOfSize(corvel_->pid(), 384, 282)).empty(); }, 20s))
      << "no popup video";
  if (!popup.empty()) {
    const auto moving = [&] {
      const QImage a = Screenshot("play-popup-again-1");
      std::this_thread::sleep_for(1s);
      const QImage b = Screenshot("play-popup-again-2");
      int changed = 0;
      for (int y = popup[1] + 40; !a.isNull() && !b.isNull() && y < popup[1] + popup[3] - 40; y += 3)
        for (int x = popup[0] + 10; x < popup[0] + popup[2] - 10; x += 3) changed += a.pixel(x, y) != b.pixel(x, y);
      return changed > 50;
    };
    EXPECT_TRUE(Eventually(moving, 20s)) << "the popup is not on top";
  }
  const int logouts = CountLog("logout");
  Xdo({"mousemove", "1349", "20", "click", "1"});
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(AnswerOkAndEnd("play-confirm-exit")) << "Corvel ran on with its popup video";
  EXPECT_GT(CountLog("logout"), logouts) << "the session did not end";
  const std::string err = ReadAll(HomeDir() / "play.err");
  EXPECT_NE(err.find("[QVT] QVT app end."), std::string::npos);
}

// With the alarm's popup video showing, another language chosen on the parameter page (the popup
// keeps off its controls) and the restart question answered OK once it shows: the client ends and
// a new one starts (before, the main window went and the same process ran on with the popup).
TEST_F(Desktop, ALanguageChangeAnsweredOkWithThePopupShowingRestartsTheClient) {
  debug_modules_ = "app,admin,core";
  WriteAll(
      home_ / "data/AlarmDef.xml",
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Ver=\"1\">\n  <_5E1D2C3B4A5948576655443322110099 HOST=\"" +
          ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
          "\" ALARMCH=\"0\">\n    <A1><IN Type=\"1\" IsAnd=\"0\"/><OUT ShowVideo=\"1\"/></A1>\n"
          "  </_5E1D2C3B4A5948576655443322110099>\n</Root>\n");
  StartCorvel(&corvel_, "language.err");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "alarm open", 30000));  // the alarms reach it
  EXPECT_NE(sim_->Control("alarm dvr 3 1").find("ok"), std::string::npos);
  std::vector<int> popup;
  ASSERT_TRUE(Eventually([&] { return !(popup = WindowOfSize(corvel_->pid(), 384, 282)).empty(); }, 20s))
      << "no popup video";
  // Where it showed, among the cells: the parameter page's controls take the clicks all the same.
  std::map<std::string, std::pair<int, int>> buttons;
  ASSERT_TRUE(Eventually([&] { return !(buttons = TopBarButtons(ReadAll(HomeDir() / "language.err"))).empty(); }, 30s));
  Xdo({"mousemove", std::to_string(buttons["imgbtnSetup"].first), std::to_string(buttons["imgbtnSetup"].second),
       "click", "1"});
  std::map<std::string, std::pair<int, int>> page;
  ASSERT_TRUE(Eventually(
      [&] {
        return (page = TracedPlaces(ReadAll(HomeDir() / "language.err"), "[QVT] setup page:")).count("btnSave") != 0;
      },
      30s))
      << "no parameter page";
  ASSERT_TRUE(page.count("Language"));
  // The second language of the list (繁體中文), which neither the demo's Chinese nor English is.
  Xdo({"mousemove", std::to_string(page["Language"].first), std::to_string(page["Language"].second), "click", "1"});
  std::this_thread::sleep_for(1s);
  Xdo({"key", "Home", "Down", "Return"});
  std::this_thread::sleep_for(1s);
  Xdo({"mousemove", std::to_string(page["btnSave"].first), std::to_string(page["btnSave"].second), "click", "1"});
  // Answered once it shows, however long a loaded machine takes to show it.
  ASSERT_TRUE(Eventually(
      [&] {
        return ReadAll(HomeDir() / "language.err").find("[QVT] question shown: Restart the software immediately?") !=
               std::string::npos;
      },
      30s))
      << "no restart question";
  ASSERT_TRUE(AnswerOkAndEnd("language-restart-question")) << "the client ran on after the restart was asked";
  std::vector<int> reloaded;
  EXPECT_TRUE(Eventually([&] { return !(reloaded = ReloadedClients(home_)).empty(); }, 30s)) << "no new client";
  EXPECT_EQ(reloaded.size(), 1u);
  EXPECT_FALSE(MainWindow().empty()) << "the new client shows no window";
  Screenshot("language-restarted");
  for (int pid : reloaded) ::kill(pid, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return ReloadedClients(home_).empty(); }, 60s));
}

// The player page: a camera dragged from the device tree onto a playback window takes that
// window (its bar names the camera) and its day's files are searched.
TEST_F(Desktop, ACameraDraggedOntoAPlaybackWindowTakesIt) {
  debug_modules_ = "app,playback";
  StartCorvel(&corvel_, "drop.err");
  ASSERT_FALSE(MainWindow().empty()) << "no main window";
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "login", 30000));
  std::map<std::string, std::pair<int, int>> buttons;
  ASSERT_TRUE(Eventually([&] { return !(buttons = TopBarButtons(ReadAll(HomeDir() / "drop.err"))).empty(); }, 30s));
  Xdo({"mousemove", std::to_string(buttons["imgbtnPlayer"].first), std::to_string(buttons["imgbtnPlayer"].second),
       "click", "1"});
  std::this_thread::sleep_for(3s);
  const QImage before = Screenshot("player-before-drop");
  const int gate = SelectTreeLine(3);
  ASSERT_GT(gate, 0);
  // Window 0: the top left quarter of the frame above the time bar.
  const int drop_x = kFrameLeft + kFrameWidth / 4, drop_y = kFrameTop + 120;
  Drag(110, gate, drop_x, drop_y);
  std::this_thread::sleep_for(2s);
  const QImage after = Screenshot("player-after-drop");
  const std::string err = ReadAll(HomeDir() / "drop.err");
  EXPECT_NE(err.find("[QVT] player drop: window 0 " + ep_.address), std::string::npos) << "the drop took no window";
  // The window's bar now names the camera, readable on the bar's colour.
  int changed = 0;
  for (int y = kFrameTop; y < kFrameTop + 16; ++y)
    for (int x = kFrameLeft + 20; x < kFrameLeft + kFrameWidth / 2 - 40; ++x)
      changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
  EXPECT_GT(changed, 100) << "no camera name on the window's bar";
}

}  // namespace
