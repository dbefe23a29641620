#pragma once
// The in-process server entry points of the audio component (libIWave.so). Every entry catches
// its own errors.
//
// DllGetClassObject: the class factories of TWaveIn and TWaveOut (multi-instance), asked as
//   IClassFactory or IUnknown; else CLASS_E_CLASSNOTAVAILABLE.
// DllCanUnloadNow: S_OK when no object is alive and no LockServer(TRUE) is pending, else S_FALSE.
// DllRegisterServer: records both classes ("Both" threading, ProgIDs "IWave.TWaveIn" and
//   "IWave.TWaveOut", this library's own path), the type library "IWave Library" 1.0 and the three
//   interfaces under HKEY_CLASSES_ROOT.
// DllUnregisterServer: removes what DllRegisterServer recorded.

#include "compat/com.h"

extern "C" {
COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
COMPAT_EXPORT HRESULT DllCanUnloadNow();
COMPAT_EXPORT HRESULT DllRegisterServer();
COMPAT_EXPORT HRESULT DllUnregisterServer();
}
