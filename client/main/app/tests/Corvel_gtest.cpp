// The program Corvel as a person runs it: on a virtual screen of 1366 x 768 with a window manager,
// started on the demo data home (made by scripts/demo-home, pointed at the simulated NVR), worked
// with the mouse and the keyboard through xdotool, looked at through screenshots; then closed
// with its close button, waiting out the 5 s confirmation. Also two instances with OneApp on, a
// restart that hands the user over, and the login dialog with its soft keyboard.
// Screenshots go to build/test-output/main.

#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevsimTesting.h"
#include "TestHome.h"
#include "client/core/RegParams.h"
#include "compat/message.h"
#include "compat/process.h"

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
    WriteAll(
        home_ / "Corvel.xml",
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Parameter AutoLogin=\"1\" AutoUser=\"admin\"/></Root>\n");
    shots_ = corvel::test::OutputDir("main");
  }
  void TearDown() override {
    for (auto* p : {&second_, &corvel_, &wm_, &xvfb_})
      if (*p && !(*p)->ExitCode()) (*p)->Kill();
  }

  void StartCorvel(std::unique_ptr<compat::Process>* slot, const std::string& err_name) {
    ::setenv("CORVEL_HOME", home_.c_str(), 1);
    ::setenv("CORVEL_DEBUG", "app", 1);
    const auto err = HomeDir() / err_name;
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
  QImage Screenshot(const std::string& name) {
    const auto file = shots_ / (name + ".png");
    std::filesystem::remove(file);
    RunProgram("ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1366x768", "-i", display_,
                          "-frames:v", "1", file.string()});
    return QImage(QString::fromStdString(file.string()));
  }
  // The centre row of the selected (highlighted) line of the device tree on the left.
  int SelectedTreeRow(const QImage& shot) {
    int first = -1, last = -1;
    for (int y = 45; y < shot.height() - 130; ++y) {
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
    Xdo({"mousemove", "60", "60", "click", "1"});
    Xdo({"key", "Home"});
    for (int i = 0; i < index; ++i) Xdo({"key", "Down"});
    std::this_thread::sleep_for(500ms);
    return SelectedTreeRow(Screenshot("select-" + std::to_string(index)));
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
  const int frame_left = 230, frame_top = 42, frame_w = 1366 - frame_left, frame_h = 768 - 42 - 122;
  const int drop_x = frame_left + frame_w / 2, drop_y = frame_top + frame_h / 2;
  Xdo({"mousemove", "70", std::to_string(nvr), "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) {
    Xdo({"mousemove", std::to_string(70 + (drop_x - 70) * step / 10),
         std::to_string(nvr + (drop_y - nvr) * step / 10)});
    std::this_thread::sleep_for(50ms);
  }
  Xdo({"mouseup", "1"});
  for (int ch : {2, 3, 4, 33, 34})
    EXPECT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "stream open ch=" + std::to_string(ch) + " sub=1", 30000))
        << ch;
  EXPECT_EQ(CountLog("stream open ch=1 sub=0"), 0);

  // Six open cells of layout 9 (3 x 3), filled in order; their pictures move.
  std::this_thread::sleep_for(4s);
  const QImage a = Screenshot("live-1");
  std::this_thread::sleep_for(1s);
  const QImage b = Screenshot("live-2");
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(b.isNull());
  for (int cell = 0; cell < 6; ++cell) {
    const int cw = frame_w / 3, ch = frame_h / 3;
    const int x0 = frame_left + (cell % 3) * cw + cw / 4, y0 = frame_top + (cell / 3) * ch + ch / 4;
    int changed = 0;
    for (int y = y0; y < y0 + ch / 2; y += 2)
      for (int x = x0; x < x0 + cw / 2; x += 2) changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    EXPECT_GT(changed, 50) << "cell " << cell + 1 << " did not move";
  }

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
  EXPECT_GT(region_changed(frame_left, frame_top - 2, frame_left + frame_w / 3, frame_top + 20), 10) << "no mark";
  EXPECT_GT(region_changed(frame_left, 768 - 100, 1366, 768), 100) << "no event line";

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
  ASSERT_TRUE(second_->Wait(30s));
  EXPECT_EQ(second_->ExitCode(), 0);
  // It never built a main window of its own.
  EXPECT_EQ(ReadAll(HomeDir() / "second.err").find("[QVT] QVT app end."), std::string::npos);
  const auto state = RunProgram("xprop", {"-id", window, "WM_STATE"});
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("Iconic"), std::string::npos) << *state;
}

// The processes of this user whose command line is Corvel with "/Reload" and whose data home is
// this test's (other helpers' clients on the machine are not counted).
std::vector<int> ReloadedClients(const std::filesystem::path& home) {
  std::vector<int> pids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = ReadAll(e.path() / "cmdline");
    if (cmd.find("Corvel") == std::string::npos || cmd.find("/Reload") == std::string::npos) continue;
    const std::string env = ReadAll(e.path() / "environ");
    if (env.find("CORVEL_HOME=" + home.string() + '\0') == std::string::npos) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST_F(Desktop, TwoRestartCommandsGiveOneReloadedClient) {
  StartCorvel(&corvel_, "restart.err");
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty());
  // What the relay client posts on the platform's restart command, twice.
  const HWND main = compat::FindWindow("Vantor Profession");
  ASSERT_NE(main, nullptr);
  // The automatic login off from now on: the restarted client logs in on the one-time ticket its
  // first instance hands over.
  std::string settings = ReadAll(home_ / "Corvel.xml");
  settings = std::regex_replace(settings, std::regex("AutoLogin=\"1\""), "AutoLogin=\"0\"");
  WriteAll(home_ / "Corvel.xml", settings);
  EXPECT_TRUE(compat::PostMessage(main, 4027, 0, 0));
  EXPECT_TRUE(compat::PostMessage(main, 4027, 0, 0));
  ASSERT_TRUE(corvel_->Wait(60s));
  EXPECT_EQ(corvel_->ExitCode(), 0);
  std::vector<int> reloaded;
  EXPECT_TRUE(Eventually([&] { return !(reloaded = ReloadedClients(home_)).empty(); }, 30s));
  std::this_thread::sleep_for(3s);
  reloaded = ReloadedClients(home_);
  EXPECT_EQ(reloaded.size(), 1u);
  // The new instance shows its window, without a login dialog; the ticket is gone from the
  // settings. Then it is ended (it is this test's own child's child).
  EXPECT_FALSE(MainWindow().empty());
  EXPECT_FALSE(RunProgram("xdotool", {"search", "--onlyvisible", "--name", "^用户验证$"}).has_value());
  EXPECT_EQ(ReadAll(home_ / "Corvel.xml").find("UserInfo"), std::string::npos);
  for (int pid : reloaded) ::kill(pid, SIGKILL);
}

// The demo's own login: the dialog with "admin" filled in. Three wrong passwords end the start;
// then the password clicked on the soft keyboard logs in, the field keeping the focus.
TEST_F(Desktop, ThreeWrongPasswordsEndTheStartAndTheSoftKeyboardLogsIn) {
  std::string settings = ReadAll(home_ / "Corvel.xml");
  WriteAll(home_ / "Corvel.xml", std::regex_replace(settings, std::regex("AutoLogin=\"1\""), "AutoLogin=\"0\""));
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
  Screenshot("login");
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
  std::this_thread::sleep_for(4s);
  const QImage a = Screenshot("desktop-1");
  std::this_thread::sleep_for(1s);
  const QImage b = Screenshot("desktop-2");
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(b.isNull());
  const int frame_left = 230, frame_top = 42, frame_w = 1366 - frame_left, frame_h = 768 - 42 - 122;
  for (int cell = 0; cell < 4; ++cell) {
    const int cw = frame_w / 2, ch = frame_h / 2;
    const int x0 = frame_left + (cell % 2) * cw + cw / 4, y0 = frame_top + (cell / 2) * ch + ch / 4;
    int changed = 0;
    for (int y = y0; y < y0 + ch / 2; y += 2)
      for (int x = x0; x < x0 + cw / 2; x += 2) changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    EXPECT_GT(changed, 50) << "cell " << cell + 1 << " did not move";
  }
  // The close button; the confirmation runs out on OK and the desktop is written again.
  std::filesystem::remove(home_ / "data/Desktop.xml");
  Xdo({"mousemove", "1349", "20", "click", "1"});
  ASSERT_TRUE(corvel_->Wait(40s)) << "Corvel did not end";
  const std::string saved = ReadAll(home_ / "data/Desktop.xml");
  EXPECT_NE(saved.find("<Iadmin SPLITTER=\"4\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("CHANNEL=\"3\" PREVIEW=\"3\""), std::string::npos) << saved;
}

}  // namespace
