#pragma once
// Named mutexes between processes of one user, as the one-instance guard uses them: a mutex
// exists while some process keeps it open (CreateMutex), and another process can ask whether it
// exists (OpenMutex). Backed by a file in the runtime folder (paths.h RuntimeDir) that every
// holder keeps a shared flock on; the kernel drops the lock when a holder ends in any way, so a
// crashed instance never leaves the mutex behind. Names are compared exactly ("Global\\X" is a
// name like any other).

#include <memory>
#include <string>

namespace compat {

class NamedMutex {
 public:
  // Creates the mutex, or opens it when it exists already (not an error); it exists until this
  // object is destroyed, as long as no other process holds it. nullptr when the runtime folder
  // or the file cannot be used; error then names the failed step.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, std::string* error = nullptr);

  // True when any process, this one included, holds the mutex now.
  static bool Exists(const std::string& name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  const std::string& name() const { return name_; }

 private:
  NamedMutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  std::string name_;
  int fd_ = -1;
};

}  // namespace compat
