// The version read of a control library (compat's ELF note reader) under libFuzzer: any file is
// read for its note or refused, looking only within the file; ASan sees any read past a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "compat/fileversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path, as the installer gives it the staged library.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("stavin-file-version-" + std::to_string(getpid()))).string();
  static const bool cleaned = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)cleaned;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
  if (const auto info = compat::ReadFileVersionInfo(path)) {
    if (info->signature != compat::kFixedFileInfoSignature) __builtin_trap();
    if (compat::FileVersionText(*info).size() > 23) __builtin_trap();
  }
  return 0;
}
