// IsWindow for another process's window: the pid must still be the process that opened its
// message socket, told by its start time.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compat/message.h"
#include "compat/paths.h"

extern char** environ;

namespace {

uint64_t StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return std::stoull(field);
}

HWND HandleOf(pid_t pid, uint32_t id) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>((static_cast<uint64_t>(pid) << 32) | id));
}

// A message socket and start file left in the runtime folder under a pid that another process
// (here: sleep, which never opens one) now has, as after the pid was reused.
TEST(WindowProcess, AReusedPidIsNotTakenForTheProcessThatOpenedTheSocket) {
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ), 0);
  const std::filesystem::path run = compat::RuntimeDir();
  const std::string base = "msg-" + std::to_string(pid);
  std::ofstream(run / (base + ".sock")) << "";
  const HWND hwnd = HandleOf(pid, 1);

  EXPECT_FALSE(compat::IsWindow(hwnd)) << "a socket without a start file";
  std::ofstream(run / (base + ".start")) << StartTime(pid) + 1 << '\n';
  EXPECT_FALSE(compat::IsWindow(hwnd)) << "the socket's opener started at another time";
  std::ofstream(run / (base + ".start")) << StartTime(pid) << '\n';
  EXPECT_TRUE(compat::IsWindow(hwnd)) << "the opener is the process that has the pid";

  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(compat::IsWindow(hwnd)) << "the process is gone";
  std::filesystem::remove(run / (base + ".sock"));
  std::filesystem::remove(run / (base + ".start"));
}

// This process's own socket carries its start time once it has a window.
TEST(WindowProcess, AProcessWithAWindowPublishesItsStartTime) {
  compat::MessageLoop loop;
  HWND hwnd = compat::CreateMessageWindow(loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  std::ifstream in(compat::RuntimeDir() / ("msg-" + std::to_string(getpid()) + ".start"));
  uint64_t start = 0;
  ASSERT_TRUE(in >> start);
  EXPECT_EQ(start, StartTime(getpid()));
  compat::DestroyWindow(hwnd);
}

}  // namespace
