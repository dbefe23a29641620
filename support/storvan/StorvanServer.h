#pragma once
// The in-process server entry points of Storvan.dll. Every entry catches its own errors.
//
// DllGetClassObject: the class factory of CoDiskManager (multi-instance; each CreateInstance
//   makes a new object) for CLASS_CoDiskManager, asked as IClassFactory or IUnknown; else
//   CLASS_E_CLASSNOTAVAILABLE.
// DllCanUnloadNow: S_OK when no object is alive and no LockServer(TRUE) is pending, else S_FALSE.
// DllRegisterServer: records the class (with "Apartment" threading, the ProgID
//   "DiskManager.CoDiskManager", this library's own path), the type library "DiskManager
//   Library" 1.0 and the two interfaces under HKEY_CLASSES_ROOT.
// DllUnregisterServer: removes what DllRegisterServer recorded.
//
// COMObjectSetData / COMObjectGetData are exported too (see support/common/ComObjectAPI.h).

#include "compat/com.h"

extern "C" {
COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
COMPAT_EXPORT HRESULT DllCanUnloadNow();
COMPAT_EXPORT HRESULT DllRegisterServer();
COMPAT_EXPORT HRESULT DllUnregisterServer();
}
