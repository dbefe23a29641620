/*
 * Gives the main window its disk manager: creates the COM object, starts it, binds its two events,
 * reads its figures and shuts it down. Create drives Start, first through the registry and at last
 * from the library file; Start fills the manager, the connection point and the sink in that order,
 * and a client whose Start failed is dropped whole. Events come back through the sink's Invoke
 * into the two handlers. Clean stops the manager once, and the destructor runs it before the sink
 * is unbound.
 */
#include "client/main/widgets/DiskManager.h"

#include <atomic>

#include "client/core/ComServer.h"
#include "compat/debug.h"
#include "compat/variant.h"
#include "support/storvan/DiskManager_TLB.h"

namespace corvel {

class DiskManagerClient::Sink final : public IDispatch {
 public:
  Sink(DiskEvent Full, DiskEvent Changed) : full_(std::move(Full)), changed_(std::move(Changed)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // All events come in through IDispatch::Invoke, so the one IDispatch pointer answers for the
    // event interface as well.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_ICoDiskManagerEvents) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the client, which unadvises before it goes.
  ULONG AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing: a unique_ptr holds the sink, and deleting here would free it
  // twice.
  ULONG Release() override { return --refs_; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // Arguments arrive in reverse order: the last is rgvarg[0].
    auto last_number = [params]() -> int {
      if (params == nullptr || params->cArgs == 0) return 0;
      const VARIANT& v = params->rgvarg[0];
      // An argument of another type counts as 0, and the handler still runs.
      return v.vt == VT_I4 ? static_cast<int>(v.lVal) : 0;
    };
    // The handler is tested because calling an empty std::function throws.
    if (id == DISPID_OnDiskFull && full_) full_(last_number());
    if (id == DISPID_OnDiskChanged && changed_) changed_(last_number());
    return S_OK;
  }

 private:
  DiskEvent full_;
  DiskEvent changed_;
  std::atomic<ULONG> refs_{1};
};

std::unique_ptr<DiskManagerClient> DiskManagerClient::Create(const std::string& LibraryPath, DiskEvent OnDiskFull,
                                                             DiskEvent OnDiskChanged, int* Attempts) {
  *Attempts = 0;
  // If the first start fails and registration works, a second follows and *Attempts ends at 2; if
  // registration fails, the loop stops at 1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ++*Attempts;
    std::unique_ptr<DiskManagerClient> c(new DiskManagerClient);
    if (c->Start(OnDiskFull, OnDiskChanged, nullptr)) return c;
    // The failed client, with any manager it got, is cleaned and released before the library is
    // registered.
    c.reset();
    if (attempt == 0 && !RegisterComServer(LibraryPath)) {
      compat::OutputDebugString("[QVT] the disk manager does not register: " + LibraryPath + "\n");
      break;
    }
  }
  // The start from the library file is not counted in *Attempts.
  std::unique_ptr<DiskManagerClient> c(new DiskManagerClient);
  if (c->Start(OnDiskFull, OnDiskChanged, &LibraryPath)) {
    compat::OutputDebugString("[QVT] the disk manager runs from its library: " + LibraryPath + "\n");
    return c;
  }
  compat::OutputDebugString("[QVT] the disk manager did not start\n");
  return nullptr;
}

bool DiskManagerClient::Start(const DiskEvent& OnDiskFull, const DiskEvent& OnDiskChanged, const std::string* Library) {
  if (Library == nullptr) {
    if (FAILED(CoCreateInstance(CLASS_CoDiskManager, nullptr, CLSCTX_INPROC_SERVER, IID_ICoDiskManager,
                                manager_.put_void())))
      return false;
  } else {
    library_ = compat::Library::Load(*Library);
    if (!library_) return false;
    auto get_class_object = library_->Entry<DllGetClassObjectFn>("DllGetClassObject");
    compat::ComPtr<IClassFactory> factory;
    if (get_class_object == nullptr ||
        FAILED(get_class_object(CLASS_CoDiskManager, IID_IClassFactory, factory.put_void())) ||
        factory.get() == nullptr || FAILED(factory->CreateInstance(nullptr, IID_ICoDiskManager, manager_.put_void())))
      return false;
  }
  VARIANT none;
  VariantInit(&none);
  if (FAILED(manager_->Startup(none))) return false;
  compat::ComPtr<IConnectionPointContainer> container;
  if (FAILED(manager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()))) return false;
  if (FAILED(container->FindConnectionPoint(DIID_ICoDiskManagerEvents, point_.put()))) return false;
  sink_ = std::make_unique<Sink>(OnDiskFull, OnDiskChanged);
  // The sink is kept only when Advise gave a cookie; the destructor takes its presence as the sign
  // that there is something to unadvise.
  if (FAILED(point_->Advise(sink_.get(), &cookie_))) {
    sink_.reset();
    return false;
  }
  return true;
}

// Polling ends first, so its thread raises no event while the sink is being unbound and destroyed.
DiskManagerClient::~DiskManagerClient() {
  Clean();
  if (point_.get() != nullptr && sink_) point_->Unadvise(cookie_);
}

int DiskManagerClient::UsedCount() {
  ULONG n = 0;
  if (manager_.get() == nullptr || FAILED(manager_->get_GetUsedCount(&n))) return 0;
  return static_cast<int>(n);
}

int DiskManagerClient::CurrentDisk() {
  USHORT n = 0;
  if (manager_.get() == nullptr || FAILED(manager_->get_CurrentDisk(&n))) return 0;
  return n;
}

DiskManagerClient::Sizes DiskManagerClient::ReadSizes() {
  Sizes s;
  if (manager_.get() == nullptr) return s;
  // Takes the getter as a member pointer; one that fails leaves its own field at 0 and the others
  // are still read.
  const auto read = [this](HRESULT (ICoDiskManager::*get)(ULONG*), uint32_t* out) {
    ULONG v = 0;
    if (SUCCEEDED((manager_.get()->*get)(&v))) *out = static_cast<uint32_t>(v);
  };
  read(&ICoDiskManager::get_AllTotalSize, &s.AllTotal);
  read(&ICoDiskManager::get_AllUseSize, &s.AllUse);
  read(&ICoDiskManager::get_CurrentTotalSize, &s.CurrentTotal);
  read(&ICoDiskManager::get_CurrentUseSize, &s.CurrentUse);
  return s;
}

void DiskManagerClient::SetUserDisk(uint32_t Mask) {
  if (manager_.get() == nullptr) return;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = Mask;
  manager_->SetUserDisk(v, 0);
}

void DiskManagerClient::Clean() {
  if (cleaned_ || manager_.get() == nullptr) return;
  // Set before the call, so the destructor's Clean after an explicit one does nothing.
  cleaned_ = true;
  manager_->Clean();
}

}  // namespace corvel
