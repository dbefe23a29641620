/*
 * Gives out the class factories of the two wave classes, tells the host whether the library may be
 * unloaded, and records or removes its registration. Unloading depends on two counts: the live
 * objects, kept by the classes themselves, and the server locks, kept here. Registering and
 * unregistering walk the same built list, so what one writes the other knows to remove.
 */
#include "sdk/IWave/IWaveServer.h"

#include "sdk/IWave/WaveObjects.h"

namespace {

// Both factories get its address, so one count covers locks taken through either class.
std::atomic<long> server_locks{0};
compat::ObjectFactory<TWaveInObject> wave_in_factory(&server_locks);
compat::ObjectFactory<TWaveOutObject> wave_out_factory(&server_locks);

// Both classes name the one type library and the three interfaces; for the removal only the first
// carries them, since a key removed once is not there to remove again.
std::vector<compat::ServerRegistration> Registrations(bool ForRemoval = false) {
  std::vector<compat::ServerRegistration> out;
  for (int i = 0; i < 2; ++i) {
    compat::ServerRegistration r;
    r.clsid = i == 0 ? CLASS_TWaveIn : CLASS_TWaveOut;
    r.description = i == 0 ? "TWaveIn Object" : "TWaveOut Object";
    // The address of a function in this library leads ModulePath to this library's file, not to
    // the host program's.
    r.library = compat::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    r.threading_model = "Both";
    r.prog_id = i == 0 ? "IWave.TWaveIn" : "IWave.TWaveOut";
    r.type_library = LIBID_IWave;
    r.type_library_version = "1.0";
    r.type_library_description = "IWave Library";
    r.interfaces = {{IID_IWaveIn, "IWaveIn"}, {IID_IWaveOut, "IWaveOut"}, {DIID_IWaveInEvents, "IWaveInEvents"}};
    if (ForRemoval && i > 0) {
      r.type_library = IID_NULL;
      r.interfaces.clear();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid == CLASS_TWaveIn) return wave_in_factory.QueryInterface(riid, object);
  if (clsid == CLASS_TWaveOut) return wave_out_factory.QueryInterface(riid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() {
  // A lock count below zero is treated as no lock.
  return g_iwave_objects.load() == 0 && server_locks.load() <= 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
  try {
    for (const auto& r : Registrations()) {
      const HRESULT hr = compat::RegisterServer(r);
      // The first failure ends the loop; a class recorded before it stays recorded.
      if (hr != S_OK) return hr;
    }
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT DllUnregisterServer() {
  try {
    HRESULT result = S_OK;
    for (const auto& r : Registrations(true)) {
      const HRESULT hr = compat::UnregisterServer(r);
      // A failure is kept but the loop goes on, so the other class is still removed.
      if (hr != S_OK) result = hr;
    }
    return result;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
