#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "compat/library.h"
#include "compat/paths.h"

#include "compat/ascii.h"

namespace compat {

std::string LibraryFileName(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) return name;
  if (name.find(".so.") != std::string::npos) return name;
  std::string base = name;
  if (base.size() > 4 && AsciiEndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

namespace {
std::mutex g_found_lock;
// What a case-blind search found before, by the path as written (guarded by g_found_lock): a file
// found once is taken again while it is still there, so a library loaded again and again (a
// plug-in per device call) does not read the whole folder each time.
std::map<std::string, std::filesystem::path, std::less<>> g_found;

// Folder / File as the path's operator/ writes it; a plain file name is joined without parsing
// the folder into its parts.
std::string InFolder(const std::filesystem::path& folder, const std::string& file) {
  if (folder.empty() || file.find('/') != std::string::npos) return (folder / file).string();
  std::string joined = folder.native();
  if (joined.back() != '/') joined += '/';
  return joined += file;
}
}  // namespace

std::filesystem::path FindFileNoCase(const std::filesystem::path& folder, const std::string& file) {
  std::error_code ec;
  const std::string written = InFolder(folder, file);
  if (std::filesystem::is_regular_file(written, ec)) return written;
  {
    std::lock_guard g(g_found_lock);
    if (auto it = g_found.find(written); it != g_found.end()) {
      if (std::filesystem::is_regular_file(it->second, ec)) return it->second;
      g_found.erase(it);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!AsciiEqualNoCase(entry.path().filename().string(), file)) continue;
    std::lock_guard g(g_found_lock);
    g_found[written] = entry.path();
    return entry.path();
  }
  return {};
}

namespace {

int OpenMode(Library::Binding binding) {
  return (binding == Library::Binding::kAtLoad ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
}

}  // namespace

namespace detail {

// One system handle of a library loaded through Library, and what its name lists found.
struct LoadedLibrary {
  void* handle;
  std::string path;
  bool shared;     // listed by its path, for later loads of that path to share
  int references;  // Library objects holding it (guarded by g_loaded_lock)
  std::mutex found_lock;
  // The name lists FindAll was asked, with their answers (guarded by found_lock).
  std::vector<std::pair<std::string, std::vector<void*>>> found;
};

}  // namespace detail

namespace {

std::mutex g_loaded_lock;

// The libraries loaded through Library, by the path they were loaded under (guarded by
// g_loaded_lock). Never destroyed: a Library can outlive the static objects of this library.
std::map<std::string, detail::LoadedLibrary*, std::less<>>& LoadedByPath() {
  static auto* loaded = new std::map<std::string, detail::LoadedLibrary*, std::less<>>;
  return *loaded;
}

// Name lists a library remembers what it found for: the tables of the few callers that bind it.
constexpr size_t kFoundListsKept = 16;

}  // namespace

std::unique_ptr<Library> Library::Again(const std::string& path) {
  std::lock_guard g(g_loaded_lock);
  const auto& loaded = LoadedByPath();
  const auto it = loaded.find(path);
  if (it == loaded.end()) return nullptr;
  ++it->second->references;
  return std::unique_ptr<Library>(new Library(it->second));
}

// The system loader answers a path it holds with the handle it gave before, in any mode, so a
// second Library of the path takes the first one's handle and lets this reference go.
std::unique_ptr<Library> Library::Adopt(void* handle, const std::string& path) {
  std::unique_lock g(g_loaded_lock);
  auto& loaded = LoadedByPath();
  const auto it = loaded.find(path);
  if (it != loaded.end() && it->second->handle == handle) {
    ++it->second->references;
    auto library = std::unique_ptr<Library>(new Library(it->second));
    g.unlock();
    dlclose(handle);
    return library;
  }
  const bool shared = it == loaded.end();
  auto* entry = new detail::LoadedLibrary{handle, path, shared, 1, {}, {}};
  if (shared) loaded.emplace(path, entry);
  return std::unique_ptr<Library>(new Library(entry));
}

std::unique_ptr<Library> Library::Open(const std::string& target, const std::string& name, std::string* error,
                                       Binding binding) {
  if (auto again = Again(target)) return again;
  dlerror();
  void* handle = dlopen(target.c_str(), OpenMode(binding));
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* why = dlerror();
      *error = "load " + name + ": " + (why != nullptr ? why : "unknown error");
    }
    return nullptr;
  }
  return Adopt(handle, target);
}

std::unique_ptr<Library> Library::Held(const std::string& target, Binding binding) {
  if (auto again = Again(target)) return again;
  void* handle = dlopen(target.c_str(), RTLD_NOLOAD | OpenMode(binding));
  return handle != nullptr ? Adopt(handle, target) : nullptr;
}

namespace {

// What a case-blind search for the path as written found before, without looking at the disk.
std::string FoundBefore(std::string_view written) {
  std::lock_guard g(g_found_lock);
  const auto it = g_found.find(written);
  return it != g_found.end() ? it->second.string() : std::string();
}

}  // namespace

std::unique_ptr<Library> Library::FromFolder(const std::filesystem::path& folder, const std::string& file,
                                             const std::string& name, std::string* error, Binding binding,
                                             bool* found) {
  *found = true;
  // One the process holds is taken by the name it was loaded under, as a case-blind search found
  // it before or as written, without reading the folder.
  const std::string written = InFolder(folder, file);
  if (const auto before = FoundBefore(written); !before.empty())
    if (auto held = Held(before, binding)) return held;
  if (auto held = Held(written, binding)) return held;
  const auto path = FindFileNoCase(folder, file);
  *found = !path.empty();
  return *found ? Open(path.string(), name, error, binding) : nullptr;
}

std::unique_ptr<Library> Library::Load(const std::string& name, std::string* error, Binding binding) {
  const std::string file = LibraryFileName(name);
  if (file.find('/') == std::string::npos) {
    bool found = false;
    auto local = FromFolder(ProgramDir(), file, name, error, binding, &found);
    if (found) return local;
  }
  return Open(file, name, error, binding);
}

std::unique_ptr<Library> Library::LoadFromFolder(const std::filesystem::path& folder, const std::string& name,
                                                 std::string* error, Binding binding) {
  bool found = false;
  return FromFolder(folder, LibraryFileName(name), name, error, binding, &found);
}

Library::~Library() {
  {
    std::lock_guard g(g_loaded_lock);
    if (--loaded_->references > 0) return;
    if (loaded_->shared) LoadedByPath().erase(loaded_->path);
  }
  // Outside the lock: freeing a library runs its destructors, which may free libraries of theirs.
  dlclose(loaded_->handle);
  delete loaded_;
}

void* Library::handle() const {
  return loaded_->handle;
}

const std::string& Library::path() const {
  return loaded_->path;
}

void* Library::Symbol(const char* entry) const {
  return dlsym(handle(), entry);
}

void Library::FindAll(std::string_view entries, std::span<void*> addresses) const {
  detail::LoadedLibrary& loaded = *loaded_;
  {
    std::lock_guard g(loaded.found_lock);
    for (const auto& [names, found] : loaded.found) {
      if (names != entries || found.size() != addresses.size()) continue;
      std::copy(found.begin(), found.end(), addresses.begin());
      return;
    }
  }
  std::fill(addresses.begin(), addresses.end(), nullptr);
  const ExportTable exports(*this);
  size_t at = 0;
  for (void*& address : addresses) {
    const auto end = entries.find('\0', at);
    if (end == std::string_view::npos) break;  // a name without its 0 is not looked up
    address = exports.Find(entries.data() + at);
    at = end + 1;
  }
  std::lock_guard g(loaded.found_lock);
  if (loaded.found.size() < kFoundListsKept)
    loaded.found.emplace_back(std::string(entries), std::vector<void*>(addresses.begin(), addresses.end()));
}

ExportTable::ExportTable(const Library& library) : library_(library) {
  link_map* map = nullptr;
  if (dlinfo(library.handle(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return;
  base_ = map->l_addr;
  // The loader has made these addresses absolute where it could write them; elsewhere they are
  // still offsets from the library's base.
  const auto at = [&](ElfW(Addr) value) { return value < base_ ? value + base_ : value; };
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_GNU_HASH:
        hash_ = reinterpret_cast<const uint32_t*>(at(d->d_un.d_ptr));
        break;
      case DT_SYMTAB:
        symbols_ = reinterpret_cast<const void*>(at(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        strings_ = reinterpret_cast<const char*>(at(d->d_un.d_ptr));
        break;
      case DT_VERSYM:
        versions_ = reinterpret_cast<const uint16_t*>(at(d->d_un.d_ptr));
        break;
      default:
        break;
    }
  }
  if (symbols_ == nullptr || strings_ == nullptr || (hash_ != nullptr && (hash_[0] == 0 || hash_[2] == 0)))
    hash_ = nullptr;
}

void* ExportTable::Find(const char* entry) const {
  if (hash_ != nullptr) {
    // The GNU hash section: bucket count, first hashed symbol, Bloom filter words and shift, the
    // filter, the buckets, then one hash per symbol whose low bit ends its bucket's chain.
    const uint32_t buckets = hash_[0], first = hash_[1], words = hash_[2], shift = hash_[3];
    const auto* filter = reinterpret_cast<const ElfW(Addr)*>(hash_ + 4);
    const auto* bucket = reinterpret_cast<const uint32_t*>(filter + words);
    const uint32_t* chain = bucket + buckets;
    uint32_t hash = 5381;
    for (const auto* c = reinterpret_cast<const unsigned char*>(entry); *c != 0; ++c) hash = hash * 33 + *c;
    constexpr uint32_t kBits = sizeof(ElfW(Addr)) * 8;
    const ElfW(Addr) mask = (ElfW(Addr){1} << (hash % kBits)) | (ElfW(Addr){1} << ((hash >> shift) % kBits));
    if ((filter[(hash / kBits) % words] & mask) == mask) {
      for (uint32_t i = bucket[hash % buckets]; i != 0 && i >= first; ++i) {
        const uint32_t link = chain[i - first];
        const auto& sym = static_cast<const ElfW(Sym)*>(symbols_)[i];
        if ((link | 1) == (hash | 1) && std::strcmp(strings_ + sym.st_name, entry) == 0) {
          const unsigned type = ELF64_ST_TYPE(sym.st_info), bind = ELF64_ST_BIND(sym.st_info);  // as ELF32's
          // A plain definition: a function or data, global or weak, of no version of its own.
          if (sym.st_shndx != SHN_UNDEF && sym.st_value != 0 && (type == STT_FUNC || type == STT_OBJECT) &&
              (bind == STB_GLOBAL || bind == STB_WEAK) && (versions_ == nullptr || versions_[i] == 1))
            return reinterpret_cast<void*>(base_ + sym.st_value);
          break;
        }
        if ((link & 1) != 0) break;
      }
    }
  }
  return library_.Symbol(entry);
}

bool BindEntries(const Library& lib, std::span<const EntryBinding> table, std::vector<std::string>* missing) {
  std::string names;
  for (const auto& e : table) names.append(e.name).push_back('\0');
  std::vector<void*> found(table.size());
  lib.FindAll(names, found);
  bool ok = true;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& e = table[i];
    *e.slot = found[i];
    if (*e.slot == nullptr && e.required) {
      ok = false;
      if (missing != nullptr) missing->emplace_back(e.name);
    }
  }
  return ok;
}

}  // namespace compat
