/*
 * Makes, uses and deletes a named network namespace by running the ip tool through the shell. Run
 * sends commands in as child processes, so the caller stays where it is; only Inside moves the
 * calling thread itself.
 */
#include "tests/support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace corvel::test {

NetNamespace::NetNamespace(const std::string& tag) : name_("corvel-" + tag + "-" + std::to_string(::getpid())) {
  if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
    error_ = "ip netns add " + name_ + " failed (needs root and iproute2)";
    return;
  }
  // Set before the loopback step, so that the destructor deletes the namespace even when that step
  // fails.
  created_ = true;
  ok_ = true;
  if (!Run("ip link set lo up")) {
    error_ = "loopback of " + name_ + " does not come up";
    ok_ = false;
  }
}

NetNamespace::~NetNamespace() {
  if (created_) (void)std::system(("ip netns delete " + name_ + " 2>/dev/null").c_str());
}

bool NetNamespace::Run(const std::string& command) {
  // The command sits between single quotes, so it must contain none itself.
  const std::string line = "ip netns exec " + name_ + " sh -c '" + command + "' >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

bool NetNamespace::AddDroppedAddress(const std::string& address) {
  return Run("ip addr add " + address + "/32 dev lo && iptables -w -A INPUT -d " + address + " -j DROP");
}

NetNamespace::Inside::Inside(const NetNamespace& ns) {
  // setns moves one thread, so the way back is taken from this thread's own entry, and Inside must
  // end on the thread that made it.
  home_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int fd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_fd_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
}

NetNamespace::Inside::~Inside() {
  if (home_fd_ < 0) return;
  if (ok_ && ::setns(home_fd_, CLONE_NEWNET) != 0) std::abort();  // the thread must not stay inside
  ::close(home_fd_);
}

}  // namespace corvel::test
