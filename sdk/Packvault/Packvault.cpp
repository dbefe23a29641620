#include "sdk/Packvault/Packvault.h"

#include <cstring>
#include <vector>

#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/export_guard.h"
#include "sdk/Packvault/PackvaultArchive.h"

namespace {

constexpr int32_t kSlotBytes = 260;

std::filesystem::path FromAnsi(const char* path) {
  return std::filesystem::path(compat::Gb2312ToUtf8(path));
}

int32_t Report(const char* export_name, int result, const std::string& error) {
  if (result < 0) compat::OutputDebugString(std::string(export_name) + ": " + error + "\r\n");
  return result;
}

}  // namespace

extern "C" {

COMPAT_EXPORT int32_t COMPAT_STDCALL CompressDir(const char* folder, const char* archive) {
  return compat::GuardExport("CompressDir", int32_t{-1}, [&]() -> int32_t {
    if (!folder || !archive || !*folder || !*archive) return Report("CompressDir", -1, "a path is missing");
    std::string error;
    return Report("CompressDir", packvault::PackTree(FromAnsi(folder), FromAnsi(archive), &error), error);
  });
}

COMPAT_EXPORT int32_t COMPAT_STDCALL CompressFile(const char* pathList, int32_t listBytes, const char* archive) {
  return compat::GuardExport("CompressFile", int32_t{-1}, [&]() -> int32_t {
    if (!pathList || !archive || !*archive) return Report("CompressFile", -1, "a path is missing");
    if (listBytes <= 0 || listBytes % kSlotBytes != 0)
      return Report("CompressFile", -1, "the list length " + std::to_string(listBytes) + " is not a multiple of 260");
    std::vector<std::filesystem::path> files;
    for (int32_t at = 0; at < listBytes; at += kSlotBytes) {
      const char* slot = pathList + at;
      const size_t length = strnlen(slot, kSlotBytes);
      if (length == 0 || length == static_cast<size_t>(kSlotBytes))
        return Report("CompressFile", -1, "slot " + std::to_string(at / kSlotBytes) + " holds no terminated path");
      files.push_back(FromAnsi(slot));
    }
    std::string error;
    return Report("CompressFile", packvault::PackFiles(files, FromAnsi(archive), &error), error);
  });
}

COMPAT_EXPORT int32_t COMPAT_STDCALL DecompressFile(const char* archive, const char* folder) {
  return compat::GuardExport("DecompressFile", int32_t{-1}, [&]() -> int32_t {
    if (!folder || !archive || !*folder || !*archive) return Report("DecompressFile", -1, "a path is missing");
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(FromAnsi(archive), ec);
    std::string error;
    return Report(
        "DecompressFile",
        packvault::Unpack(FromAnsi(archive), FromAnsi(folder), &error, packvault::DefaultUnpackBound(ec ? 0 : size)),
        error);
  });
}

COMPAT_EXPORT int32_t COMPAT_STDCALL DecompressFileBounded(const char* archive, const char* folder, int64_t maxBytes) {
  return compat::GuardExport("DecompressFileBounded", int32_t{-1}, [&]() -> int32_t {
    if (!folder || !archive || !*folder || !*archive) return Report("DecompressFileBounded", -1, "a path is missing");
    if (maxBytes < 0) return Report("DecompressFileBounded", -1, "a negative bound");
    std::string error;
    return Report("DecompressFileBounded",
                  packvault::Unpack(FromAnsi(archive), FromAnsi(folder), &error, static_cast<uint64_t>(maxBytes)),
                  error);
  });
}

}  // extern "C"
