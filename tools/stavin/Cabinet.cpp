// The cabinet unpack: every entry asked for before anything is written, the files checked against
// the folder and the size bound as they are written. Apart from the installer so the fuzz target
// builds it without the program's windows and downloads.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tools/stavin/Installer.h"

namespace stavin {

namespace fs = std::filesystem;

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only the cab format is enabled, so libarchive refuses to open a file of another kind. On failure
// the error text is copied before the archive that owns it is freed, and the caller gets a null
// pointer.
ArchivePtr OpenCabinet(const fs::path& cabinet, std::string* error) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_cab(a.get());
  if (archive_read_open_filename(a.get(), cabinet.c_str(), 64 * 1024) != ARCHIVE_OK) {
    *error = std::string("open ") + cabinet.filename().string() + ": " + archive_error_string(a.get());
    return ArchivePtr(nullptr, archive_read_free);
  }
  return a;
}

// A cabinet names its files plainly; anything that could point elsewhere is refused.
bool IsPlainFileName(const std::string& name) {
  // The backslash and the colon are barred as well as the slash, so "a/b", "a\b" and "C:x" all
  // fail. "..x" passes, because only the exact names "." and ".." are refused.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

// IterateCabinet calls this in both of its passes: the first call for a file sets its target or
// its error, and the later one reads the target set then. After an abort the target stays unset.
CabinetAction CabinetFileCallback(CabinetContext& context, CabinetNotification notification, CabinetFile* file) {
  switch (notification) {
    case CabinetNotification::kFileInCabinet:
      if (!IsPlainFileName(file->name_in_cabinet)) {
        file->error = "the cabinet entry \"" + file->name_in_cabinet + "\" is not a plain file name; refused";
        return CabinetAction::kAbort;
      }
      file->target = context.target_folder / file->name_in_cabinet;
      return CabinetAction::kExtract;
    case CabinetNotification::kFileExtracted:
      std::printf("Extracted %s\n", file->target.c_str());
      std::fflush(stdout);
      return CabinetAction::kNoError;
    case CabinetNotification::kOther:
      break;
  }
  return CabinetAction::kNoError;
}

// The cabinet is opened twice because libarchive reads it forward only: one pass over the headers
// builds the list, the next writes the contents. Entries are matched by position alone, so the
// list must keep the order of the headers.
bool IterateCabinet(const fs::path& cabinet, CabinetContext& context, std::string* error, uint64_t max_bytes) {
  // First every entry is asked for, so a refused one stops the cabinet before anything is written.
  std::vector<CabinetFile> files;
  {
    auto a = OpenCabinet(cabinet, error);
    if (!a) return false;
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
      CabinetFile file;
      const char* name = archive_entry_pathname_utf8(entry);
      // The UTF-8 form can be null when the stored name does not convert; the raw name is tried
      // then. With neither, the name becomes empty, which the callback refuses.
      if (name == nullptr) name = archive_entry_pathname(entry);
      file.name_in_cabinet = name != nullptr ? name : "";
      if (archive_entry_filetype(entry) != AE_IFREG) {
        *error = "the cabinet entry \"" + file.name_in_cabinet + "\" is not a file; refused";
        return false;
      }
      if (CabinetFileCallback(context, CabinetNotification::kFileInCabinet, &file) != CabinetAction::kExtract) {
        *error = file.error;
        return false;
      }
      files.push_back(std::move(file));
    }
    // Only a clean end of the archive counts: a damaged header also ends the loop, and must not
    // pass for a shorter cabinet.
    if (rc != ARCHIVE_EOF) {
      *error = std::string("read ") + cabinet.filename().string() + ": " + archive_error_string(a.get());
      return false;
    }
  }
  if (files.empty()) {
    *error = "the cabinet holds no file";
    return false;
  }
  auto a = OpenCabinet(cabinet, error);
  if (!a) return false;
  // Whatever stops the unpack takes the files written so far with it.
  std::vector<fs::path> written;
  auto fail = [&](std::string text) {
    std::error_code ignored;
    for (const fs::path& path : written) fs::remove(path, ignored);
    *error = std::move(text);
    return false;
  };
  uint64_t total = 0;
  archive_entry* entry = nullptr;
  for (CabinetFile& file : files) {
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
      return fail(std::string("read ") + cabinet.filename().string() + ": " + archive_error_string(a.get()));
    // Listed before the file is opened, so that a half-written file is removed too when a later
    // step fails.
    written.push_back(file.target);
    std::ofstream out(file.target, std::ios::binary | std::ios::trunc);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      total += size;
      // The total runs over all files together and is tested before the write. With a bound of
      // 100, blocks of 60 and 40 pass, and one more byte stops the unpack unwritten.
      if (total > max_bytes) return fail("the cabinet unpacks past " + std::to_string(max_bytes) + " bytes; refused");
      out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    }
    // Closing flushes the stream, so a full disk shows in the test of the stream below.
    out.close();
    if (rc != ARCHIVE_EOF) return fail("extract " + file.name_in_cabinet + ": " + archive_error_string(a.get()));
    if (!out) return fail("write " + file.target.string() + ": failed");
    CabinetFileCallback(context, CabinetNotification::kFileExtracted, &file);
  }
  return true;
}

// Ten times the cabinet's size, but at least 64 MiB: a 1 MiB cabinet may unpack to 64 MiB, a 10
// MiB one to 100 MiB.
uint64_t CabinetUnpackBound(uint64_t cabinet_bytes) {
  return std::max<uint64_t>(uint64_t{64} << 20, cabinet_bytes * 10);
}

}  // namespace stavin
