// The registry's file reader under libFuzzer: any file in place of a root's is used or set aside,
// and every key and value of a used one reads back as its type (a walk of the whole tree, a few
// levels deep). The reader is fed through the file, as a program meets one another wrote.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "compat/registry.h"

namespace {

namespace fs = std::filesystem;

size_t Walk(const std::string& path, int depth) {
  const auto key =
      compat::RegistryKey::Open(compat::RegistryRoot::kCurrentUser, path, false, compat::RegistryAccess::kRead);
  if (!key.IsOpen()) return 0;
  size_t sum = 0;
  for (const std::string& name : key.ValueNames()) {
    if (const auto v = key.ReadDword(name)) sum += *v & 1;
    if (const auto v = key.ReadString(name)) sum += v->size();
    if (const auto v = key.ReadBinary(name)) sum += v->size();
  }
  if (depth > 0)
    for (const std::string& child : key.SubKeys()) sum += Walk(path.empty() ? child : path + "\\" + child, depth - 1);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The registry folder: the run script's (in its build folder), else one of this process's.
  static const fs::path folder = [] {
    const char* given = std::getenv("REGISTRY_FUZZ_DIR");
    const fs::path f = given != nullptr && *given != '\0'
                           ? fs::path(given)
                           : fs::temp_directory_path() / ("registry-fuzz-" + std::to_string(getpid()));
    fs::create_directories(f);
    setenv("CORVEL_REGISTRY", f.c_str(), 1);
    return f;
  }();
  // A new file each time (written aside and renamed), so the reader sees a changed file.
  const fs::path staged = folder / "staged";
  FILE* f = std::fopen(staged.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
  fs::rename(staged, folder / "HKEY_CURRENT_USER.json");
  return Walk("", 6) == SIZE_MAX ? 1 : 0;
}
