#pragma once
// Win32-shaped types for the binary interfaces between deliverables (exports, records, COM,
// messages). Records with stated sizes are packed; see COMPAT_CHECK_SIZE / COMPAT_CHECK_OFFSET.

#include <cstddef>
#include <cstdint>

// Exports use the platform's standard calling convention; on x86-64 there is only one.
#define COMPAT_STDCALL
#define COMPAT_EXPORT __attribute__((visibility("default")))
#define COMPAT_EXTERN_C_EXPORT extern "C" COMPAT_EXPORT

// Packed records: wrap the definitions in COMPAT_PACK_BEGIN / COMPAT_PACK_END and pin every
// stated size and offset at compile time.
#define COMPAT_PACK_BEGIN _Pragma("pack(push, 1)")
#define COMPAT_PACK_END _Pragma("pack(pop)")
#define COMPAT_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " must be " #size " bytes")
#define COMPAT_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field " must be at offset " #offset)

using BOOL = int32_t;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using COLORREF = uint32_t;  // $00BBGGRR

// A window handle names a message receiver, possibly in another process (see message.h).
struct HWND__;
using HWND = HWND__*;
// An icon handle names a picture held in a table of this process (compat/qt: IconHandle), as
// LoadIcon gives one; 0 is no icon.
struct HICON__;
using HICON = HICON__*;

COMPAT_PACK_BEGIN
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(SYSTEMTIME, 16);
COMPAT_CHECK_SIZE(GUID, 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
COMPAT_CHECK_SIZE(RECT, 16);

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) {
  return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(COLORREF c) {
  return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(COLORREF c) {
  return static_cast<uint8_t>((c >> 16) & 0xFF);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
