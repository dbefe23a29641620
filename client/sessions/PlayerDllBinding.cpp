/*
 * Loads one make's player library and fills its table of function pointers, all or nothing. Bind
 * collects the prefixed names and the address of each pointer, has them looked up together, and
 * publishes the table through bound_, which Api and Bound read without the lock.
 */
#include "client/sessions/PlayerDllBinding.h"

#include <vector>

#include "compat/debug.h"
#include "compat/library.h"

TPlayerDllBinding::TPlayerDllBinding(const char* Unit, const char* Library, const char* Prefix, bool PerPortDDraw)
    : unit_(Unit), prefix_(Prefix), per_port_ddraw_(PerPortDDraw), library_(Library) {}

// Defined here because the header only forward-declares compat::Library, which the unique_ptr
// needs complete to delete.
TPlayerDllBinding::~TPlayerDllBinding() = default;

// Has no effect after a successful Bind, because later calls return before reading library_.
void TPlayerDllBinding::SetLibraryName(const std::string& Name) {
  std::lock_guard<std::mutex> g(lock_);
  library_ = Name;
}

std::string TPlayerDllBinding::LastError() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_error_;
}

bool TPlayerDllBinding::Bind() {
  if (bound_.load()) return true;
  std::lock_guard<std::mutex> g(lock_);
  // Another thread may have finished binding while this one waited for the lock.
  if (bound_.load()) return true;
  std::string why;
  auto lib = compat::Library::Load(library_, &why);
  if (!lib) {
    last_error_ = std::string(unit_) + ": cannot load " + library_ + ": " + why;
    compat::TraceError(last_error_);
    return false;
  }
  // Filled as a local, so a failed lookup leaves api_ untouched.
  TPlayerDllApi api;
  std::vector<std::string> names;
  std::vector<void**> slots;
  const std::string prefix = prefix_;
  if (per_port_ddraw_) {
    names.push_back(prefix + "InitDDrawEx");
    slots.push_back(reinterpret_cast<void**>(&api.InitDDrawEx));
    names.push_back(prefix + "RealeseDDrawEx");
    slots.push_back(reinterpret_cast<void**>(&api.RealeseDDrawEx));
  } else {
    names.push_back(prefix + "InitDDraw");
    slots.push_back(reinterpret_cast<void**>(&api.InitDDraw));
    names.push_back(prefix + "RealeseDDraw");
    slots.push_back(reinterpret_cast<void**>(&api.RealeseDDraw));
  }
#define CORVEL_PLAYER_NAME(name, result, params) \
  names.push_back(prefix + #name);               \
  slots.push_back(reinterpret_cast<void**>(&api.name));
  CORVEL_PLAYER_CALLED(CORVEL_PLAYER_NAME)
#undef CORVEL_PLAYER_NAME
#define CORVEL_PLAYER_UNUSED_NAME(name) \
  names.push_back(prefix + #name);      \
  slots.push_back(&api.name);
  CORVEL_PLAYER_UNCALLED(CORVEL_PLAYER_UNUSED_NAME)
#undef CORVEL_PLAYER_UNUSED_NAME
  std::vector<compat::EntryBinding> table;
  // The table keeps pointers into the strings of names, so names must not grow after this point: a
  // reallocation could leave them dangling.
  for (size_t k = 0; k < names.size(); ++k) table.push_back({names[k].c_str(), slots[k], true});
  std::vector<std::string> missing;
  if (!compat::BindEntries(*lib, table, &missing)) {
    last_error_ = std::string(unit_) + ": " + library_ + " lacks";
    for (const auto& m : missing) last_error_ += " " + m;
    compat::TraceError(last_error_);
    return false;  // nothing is bound; the next port tries again
  }
  api_ = api;
  module_ = std::move(lib);
  last_error_.clear();
  ++bind_count_;
  // Set last, so a reader that sees true also sees the finished api_.
  bound_.store(true);
  return true;
}
