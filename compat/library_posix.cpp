#include <dlfcn.h>

#include <system_error>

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
// The program folder's file whose name matches without regard to case, or empty.
std::filesystem::path FindInProgramDir(const std::string& file) {
  const auto dir = ProgramDir();
  std::error_code ec;
  if (std::filesystem::exists(dir / file, ec)) return dir / file;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (AsciiEqualNoCase(entry.path().filename().string(), file)) return entry.path();
  }
  return {};
}
}  // namespace

std::unique_ptr<Library> Library::Load(const std::string& name, std::string* error) {
  const std::string file = LibraryFileName(name);
  std::string target = file;
  if (file.find('/') == std::string::npos) {
    if (auto local = FindInProgramDir(file); !local.empty()) target = local.string();
  }
  dlerror();
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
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
