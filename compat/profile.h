#pragma once
// INI files with the semantics of the Windows profile functions (GetPrivateProfileString,
// WritePrivateProfileString and their kin), for the small files the system keeps in that form
// (the FTP upload queue FTPInfo.dat, the e-map's MapInfo.ini, a backup's Info.ini, About.ini).
//
// The file:
// - "[section]" lines open sections; "key=value" lines belong to the section above them; other
//   lines (blank lines, ";" comments, lines without "=") are kept as they are and never match.
// - Section and key names are compared without regard to ASCII case; blanks around names and
//   values are not part of them. A value in matching double or single quotes is read without them.
// - Where a section or a key appears twice, the first one counts (reads, writes and deletes).
// - Bytes are in the ANSI code page (GB2312) unless the file starts with a UTF-8 byte-order mark,
//   which is kept. The interface speaks UTF-8 either way; a name or value that GB2312 cannot hold
//   is refused by writes (and found by no read).
//
// Every call reads the file afresh. A write (new key, changed value, deleted key or section)
// rewrites the whole file atomically (compat/atomicfile.h): a reader sees the old file or the new
// one, never a part, and a failed write leaves the old file. Lines not touched keep their bytes;
// new lines end in CR LF. A missing file reads as empty and is made by the first write (its folder
// must exist). Writes refuse names and values that would change the file's structure: a line
// break anywhere, "=" in a key or a key starting with "[" or ";", "]" in a section name, and empty
// names.
//
// Thread-safe: every call holds one process-wide lock while it reads or rewrites its file, so
// writes of several threads to one file are never lost.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace compat {

using ProfileValues = std::vector<std::pair<std::string, std::string>>;

class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& path() const { return file_; }

  // The value of the key, or default_value when the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value = {}) const;
  // The value as a whole decimal integer (a sign allowed, or hexadecimal after "0x" or "$");
  // default_value when it is missing or not such a number, or does not fit.
  int ReadInteger(std::string_view section, std::string_view key, int default_value) const;

  // Section names in file order (each once, as first written).
  std::vector<std::string> ReadSections() const;
  // The keys of the section, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The section's key and value pairs, in file order (values as ReadString gives them).
  ProfileValues ReadSectionValues(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Sets the key's value: an existing key keeps its place, a new key goes after the section's
  // last key, a new section at the end of the file. False (and *error) when refused or the file
  // cannot be written.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value,
                   std::string* error = nullptr);
  bool WriteInteger(std::string_view section, std::string_view key, int value, std::string* error = nullptr);
  // Several keys of one section in one rewrite, in the order given.
  bool WriteValues(std::string_view section, const ProfileValues& values, std::string* error = nullptr);

  // Deletes the key (its first line) or the whole section (its header and every line up to the
  // next section). True when it is gone afterwards, also when it was never there (*existed then
  // says false); false when the file cannot be written.
  bool DeleteKey(std::string_view section, std::string_view key, bool* existed = nullptr, std::string* error = nullptr);
  bool EraseSection(std::string_view section, bool* existed = nullptr, std::string* error = nullptr);
  // Several keys of one section in one rewrite (none when no key is there); false when the file
  // cannot be written.
  bool DeleteKeys(std::string_view section, const std::vector<std::string>& keys, std::string* error = nullptr);

 private:
  std::filesystem::path file_;
};

}  // namespace compat
