// The package's file list over any bytes: every entry read stays inside its base folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/renovar/UpdateInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const renovar::TInstallBases bases{"/nonexistent/renovar-fuzz/app", "/nonexistent/renovar-fuzz/windows"};
  std::vector<renovar::TCopyInfo> list;
  const auto result =
      renovar::ParseUpdateInfo(std::string_view(reinterpret_cast<const char*>(data), size), bases, list);
  // A list that was refused must leave no entries behind, not even those read before the error.
  if (result != renovar::TUpdateInfoResult::kRead && !list.empty()) __builtin_trap();
  for (const renovar::TCopyInfo& entry : list) {
    const std::filesystem::path& base = entry.BackupDir.begin()->string() == "app" ? bases.AppDir : bases.WindowsDir;
    // Compares path parts without touching the disk, so the bases need not exist: app/lib/a.dll
    // gives lib/a.dll, while a sibling app2/a.dll gives ../app2/a.dll and traps. Symbolic links
    // are not covered here.
    const auto rel = (entry.DestDir / entry.FileName).lexically_normal().lexically_relative(base);
    if (rel.empty() || rel.begin()->string() == ".." || entry.FileName.find_first_of("/\\") != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
