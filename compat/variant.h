#pragma once
// Automation values: VARIANT, byte SAFEARRAYs and BSTR, shaped as COM has them, for the
// interfaces that pass records as byte arrays (the disk manager) and texts as BSTR.

#include <cstdint>
#include <string>

#include "compat/types.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A BSTR points at UTF-16 text preceded by its byte length (32 bits) and followed by a zero.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_INT = 22,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct IUnknown;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    ULONG ulVal;
    int intVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    void* byref;
  };
};

extern "C" {
// One-dimensional arrays of the element type (VT_UI1 only is needed here); nullptr on failure.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
// Number of elements of a one-dimensional array (0 for nullptr).
ULONG SafeArrayElementCount(const SAFEARRAY* array);

void VariantInit(VARIANT* v);
// Frees what the variant holds (array, BSTR, interface reference) and makes it empty.
HRESULT VariantClear(VARIANT* v);
// Deep copy: arrays and BSTRs are copied, interfaces get a reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
}  // extern "C"

namespace compat {
// UTF-8 to and from BSTR (the caller frees the BSTR with SysFreeString).
BSTR BstrFromUtf8(const std::string& utf8);
std::string Utf8FromBstr(BSTR text);
}  // namespace compat
