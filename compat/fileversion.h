#pragma once
// The four-part file version of a library or program (major.minor.build.revision), the part of
// a Windows version resource that callers read, carried here by an ELF note that the file's own
// build writes and read from the file without loading it (no constructor of the file runs).
//
// The note: a section ".note.corvel.version" (SHT_NOTE, allocated, so it also lies in a PT_NOTE
// segment), owner name "Corvel", type 1, and a 24-byte descriptor of six little-endian 32-bit
// words shaped like the fixed file information: signature 0xFEEF04BD, structure version
// 0x00010000, file version MS (major << 16 | minor), file version LS (build << 16 | revision),
// product version MS and LS (the same as the file version). A file writes it once with
// COMPAT_FILE_VERSION(major, minor, build, revision) in one of its sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace compat {

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFileVersionNoteType = 1;

// The fields of VS_FIXEDFILEINFO that the note carries.
struct FixedFileInfo {
  uint32_t signature = 0;
  uint32_t struc_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
};
static_assert(sizeof(FixedFileInfo) == 24);

// The note as it lies in the file: the ELF note header, the owner name padded to 4 bytes, the
// descriptor.
struct FileVersionNote {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type;
  char name[8];
  FixedFileInfo info;
};
static_assert(sizeof(FileVersionNote) == 44);

// Reads the note of an ELF file (32 or 64 bits, little-endian), looking at no more than its
// header, its section table and the note sections (each read up to 8192 bytes). nullopt when the
// file cannot be read, is not such an ELF file, or has no sound note.
std::optional<FixedFileInfo> ReadFileVersionInfo(const std::filesystem::path& file);

// "major.minor.build.revision" of the file version, as "%d.%d.%d.%d".
std::string FileVersionText(const FixedFileInfo& info);

}  // namespace compat

#define COMPAT_FILE_VERSION(major, minor, build, revision)                                      \
  extern "C" __attribute__((section(".note.corvel.version"), used, aligned(4)))                 \
  const compat::FileVersionNote corvel_file_version_note = {                                    \
      7,                                                                                        \
      sizeof(compat::FixedFileInfo),                                                            \
      compat::kFileVersionNoteType,                                                             \
      {'C', 'o', 'r', 'v', 'e', 'l', 0, 0},                                                     \
      {compat::kFixedFileInfoSignature, 0x00010000u, (uint32_t(major) << 16) | uint32_t(minor), \
       (uint32_t(build) << 16) | uint32_t(revision), (uint32_t(major) << 16) | uint32_t(minor), \
       (uint32_t(build) << 16) | uint32_t(revision)}}
