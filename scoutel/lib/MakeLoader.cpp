#include "MakeLoader.h"

#include <cstring>

#include "KvzGlobal.h"
#include "compat/ascii.h"
#include "compat/paths.h"

namespace scoutel {

std::unique_ptr<compat::Library> LoadFromFolder(const std::filesystem::path& folder, const std::string& name) {
  const auto path = compat::FindFileNoCase(folder, compat::LibraryFileName(name));
  if (path.empty()) return nullptr;
  std::string error;
  auto library = compat::Library::Load(path.string(), &error);
  if (!library) DebugLog("load " + path.string() + ": " + error);
  return library;
}

std::unique_ptr<compat::Library> LoadBesideProgram(const std::string& name, const char* subFolder) {
  const std::filesystem::path program = compat::ProgramDir();
  if (subFolder)
    if (auto library = LoadFromFolder(program / subFolder, name)) return library;
  return LoadFromFolder(program, name);
}

bool TMakeLibrary::Loaded() const {
  std::lock_guard g(lock_);
  return module_ != nullptr;
}

std::string TMakeLibrary::Path() const {
  std::lock_guard g(lock_);
  return module_ ? module_->path() : std::string();
}

void TMakeLibrary::Bind() {
  std::lock_guard g(lock_);
  if (module_) return;
  auto module = LoadBesideProgram(table_.FileName, table_.SubFolder);
  if (!module) return;
  TPluginEntries api;
  auto* base = reinterpret_cast<unsigned char*>(&api);
  int required = 0, optional = 0;
  for (const TEntryRow& row : table_.Rows) {
    const std::string name = std::string(table_.Prefix) + row.Name;
    void* address = module->Symbol(name.c_str());
    if (!address && row.Use == TEntryUse::Required) {
      // The DLL is not of this make's shape: nothing of it is used, and it is freed again.
      throw TLoaderError("Assertion failure (" + std::string(table_.Unit) + ", line " + std::to_string(row.Line) +
                         "): " + name);
    }
    if (address) ++(row.Use == TEntryUse::Required ? required : optional);
    std::memcpy(base + row.Offset, &address, sizeof address);
  }
  api_ = api;
  bound_required_ = required;
  bound_optional_ = optional;
  module_ = std::move(module);
}

void TMakeLibrary::Unload() {
  std::lock_guard g(lock_);
  api_ = TPluginEntries{};
  module_.reset();
}

}  // namespace scoutel
