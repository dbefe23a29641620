#include <cstdlib>
#include <mutex>
#include <system_error>

#include "paths.h"

namespace compat {
namespace {
std::mutex g_lock;
std::filesystem::path g_data_home;  // guarded by g_lock

std::filesystem::path ExePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() / "unknown" : exe;
}
}  // namespace

std::filesystem::path ProgramDir() { return ExePath().parent_path(); }

std::string ProgramName() { return ExePath().stem().string(); }

std::filesystem::path DataHome() {
  if (const char* env = std::getenv("CORVEL_HOME"); env != nullptr && *env != '\0') return env;
  std::lock_guard lock(g_lock);
  return g_data_home.empty() ? ProgramDir() : g_data_home;
}

void SetDataHome(const std::filesystem::path& folder) {
  std::lock_guard lock(g_lock);
  g_data_home = folder;
}

}  // namespace compat
