/*
 * Checks a COM connection point that passes calls to its event sink, and the creation of an object
 * from a registered class. A recording sink plays the client, and its reference count shows at
 * each step whether the connection point holds it. The creation test moves from one failure to the
 * next by changing the registration, and removes it at the end.
 */
#include "compat/com.h"

#include <gtest/gtest.h>

#include <vector>

#include "compat/guid.h"
#include "compat/registry.h"

namespace {

// A sink that keeps the arguments of each call in natural order.
class Recorder final : public IDispatch {
 public:
  // A successful query adds a reference that the caller must release; a refused one must null the
  // pointer, as COM requires.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at 0: the test keeps its recorders on the stack and uses the count just to see
  // who holds them.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    last_id = id;
    args.clear();
    // DISPPARAMS stores its arguments last first; the helpers take the natural index, so i = 0 is
    // the first argument passed.
    for (UINT i = 0; i < params->cArgs; ++i) {
      LONGLONG v = 0;
      if (compat::DispArgInteger(params, i, &v))
        args.push_back(v);
      else if (const VARIANT* a = compat::DispArg(params, i); a != nullptr && a->vt == VT_BSTR)
        text = compat::Utf8FromBstr(a->bstrVal);
    }
    return S_OK;
  }
  // Starts at 1 for the test itself, so 2 means one more holder.
  ULONG refs = 1;
  DISPID last_id = 0;
  std::vector<LONGLONG> args;
  std::string text;
};

constexpr IID kEvents = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(Com, ConnectionPointTakesOneSinkAndPassesArgumentsInOrder) {
  auto* point = new compat::ConnectionPoint(nullptr, kEvents, 1);
  Recorder first, second;
  DWORD cookie = 0, other = 0;
  ASSERT_EQ(point->Advise(&first, &cookie), S_OK);
  EXPECT_EQ(first.refs, 2u);
  EXPECT_EQ(point->Advise(&second, &other), CONNECT_E_ADVISELIMIT);
  // A refused sink must not be left with a reference.
  EXPECT_EQ(second.refs, 1u);

  for (const auto& sink : point->Sinks()) {
    VARIANT text = compat::VariantBstr("10");
    compat::InvokeMethod(sink.get(), 206, {compat::VariantI4(0), compat::VariantI4(4), text});
    // The string in the variant is still the test's to free after the call; the two integers own
    // nothing.
    VariantClear(&text);
  }
  EXPECT_EQ(first.last_id, 206);
  EXPECT_EQ(first.args, (std::vector<LONGLONG>{0, 4}));
  EXPECT_EQ(first.text, "10");

  // A cookie that was not given out must not disconnect the sink.
  EXPECT_EQ(point->Unadvise(cookie + 7), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(first.refs, 1u);
  // Unadvise has freed the place, so the sink refused before is accepted now.
  EXPECT_EQ(point->Advise(&second, &other), S_OK);
  point->Release();  // drops the sink with it
  EXPECT_EQ(second.refs, 1u);
}

TEST(Com, CreationReportsWhatIsMissing) {
  const CLSID clsid = compat::NewGuid();
  // Starts non-null, to show that the failing call itself clears the pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  compat::ServerRegistration r;
  r.clsid = clsid;
  r.description = "Nothing";
  r.library = "Nowhere.dll";
  r.threading_model = "Apartment";
  ASSERT_EQ(compat::RegisterServer(r), S_OK);
  // The class is found now, so the failure moves on to loading its library.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  EXPECT_EQ(compat::RegisterServerLibrary("Nowhere.dll"), CO_E_DLLNOTFOUND);

  // A library that loads but is no server.
  r.library = "libcompat.so";
  // Registering the same class again replaces the library name, which changes the error from a
  // library not found to one that is faulty.
  ASSERT_EQ(compat::RegisterServer(r), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_ERRORINDLL);

  ASSERT_EQ(compat::UnregisterServer(r), S_OK);
  EXPECT_FALSE(
      compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "CLSID\\" + compat::GuidToString(clsid)).IsOpen());
}

}  // namespace
