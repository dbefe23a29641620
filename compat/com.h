#pragma once
// COM in process: IDispatch-shaped interfaces, class factories, creation by CLSID through the
// registry's InprocServer32 entry, self-registration of a server library, and connection points
// for events. The interfaces keep COM's member order and HRESULT results; the vtables are the C++
// compiler's. Objects are reference counted as COM has it: every pointer handed out carries one
// reference, which its receiver releases.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "compat/types.h"
#include "compat/unknown.h"
#include "compat/variant.h"

using DISPID = LONG;
using LCID = DWORD;
using MEMBERID = DISPID;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_ALL = 0x17;

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);

struct DISPPARAMS {
  VARIANT* rgvarg;            // arguments in reverse order: rgvarg[cArgs - 1] is the first
  DISPID* rgdispidNamedArgs;  // DISPID_PROPERTYPUT for a property put
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

// Type information is not provided by the servers here; the pointer type exists for the
// signatures.
struct ITypeInfo;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink is asked for the connection interface (or IDispatch); cookie names the connection.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  // Enumerators are not provided (E_NOTIMPL); the parameter type keeps the slot.
  virtual HRESULT EnumConnections(void** enumerator) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(void** enumerator) = 0;
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The null GUID, which IDispatch::Invoke takes as its riid.
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The four entry points of an in-process server library, by these names.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

extern "C" {
// Counted per thread for symmetry with COM; creation works without them.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// Creates an object of the class registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// (its default value: the library's path or file name): loads the library (it then stays loaded
// for the life of the process), asks its DllGetClassObject for the factory and lets the factory
// make the object. REGDB_E_CLASSNOTREG when the class is not registered, CO_E_DLLNOTFOUND when
// the library does not load, CO_E_ERRORINDLL when it lacks DllGetClassObject; otherwise what the
// factory says. outer must be null (no aggregation).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
}  // extern "C"

namespace compat {

// Error descriptions that a failing method leaves for its caller on the calling thread (the role
// of COM's error object). A successful call does not clear it.
void SetErrorText(const std::string& text);
std::string ErrorText();

// Path of the shared library (or program) that holds the given address, such as a server
// library's own path for its DllRegisterServer.
std::filesystem::path ModulePath(const void* address_in_module);

// What DllRegisterServer records for one class.
struct ServerRegistration {
  CLSID clsid{};
  std::string description;               // default value of CLSID\{clsid}
  std::filesystem::path library;         // InprocServer32 default value
  std::string threading_model;           // "Apartment", "Free", "Both"
  std::string prog_id;                   // optional: ProgID\CLSID and CLSID\{clsid}\ProgID
  GUID type_library{};                   // optional (non-null): CLSID\{clsid}\TypeLib and TypeLib\{libid}
  std::string type_library_version;      // "1.0"
  std::string type_library_description;  // default value of TypeLib\{libid}\{version}
  // Interfaces to record under Interface\{iid} with their names (and the type library).
  std::vector<std::pair<IID, std::string>> interfaces;
};
HRESULT RegisterServer(const ServerRegistration& registration);
HRESULT UnregisterServer(const ServerRegistration& registration);

// Loads a server library by file name ("Storvan.dll", from the program folder) and calls its
// DllRegisterServer or DllUnregisterServer. CO_E_DLLNOTFOUND / CO_E_ERRORINDLL as above.
HRESULT RegisterServerLibrary(const std::string& name);
HRESULT UnregisterServerLibrary(const std::string& name);

// Reference count with COM's semantics for the objects that implement interfaces here.
class RefCount {
 public:
  ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> count_{1};
};

// Holds one reference to an interface and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases the current pointer and yields the slot.
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// The class factory of a multi-instance class: each CreateInstance makes a new T (default
// constructed, holding its creation reference) and asks it for the interface. It lives as long
// as its library and counts nothing itself but the LockServer calls, in *locks.
template <class T>
class ObjectFactory final : public IClassFactory {
 public:
  explicit ObjectFactory(std::atomic<long>* locks) : locks_(locks) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      T* made = new T();
      const HRESULT hr = made->QueryInterface(riid, object);
      made->Release();  // the creation reference; the interface asked for holds its own
      return hr;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock != FALSE)
      ++*locks_;
    else
      --*locks_;
    return S_OK;
  }

 private:
  std::atomic<long>* locks_;
};

// A connection point that accepts up to max_sinks sinks of one dispatch interface. Advise asks the
// sink for the event IID, then for IDispatch. Raising events: Sinks() returns referenced sinks
// taken under the lock, so that the caller calls them after releasing it.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& events, size_t max_sinks);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(void** enumerator) override;

  std::vector<ComPtr<IDispatch>> Sinks() const;
  // Drops every sink (the container is going away).
  void Clear();

 private:
  ~ConnectionPoint();
  RefCount refs_;
  IConnectionPointContainer* container_;  // not referenced: the container owns this object
  const IID events_;
  const size_t max_sinks_;
  mutable std::mutex lock_;
  std::vector<std::pair<DWORD, IDispatch*>> sinks_;  // guarded by lock_; each holds a reference
  DWORD next_cookie_ = 1;                            // guarded by lock_
};

// Calls a dispatch member with the arguments in their natural order (this reverses them into
// DISPPARAMS as COM wants). The arguments stay the caller's.
HRESULT InvokeMethod(IDispatch* sink, DISPID member, std::vector<VARIANT> args, VARIANT* result = nullptr);

// Small VARIANT makers and readers for dispatch arguments.
VARIANT VariantI4(LONG value);
VARIANT VariantUI1(BYTE value);
VARIANT VariantI2(SHORT value);
VARIANT VariantUI4(ULONG value);
VARIANT VariantBstr(const std::string& utf8);  // the caller clears it
// Reads argument index (natural order) of params as an integer of any integral type, also
// through VT_BYREF|VT_VARIANT; false when it is missing or not a number.
bool DispArgInteger(const DISPPARAMS* params, UINT index, LONGLONG* value);
// The argument's VARIANT itself (through one VT_BYREF|VT_VARIANT), or nullptr when missing.
VARIANT* DispArg(const DISPPARAMS* params, UINT index);

}  // namespace compat
