// A COM server library for the install tests: its DllRegisterServer records its own path under
// HKEY_CLASSES_ROOT\RenovarTestServers, so a test sees which installed copies were registered.
#include "compat/com.h"
#include "compat/registry.h"
#include "compat/types.h"

extern "C" COMPAT_EXPORT HRESULT DllRegisterServer() {
  const std::string path = compat::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer)).string();
  compat::RegistryKey key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "RenovarTestServers", true);
  return key.WriteString(path, "registered") ? S_OK : E_FAIL;
}
