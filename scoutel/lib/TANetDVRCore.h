#pragma once
// TTANetDVR: the TA make's core (make 28), the IPC form of TPluginDVR on the TA row (0 a valid
// login id and stream handle, no talk codec) with the transparent channel: a serial pass-through
// to the device. OpenTransparentChannel closes an open one first; Logout and the destructor close
// it; bytes from the device reach OnTransparentData on the plug-in's thread, valid during the call.
// A plug-in without the three transparent entries calls nothing: open -1, write 0, close 0.
//
// Threads: the transparent operations are not locked against each other or Logout; the caller
// serialises them.

#include <atomic>

#include "scoutel/lib/PluginDVRCore.h"

namespace scoutel {

extern const TMakePolicy TAPolicy;

class TTANetDVR : public TPluginDVR {
 public:
  static constexpr const char* kClassName = "TTANetDVR";
  static const TNetDVRClass Class;
  // On another row than TA's own (its plug-in elsewhere).
  explicit TTANetDVR(const TMakePolicy& policy = TAPolicy) : TPluginDVR(policy) {}
  ~TTANetDVR() override;

  int Logout() override;
  bool IsTransparentOpen() override { return TransparentHandle >= 0; }
  int OpenTransparentChannel() override;
  // The argument is not used: the session closes its own channel.
  int CloseTransparentChannel(int handle) override;
  int WriteTransparentChannel(int handle, const void* buffer, int length) override;

  std::atomic<int32_t> TransparentHandle{-1};
};

}  // namespace scoutel
