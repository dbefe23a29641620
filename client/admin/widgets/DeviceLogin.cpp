/*
 * Logs in to a device once on a worker thread and copies its channel count and names into a plain
 * result that outlives the session. The work runs inside one ExecInThread call whose lambda
 * captures locals and parameters by reference, so the code relies on that call returning only
 * after the lambda has ended. A login that fails leaves the result as it was built: inactive,
 * count 0 and no names.
 */
#include "client/admin/widgets/DeviceLogin.h"

#include <algorithm>

#include "client/core/widgets/ExecThread.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "client/sessions/PluginBinding.h"
#include "client/sessions/XMDVRsdk.h"

namespace corvel {

namespace {

constexpr int kMaxCameras = 64;  // the dialog's camera count field

TDeviceNames Collect(TNetDVRBase& s) {
  TDeviceNames r;
  r.Active = true;
  r.Count = std::min<int>(s.ChannelCount, kMaxCameras);
  for (int i = 0; i < r.Count; ++i) {
    TDVRChannel* ch = s.GetChannel(i);
    // A null channel still gets an empty name, so Names has exactly Count entries and index i
    // stays channel i.
    r.Names.push_back(ch != nullptr ? ch->GetName() : std::string());
  }
  return r;
}

}  // namespace

std::unique_ptr<TNetDVRBase> MakeTempSession(uint8_t Make, TDVRMgr* Mgr) {
  if (Make == VENDOR_XM) {
    if (!MarlinLibrary().Loaded()) {
      if (Mgr != nullptr)
        Mgr->InitSDK(VENDOR_XM);
      else
        TMarlinDVR::Startup();
    }
    // Tested again after the start: if the library still is not loaded, an XM make falls through
    // to the Hik session, so the caller gets a session either way.
    if (MarlinLibrary().Loaded()) return std::make_unique<TMarlinDVR>();
  }
  return std::make_unique<THikNetDVR>();
}

TDeviceNames ReadDeviceNames(uint8_t Make, TDVRMgr* Mgr, const std::string& Host, int Port, const std::string& User,
                             const std::string& Pwd, uint8_t IPType, int Count) {
  std::unique_ptr<TNetDVRBase> s = MakeTempSession(Make, Mgr);
  s->SetHost(Host);
  s->Port = Port;
  s->UserName = User;
  s->Password = Pwd;
  s->SetIPType(IPType);
  s->SetChannelCount(static_cast<uint8_t>(std::clamp(Count, 0, kMaxCameras)));
  s->PingFirst = false;  // the login itself tells whether the device answers
  TDeviceNames r;
  ExecInThread([&] {
    s->SetActive(true);
    // The names are copied while the session is still active, before the next line ends it.
    if (s->Active) r = Collect(*s);
    s->SetActive(false);
  });
  return r;
}

TDeviceNames LoginForNames(TNetDVRBase& Session, const std::string& Host, int Port, const std::string& User,
                           const std::string& Pwd) {
  TDeviceNames r;
  ExecInThread([&] {
    Session.SetChannelCount(0);
    Session.SetIPType(0);
    if (Session.Active) Session.SetActive(false);
    if (Session.Login(Host, User, static_cast<uint16_t>(Port), Pwd)) r = Collect(Session);
    Session.Logout();
  });
  return r;
}

}  // namespace corvel
