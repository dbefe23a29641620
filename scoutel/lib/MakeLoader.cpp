/*
 * Finds a make's plug-in DLL, collects its entry pointers and publishes both as one TBound. Bind
 * fills the TBound privately under the lock and stores its pointer only after the required entries
 * are all found, so lock-free readers such as Api see nothing or a complete set. Unload deletes
 * the TBound, so no reference from Api may be in use by then.
 */
#include "scoutel/lib/MakeLoader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "compat/paths.h"
#include "scoutel/KvzGlobal.h"

namespace scoutel {

std::unique_ptr<compat::Library> LoadFromFolder(const std::filesystem::path& folder, const std::string& name) {
  std::string error;
  auto library = compat::Library::LoadFromFolder(folder, name, &error);
  if (!library && !error.empty()) DebugError(error + " (from " + folder.string() + ")");
  return library;
}

std::unique_ptr<compat::Library> LoadBesideProgram(const std::string& name, const char* subFolder) {
  const std::filesystem::path& program = compat::ProgramDir();
  if (subFolder)
    if (auto library = LoadFromFolder(program / subFolder, name)) return library;
  return LoadFromFolder(program, name);
}

TMakeLibrary::~TMakeLibrary() {
  Unload();
}

const TPluginEntries& TMakeLibrary::Api() const {
  // Gives callers a table of nulls to test while nothing is bound, so the reference is valid
  // either way.
  static constexpr TPluginEntries kUnbound{};
  const TBound* bound = bound_.load(std::memory_order_acquire);
  return bound ? bound->Api : kUnbound;
}

std::string TMakeLibrary::Path() const {
  // The lock keeps Unload from deleting the module while its path is being copied.
  std::lock_guard g(lock_);
  const TBound* bound = bound_.load(std::memory_order_relaxed);
  return bound ? bound->Module->path() : std::string();
}

int TMakeLibrary::BoundRequired() const {
  const TBound* bound = bound_.load(std::memory_order_acquire);
  return bound ? bound->Required : 0;
}

int TMakeLibrary::BoundOptional() const {
  const TBound* bound = bound_.load(std::memory_order_acquire);
  return bound ? bound->Optional : 0;
}

void TMakeLibrary::Bind() {
  std::lock_guard g(lock_);
  if (bound_.load(std::memory_order_relaxed)) return;
  auto module = LoadBesideProgram(table_->FileName, table_->SubFolder);
  if (!module) return;
  auto bound = std::make_unique<TBound>();
  auto* base = reinterpret_cast<unsigned char*>(&bound->Api);
  // The prefixed names in one list: the host holds the plug-in, and a host that frees this library
  // after every call binds it in every call, answered from what the first one found.
  const std::string_view prefix = table_->Prefix;
  // Each name ends in a 0, as in "NVR_Login\0NVR_Logout\0", and addresses[i] belongs to row i.
  std::string names;
  names.reserve(table_->Rows.size() * (prefix.size() + kEntryNameSize));
  for (const TEntryRow& row : table_->Rows) names.append(prefix).append(row.Name).push_back('\0');
  std::vector<void*> addresses(table_->Rows.size());
  module->FindAll(names, addresses);
  for (size_t i = 0; i < table_->Rows.size(); ++i) {
    const TEntryRow& row = table_->Rows[i];
    void* address = addresses[i];
    if (!address && row.Use == TEntryUse::Required) {
      // The DLL is not of this make's shape: nothing of it is used, and it is freed again.
      throw TLoaderError("Assertion failure (" + std::string(table_->Unit) + ", line " + DecimalText(row.Line) +
                         "): " + std::string(prefix) + row.Name);
    }
    if (address) ++(row.Use == TEntryUse::Required ? bound->Required : bound->Optional);
    // The fields have differing function-pointer types, so the raw address is copied to the row's
    // offset; a missing optional entry writes null.
    std::memcpy(base + row.Offset, &address, sizeof address);
  }
  bound->Module = std::move(module);
  // The release store pairs with the acquire loads, making the filled entries visible to a reader
  // that sees the pointer.
  bound_.store(bound.release(), std::memory_order_release);
}

void TMakeLibrary::Unload() {
  std::lock_guard g(lock_);
  // Without a bound DLL this deletes null, which does nothing, so repeated calls are harmless.
  delete bound_.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace scoutel
