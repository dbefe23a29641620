/*
 * Passes serial bytes between a TA session and its device through the plug-in's transparent
 * entries. The one open channel is held in TransparentHandle, where -1 means none, since 0 can be
 * a real handle. Opening and writing need a login, and Logout closes the channel before it ends
 * that login.
 */
#include "scoutel/lib/TANetDVRCore.h"

#include "scoutel/lib/PluginMakes.h"

namespace scoutel {
namespace {

void COMPAT_STDCALL OnTASerialData(LONG, const BYTE* data, LONG length, intptr_t user) {
  auto* session = reinterpret_cast<TTANetDVR*>(user);
  // A negative length is dropped because the cast below would turn -1 into 4294967295 bytes.
  if (!session || !data || length < 0 || !session->OnTransparentData) return;
  session->OnTransparentData(session, data, static_cast<uint32_t>(length));
}

}  // namespace

const TNetDVRClass TTANetDVR::Class = MakePluginClass<TTANetDVR, TAPolicy>();

TTANetDVR::~TTANetDVR() {
  Shutdown();
  // A channel left open would call back into a session that is gone.
  CloseTransparentChannel(0);
}

int TTANetDVR::Logout() {
  if (LoginHandle != -1 || SubLoginHandle != 0) CloseTransparentChannel(0);
  return TPluginDVR::Logout();
}

int TTANetDVR::OpenTransparentChannel() {
  if (!LoggedIn) return -1;
  if (TransparentHandle != -1) CloseTransparentChannel(0);
  if (!Api().TransparentChannelOpen) return -1;
  TransparentHandle =
      Api().TransparentChannelOpen(LoginHandle, 0, 0, &OnTASerialData, reinterpret_cast<intptr_t>(this));
  return TransparentHandle;
}

int TTANetDVR::CloseTransparentChannel(int) {
  // Taking the handle and storing -1 is one atomic step, so a second close finds -1 and returns 0
  // without calling the plug-in.
  const int32_t handle = TransparentHandle.exchange(-1);
  if (handle == -1 || !Api().TransparentChannelClose) return 0;
  return Api().TransparentChannelClose(handle);
}

int TTANetDVR::WriteTransparentChannel(int, const void* buffer, int length) {
  if (!LoggedIn || TransparentHandle == -1 || !Api().TransparentChannelWrite || !buffer || length < 0) return 0;
  return Api().TransparentChannelWrite(TransparentHandle, static_cast<const BYTE*>(buffer), length);
}

}  // namespace scoutel
