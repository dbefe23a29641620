#pragma once
// Loading libraries by the file names the system gives them ("HCNetSDK.dll") and binding their
// entries by name. A missing library or entry is reported, never a crash.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace compat {

// "HCNetSDK.dll" -> "libHCNetSDK.so". A name that already ends in ".so" (or holds a ".so."
// version) or contains a '/' is kept as it is.
std::string LibraryFileName(const std::string& name);

// The regular file of Folder whose name is File without regard to ASCII case (the name as written
// first), or an empty path.
std::filesystem::path FindFileNoCase(const std::filesystem::path& folder, const std::string& file);

class Library {
 public:
  // When the library's own imports are bound: all of them by the load (a library missing one does
  // not load), or each at its first call, so that a library loaded for one call binds only what
  // that call uses (for this system's own libraries, whose imports are all there).
  enum class Binding { kAtLoad, kAtFirstCall };

  // Looks in the program folder first (matching the file name without regard to case there),
  // then lets the system loader search. On failure returns nullptr and fills *error.
  static std::unique_ptr<Library> Load(const std::string& name, std::string* error = nullptr,
                                       Binding binding = Binding::kAtLoad);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The entry's address, or nullptr when the library has no such entry.
  void* Symbol(const char* entry) const;
  template <class Fn>
  Fn Entry(const char* entry) const {
    return reinterpret_cast<Fn>(Symbol(entry));
  }
  const std::string& path() const { return path_; }

 private:
  Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::string path_;
};

// One entry of a binding table: its name, where its address goes, and whether it must exist.
struct EntryBinding {
  const char* name;
  void** slot;
  bool required;
};

// Binds every entry of the table (absent optional entries become nullptr). Returns false when a
// required entry is missing; their names are appended to *missing.
bool BindEntries(const Library& lib, std::span<const EntryBinding> table, std::vector<std::string>* missing);

}  // namespace compat
