#include "StorvanServer.h"

#include "CoDiskManager.h"

namespace {

std::atomic<long> server_locks{0};

// The one factory of the library; it lives as long as the library and counts nothing itself.
class TDiskManagerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      auto* manager = new TCoDiskManager();
      const HRESULT hr = manager->QueryInterface(riid, object);
      manager->Release();  // the creation reference; the interface asked for holds its own
      return hr;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock != FALSE)
      ++server_locks;
    else
      --server_locks;
    return S_OK;
  }
};

TDiskManagerFactory factory;

compat::ServerRegistration Registration() {
  compat::ServerRegistration r;
  r.clsid = CLASS_CoDiskManager;
  r.description = "CoDiskManager Object";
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
