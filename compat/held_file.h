#pragma once
// A file that a program holds for as long as it runs, and hands to the program it starts in its
// place (a restart), so that someone watching it never sees a moment where nobody holds it,
// however loaded the machine. Every holder keeps a shared flock on the file; the kernel drops a
// holder's lock when it ends in any way. Whether any holder runs is asked with an exclusive lock
// that does not wait (Held here; `flock -n -x FILE true` from a shell fails exactly then). The
// file holds the process number of the holder that took it last, one line.
//
// The hand-over: HandTo lets the program being started inherit this holder's descriptor (and
// with it the lock) and names it in the environment variable CORVEL_HELD_FILE_FD; Hold in the
// started program takes a lock of its own first and only then closes the inherited descriptor.

#include <filesystem>
#include <memory>
#include <string>

namespace compat {

struct StartOptions;

class HeldFile {
 public:
  // Opens the file (made when missing, its folder too) and takes a shared lock on it; nullptr
  // when that fails, error then names the failed step. A descriptor of the same file handed over
  // by the program that started this one is closed once the lock is taken.
  static std::unique_ptr<HeldFile> Hold(const std::filesystem::path& file, std::string* error = nullptr);
  // True when any process, this one included, holds the file now.
  static bool Held(const std::filesystem::path& file);

  // Makes the program started with these options inherit the lock (see above). The environment
  // variable is set in this process, whose started programs inherit it.
  void HandTo(StartOptions& options) const;

  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  const std::filesystem::path& file() const { return file_; }

 private:
  HeldFile(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace compat
