#include "sdk/Packvault/PackvaultArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <locale.h>

#include "compat/guid.h"

namespace fs = std::filesystem;

namespace packvault {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

struct Item {
  std::string name;  // UTF-8, "/" between folders
  fs::path source;
  bool is_folder = false;
};

using WriteHandle = std::unique_ptr<archive, int (*)(archive*)>;
using ReadHandle = std::unique_ptr<archive, int (*)(archive*)>;

int Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return -1;
}

std::string ArchiveText(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown libarchive error";
}

// A name beside `beside` that no one else uses, for a file or folder made complete before it
// takes its place.
fs::path HiddenSibling(const fs::path& folder, const std::string& stem) {
  std::string guid = compat::GuidToString(compat::NewGuid());
  guid.erase(std::remove_if(guid.begin(), guid.end(), [](char c) { return c == '{' || c == '}' || c == '-'; }),
             guid.end());
  return folder / ("." + stem + "." + guid + ".tmp");
}

// libarchive turns entry names to and from the thread's character set; names here are UTF-8
// whatever locale the process runs in (the tests run in "C", where a Chinese name has no form).
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~Utf8NamesOnThisThread() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

bool WriteEntry(archive* a, const Item& item, std::string* error) {
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
  std::error_code ec;
  const fs::file_status status = fs::status(item.source, ec);
  if (ec) return Fail(error, "stat " + item.source.string() + ": " + ec.message()), false;
  const auto written = fs::last_write_time(item.source, ec);
  if (!ec) {
    const auto sys = std::chrono::file_clock::to_sys(written);
    archive_entry_set_mtime(entry.get(),
                            std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count(), 0);
  }
  const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
  archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
  std::ifstream in;
  if (item.is_folder) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
  } else {
    const auto size = fs::file_size(item.source, ec);
    if (ec) return Fail(error, "size of " + item.source.string() + ": " + ec.message()), false;
    in.open(item.source, std::ios::binary);
    if (!in) return Fail(error, "open " + item.source.string()), false;
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  }
  if (archive_write_header(a, entry.get()) < ARCHIVE_WARN)
    return Fail(error, "write header of " + item.name + ": " + ArchiveText(a)), false;
  if (item.is_folder) return true;
  const auto expected = static_cast<uintmax_t>(archive_entry_size(entry.get()));
  uintmax_t total = 0;
  std::vector<char> chunk(kChunkBytes);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (archive_write_data(a, chunk.data(), got) != static_cast<la_ssize_t>(got))
      return Fail(error, "write data of " + item.name + ": " + ArchiveText(a)), false;
    total += got;
  }
  if (in.bad()) return Fail(error, "read " + item.source.string()), false;
  if (total != expected) return Fail(error, item.source.string() + " changed size while it was packed"), false;
  return true;
}

int WriteArchive(const std::vector<Item>& items, const fs::path& target, std::string* error) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path temp = HiddenSibling(parent, target.filename().string());
  const Utf8NamesOnThisThread utf8_names;
  WriteHandle a(archive_write_new(), &archive_write_free);
  if (!a) return Fail(error, "archive_write_new: out of memory");
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(a.get()) != ARCHIVE_OK)
    return Fail(error, "set zip format: " + ArchiveText(a.get()));
  archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8");
  if (archive_write_open_filename(a.get(), temp.c_str()) != ARCHIVE_OK)
    return Fail(error, "create " + temp.string() + ": " + ArchiveText(a.get()));
  std::error_code ec;
  int files = 0;
  for (const Item& item : items) {
    if (!WriteEntry(a.get(), item, error)) {
      a.reset();
      fs::remove(temp, ec);
      return -1;
    }
    if (!item.is_folder) ++files;
  }
  const bool closed = archive_write_close(a.get()) == ARCHIVE_OK;
  const std::string close_text = closed ? "" : ArchiveText(a.get());
  a.reset();
  if (!closed) {
    fs::remove(temp, ec);
    return Fail(error, "finish " + temp.string() + ": " + close_text);
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Fail(error, "rename into " + target.string() + ": " + ec.message());
  }
  return files;
}

// The entry's name as a path below the target folder, or nothing when it would leave it.
// "\" counts as a separator too, so names written on Windows are judged by the same rule.
std::optional<fs::path> SafeRelative(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  fs::path rel;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= part;
    start = end + 1;
  }
  return rel;
}

struct Unpacked {
  fs::path rel;
  bool is_folder = false;
};

// Every folder between the target and the entry's place that already exists must be a real folder:
// a symbolic link there would carry the entry elsewhere.
bool PlaceIsInside(const fs::path& folder, const Unpacked& entry, std::string* error) {
  fs::path at = folder;
  std::error_code ec;
  const fs::path parents = entry.rel.parent_path();
  for (const fs::path& part : parents) {
    at /= part;
    const fs::file_status s = fs::symlink_status(at, ec);
    if (ec || s.type() == fs::file_type::not_found) return true;
    if (s.type() != fs::file_type::directory)
      return Fail(error, "refused " + entry.rel.generic_string() + ": " + at.string() + " is not a real folder"), false;
  }
  const fs::file_status s = fs::symlink_status(folder / entry.rel, ec);
  if (s.type() == fs::file_type::not_found || ec) return true;
  if (entry.is_folder && s.type() != fs::file_type::directory)
    return Fail(error, "refused folder " + entry.rel.generic_string() + ": a file or link is in its place"), false;
  if (!entry.is_folder && s.type() == fs::file_type::directory)
    return Fail(error, "refused file " + entry.rel.generic_string() + ": a folder is in its place"), false;
  return true;
}

// Reads the whole archive into staging; false with *error on the first bad entry.
bool UnpackInto(archive* a, const fs::path& staging, uint64_t max_bytes, std::vector<Unpacked>* entries,
                std::string* error) {
  std::set<fs::path> seen;
  uint64_t total = 0;
  std::vector<char> chunk(kChunkBytes);
  for (int index = 1;; ++index) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r < ARCHIVE_WARN)
      return Fail(error, "damaged archive: entry " + std::to_string(index) + ": " + ArchiveText(a)), false;
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (!raw) return Fail(error, "damaged archive: entry " + std::to_string(index) + " has no name"), false;
    const std::string name = raw;
    const std::optional<fs::path> rel = SafeRelative(name);
    if (!rel) return Fail(error, "refused entry \"" + name + "\": its path leaves the target folder"), false;
    if (archive_entry_hardlink(entry))
      return Fail(error, "refused entry \"" + name + "\": links are not unpacked"), false;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return Fail(error, "refused entry \"" + name + "\": only files and folders are unpacked"), false;
    const bool is_folder = type == AE_IFDIR;
    if (rel->empty()) {
      if (is_folder) continue;  // "./": the target itself
      return Fail(error, "refused entry \"" + name + "\": a file without a name"), false;
    }
    std::error_code ec;
    const fs::path place = staging / *rel;
    if (is_folder) {
      fs::create_directories(place, ec);
      if (ec) return Fail(error, "make folder " + rel->generic_string() + ": " + ec.message()), false;
    } else {
      fs::create_directories(place.parent_path(), ec);
      if (ec) return Fail(error, "make folder for " + rel->generic_string() + ": " + ec.message()), false;
      std::ofstream out(place, std::ios::binary | std::ios::trunc);
      if (!out) return Fail(error, "create " + rel->generic_string() + " (a folder of that name?)"), false;
      for (;;) {
        const la_ssize_t got = archive_read_data(a, chunk.data(), chunk.size());
        if (got < 0) return Fail(error, "damaged archive: data of \"" + name + "\": " + ArchiveText(a)), false;
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
        if (total > max_bytes)
          return Fail(error, "refused archive: it unpacks past " + std::to_string(max_bytes) + " bytes"), false;
        out.write(chunk.data(), got);
      }
      out.close();
      if (!out) return Fail(error, "write " + rel->generic_string()), false;
      if (archive_entry_perm(entry) & 0111)
        fs::permissions(place, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
    }
    if (seen.insert(*rel).second) entries->push_back({*rel, is_folder});
  }
}

}  // namespace

int PackTree(const fs::path& folder, const fs::path& archive_path, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Fail(error, "not a folder: " + folder.string());
  const fs::path own = fs::absolute(archive_path, ec).lexically_normal();
  std::vector<Item> items;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return Fail(error, "list " + folder.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(error, "list " + folder.string() + ": " + ec.message());
    const fs::file_status s = it->symlink_status(ec);
    if (ec) return Fail(error, "stat " + it->path().string() + ": " + ec.message());
    if (s.type() != fs::file_type::directory && s.type() != fs::file_type::regular) continue;
    if (fs::absolute(it->path(), ec).lexically_normal() == own) continue;
    items.push_back(
        {it->path().lexically_relative(folder).generic_string(), it->path(), s.type() == fs::file_type::directory});
  }
  if (ec) return Fail(error, "list " + folder.string() + ": " + ec.message());
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  return WriteArchive(items, archive_path, error);
}

int PackFiles(const std::vector<fs::path>& files, const fs::path& archive_path, std::string* error) {
  std::vector<Item> items;
  std::set<std::string> names;
  for (const fs::path& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return Fail(error, "not a file: " + file.string());
    const std::string name = file.filename().string();
    if (!names.insert(name).second) return Fail(error, "two files are named " + name);
    items.push_back({name, file, false});
  }
  return WriteArchive(items, archive_path, error);
}

uint64_t DefaultUnpackBound(uint64_t archive_bytes) {
  return std::max<uint64_t>(uint64_t{64} << 20, archive_bytes * 10);
}

int Unpack(const fs::path& archive_path, const fs::path& folder, std::string* error, uint64_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(archive_path, ec)) return Fail(error, "no archive at " + archive_path.string());
  const Utf8NamesOnThisThread utf8_names;
  ReadHandle a(archive_read_new(), &archive_read_free);
  if (!a) return Fail(error, "archive_read_new: out of memory");
  archive_read_support_format_zip_seekable(a.get());  // the central directory must be there: a cut archive is refused
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kChunkBytes) != ARCHIVE_OK)
    return Fail(error, "damaged archive: open " + archive_path.string() + ": " + ArchiveText(a.get()));
  const bool existed = fs::exists(folder, ec);
  if (existed && !fs::is_directory(folder, ec)) return Fail(error, "not a folder: " + folder.string());
  fs::create_directories(folder, ec);
  if (ec) return Fail(error, "make " + folder.string() + ": " + ec.message());
  const fs::path staging = HiddenSibling(folder, "packvault");
  fs::create_directory(staging, ec);
  if (ec) return Fail(error, "make " + staging.string() + ": " + ec.message());
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{staging};

  std::vector<Unpacked> entries;
  if (!UnpackInto(a.get(), staging, max_bytes, &entries, error)) return -1;
  a.reset();
  for (const Unpacked& entry : entries)
    if (!PlaceIsInside(folder, entry, error)) return -1;
  int files = 0;
  for (const Unpacked& entry : entries) {
    const fs::path place = folder / entry.rel;
    if (entry.is_folder) {
      fs::create_directories(place, ec);
      if (ec) return Fail(error, "make folder " + entry.rel.generic_string() + ": " + ec.message());
      continue;
    }
    fs::create_directories(place.parent_path(), ec);
    if (ec) return Fail(error, "make folder for " + entry.rel.generic_string() + ": " + ec.message());
    fs::rename(staging / entry.rel, place, ec);
    if (ec) return Fail(error, "put " + entry.rel.generic_string() + " in place: " + ec.message());
    ++files;
  }
  return files;
}

}  // namespace packvault
