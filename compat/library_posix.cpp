#include <dlfcn.h>

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "library.h"
#include "paths.h"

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
// What a case-blind search found before, by folder and asked-for name (guarded by g_found_lock):
// a file found once is taken again while it is still there, so a library loaded again and again
// (a plug-in per device call) does not read the whole folder each time.
std::map<std::pair<std::string, std::string>, std::filesystem::path> g_found;
}  // namespace

std::filesystem::path FindFileNoCase(const std::filesystem::path& folder, const std::string& file) {
  std::error_code ec;
  if (auto exact = folder / file; std::filesystem::is_regular_file(exact, ec)) return exact;
  const auto key = std::make_pair(folder.string(), file);
  {
    std::lock_guard g(g_found_lock);
    if (auto it = g_found.find(key); it != g_found.end()) {
      if (std::filesystem::is_regular_file(it->second, ec)) return it->second;
      g_found.erase(it);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!AsciiEqualNoCase(entry.path().filename().string(), file)) continue;
    std::lock_guard g(g_found_lock);
    g_found[key] = entry.path();
    return entry.path();
  }
  return {};
}

std::unique_ptr<Library> Library::Load(const std::string& name, std::string* error, Binding binding) {
  const std::string file = LibraryFileName(name);
  std::string target = file;
  if (file.find('/') == std::string::npos) {
    if (auto local = FindFileNoCase(ProgramDir(), file); !local.empty()) target = local.string();
  }
  dlerror();
  void* handle = dlopen(target.c_str(), (binding == Binding::kAtLoad ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* why = dlerror();
      *error = "load " + name + ": " + (why != nullptr ? why : "unknown error");
    }
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle, target));
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Library::Symbol(const char* entry) const {
  return dlsym(handle_, entry);
}

bool BindEntries(const Library& lib, std::span<const EntryBinding> table, std::vector<std::string>* missing) {
  bool ok = true;
  for (const auto& e : table) {
    *e.slot = lib.Symbol(e.name);
    if (*e.slot == nullptr && e.required) {
      ok = false;
      if (missing != nullptr) missing->emplace_back(e.name);
    }
  }
  return ok;
}

}  // namespace compat
