// The cabinet unpack under libFuzzer: every input is a cabinet as a device serves it, unpacked into
// a folder of its own under a size bound. The unpack may refuse it, but a refused cabinet leaves
// the folder empty, an accepted one holds only plain files that come to no more than the bound,
// and ASan and UBSan see the rest. The unpack runs before the trust decision, on any device's
// cabinet.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/stavin/Installer.h"

namespace fs = std::filesystem;

namespace {

// Small, so that a cabinet inflating past it is found quickly; the installer's own bound is at least
// 64 MiB.
constexpr uint64_t kBound = 1u << 20;

fs::path& Work() {
  static fs::path work;
  return work;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  Work() = fs::path(base && *base ? base : "/tmp") / ("cabinet-fuzz-" + std::to_string(getpid()));
  fs::create_directories(Work() / "out");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(Work(), ignored);
  });
  // The callback tells each extracted file on standard output, as the installer does.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path cabinet = Work() / "in.cab";
  const fs::path out = Work() / "out";
  {
    std::ofstream file(cabinet, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  stavin::CabinetContext context{out / ""};
  std::string error;
  const bool unpacked = stavin::IterateCabinet(cabinet, context, &error, kBound);
  uint64_t total = 0;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (!entry.is_regular_file()) __builtin_trap();  // nothing but plain files lands in the folder
    total += entry.file_size();
    ++files;
  }
  if (!unpacked && files != 0) __builtin_trap();  // a refused cabinet leaves nothing behind
  if (!unpacked && error.empty()) __builtin_trap();
  if (total > kBound) __builtin_trap();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(out)) fs::remove_all(entry.path(), ignored);
  return 0;
}
