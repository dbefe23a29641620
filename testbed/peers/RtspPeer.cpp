#include "testbed/peers/RtspPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace corvel::testbed {

RtspPeer::RtspPeer(std::string bin_dir, Options options) : bin_dir_(std::move(bin_dir)), options_(std::move(options)) {
  port_ = options_.port;
}

RtspPeer::~RtspPeer() {
  Stop();
}

bool RtspPeer::Start(int timeout_ms) {
  Stop();
  error_.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const std::string program = bin_dir_ + "/rtsp-peer";
  std::vector<std::string> args = {program,  "--port",      std::to_string(port_), "--auth",         options_.auth,
                                   "--user", options_.user, "--password",          options_.password};
  if (options_.in_band) args.push_back("--in-band");
  if (options_.stap) args.push_back("--stap");
  args.insert(args.end(), options_.extra.begin(), options_.extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    error_ = "spawn " + program + " failed: " + std::strerror(rc);
    return false;
  }

  // Read until "READY rtsp://127.0.0.1:<port>/test\n" or the deadline.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const size_t at = out.find("READY rtsp://127.0.0.1:");
  if (at == std::string::npos) {
    error_ = "rtsp-peer did not get ready: " + out;
    Stop();
    return false;
  }
  port_ = std::atoi(out.c_str() + at + std::strlen("READY rtsp://127.0.0.1:"));
  return port_ > 0;
}

void RtspPeer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {  // at most 3 s, then kill it hard
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string RtspPeer::Url(bool with_credentials) const {
  const std::string user_info = with_credentials ? options_.user + ":" + options_.password + "@" : "";
  return "rtsp://" + user_info + "127.0.0.1:" + std::to_string(port_) + "/test";
}

}  // namespace corvel::testbed
