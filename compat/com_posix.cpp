/*
 * Creates in-process COM objects from server libraries found through the registry, writes and
 * removes their registration, and implements connection points and dispatch argument helpers.
 * Creation and self-registration both go through LoadServer, whose process-wide cache keeps each
 * loaded library; the error text and the CoInitialize count are per thread. A ConnectionPoint owns
 * one reference per connected sink, and it queries and releases sinks outside its lock because
 * that runs the sink's own code. DISPPARAMS holds arguments last to first: InvokeMethod reverses
 * them on the way out and DispArg undoes it on the way in.
 */
#include <dlfcn.h>

#include <map>
#include <memory>

#include "compat/com.h"
#include "compat/guid.h"
#include "compat/library.h"
#include "compat/registry.h"

namespace {

thread_local int com_init_count = 0;
thread_local std::string error_text;

// Server libraries stay loaded once an object came from them: their objects may be alive
// anywhere in the process, and nothing here tracks them.
std::mutex libraries_lock;
std::map<std::string, std::unique_ptr<compat::Library>> libraries;  // guarded by libraries_lock

// The lock is held across the load, so two threads asking for the same name load it once. Entries
// are never erased and the map holds pointers, so the returned Library stays valid without the
// lock. A failed load is not remembered: the next call tries again.
compat::Library* LoadServer(const std::string& name) {
  std::lock_guard<std::mutex> hold(libraries_lock);
  auto it = libraries.find(name);
  if (it != libraries.end()) return it->second.get();
  auto lib = compat::Library::Load(name, nullptr);
  if (!lib) return nullptr;
  return libraries.emplace(name, std::move(lib)).first->second.get();
}

std::string ClsidKey(const CLSID& clsid) {
  return "CLSID\\" + compat::GuidToString(clsid);
}

}  // namespace

HRESULT CoInitialize(void*) {
  // The first call on a thread gives S_OK, nested ones S_FALSE; both count as success and raise
  // the count.
  return com_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // A surplus call leaves the count at 0, so the next CoInitialize still reports S_OK.
  if (com_init_count > 0) --com_init_count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // A bit test, so CLSCTX_ALL (0x17) passes because it includes 0x1, while a context without that
  // bit finds no class here.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  // Exceptions from the registry, the loader or the server end here as E_FAIL, since callers of a
  // COM entry point expect an HRESULT.
  try {
    auto key = compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, ClsidKey(clsid) + "\\InprocServer32");
    auto path = key.IsOpen() ? key.ReadString("") : std::nullopt;
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    compat::Library* lib = LoadServer(*path);
    if (lib == nullptr) return CO_E_DLLNOTFOUND;
    auto get_class_object = lib->Entry<DllGetClassObjectFn>("DllGetClassObject");
    if (get_class_object == nullptr) return CO_E_ERRORINDLL;
    // Releases the factory on every way out, including after CreateInstance; the object made
    // carries its own reference.
    compat::ComPtr<IClassFactory> factory;
    HRESULT hr = get_class_object(clsid, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    // Guards against a server that reports success yet hands back no factory.
    if (!factory) return E_FAIL;
    return factory->CreateInstance(nullptr, riid, object);
  } catch (...) {
    return E_FAIL;
  }
}

namespace compat {

void SetErrorText(const std::string& text) {
  error_text = text;
}
std::string ErrorText() {
  return error_text;
}

std::filesystem::path ModulePath(const void* address_in_module) {
  Dl_info info{};
  if (dladdr(address_in_module, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // canonical resolves symbolic links and relative parts but needs the file to exist; when it
  // fails, the name the loader knows is returned as it is.
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

// Writes the class first, then the optional ProgID, type library and interfaces. The first failed
// write ends it with SELFREG_E_CLASS, and keys already written stay in place.
HRESULT RegisterServer(const ServerRegistration& r) {
  using compat::RegistryKey;
  using compat::RegistryRoot;
  const std::string clsid_key = ClsidKey(r.clsid);
  auto cls = RegistryKey::Open(RegistryRoot::kClassesRoot, clsid_key, true);
  if (!cls.IsOpen() || !cls.WriteString("", r.description)) return SELFREG_E_CLASS;
  auto server = RegistryKey::Open(RegistryRoot::kClassesRoot, clsid_key + "\\InprocServer32", true);
  if (!server.IsOpen() || !server.WriteString("", r.library.string())) return SELFREG_E_CLASS;
  if (!r.threading_model.empty() && !server.WriteString("ThreadingModel", r.threading_model)) return SELFREG_E_CLASS;
  if (!r.prog_id.empty()) {
    auto prog = RegistryKey::Open(RegistryRoot::kClassesRoot, clsid_key + "\\ProgID", true);
    // The ProgID is linked both ways: the class names its ProgID, and the ProgID leads back to the
    // CLSID.
    auto back = RegistryKey::Open(RegistryRoot::kClassesRoot, r.prog_id + "\\CLSID", true);
    auto name = RegistryKey::Open(RegistryRoot::kClassesRoot, r.prog_id, true);
    if (!prog.WriteString("", r.prog_id) || !back.WriteString("", GuidToString(r.clsid)) ||
        !name.WriteString("", r.description))
      return SELFREG_E_CLASS;
  }
  // A null GUID means the server has no type library, so neither this block nor the interfaces'
  // TypeLib keys are written.
  if (!(r.type_library == IID_NULL)) {
    const std::string libid = GuidToString(r.type_library);
    auto link = RegistryKey::Open(RegistryRoot::kClassesRoot, clsid_key + "\\TypeLib", true);
    if (!link.WriteString("", libid)) return SELFREG_E_CLASS;
    const std::string lib_key = "TypeLib\\" + libid + "\\" + r.type_library_version;
    auto lib = RegistryKey::Open(RegistryRoot::kClassesRoot, lib_key, true);
    // With version "1.0" the library path lands under TypeLib\{libid}\1.0\0\win32, where 0 is the
    // neutral locale.
    auto file = RegistryKey::Open(RegistryRoot::kClassesRoot, lib_key + "\\0\\win32", true);
    if (!lib.WriteString("", r.type_library_description) || !file.WriteString("", r.library.string()))
      return SELFREG_E_CLASS;
  }
  for (const auto& [iid, name] : r.interfaces) {
    const std::string key = "Interface\\" + GuidToString(iid);
    auto itf = RegistryKey::Open(RegistryRoot::kClassesRoot, key, true);
    if (!itf.WriteString("", name)) return SELFREG_E_CLASS;
    if (!(r.type_library == IID_NULL)) {
      auto tl = RegistryKey::Open(RegistryRoot::kClassesRoot, key + "\\TypeLib", true);
      if (!tl.WriteString("", GuidToString(r.type_library)) || !tl.WriteString("Version", r.type_library_version))
        return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

HRESULT UnregisterServer(const ServerRegistration& r) {
  using compat::RegistryRoot;
  bool ok = DeleteRegistryTree(RegistryRoot::kClassesRoot, ClsidKey(r.clsid));
  // The delete stands before "&& ok" so that it runs even after an earlier one failed; the other
  // way round, short-circuiting would leave the remaining keys behind.
  if (!r.prog_id.empty()) ok = DeleteRegistryTree(RegistryRoot::kClassesRoot, r.prog_id) && ok;
  if (!(r.type_library == IID_NULL))
    ok = DeleteRegistryTree(RegistryRoot::kClassesRoot, "TypeLib\\" + GuidToString(r.type_library)) && ok;
  for (const auto& itf : r.interfaces)
    ok = DeleteRegistryTree(RegistryRoot::kClassesRoot, "Interface\\" + GuidToString(itf.first)) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

namespace {
HRESULT CallServerEntry(const std::string& name, const char* entry) {
  try {
    Library* lib = LoadServer(name);
    if (lib == nullptr) return CO_E_DLLNOTFOUND;
    // Both entry points share one signature, so the register type serves for unregistering too.
    auto fn = lib->Entry<DllRegisterServerFn>(entry);
    if (fn == nullptr) return CO_E_ERRORINDLL;
    return fn();
  } catch (...) {
    return E_FAIL;
  }
}
}  // namespace

HRESULT RegisterServerLibrary(const std::string& name) {
  return CallServerEntry(name, "DllRegisterServer");
}
HRESULT UnregisterServerLibrary(const std::string& name) {
  return CallServerEntry(name, "DllUnregisterServer");
}

// ---- connection point

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& events, size_t max_sinks)
    : container_(container), events_(events), max_sinks_(max_sinks) {}

ConnectionPoint::~ConnectionPoint() {
  Clear();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() {
  return refs_.Add();
}

ULONG ConnectionPoint::Release() {
  const ULONG n = refs_.Drop();
  // The count starts at 1 for the creator, so this runs when the last holder lets go. Only the
  // local n may be used after the delete.
  if (n == 0) delete this;
  return n;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = events_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = container_;
  // The stored container pointer carries no reference of its own; this one belongs to the caller.
  if (container_ != nullptr) container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  *cookie = 0;
  IDispatch* dispatch = nullptr;
  // The pointer returned for the event interface is used as an IDispatch, so events_ must name an
  // interface derived from it. The reference gained here passes to sinks_ on success.
  if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&dispatch))) || dispatch == nullptr) {
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || dispatch == nullptr)
      return CONNECT_E_CANNOTCONNECT;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (sinks_.size() >= max_sinks_) {
    // Unlocks before Release, which may destroy the sink and run code that calls back into this
    // object; lock_ is not recursive.
    hold.unlock();
    dispatch->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  *cookie = next_cookie_++;
  sinks_.emplace_back(*cookie, dispatch);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IDispatch* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        gone = it->second;
        sinks_.erase(it);
        break;
      }
    }
  }
  if (gone == nullptr) return CONNECT_E_NOCONNECTION;
  // Drops the list's reference once the lock is free, for the same reason as in Advise.
  gone->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(void** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

std::vector<ComPtr<IDispatch>> ConnectionPoint::Sinks() const {
  std::vector<ComPtr<IDispatch>> out;
  std::lock_guard<std::mutex> hold(lock_);
  // Reserving first means no allocation can throw between an AddRef and the ComPtr that takes that
  // reference over.
  out.reserve(sinks_.size());
  for (const auto& s : sinks_) {
    s.second->AddRef();
    out.emplace_back(s.second);
  }
  return out;
}

void ConnectionPoint::Clear() {
  std::vector<std::pair<DWORD, IDispatch*>> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Empties the list in one step under the lock, so each sink is released once even if Unadvise
    // or another Clear runs at the same time.
    gone.swap(sinks_);
  }
  for (auto& s : gone) s.second->Release();
}

// ---- dispatch helpers

HRESULT InvokeMethod(IDispatch* sink, DISPID member, std::vector<VARIANT> args, VARIANT* result) {
  if (sink == nullptr) return E_POINTER;
  // Arguments {a, b, c} become rgvarg {c, b, a}. The copies live until Invoke returns and are not
  // cleared here.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  UINT arg_error = 0;
  return sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, &arg_error);
}

VARIANT VariantI4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT VariantUI1(BYTE value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return v;
}

VARIANT VariantI2(SHORT value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

VARIANT VariantUI4(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

VARIANT VariantBstr(const std::string& utf8) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(utf8);
  return v;
}

VARIANT* DispArg(const DISPPARAMS* params, UINT index) {
  if (params == nullptr || index >= params->cArgs || params->rgvarg == nullptr) return nullptr;
  // With three arguments, index 0 reads rgvarg[2] and index 2 reads rgvarg[0]; the check above
  // keeps the subtraction from wrapping.
  VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->byref != nullptr) v = static_cast<VARIANT*>(v->byref);
  return v;
}

// DispArg has already followed a VARIANT reference; what remains is a plain value or a pointer to
// one. On false, *value is left unchanged.
bool DispArgInteger(const DISPPARAMS* params, UINT index, LONGLONG* value) {
  const VARIANT* v = DispArg(params, index);
  if (v == nullptr || value == nullptr) return false;
  const bool byref = (v->vt & VT_BYREF) != 0;
  // Stripping the flag lets one case serve both forms: VT_I4 reads lVal, VT_BYREF|VT_I4 reads
  // through byref.
  const VARTYPE type = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
  if (byref && v->byref == nullptr) return false;
  switch (type) {
    case VT_UI1:
      *value = byref ? *static_cast<const BYTE*>(v->byref) : v->bVal;
      return true;
    case VT_I2:
      *value = byref ? *static_cast<const SHORT*>(v->byref) : v->iVal;
      return true;
    // The value is read from the signed iVal, so the cast keeps it unsigned: bits 0xFFFF give
    // 65535, not -1.
    case 18:  // VT_UI2
      *value = byref ? *static_cast<const USHORT*>(v->byref) : static_cast<USHORT>(v->iVal);
      return true;
    case VT_I4:
    case VT_INT:
      *value = byref ? *static_cast<const LONG*>(v->byref) : v->lVal;
      return true;
    case VT_UI4:
    case 23:  // VT_UINT
      *value = byref ? *static_cast<const ULONG*>(v->byref) : v->ulVal;
      return true;
    case VT_I8:
      *value = byref ? *static_cast<const LONGLONG*>(v->byref) : v->llVal;
      return true;
    default:
      return false;
  }
}

}  // namespace compat
