#include "support/common/ComObjectAPI.h"

#include <cstring>

#include "compat/debug.h"

bool COMObjectSetData(const void* Data, int32_t Len, VARIANT* V) {
  if (V == nullptr) return false;
  VariantInit(V);
  V->vt = VT_ARRAY | VT_UI1;
  if (Len < 0 || (Data == nullptr && Len > 0)) return false;
  V->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(Len));
  if (V->parray == nullptr) return false;
  void* bytes = nullptr;
  if (SafeArrayAccessData(V->parray, &bytes) != S_OK) return false;
  if (Len > 0) std::memcpy(bytes, Data, static_cast<size_t>(Len));
  SafeArrayUnaccessData(V->parray);
  return true;
}

bool COMObjectGetData(void* Dest, int32_t Len, const VARIANT* V) {
  if (V == nullptr || V->vt != (VT_ARRAY | VT_UI1) || V->parray == nullptr || Len < 0) return false;
  if (Dest == nullptr && Len > 0) return false;
  // The array tells its own size: a Len beyond it would read past its end.
  if (V->parray->cbElements != 1 || static_cast<ULONG>(Len) > SafeArrayElementCount(V->parray)) return false;
  // Work on a copy, so that the caller's variant is never locked or changed.
  VARIANT copy;
  VariantInit(&copy);
  if (VariantCopy(&copy, V) != S_OK) return false;
  bool copied = false;
  void* bytes = nullptr;
  if (copy.parray != nullptr && SafeArrayAccessData(copy.parray, &bytes) == S_OK) {
    if (Len > 0) std::memcpy(Dest, bytes, static_cast<size_t>(Len));
    SafeArrayUnaccessData(copy.parray);
    copied = true;
  }
  VariantClear(&copy);
  return copied;
}
