#include "TestHome.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the hand-over of a queued call through its event queue
// (its own futex-based mutex) is invisible, so the call's slot object looks raced between the
// posting thread and the GUI thread. The test programs export this hook (cmake/Corvel.cmake).
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n";
}
#endif

namespace corvel::test {
namespace {
std::filesystem::path g_home;  // set once by SetUpProcess, before any test thread starts
}

const std::filesystem::path& HomeDir() {
  return g_home;
}

std::filesystem::path OutputDir(const std::string& sub) {
  const char* base = std::getenv("CORVEL_TEST_OUTPUT");
  // CTest's ENVIRONMENT property keeps only the first entry of the list that corvel_add_test
  // gives it, so the build folder's output folder is compiled in as the default.
  std::filesystem::path dir =
      base != nullptr ? std::filesystem::path(base) : std::filesystem::path(CORVEL_TEST_OUTPUT_DIR);
  dir /= sub;
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path BinDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

void SetUpProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvel-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  g_home = pattern;
  std::filesystem::create_directories(g_home / "registry");
  setenv("CORVEL_HOME", g_home.c_str(), 1);
  setenv("CORVEL_REGISTRY", (g_home / "registry").c_str(), 1);
  // The data-protection key of this process's "user".
  setenv("CORVEL_KEYDIR", (g_home / "keys").c_str(), 1);
  // Window names, sockets and named mutexes of this process and the children it starts.
  std::filesystem::create_directories(g_home / "run");
  std::filesystem::permissions(g_home / "run", std::filesystem::perms::owner_all);
  setenv("CORVEL_RUNTIME_DIR", (g_home / "run").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

void TearDownProcess() {
  if (g_home.empty() || std::getenv("CORVEL_KEEP_HOME") != nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

}  // namespace corvel::test
