#pragma once
// Loading libraries by the file names the system gives them ("HCNetSDK.dll") and binding their
// entries by name. A missing library or entry is reported, never a crash.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace compat {

namespace detail {
struct LoadedLibrary;
}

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
  // The library Name in Folder, the file name matched without regard to case. One the process
  // holds already under its name there (as written, or as a case-blind search of the folder found
  // it before) is taken again (one more reference) without reading the folder. nullptr when the
  // folder has no such file (*error untouched) or it does not load (*error filled).
  static std::unique_ptr<Library> LoadFromFolder(const std::filesystem::path& folder, const std::string& name,
                                                 std::string* error = nullptr, Binding binding = Binding::kAtLoad);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The entry's address, or nullptr when the library has no such entry.
  void* Symbol(const char* entry) const;
  template <class Fn>
  Fn Entry(const char* entry) const {
    return reinterpret_cast<Fn>(Symbol(entry));
  }
  // The addresses of Entries, names each ended by its 0 ("NVR_Login\0NVR_Logout\0"), in their
  // order into Addresses (nullptr for one the library lacks, and for any beyond the names), each
  // as ExportTable finds it. The same list asked again while the library stays loaded is answered
  // from what was found the first time, however many Library objects hold it.
  void FindAll(std::string_view entries, std::span<void*> addresses) const;
  const std::string& path() const;

 private:
  friend class ExportTable;
  explicit Library(detail::LoadedLibrary* loaded) : loaded_(loaded) {}
  void* handle() const;
  static std::unique_ptr<Library> Open(const std::string& target, const std::string& name, std::string* error,
                                       Binding binding);
  // The library the process holds already under exactly this path, or nullptr (none is loaded).
  static std::unique_ptr<Library> Held(const std::string& path, Binding binding);
  // File in Folder as LoadFromFolder takes it; *found false when the folder has no such file.
  static std::unique_ptr<Library> FromFolder(const std::filesystem::path& folder, const std::string& file,
                                             const std::string& name, std::string* error, Binding binding, bool* found);
  // Every Library of one path shares one system handle, counted here, and freed by the last.
  static std::unique_ptr<Library> Again(const std::string& path);
  static std::unique_ptr<Library> Adopt(void* handle, const std::string& path);
  detail::LoadedLibrary* loaded_;
};

// The entries a library defines itself, found by name in its own export table: for binding many
// entries at once (a plug-in's whole interface in every call of a host that frees it after each
// call), without the system loader's work for each name (its lock, finding the caller, recording
// the dependency). A name that table does not answer plainly (absent there, or one the loader
// must resolve: an indirect function, thread-local data, a versioned symbol) goes to Symbol, so
// every answer is Symbol's. Valid while the library is loaded.
class ExportTable {
 public:
  explicit ExportTable(const Library& library);
  void* Find(const char* entry) const;

 private:
  const Library& library_;
  uintptr_t base_ = 0;
  const uint32_t* hash_ = nullptr;  // the GNU hash section; nullptr: every name goes to Symbol
  const void* symbols_ = nullptr;
  const char* strings_ = nullptr;
  const uint16_t* versions_ = nullptr;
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
