/*
 * Starts a child with pipes on its standard input and output, waits for one ready line and takes
 * the port from it. Start first ends a child still running, and every failure after the spawn goes
 * through Stop, so a false return leaves no process behind. The output pipe is closed once the
 * wait is over; the input pipe stays open as the child's sign of life from this process.
 */
#include "testbed/peers/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace corvel::testbed {

PeerProcess::~PeerProcess() {
  Stop();
}

bool PeerProcess::Start(const std::vector<std::string>& argv, int timeout_ms) {
  Stop();
  error_.clear();
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
    return false;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child copies without close-on-exec, so these two ends survive the exec while
  // the originals do not.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Nothing else of this process reaches the peer, not even a descriptor someone left inheritable
  // (a lock file's, say), so the peer can never hold such a thing after the test.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    pid_ = -1;
    error_ = "spawn " + args[0] + ": " + std::strerror(rc);
    return false;
  }
  stdin_fd_ = in[1];

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out again.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (text.rfind("READY ", 0) != 0) {
    error_ = args[0] + " did not get ready: \"" + text + "\"";
    Stop();
    return false;
  }
  text = text.substr(0, text.find('\n'));
  const size_t colon = text.rfind(':');
  port_ = std::atoi(text.c_str() + (colon == std::string::npos ? 6 : colon + 1));
  if (port_ <= 0) {
    error_ = args[0] + ": no port in \"" + text + "\"";
    Stop();
    return false;
  }
  return true;
}

void PeerProcess::Stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {  // at most 3 s, then kill it hard
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the pid may be given to another process, so it is forgotten at once and a
      // second Stop sends no signal.
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace corvel::testbed
