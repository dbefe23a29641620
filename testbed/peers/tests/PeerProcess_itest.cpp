// A peer ends with the test that started it, even a killed one, and holds nothing of the test's.

#include "testbed/peers/PeerProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "compat/process.h"
#include "testbed/peers/ScriptPeer.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;

// The files the process has open, as /proc names their targets.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    targets.push_back(std::filesystem::read_symlink(entry.path(), ec).string());
  return targets;
}

TEST(PeerProcess, APeerDiesWithAKilledTestAndInheritsNoneOfItsFiles) {
  // A descriptor left inheritable, as a shell's lock file would be.
  const auto marker = corvel::test::HomeDir() / "held.lock";
  const int held = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(held, 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {  // the "test": starts a peer, reports its pid, waits to be killed
    ::close(report[0]);
    corvel::testbed::FtpPeer peer(corvel::test::BinDir(), corvel::test::HomeDir() / "ftp", {});
    pid_t pid = peer.Start() ? peer.pid() : -1;
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  ::close(report[1]);
  pid_t peer = -1;
  ASSERT_EQ(::read(report[0], &peer, sizeof peer), static_cast<ssize_t>(sizeof peer));
  ::close(report[0]);
  ASSERT_GT(peer, 0);
  for (const std::string& target : OpenFiles(peer)) EXPECT_NE(target, marker.string());
  kill(test, SIGKILL);
  int status = 0;
  waitpid(test, &status, 0);
  EXPECT_TRUE(compat::WaitForProcessExit(peer, 20s)) << "the peer outlived its test";
  ::close(held);
}

}  // namespace
