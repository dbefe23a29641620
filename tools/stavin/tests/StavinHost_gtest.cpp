// The host dialog on a real X server (Xvfb): the program runs, logs in and ends without ever
// mapping a window; and the registry is read with the rights of a user who may not write it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"
#include "tools/stavin/StavinDlg.h"
#include "tools/stavin/tests/StavinHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace stavin::testing;

// An Xvfb server of the test's own, on the display it chose itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    // Xvfb writes the display number once it takes connections; a bounded read.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    corvel::test::WaitFor(
        [&] {
          while (read(fds[0], &c, 1) == 1) {
            if (c == '\n') return true;
            number += c;
          }
          return false;
        },
        std::chrono::seconds(30));
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(StavinHost, TheDialogIsNeverMappedUnderXvfb) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  xcb_connection_t* conn = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
  // The watch sees a window that is mapped: one of the test's own.
  const xcb_window_t own = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(conn, own);
  xcb_flush(conn);
  std::set<xcb_window_t> created, mapped;
  auto drain = [&] {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
      const uint8_t type = e->response_type & 0x7F;
      if (type == XCB_CREATE_NOTIFY) created.insert(reinterpret_cast<xcb_create_notify_event_t*>(e)->window);
      if (type == XCB_MAP_NOTIFY) mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
      free(e);
    }
  };
  ASSERT_TRUE(corvel::test::WaitFor(
      [&] {
        drain();
        return mapped.count(own) == 1;
      },
      std::chrono::seconds(10)));

  const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "tree");
  RegisterControlPath(ControlFile(1020).string());
  auto sim = StartDevice(1010);
  ASSERT_TRUE(sim);
  StavinProcess program(tree, {WebAddress(*sim), "admin", "12345", std::to_string(CommandPort(*sim))},
                        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.display()}});
  ASSERT_TRUE(program.WaitHosted(std::chrono::seconds(60))) << program.Result().err;
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin session=", 20000));
  EXPECT_TRUE(program.Post(stavin::WM_COMMAND, stavin::IDOK));
  EXPECT_TRUE(corvel::test::WaitFor([&] { return CountLog(*sim, "login user=admin session=") == 2; },
                                    std::chrono::seconds(20)));
  EXPECT_TRUE(program.Post(stavin::WM_STAVIN_QUIT, 0));
  ASSERT_TRUE(program.WaitExit(std::chrono::seconds(30)));
  EXPECT_EQ(program.Result().exit_code, 0) << program.Result().err;
  xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr);
  free(sync);
  drain();
  mapped.erase(own);
  EXPECT_TRUE(mapped.empty()) << mapped.size() << " windows were mapped (" << created.size() << " created)";
  xcb_disconnect(conn);
}

// The registered control is found with read access alone: run by a user who may read the
// registry but not write it, the control is not installed again but hosted.
TEST(StavinHost, TheRegistryIsReadWithoutWriteAccess) {
  const fs::path tree = MakeInstallTree(corvel::test::HomeDir() / "tree");
  RegisterControlPath(ControlFile(1020).string());
  auto sim = StartDevice(1010);
  ASSERT_TRUE(sim);
  const fs::path registry = std::getenv("CORVEL_REGISTRY");
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  for (const auto& f : fs::directory_iterator(registry))
    fs::permissions(f.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> prefix;
  std::map<std::string, std::string> env;
  if (geteuid() == 0) {
    // Another user: one who can read the tree and the registry, and owns a runtime folder.
    for (fs::path p = corvel::test::HomeDir(); p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const fs::path run = corvel::test::HomeDir() / "nobody-run";
    fs::create_directories(run);
    ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    env = {{"CORVEL_RUNTIME_DIR", run.string()}, {"HOME", run.string()}, {"XDG_RUNTIME_DIR", run.string()}};
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  fs::permissions(registry, read_only);
  StavinProcess program(tree, {WebAddress(*sim), "admin", "12345", std::to_string(CommandPort(*sim))}, env, prefix);
  EXPECT_TRUE(devsim::testing::WaitForLog(*sim, "dvr", "login user=admin session=", 30000)) << program.Result().err;
  program.Kill();
  fs::permissions(registry, fs::perms::owner_all);
  EXPECT_EQ(CountLog(*sim, "web get path=/ status=200"), 1u);
  EXPECT_EQ(CountLog(*sim, "web get path=/Kiosk.CAB"), 0u) << program.Result().err;
  EXPECT_FALSE(fs::exists(tree / kClsidText));
}

}  // namespace
