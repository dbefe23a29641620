/*
 * Finds a version record stored as a note in an ELF file, reading the file from disk without
 * loading it. ReadFileVersionInfo checks the identification bytes and picks the 32-bit or 64-bit
 * layout, ReadSections goes through the section headers, and FindNote searches the bytes of each
 * small note section. A file that cannot be opened, is not little-endian ELF or holds no matching
 * note gives an empty optional.
 */
#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "compat/fileversion.h"

namespace compat {

namespace {

// The version resource of the original is read up to this size; a note section is read no
// further.
constexpr uint64_t kMaxNoteBytes = 8192;
constexpr uint16_t kMaxSections = 4096;

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t n) {
  // A short read leaves the stream failed, and seekg does nothing on a failed stream. ReadSections
  // carries on after such a read, so the state is reset first.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return in.gcount() == static_cast<std::streamsize>(n);
}

// Walks the notes of one section's bytes for ours.
std::optional<FixedFileInfo> FindNote(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  // Rounds up to a multiple of 4, so 7 becomes 8; in 64 bits a size near the 32-bit limit cannot
  // wrap.
  auto align4 = [](uint64_t v) { return (v + 3) & ~uint64_t{3}; };
  while (at + 12 <= bytes.size()) {
    uint32_t name_size = 0, desc_size = 0, type = 0;
    std::memcpy(&name_size, &bytes[at], 4);
    std::memcpy(&desc_size, &bytes[at + 4], 4);
    std::memcpy(&type, &bytes[at + 8], 4);
    const uint64_t name_at = at + 12;
    const uint64_t desc_at = name_at + align4(name_size);
    const uint64_t next = desc_at + align4(desc_size);
    // Checked before the name and descriptor are touched, which keeps the reads below inside the
    // buffer.
    if (next > bytes.size()) return std::nullopt;
    // The length 7 counts the name's terminating zero, which memcmp compares too.
    if (type == kFileVersionNoteType && name_size == 7 && std::memcmp(&bytes[name_at], "Corvel", 7) == 0 &&
        desc_size == sizeof(FixedFileInfo)) {
      FixedFileInfo info;
      std::memcpy(&info, &bytes[desc_at], sizeof info);
      if (info.signature == kFixedFileInfoSignature) return info;
    }
    at = static_cast<size_t>(next);
  }
  return std::nullopt;
}

template <class Ehdr, class Shdr>
std::optional<FixedFileInfo> ReadSections(std::ifstream& in) {
  Ehdr eh{};
  if (!ReadAt(in, 0, &eh, sizeof eh)) return std::nullopt;
  // The loop steps by sizeof(Shdr), so a table with another entry size is refused.
  if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shnum > kMaxSections || eh.e_shentsize != sizeof(Shdr))
    return std::nullopt;
  for (uint16_t i = 0; i < eh.e_shnum; ++i) {
    Shdr sh{};
    if (!ReadAt(in, eh.e_shoff + uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) return std::nullopt;
    if (sh.sh_type != SHT_NOTE || sh.sh_size == 0 || sh.sh_size > kMaxNoteBytes) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(sh.sh_size));
    if (!ReadAt(in, sh.sh_offset, bytes.data(), bytes.size())) continue;
    if (auto info = FindNote(bytes)) return info;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FixedFileInfo> ReadFileVersionInfo(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(in, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
    return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return ReadSections<Elf64_Ehdr, Elf64_Shdr>(in);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadSections<Elf32_Ehdr, Elf32_Shdr>(in);
  return std::nullopt;
}

std::string FileVersionText(const FixedFileInfo& info) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(info.file_version_ms >> 16),
                static_cast<int>(info.file_version_ms & 0xFFFF), static_cast<int>(info.file_version_ls >> 16),
                static_cast<int>(info.file_version_ls & 0xFFFF));
  return text;
}

}  // namespace compat
