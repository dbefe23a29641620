#pragma once
// A test peer (an outside server) as a child process of the test. It gets only standard input,
// output and error: no other descriptor of the test, not even one left inheritable (a lock file's),
// reaches it. Its standard input is a pipe whose write end only this process holds (close-on-exec),
// so a peer that watches its input ends when the launcher stops it or the test ends in any way,
// killed included. Its standard output carries one ready line, "READY ..." ending in the port it
// listens on; nothing reads it after that line.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvel::testbed {

// A peer program as a child process (see above).
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv (argv[0] a path) and waits at most timeout_ms for its ready line: "READY <port>",
  // or "READY <scheme>://<host>:<port>/...". The port is then port(). False with error() when it
  // does not get ready (the child is ended).
  bool Start(const std::vector<std::string>& argv, int timeout_ms);
  // Ends the child (end of its input, SIGTERM, after 3 s SIGKILL) and reaps it.
  void Stop();
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // the write end of the child's standard input
  int port_ = 0;
  std::string error_;
};

}  // namespace corvel::testbed
