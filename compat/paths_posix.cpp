#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "compat/hex.h"
#include "compat/paths.h"

namespace compat {
namespace {
std::mutex g_lock;
std::filesystem::path g_data_home;  // guarded by g_lock

// The running program's file does not change while it runs, so the link is read once.
const std::filesystem::path& ExePath() {
  static const std::filesystem::path exe = [] {
    std::error_code ec;
    auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() / "unknown" : link;
  }();
  return exe;
}
}  // namespace

const std::filesystem::path& ProgramDir() {
  static const std::filesystem::path folder = ExePath().parent_path();
  return folder;
}

std::string ProgramName() {
  return ExePath().stem().string();
}

std::filesystem::path DataHome() {
  std::lock_guard lock(g_lock);
  // The environment is read once, at the first question: other threads trace (and so ask) at any
  // time, and a getenv beside a setenv of another thread (the restart road's) is a race.
  static bool read = false;
  if (!read) {
    read = true;
    if (const char* env = std::getenv("CORVEL_HOME"); g_data_home.empty() && env != nullptr && *env != '\0')
      g_data_home = env;
  }
  return g_data_home.empty() ? ProgramDir() : g_data_home;
}

void SetDataHome(const std::filesystem::path& folder) {
  std::lock_guard lock(g_lock);
  g_data_home = folder;
}

std::filesystem::path RuntimeDir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("CORVEL_RUNTIME_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    dir = std::filesystem::path(xdg) / "corvel";
  } else {
    dir = "/tmp/corvel-" + std::to_string(::getuid());
  }
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A folder in /tmp could have been made by someone else first: only our own will do.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return dir;
}

std::filesystem::path WindowsDir() {
  if (const char* env = std::getenv("CORVEL_WINDOWS_DIR"); env != nullptr && *env != '\0') return env;
  return "/usr/local/lib";
}

std::string NameToFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out += HexEncode(&c, 1, true);
    }
  }
  return out;
}

}  // namespace compat
