#pragma once
// The archive work behind the Packvault exports, on UTF-8 paths. Each call returns the number of
// files packed or unpacked, or -1 with *error naming the step that failed (see Packvault.h for
// what each call accepts and refuses).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packvault {

int PackTree(const std::filesystem::path& folder, const std::filesystem::path& archive, std::string* error);
int PackFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& archive,
              std::string* error);
// max_bytes bounds the bytes of all the files together; past it the archive is refused.
int Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder, std::string* error,
           uint64_t max_bytes);

// The bound of an unpack the caller gives none: ten times the archive's size, at least 64 MiB.
uint64_t DefaultUnpackBound(uint64_t archive_bytes);

}  // namespace packvault
