/*
 * Hands COM the factory for one class, and answers from the live objects and the factory's lock
 * count whether the library may be unloaded. Registering and unregistering both build their record
 * with Registration(), so removal names the same entries that were written.
 */
#include "support/storvan/StorvanServer.h"

#include "support/storvan/CoDiskManager.h"

namespace {

std::atomic<long> server_locks{0};

compat::ObjectFactory<TCoDiskManager> factory(&server_locks);

compat::ServerRegistration Registration() {
  compat::ServerRegistration r;
  r.clsid = CLASS_CoDiskManager;
  r.description = "CoDiskManager Object";
  // The address of a function in this library identifies its own file rather than the host
  // program's.
  r.library = compat::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  r.threading_model = "Apartment";
  r.prog_id = "DiskManager.CoDiskManager";
  r.type_library = LIBID_DiskManager;
  r.type_library_version = "1.0";
  r.type_library_description = "DiskManager Library";
  r.interfaces = {{IID_ICoDiskManager, "ICoDiskManager"}, {DIID_ICoDiskManagerEvents, "ICoDiskManagerEvents"}};
  return r;
}

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLASS_CoDiskManager)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, object);
}

HRESULT DllCanUnloadNow() {
  return g_storvan_objects.load() == 0 && server_locks.load() <= 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
  try {
    return compat::RegisterServer(Registration());
  } catch (...) {
    // A C++ exception must not cross the COM boundary, so it becomes a failure code.
    return SELFREG_E_CLASS;
  }
}

HRESULT DllUnregisterServer() {
  try {
    return compat::UnregisterServer(Registration());
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
