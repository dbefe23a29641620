/*
 * Implements the automation value calls on the C heap: arrays, length-prefixed strings, and the
 * variants that own either of them or an interface reference. VariantClear and VariantCopy look at
 * the type tag and hand the work to the array, string or reference-count calls. Strings and arrays
 * must be released by the matching call here, because a string pointer lies inside its block and
 * an array is two blocks. The UTF-8 converters at the end build on the same string calls.
 */
#include "compat/variant.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/unknown.h"

namespace {
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Zero marks an element type that arrays here do not support. The supported ones are plain values,
// so arrays can be copied and freed as raw bytes with no work per element.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
      return 4;
    case VT_R8:
    case VT_I8:
      return 8;
    default:
      return 0;
  }
}
}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  const ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  auto* sa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (sa == nullptr) return nullptr;
  sa->cDims = 1;
  sa->fFeatures = FADF_HAVEVARTYPE;
  sa->cbElements = size;
  sa->rgsabound[0].cElements = elements;
  sa->rgsabound[0].lLbound = lower_bound;
  // Always allocate at least one byte so an empty array still has data to lock.
  sa->pvData = std::calloc(elements == 0 ? 1 : elements, size);
  if (sa->pvData == nullptr) {
    std::free(sa);
    return nullptr;
  }
  return sa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A locked array is left intact, since someone may still hold the pointer from
  // SafeArrayAccessData.
  if (array->cLocks != 0) return static_cast<HRESULT>(0x8002000Du);  // DISP_E_ARRAYISLOCKED
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Locks nest: each successful access needs its own SafeArrayUnaccessData before the array can be
  // destroyed.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr || array->cLocks == 0) return E_INVALIDARG;
  --array->cLocks;
  return S_OK;
}

ULONG SafeArrayElementCount(const SAFEARRAY* array) {
  return array == nullptr ? 0 : array->rgsabound[0].cElements;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  auto* sa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (sa == nullptr) return E_OUTOFMEMORY;
  *sa = *source;
  // The struct assignment also brought over the source's lock count and data pointer. The copy
  // starts unlocked, or SafeArrayDestroy would refuse it, and gets its own data block below.
  sa->cLocks = 0;
  const size_t bytes = size_t{source->rgsabound[0].cElements} * source->cbElements;
  sa->pvData = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (sa->pvData == nullptr) {
    std::free(sa);
    return E_OUTOFMEMORY;
  }
  if (bytes != 0) std::memcpy(sa->pvData, source->pvData, bytes);
  *copy = sa;
  return S_OK;
}

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // A by-reference variant only points at storage owned elsewhere, so nothing is freed for it.
  if ((v->vt & VT_BYREF) == 0) {
    // VT_ARRAY is a flag combined with the element type (bytes give 0x2000 + 17 = 0x2011), so it
    // is tested as a bit, while the plain types are compared whole.
    if ((v->vt & VT_ARRAY) != 0) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // On a locked array the variant keeps its type and pointer, so the caller can unlock it and
      // clear again.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  // Clearing dest first would free the very value about to be copied.
  if (dest == source) return S_OK;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // Built in a local, so if a later allocation fails dest stays empty, as VariantClear left it,
  // and never shares the source's pointer.
  VARIANT copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if ((source->vt & VT_ARRAY) != 0) {
      hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
      source->punkVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Room for the prefix, the text and the terminator: with 2-byte characters, length 3 takes 4 + 4
  // * 2 = 12 bytes, and the prefix holds 6, leaving out the terminator.
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (size_t{length} + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  if (text != nullptr)
    std::memcpy(chars, text, size_t{length} * sizeof(OLECHAR));
  else
    std::memset(chars, 0, size_t{length} * sizeof(OLECHAR));
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT n = 0;
  while (text[n] != 0) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // The allocation starts at the length prefix, four bytes before the text.
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

namespace compat {

// Decodes one code point per pass and appends it as one or two UTF-16 units. An empty input gives
// an allocated string of length 0, not nullptr.
BSTR BstrFromUtf8(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // Kept when no branch below matches, as for a stray continuation byte or a sequence cut off by
    // the end of the text: one replacement character goes out and decoding resumes at the next
    // byte.
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < utf8.size()) {
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < utf8.size()) {
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
      len = 4;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // whose low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
}

std::string Utf8FromBstr(BSTR text) {
  std::string out;
  // Runs by the stored length, so embedded zeros are kept, and a null string gives an empty
  // result.
  const UINT n = SysStringLen(text);
  for (UINT i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins the pair again: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // of i skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace compat
