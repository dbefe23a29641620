/*
 * Gives COM-shaped objects interface lookup and reference counting through pure virtual calls.
 */
#pragma once
// IUnknown, the root of every COM-shaped interface.

#include "compat/types.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so delete through an IUnknown pointer does not compile; non-virtual, so it adds no
  // vtable entry.
  ~IUnknown() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
