#pragma once
// VUVEdoVevida.dll stand-in: the web-client control that a device serves in its cabinet, as an
// in-process COM server. It is built once per version that the tests need (the fourth part of its
// file version differs; compat/fileversion.h), each beside its cabinets (sdk/VUVEdoVevida's
// CMakeLists.txt).
//
// Exports (COM's four, no exception leaves them):
//   DllRegisterServer: records CLSID_NetClient under HKEY_CLASSES_ROOT\CLSID\{...} with
//     InprocServer32 = this library's own path (where it lies when called); S_OK, or
//     SELFREG_E_CLASS when the registry cannot be written.
//   DllUnregisterServer: removes that key.
//   DllGetClassObject: the class factory of CLSID_NetClient; CLASS_E_CLASSNOTAVAILABLE otherwise.
//   DllCanUnloadNow: S_OK when no object and no server lock is alive.
//
// The object is an IDispatch. Member kDispidLogin (4), a method: (address, user, password as
// BSTR, command port as an integer) logs in to the device through HCNetSDK (the simulator's Hik
// protocol) at the host part of the address (a "http://" prefix, a ":port" and a path are left
// off) and the command port; no result. The login runs on the object's own thread, so Invoke
// returns at once; a second call logs the first login out and logs in again. Each outcome is one
// trace line ("vuvedovevida: login host:port user=U: ok|failed (error N)"). The object's last
// Release logs out and joins the thread.

#include "compat/com.h"

// {5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17}
inline constexpr CLSID CLSID_NetClient = {0x5B7E3A41, 0x9C2D, 0x4F1E, {0x8A, 0x6B, 0x3D, 0x2C, 0x1E, 0x0F, 0x9A, 0x17}};
inline constexpr DISPID kDispidLogin = 4;
