/*
 * Loads PlayCtrl.dll at run time and fills one global function pointer per entry of the
 * CORVEL_PLAYM4_ENTRIES list, which is expanded again to define, bind, clear and count them.
 * Callers go through EnsurePlayerLibrary first, then test the pointer they need.
 */
#include "client/sessions/AllRealPlayApi.h"

#include <memory>
#include <mutex>
#include <vector>

#include "compat/library.h"

namespace AllRealPlayApi {

#define CORVEL_PLAYM4_DEFINE(name, result, params) name##_t name = nullptr;
CORVEL_PLAYM4_ENTRIES(CORVEL_PLAYM4_DEFINE)
#undef CORVEL_PLAYM4_DEFINE

namespace {

std::unique_ptr<compat::Library> g_module;
std::once_flag g_once;
bool g_loaded = false;

}  // namespace

bool BindPlayerLibrary() {
  std::string why;
  auto lib = compat::Library::Load("PlayCtrl.dll", &why);
  if (!lib) return false;
  const compat::EntryBinding table[] = {
#define CORVEL_PLAYM4_BIND(name, result, params) {#name, reinterpret_cast<void**>(&name), false},
      CORVEL_PLAYM4_ENTRIES(CORVEL_PLAYM4_BIND)
#undef CORVEL_PLAYM4_BIND
  };
  std::vector<std::string> missing;
  // Entries the library lacks do not fail the bind: the result is true once the library loads, so
  // a single pointer may still be null.
  compat::BindEntries(*lib, table, &missing);
  g_module = std::move(lib);
  if (PlayM4_SetJpegQuality) PlayM4_SetJpegQuality(100);
  return true;
}

void UnbindPlayerLibrary() {
// The pointers are cleared before the module is released, so none is left pointing into an
// unloaded library.
#define CORVEL_PLAYM4_CLEAR(name, result, params) name = nullptr;
  CORVEL_PLAYM4_ENTRIES(CORVEL_PLAYM4_CLEAR)
#undef CORVEL_PLAYM4_CLEAR
  g_module.reset();
}

bool EnsurePlayerLibrary() {
  // One attempt per process, shared by all threads; a failed load is remembered, not retried.
  std::call_once(g_once, [] { g_loaded = BindPlayerLibrary(); });
  return g_loaded;
}

int BoundEntryCount() {
  int n = 0;
#define CORVEL_PLAYM4_COUNT(name, result, params) n += name != nullptr;
  CORVEL_PLAYM4_ENTRIES(CORVEL_PLAYM4_COUNT)
#undef CORVEL_PLAYM4_COUNT
  return n;
}

}  // namespace AllRealPlayApi
