// A server library for the self-registration tests: its DllRegisterServer leaves a mark in the
// registry, so the test sees that it ran.
#include "compat/registry.h"
#include "compat/types.h"

extern "C" COMPAT_EXPORT HRESULT DllRegisterServer() {
  compat::RegistryKey key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "CorvelSelfRegTest", true);
  return key.WriteDword("Registered", 1) ? S_OK : E_FAIL;
}
