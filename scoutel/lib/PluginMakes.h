#pragma once
// The cores of the later plug-in makes: each the plug-in core TPluginDVR on its make's policy row
// (MakePolicies.cpp), under its own class name. JB (TJBNetDVS, JBNetDVRCore) and TA (TTANetDVR,
// TANetDVRCore) add what a row cannot say. YSNetDVRCore, the core of make 36, declares no class.
//
// A make that its row says all of is a class descriptor only: its sessions are TPluginDVR objects
// on the row. The host loads and frees the library around every call, and a C++ class per make
// would give each its own table of virtual functions, relocated (written) at every load.

#include <type_traits>

#include "scoutel/lib/PluginDVRCore.h"

namespace scoutel {

// The class descriptor of a plug-in make: its class operations on the row, Create making a T, or a
// TPluginDVR on the row when T is a descriptor only.
template <class T, const TMakePolicy& Row>
constexpr TNetDVRClass MakePluginClass() {
  return {T::kClassName, [](bool keepSdk) { return StartPlugin(Row, keepSdk); }, [] { CleanupPlugin(Row); },
          [](void* callback, intptr_t user) { return SetPluginAlarmCallback(Row, callback, user); },
          []() -> std::unique_ptr<TNetDVRBase> {
            if constexpr (std::is_base_of_v<TPluginDVR, T>)
              return std::make_unique<T>();
            else
              return std::make_unique<TPluginDVR>(Row);
          }};
}

#define SCOUTEL_PLUGIN_MAKES(X) \
  X(TLCNetDVR, LCPolicy)        \
  X(THXNetDVR, HXPolicy)        \
  X(THBNetDVR, HBPolicy)        \
  X(THHNetDVR, HHPolicy)        \
  X(TGRTNetDVR, GRTPolicy)      \
  X(TWWANetDVR, WWAPolicy)      \
  X(TTPSNetDVR, TPSPolicy)      \
  X(TDLKNetIPC, DLKPolicy)      \
  X(TIPNCNet, IPNCPolicy)       \
  X(TTMCNetDVR, TMCPolicy)      \
  X(TQVNetIPC, QVPolicy)        \
  X(TTDNetIPC, TDPolicy)        \
  X(TGSNetDVR, GSPolicy)        \
  X(TAntsNetDVR, AntsPolicy)    \
  X(TABNetDVR, ABPolicy)        \
  X(THWNetDVR, HWPolicy)        \
  X(TBSTNetDVR, BSTPolicy)      \
  X(TAPLNetDVR, APLPolicy)      \
  X(THYNetDVR, HYPolicy)        \
  X(TCSNetDVR, CSPolicy)

#define SCOUTEL_DECLARE_PLUGIN_MAKE(Name, Row)       \
  extern const TMakePolicy Row;                      \
  struct Name {                                      \
    static constexpr const char* kClassName = #Name; \
    static const TNetDVRClass Class;                 \
  };
SCOUTEL_PLUGIN_MAKES(SCOUTEL_DECLARE_PLUGIN_MAKE)
#undef SCOUTEL_DECLARE_PLUGIN_MAKE

extern const TMakePolicy JBPolicy;
extern const TMakePolicy TAPolicy;

}  // namespace scoutel
