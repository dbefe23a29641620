#include "tests/support/TestHome.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <source_location>
#include <stdexcept>
#include <system_error>

#include "compat/message.h"
#include "compat/paths.h"

#if defined(__SANITIZE_THREAD__)
// The programs without widgets suppress nothing: every race ThreadSanitizer finds in them is ours
// (the GStreamer RTSP peer, the one user of GLib, is a program of its own built without
// sanitizers). The GUI test main (test_main_gui.cpp) overrides this with the rules for Qt. The
// test programs export the hook (cmake/Corvel.cmake).
extern "C" __attribute__((visibility("default"), weak)) const char* __tsan_default_suppressions() {
  return "";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// On a real X server Qt opens a D-Bus connection (accessibility) whose buffers libdbus keeps to
// the end of the process. SDL2 keeps its audio drivers' buffers and fontconfig its configuration
// cache once loaded, to the end of the process too.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so.3\nleak:libSDL2-2.0.so.0\nleak:libfontconfig.so.1\n";
}
#endif

namespace corvel::test {
namespace {
std::filesystem::path g_root;  // this process's temporary folder; set once by SetUpProcess
std::filesystem::path g_home;  // the data home of the running test; set on the main thread
int g_homes = 0;               // data homes made so far, on the main thread

// Makes a new, empty data home under the process's folder and points the environment at it:
// data files, the registry and the data-protection key of this process's "user".
void MakeFreshHome() {
  g_home = g_root / std::to_string(++g_homes);
  std::filesystem::create_directories(g_home / "registry");
  setenv("CORVEL_HOME", g_home.c_str(), 1);  // for the children it starts
  compat::SetDataHome(g_home);               // this process reads its environment once
  setenv("CORVEL_REGISTRY", (g_home / "registry").c_str(), 1);
  setenv("CORVEL_KEYDIR", (g_home / "keys").c_str(), 1);
}

// Every test case starts with a data home of its own, also when several run in one process
// (the program run by hand, or a test program run as one CTest test): no test sees the files
// or the registry values an earlier one left. The old homes stay until the process ends, for
// threads of an earlier test that still finish their writes.
class FreshHomePerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { MakeFreshHome(); }
};
}  // namespace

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
  g_root = pattern;
  MakeFreshHome();  // for what runs before the first test
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
  // A RunUntil that slept to its deadline through a change made without a signal fails the test
  // at its place, where the product only writes a trace line.
  compat::SetMissedWakeHandler([](const std::source_location& where) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "RunUntil reached its deadline with its condition true and nothing woke it: what it waits on "
           "changed on another thread without a compat::LoopSignal";
  });
  // Window names, sockets and named mutexes of this process and the children it starts: one
  // folder for the whole process, as a program's windows outlive a test's data.
  std::filesystem::create_directories(g_root / "run");
  std::filesystem::permissions(g_root / "run", std::filesystem::perms::owner_all);
  setenv("CORVEL_RUNTIME_DIR", (g_root / "run").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
#if defined(__SANITIZE_ADDRESS__)
  // libavcodec brings in pixman (through librsvg and cairo) and libgomp, which keep what they set
  // up (pixman's chosen implementations, libgomp's thread state) to the end of the process. When a
  // test unloads the last of our libraries that needed them they are unmapped too, and the leak
  // check then finds those blocks with no module to name, which no suppression can match: they
  // stay loaded instead (where the system lacks one, its open fails and changes nothing).
  for (const char* library : {"libpixman-1.so.0", "libgomp.so.1"}) dlopen(library, RTLD_NOW | RTLD_NODELETE);
#endif
}

void TearDownProcess() {
  if (g_root.empty() || std::getenv("CORVEL_KEEP_HOME") != nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

}  // namespace corvel::test
