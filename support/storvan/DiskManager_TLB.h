#pragma once
// The disk manager's COM identities and interfaces: type library "DiskManager" 1.0, the coclass
// CoDiskManager, its default interface ICoDiskManager (dual: the members below follow the seven
// of IDispatch in this order, with dispids 201 to 217) and its event interface
// ICoDiskManagerEvents, and the 20-byte drive record of GetDiskInfo and GetDiskTable.
//
// Threads: interface calls come from the client's thread. Events are raised on the thread that
// runs the polling pass: the disk manager's polling thread, or the caller's thread for the pass
// that SetUserDisk runs. The sink's handlers must be safe to run there and return quickly.

#include "compat/com.h"
#include "compat/types.h"
#include "compat/variant.h"

// {DF661317-0412-4ED4-97D0-B1760E1A859E}
inline constexpr GUID LIBID_DiskManager = {
    0xDF661317, 0x0412, 0x4ED4, {0x97, 0xD0, 0xB1, 0x76, 0x0E, 0x1A, 0x85, 0x9E}};
// {E3E61910-D99D-4C4D-AA45-CFCC2D3808B1}
inline constexpr CLSID CLASS_CoDiskManager = {
    0xE3E61910, 0xD99D, 0x4C4D, {0xAA, 0x45, 0xCF, 0xCC, 0x2D, 0x38, 0x08, 0xB1}};
// {F7F0D13D-3CB0-4EA8-B816-046847955A98}
inline constexpr IID IID_ICoDiskManager = {
    0xF7F0D13D, 0x3CB0, 0x4EA8, {0xB8, 0x16, 0x04, 0x68, 0x47, 0x95, 0x5A, 0x98}};
// {78A0B324-916C-4846-8EE2-C5D7FF7549CE}
inline constexpr IID DIID_ICoDiskManagerEvents = {
    0x78A0B324, 0x916C, 0x4846, {0x8E, 0xE2, 0xC5, 0xD7, 0xFF, 0x75, 0x49, 0xCE}};

// Dispids of ICoDiskManager.
enum : DISPID {
  DISPID_DriveCount = 201,
  DISPID_DiskCount = 202,
  DISPID_CurrentDisk = 203,
  DISPID_AllTotalSize = 204,
  DISPID_CurrentTotalSize = 205,
  DISPID_AllUseSize = 206,
  DISPID_CurrentUseSize = 207,
  DISPID_GetDiskInfo = 208,
  DISPID_Startup = 209,
  DISPID_Clean = 210,
  DISPID_DiskFreeSize = 211,
  DISPID_GetDiskTable = 212,
  DISPID_SetUserDisk = 213,
  DISPID_Interval = 214,
  DISPID_GetUsedCount = 215,
  DISPID_SetSize = 216,
  DISPID_GetCurrentDiskEx = 217,
};

// Dispids of ICoDiskManagerEvents. Numbers travel as VT_I4, the error text as a BSTR; the sink's
// result is ignored. OnNewDiskEx is declared and never raised.
enum : DISPID {
  DISPID_OnNewDisk = 201,        // (pNewDisk)
  DISPID_OnDiskChanged = 202,    // (pOldDisk, pNewDisk)
  DISPID_OnDiskFull = 203,       // (pDisk)
  DISPID_OnException = 204,      // (pDisk, pError): "10" drive vanished, "11" no member present
  DISPID_OnDiskFullEx = 205,     // (nGroup, pDisk)
  DISPID_OnDiskChangedEx = 206,  // (pGroup, pOldDisk, pNewDisk)
  DISPID_OnNewDiskEx = 207,      // (pGroup, pNewDisk)
};

COMPAT_PACK_BEGIN
// One drive. Sizes in MB (bytes / 1024 / 1024), 0 when the drive reports none.
struct TDiskRecord {
  uint8_t DriveNumber;  // letter minus 64: C = 3, D = 4 ... Z = 26
  uint8_t DriveType;    // 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk
  uint16_t Reserved1;
  uint32_t Total;
  uint32_t Free;    // refreshed by every totals pass for enabled drives
  uint32_t Leave;   // the reserve when the table was built
  uint8_t Enabled;  // 1: may be used for recording
  uint8_t Reserved2[3];
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TDiskRecord, 20);
COMPAT_CHECK_OFFSET(TDiskRecord, DriveNumber, 0);
COMPAT_CHECK_OFFSET(TDiskRecord, DriveType, 1);
COMPAT_CHECK_OFFSET(TDiskRecord, Reserved1, 2);
COMPAT_CHECK_OFFSET(TDiskRecord, Total, 4);
COMPAT_CHECK_OFFSET(TDiskRecord, Free, 8);
COMPAT_CHECK_OFFSET(TDiskRecord, Leave, 12);
COMPAT_CHECK_OFFSET(TDiskRecord, Enabled, 16);
COMPAT_CHECK_OFFSET(TDiskRecord, Reserved2, 17);

// Every member returns S_OK or a failure HRESULT, with the error's text left for the caller
// (compat::ErrorText) on failure; a failing call changes nothing.
struct ICoDiskManager : IDispatch {
  // Number of records of the disk table (both). Need Startup.
  virtual HRESULT get_DriveCount(USHORT* Value) = 0;
  virtual HRESULT get_DiskCount(USHORT* Value) = 0;
  // Drive number of group 0's current disk; 0 when it has none.
  virtual HRESULT get_CurrentDisk(USHORT* Value) = 0;
  // MB, from the last totals pass.
  virtual HRESULT get_AllTotalSize(ULONG* Value) = 0;
  // Usable MB of group 0's current disk, else 0.
  virtual HRESULT get_CurrentTotalSize(ULONG* Value) = 0;
  virtual HRESULT get_AllUseSize(ULONG* Value) = 0;
  virtual HRESULT get_CurrentUseSize(ULONG* Value) = 0;
  // Record nDisk as a 20-byte array into pDiskInfo (its former content is cleared) and size 20,
  // when nDisk is a record and size is at least 20; else size 0 and pDiskInfo untouched.
  virtual HRESULT GetDiskInfo(LONG nDisk, VARIANT* pDiskInfo, LONG* size) = 0;
  // pInit is ignored. Builds the table and groups and starts polling.
  virtual HRESULT Startup(VARIANT pInit) = 0;
  // Stops polling (waits for the thread) and frees the table. Not from an event handler.
  virtual HRESULT Clean() = 0;
  virtual HRESULT put_DiskFreeSize(ULONG Value) = 0;  // no effect
  // All records as one byte array (cleared first) and size = 20 * count. Needs Startup.
  virtual HRESULT GetDiskTable(VARIANT* pDisk, ULONG* size) = 0;
  // VT_UI4: the drive mask of group 0 and of the enabled drives; VT_ARRAY|VT_UI1 of 64 bytes:
  // sixteen little-endian masks, one per group. Any other type changes nothing. Runs one pass
  // at once (its events on the caller's thread). Needs Startup.
  virtual HRESULT SetUserDisk(VARIANT pDisk, ULONG size) = 0;
  // Polling period in ms (the full 32-bit value); no effect before Startup.
  virtual HRESULT put_Interval(ULONG Value) = 0;
  // Number of enabled records. Needs Startup.
  virtual HRESULT get_GetUsedCount(ULONG* Value) = 0;
  // LeaveSize and ClearSize in MB.
  virtual HRESULT SetSize(LONG leavsize, LONG clearsize) = 0;
  // Drive number of the group's current disk; 0 when none or nGroup outside 0..15.
  virtual HRESULT GetCurrentDiskEx(LONG nGroup, ULONG* Value) = 0;

 protected:
  ~ICoDiskManager() = default;
};
