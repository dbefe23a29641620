// Record files on the device: search, playback and download.
#include "DHPluginCore.h"

using namespace dhplugin;

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindFile)(LONG, LONG, LONG, intptr_t, const SYSTEMTIME*,
                                                                const SYSTEMTIME*) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindGetData)(LONG, LONG, void*, LONG) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindClose)(LONG, LONG) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlay)(LONG, const char*, HWND, TPluginPlaybackCallback,
                                                                intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayStop)(LONG) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlaySeek)(LONG, intptr_t, intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayGetTotalFrame)(LONG) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayGetTotalTime)(LONG) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayControl)(LONG, LONG, LONG*, intptr_t, intptr_t,
                                                                       intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayCapturePicture)(LONG, intptr_t, intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayByTime)(LONG, LONG, LONG, const SYSTEMTIME*,
                                                                      const SYSTEMTIME*, HWND, TPluginPlaybackCallback,
                                                                      intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetFileByTime)(LONG, LONG, LONG, const SYSTEMTIME*,
                                                                     const SYSTEMTIME*, const char*, intptr_t) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetFileDownloadPos)(LONG, LONG*, LONG*) {
  return Fail(kDHErrorUnsupported);
}
DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(StopDownload)(LONG) {
  return Fail(kDHErrorUnsupported);
}
