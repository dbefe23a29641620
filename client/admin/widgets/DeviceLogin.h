#pragma once
// The short device contacts of the administration windows: a temporary session of a make that
// logs in once to read the channel count and names, and then goes. The contact runs on a worker
// thread (ExecInThread) so that the window keeps painting; callers are on the GUI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDVRMgr;
class TNetDVRBase;

namespace corvel {

// What a login reported: whether it succeeded, the channel count and the names in channel order.
struct TDeviceNames {
  bool Active = false;
  int Count = 0;
  std::vector<std::string> Names;
};

// A session not kept in any manager: 18 the XM session (its plug-in started first, through the
// manager when one is given), every other make the Hik session.
std::unique_ptr<TNetDVRBase> MakeTempSession(uint8_t Make, TDVRMgr* Mgr);

// Activates a temporary session of the make with the address and login (SetActive), reads the
// count and names, and frees it; off the GUI thread.
TDeviceNames ReadDeviceNames(uint8_t Make, TDVRMgr* Mgr, const std::string& Host, int Port, const std::string& User,
                             const std::string& Pwd, uint8_t IPType, int Count);

// Logs an existing session in (Login) with channel count 0 and IP type 0, deactivated first,
// reads the count and the names, and logs out in every case; off the GUI thread.
TDeviceNames LoginForNames(TNetDVRBase& Session, const std::string& Host, int Port, const std::string& User,
                           const std::string& Pwd);

}  // namespace corvel
