/*
 * Turns a make number into that make's core and runs its session class behind stdcall exports. A
 * property read is self-contained: start the SDK, log in, copy the counts, log out, stop. A LAN
 * search instead leaves its session in one shared slot, which the set-device call uses and the
 * close call, or the next search, empties. The exports only wrap the inner functions in a guard,
 * so the logic sits in the unnamed namespace.
 */
#include "scoutel/Scoutel.h"

#include <memory>

#include "compat/export_guard.h"
#include "scoutel/KvzGlobal.h"
#include "scoutel/NetDVRCore.h"
#include "scoutel/lib/MakeCores.h"

namespace scoutel {
namespace {

// The open LAN search: its session and the make's class (for the Cleanup that ends it).
struct TSearch {
  std::unique_ptr<TNetDVRBase> session;
  const TNetDVRClass* cls = nullptr;
};
TSearch& SearchSession() {
  static TSearch search;
  return search;
}

// Ends the open search; with stopSdk its make's SDK too (a search left open by a new one).
void CloseSearch(bool stopSdk) {
  // The order matters: the session ends its search and is destroyed while the SDK still runs, and
  // only then may Cleanup stop it.
  TSearch& s = SearchSession();
  if (!s.session) return;
  s.session->SearchClose();
  s.session.reset();
  if (stopSdk && s.cls) s.cls->Cleanup();
  s.cls = nullptr;
}

LONG GetProp(BYTE make, const char* host, const char* user, const char* password, DWORD port, TDeviceProps* props) {
  const TMakeCore* core = CoreOfMake(make);
  if (!core || !props) return 1;
  // Read now because a successful login overwrites SdkKeep, while the Cleanup decision at the end
  // still needs the caller's value.
  const bool keepSdk = props->SdkKeep == kScoutelKeepSdk;
  const TNetDVRClass& cls = *core->Class;
  try {
    if (core->StartupAlways) {
      if (!cls.Startup(keepSdk)) return 1;
    } else if (!keepSdk) {
      cls.Startup(false);
    }
  } catch (const std::exception& e) {
    // A plug-in without a required entry serves no device: the make is not served.
    DebugLog(std::string("ScoutelGetProp: ") + e.what());
    return 1;
  }
  // Stays 2 unless the login succeeds. The inner block destroys the session before Cleanup can
  // stop the SDK beneath it.
  LONG result = 2;
  {
    std::unique_ptr<TNetDVRBase> session = cls.Create();
    // Null texts become empty strings, and the port keeps its low 16 bits: 65616 (65536 + 80)
    // becomes 80.
    if (session->Login(host ? host : "", user ? user : "", password ? password : "",
                       static_cast<uint16_t>(port & 0xFFFF))) {
      props->AlarmInCount = session->AlarmInCount;
      props->AlarmOutCount = session->AlarmOutCount;
      props->ChannelCount = session->ChannelCount;
      props->SdkKeep = session->Reserved;
      props->DeviceType = static_cast<BYTE>(session->DeviceType & 0xFF);
      result = 0;
    }
    session->Logout();
  }
  // CleanupAlways overrides the caller's wish to keep the SDK.
  if (!keepSdk || core->CleanupAlways) cls.Cleanup();
  return result;
}

LONG SearchDevice(BYTE make, TSearchResult* buffer, LONG* count, LONG timeoutMs) {
  const TMakeCore* core = CoreOfMake(make);
  if (!core || !core->Searches || !count) return 1;
  // One search at a time: a search left open is ended before the next starts.
  CloseSearch(true);
  core->Class->Startup(false);
  TSearch& s = SearchSession();
  s.session = core->Class->Create();
  s.cls = core->Class;
  int n = *count;
  *count = s.session->SearchDevice(timeoutMs, buffer, n);
  // Returns 0 whatever the search reported; its outcome reaches the caller through *count alone.
  return 0;
}

LONG SearchClose(BYTE make) {
  // Passes false because the Cleanup below stops the SDK, and does so even when no search was
  // open. The session is closed before the make is checked, so an answer of 1 still ends it.
  CloseSearch(false);
  const TMakeCore* core = CoreOfMake(make);
  if (!core || !core->Searches) return 1;
  core->Class->Cleanup();
  return 0;
}

LONG SetDevice(LONG index, const char* user, const char* password, TSearchResult* record, LONG recordSize) {
  // The exact size check keeps a caller with a different record layout from being misread.
  if (!record || recordSize != static_cast<LONG>(sizeof(TSearchResult))) return 1;
  TSearch& s = SearchSession();
  if (s.session) s.session->SetDevice(index, user ? user : "", password ? password : "", record);
  return 0;
}

}  // namespace
}  // namespace scoutel

using namespace scoutel;

extern "C" {

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelGetProp(BYTE make, const char* host, const char* user, const char* password,
                                                 DWORD port, TDeviceProps* props) {
  return compat::GuardExport<LONG>("ScoutelGetProp", 1,
                                   [&] { return GetProp(make, host, user, password, port, props); });
}

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSearchDevice(BYTE make, TSearchResult* buffer, LONG* count, LONG timeoutMs) {
  return compat::GuardExport<LONG>("ScoutelSearchDevice", 1,
                                   [&] { return SearchDevice(make, buffer, count, timeoutMs); });
}

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSearchClose(BYTE make) {
  return compat::GuardExport<LONG>("ScoutelSearchClose", 1, [&] { return SearchClose(make); });
}

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSetDevice(LONG index, const char* user, const char* password,
                                                   TSearchResult* record, LONG recordSize) {
  return compat::GuardExport<LONG>("ScoutelSetDevice", 1,
                                   [&] { return SetDevice(index, user, password, record, recordSize); });
}

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelSetProp() {
  return 0;
}

COMPAT_EXPORT LONG COMPAT_STDCALL ScoutelGetVerdor() {
  return 0;
}
}
