// LAN search, configuration over the net and the registration listener.
#include "NetSDK.h"

NETSDK_API BOOL COMPAT_STDCALL NetSdkSearchDevice(char*, LONG, int* pRetLength, LONG) {
  if (pRetLength) *pRetLength = 0;
  return 0;
}
NETSDK_API LONG COMPAT_STDCALL H264_DVR_SetConfigOverNet(DWORD, LONG, const void*, DWORD, LONG) {
  return NETSDK_NET_ERR;
}
NETSDK_API BOOL COMPAT_STDCALL NetSdkStartRegServer(WORD, NetSdkRegCallback, intptr_t) {
  return 0;
}
NETSDK_API BOOL COMPAT_STDCALL NetSdkStopRegServer() {
  return 0;
}
