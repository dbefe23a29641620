#pragma once
// Test support: a network namespace of the test's own, for peers that drop packets or do not
// exist, so that no test ever reaches a real network. Needs root (CI runs tests as root).

#include <string>

namespace corvel::test {

class NetNamespace {
 public:
  // Makes the namespace "corvel-<tag>-<pid>" with its loopback up.
  explicit NetNamespace(const std::string& tag);
  ~NetNamespace();  // deletes the namespace
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // False when the namespace could not be made (error() says why).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

  // Runs a shell command inside the namespace; true when it exits with 0.
  bool Run(const std::string& command);

  // Lets the namespace's loopback carry multicast (the WS-Discovery group among it), so that a
  // probe to a group stays inside the namespace.
  bool EnableLoopbackMulticast() { return Run("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"); }

  // Adds the address to the namespace's loopback and drops every packet sent to it, so that
  // echoes and connects to it go unanswered.
  bool AddDroppedAddress(const std::string& address);

  // While alive, the calling thread (and sockets it makes) lives in the namespace.
  class Inside {
   public:
    explicit Inside(const NetNamespace& ns);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    bool ok() const { return ok_; }

   private:
    int home_fd_ = -1;
    bool ok_ = false;
  };

 private:
  std::string name_;
  std::string error_;
  bool created_ = false;
  bool ok_ = false;
};

}  // namespace corvel::test
