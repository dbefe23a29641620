/*
 * An in-process COM server whose class factory makes clients that are driven through IDispatch.
 * Invoke checks the arguments of Login and leaves them in a slot for one request; the client's own
 * thread takes them from there, ends the earlier session and logs in through the NET_DVR calls.
 * The caller therefore gets S_OK before the login has been tried, and its outcome goes only to the
 * debug output. Counts of live clients and server locks decide whether the library may be
 * unloaded.
 */
#include "sdk/VUVEdoVevida/VUVEdoVevida.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/export_guard.h"
#include "compat/fileversion.h"
#include "compat/guid.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

#ifndef VUVEDOVEVIDA_REVISION
#error "VUVEDOVEVIDA_REVISION names the build's version (its fourth part)"
#endif
COMPAT_FILE_VERSION(1, 0, 0, VUVEDOVEVIDA_REVISION);

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// "http://127.0.0.2:8081/x" -> "127.0.0.2": the device's host, whatever the page address held.
std::string HostPart(std::string address) {
  for (const char* prefix : {"http://", "http:\\\\", "https://"}) {
    const std::string_view p(prefix);
    if (compat::AsciiStartsWithNoCase(address, p)) {
      address = address.substr(p.size());
      break;
    }
  }
  address = address.substr(0, address.find_first_of("/\\"));
  // Tested before the cut at the colon, since an IPv6 address has colons of its own: "[::1]:8081"
  // has its bracket at 4, so substr(1, 3) gives "::1".
  if (!address.empty() && address.front() == '[') return address.substr(1, address.find(']') - 1);
  return address.substr(0, address.find(':'));
}

// IUnknown of an object with one interface; the object is deleted with its last reference.
template <class Interface, const IID& kInterfaceId, class Object>
class Unknown : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == kInterfaceId) {
      AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    const ULONG n = refs_.Drop();
    // Deleting as Object runs the derived destructor; n is a local copy because refs_ is gone by
    // the return.
    if (n == 0) delete static_cast<Object*>(this);
    return n;
  }

 protected:
  ~Unknown() = default;

 private:
  compat::RefCount refs_;
};

struct LoginRequest {
  std::string host, user, password;
  int port = 0;
};

class NetClient final : public Unknown<IDispatch, IID_IDispatch, NetClient> {
 public:
  NetClient() {
    ++g_objects;
    NET_DVR_Init();
    // Started last, because Run at once uses lock_, wake_ and pending_ and may soon call the SDK.
    worker_ = std::thread([this] { Run(); });
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
    const std::u16string name(names[0] != nullptr ? names[0] : u"");
    ids[0] = name == u"Login" ? kDispidLogin : DISPID_UNKNOWN;
    // Names after the first would be argument names, and none are known: "Login" with one more
    // name still gets its id, but the call returns DISP_E_UNKNOWNNAME.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    try {
      if (member != kDispidLogin) return DISP_E_MEMBERNOTFOUND;
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      if (params == nullptr || params->cArgs != 4) return DISP_E_BADPARAMCOUNT;
      LoginRequest rq;
      std::string address;
      LONGLONG port = 0;
      // The port's range is checked here because Run narrows it to a WORD, where 65537 would
      // become 1.
      if (!TextArg(params, 0, &address) || !TextArg(params, 1, &rq.user) || !TextArg(params, 2, &rq.password) ||
          !compat::DispArgInteger(params, 3, &port) || port < 0 || port > 65535)
        return DISP_E_TYPEMISMATCH;
      rq.host = HostPart(address);
      rq.port = static_cast<int>(port);
      if (result != nullptr) VariantInit(result);
      {
        std::lock_guard g(lock_);
        // Replaces a request the thread has not yet taken, so of several calls in quick succession
        // only the last may be carried out.
        pending_ = std::move(rq);
      }
      wake_.notify_all();
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  friend class Unknown<IDispatch, IID_IDispatch, NetClient>;
  // Runs on the thread that drops the last reference and blocks it until a login in progress has
  // returned.
  ~NetClient() {
    {
      // Without the lock the change could fall between Run's test and its sleep; the wake-up would
      // be lost and the join would never end.
      std::lock_guard g(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // Comes after the join, since Run may still log out on its way out.
    NET_DVR_Cleanup();
    --g_objects;
  }

  static bool TextArg(const DISPPARAMS* params, UINT index, std::string* out) {
    VARIANT* v = compat::DispArg(params, index);
    // Nothing is converted: a number passed as the user name ends in DISP_E_TYPEMISMATCH.
    if (v == nullptr || v->vt != VT_BSTR) return false;
    *out = compat::Utf8FromBstr(v->bstrVal);
    return true;
  }

  // The control's thread: one login at a time, the earlier one logged out first.
  void Run() {
    LONG user_id = -1;
    for (;;) {
      std::optional<LoginRequest> rq;
      {
        std::unique_lock g(lock_);
        wake_.wait(g, [this] { return stopping_ || pending_.has_value(); });
        // Stopping wins over a waiting request, which is dropped.
        if (stopping_) break;
        // Leaves pending_ empty and lets the lock go before the slow network calls, so that Invoke
        // need not wait for them.
        rq.swap(pending_);
      }
      if (user_id >= 0) NET_DVR_Logout_V30(user_id);
      NET_DVR_DEVICEINFO_V30 info{};
      // A failed login returns -1, so the next round has no session to log out.
      user_id = NET_DVR_Login_V30(rq->host.c_str(), static_cast<WORD>(rq->port), rq->user.c_str(), rq->password.c_str(),
                                  &info);
      const std::string where = rq->host + ":" + std::to_string(rq->port) + " user=" + rq->user;
      if (user_id >= 0) {
        compat::OutputDebugString("vuvedovevida: login " + where + ": ok");
      } else {
        compat::OutputDebugString("vuvedovevida: login " + where + ": failed (error " +
                                  std::to_string(NET_DVR_GetLastError()) + ")");
      }
    }
    if (user_id >= 0) NET_DVR_Logout_V30(user_id);
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<LoginRequest> pending_;  // guarded by lock_
  bool stopping_ = false;                // guarded by lock_
  std::thread worker_;
};

class Factory final : public Unknown<IClassFactory, IID_IClassFactory, Factory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      auto* client = new NetClient();
      // The new object starts with one reference and a successful query adds the caller's. Release
      // then leaves one, or deletes the object if the interface was refused.
      const HRESULT hr = client->QueryInterface(riid, object);
      client->Release();
      return hr;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

compat::ServerRegistration Registration() {
  compat::ServerRegistration r;
  r.clsid = CLSID_NetClient;
  r.description = "NetClient Control";
  // The function's own address serves to find the path of the library that holds it.
  r.library = compat::ModulePath(reinterpret_cast<const void*>(&Registration));
  r.threading_model = "Apartment";
  r.prog_id = "VUVEdoVevida.NetClient.1";
  return r;
}

}  // namespace

extern "C" {

COMPAT_EXPORT HRESULT DllRegisterServer() {
  return compat::GuardExport("DllRegisterServer", SELFREG_E_CLASS,
                             [] { return compat::RegisterServer(Registration()); });
}

COMPAT_EXPORT HRESULT DllUnregisterServer() {
  return compat::GuardExport("DllUnregisterServer", SELFREG_E_CLASS,
                             [] { return compat::UnregisterServer(Registration()); });
}

COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return compat::GuardExport("DllGetClassObject", E_FAIL, [&]() -> HRESULT {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_NetClient)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory();
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  });
}

COMPAT_EXPORT HRESULT DllCanUnloadNow() {
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

}  // extern "C"
