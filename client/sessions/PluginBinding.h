#pragma once
// TPluginLibrary: one device plug-in loaded on first use and bound by name. The binding units
// (XMDVRsdk, ONVDVRsdk, DHDVRsdk; the LAN-search plug-in's in NetDVRCore) each own one; the entries
// each binds, and the order they are looked up in, are one table with a column per device plug-in
// (PluginBinding.cpp). The LAN-search plug-in Probel binds the six Search entries only, all optional.
//
// A plug-in file that does not load leaves the library unloaded and binds nothing, so the next
// Bind tries again. A required entry that is missing is a broken installation: the process stops
// with "Assertion failure", the unit's source file and the line of that entry. Optional entries
// stay null when missing; the sessions test them before every call.
//
// Threads: Bind may run on any thread (it serialises itself); Loaded() is read without a lock and
// the entries are written before it turns true and never change afterwards, until Unload.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "compat/library.h"
#include "plugins/common/PluginInterface.h"

// One pointer per entry of the plug-in interface, named as in CORVEL_PLUGIN_ENTRIES.
struct TPluginEntries {
#define CORVEL_PLUGIN_ENTRY_FIELD(name, type) type name = nullptr;
  CORVEL_PLUGIN_ENTRIES(CORVEL_PLUGIN_ENTRY_FIELD)
#undef CORVEL_PLUGIN_ENTRY_FIELD
  // Entries some plug-ins offer beyond the interface (the TA plug-in's colour pair): bound so a
  // binding can tell, never called.
  void* SetColor = nullptr;
  void* GetColor = nullptr;
};

// How a plug-in's entry is bound: required, optional, or not at all.
enum class TEntryUse : uint8_t { Skip, Required, Optional };

// The device plug-ins with a binding unit, in the columns of the binding table.
enum class TPluginKind : uint8_t { Marlin, Harrow, DH, TA, Probel };

class TPluginLibrary {
 public:
  // unit: the binding unit's source file as the assertion names it ("p2p\platform\XMDVRsdk").
  TPluginLibrary(const char* unit, std::string prefix, std::string file, TPluginKind kind);
  ~TPluginLibrary();
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;

  // Loads and binds when not loaded yet; stops the process when a required entry is missing.
  void Bind();
  bool Loaded() const { return loaded_.load(std::memory_order_acquire); }
  // Frees the module (the program's end; tests that change the plug-in folder).
  void Unload();
  // The bound entries; only meaningful while Loaded().
  const TPluginEntries& Api() const { return api_; }
  const std::string& FileName() const { return file_; }

 private:
  const char* unit_;
  std::string prefix_;
  std::string file_;
  TPluginKind kind_;
  std::mutex bind_lock_;                     // serialises Bind and Unload
  std::unique_ptr<compat::Library> module_;  // guarded by bind_lock_
  TPluginEntries api_;                       // written under bind_lock_ before loaded_ turns true
  std::atomic<bool> loaded_{false};
};

// Loads a plug-in file by the name the system gives it ("MARLIN.DLL"): from the plug-in folder
// when one is set (matching without regard to case), else as compat::Library does (the program
// folder first). Null when it does not load.
std::unique_ptr<compat::Library> LoadPluginFile(const std::string& name);
// The folder the plug-ins are loaded from; empty (the default) means the program folder. Tests
// point it at a temporary folder holding the plug-in files they want.
void SetPluginFolder(const std::filesystem::path& folder);
