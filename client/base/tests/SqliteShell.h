#pragma once
// Test support: the real sqlite3 shell as an independent reader and writer of the files, and as
// another connection that holds a lock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/TestHome.h"

namespace corvel::test {

// A folder of this test's own, so the cases also run one after another in one process.
inline std::filesystem::path Home() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = HomeDir() / (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs the shell on the database with the script on its standard input; its standard output.
inline std::string RunSqliteShell(const std::filesystem::path& db, const std::string& script) {
  static int n = 0;
  const auto script_file = HomeDir() / ("shell-script-" + std::to_string(++n) + ".sql");
  std::ofstream(script_file) << script;
  const std::string command = "sqlite3 -batch '" + db.string() + "' < '" + script_file.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    pclose(pipe);
  }
  std::filesystem::remove(script_file);
  return out;
}

// A shell that holds a lock on the database until it is released or destroyed: EXCLUSIVE (no
// other connection reads or writes) or IMMEDIATE (the write lock: others still read).
class ShellLock {
 public:
  explicit ShellLock(const std::filesystem::path& db, const char* mode = "EXCLUSIVE") {
    static int n = 0;
    marker_ = HomeDir() / ("locked-" + std::to_string(++n));
    std::filesystem::remove(marker_);
    const std::string command = "sqlite3 -batch '" + db.string() + "' > /dev/null 2>&1";
    pipe_ = popen(command.c_str(), "w");
    if (!pipe_) return;
    // The shell waits for a writer's transaction to end rather than fail its BEGIN at once.
    fprintf(pipe_, ".timeout 5000\nBEGIN %s;\nSELECT COUNT(*) FROM sqlite_master;\n.shell touch '%s'\n", mode,
            marker_.string().c_str());
    fflush(pipe_);
    for (int i = 0; i < 500 && !std::filesystem::exists(marker_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    locked_ = std::filesystem::exists(marker_);
  }
  ~ShellLock() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (!pipe_) return;
    fprintf(pipe_, "COMMIT;\n.quit\n");
    pclose(pipe_);
    pipe_ = nullptr;
    locked_ = false;
    std::filesystem::remove(marker_);
  }

 private:
  FILE* pipe_ = nullptr;
  std::filesystem::path marker_;
  bool locked_ = false;
};

}  // namespace corvel::test
