#pragma once
// The entry tables of the later plug-in makes, one per loader unit (LCDVRsdk ... CSDVRsdk; the
// unit's name is the table's and appears in its loader's assertion), and every make's loader
// (TMakeLibrary, all in MakeLoaders). The DH and XM tables are their own units (DHDVRsdk,
// XMDVRsdk). YSDVRsdk, the loader of make 36, binds nothing: it has no table.
//
// Plug-in file names: <Make>Plugin.dll (libLCPlugin.so ...); WWA, DLK, AB and HW are looked up in
// SDKs/WWA, SDKs/Dlink, SDKs/ABV and SDKs/HWV under the program folder first.

#include "scoutel/lib/MakeLoader.h"

namespace scoutel {

#define SCOUTEL_MAKE_TABLES(X) \
  X(LC)                        \
  X(HX)                        \
  X(HB)                        \
  X(HH)                        \
  X(JB)                        \
  X(GRT)                       \
  X(WWA)                       \
  X(TPS)                       \
  X(DLK)                       \
  X(IPNC)                      \
  X(TMC)                       \
  X(QV)                        \
  X(TD)                        \
  X(GS)                        \
  X(Ants)                      \
  X(AB)                        \
  X(HW)                        \
  X(TA)                        \
  X(BST)                       \
  X(APL)                       \
  X(HY)                        \
  X(CS)

extern const TMakeTable DHEntryTable;  // DHDVRsdk
extern const TMakeTable XMEntryTable;  // XMDVRsdk
#define SCOUTEL_DECLARE_TABLE(make) extern const TMakeTable make##EntryTable;
SCOUTEL_MAKE_TABLES(SCOUTEL_DECLARE_TABLE)
#undef SCOUTEL_DECLARE_TABLE

// Every make's loader, each loading its DLL once per process; all are freed at library unload by
// the one destructor of this object (the host loads and frees the library around every call, and
// a global loader each would register a destructor each at every load).
struct TMakeLoaders {
  TMakeLibrary DH{DHEntryTable};
  TMakeLibrary Marlin{XMEntryTable};
#define SCOUTEL_LOADER(make) TMakeLibrary make{make##EntryTable};
  SCOUTEL_MAKE_TABLES(SCOUTEL_LOADER)
#undef SCOUTEL_LOADER
};
extern TMakeLoaders MakeLoaders;

// Each make's loader by its accessor, which is constant so that the makes' policy rows can be.
#define SCOUTEL_DECLARE_ACCESSOR(make)      \
  constexpr TMakeLibrary& make##Library() { \
    return MakeLoaders.make;                \
  }
SCOUTEL_MAKE_TABLES(SCOUTEL_DECLARE_ACCESSOR)
#undef SCOUTEL_DECLARE_ACCESSOR

}  // namespace scoutel
