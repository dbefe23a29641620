#pragma once
// Marlin (libMarlin.so): the device plug-in for XM devices over the XM SDK (libNetSDK.so). It
// exports the device plug-in interface (plugins/common/PluginInterface.h) under the prefix
// Marlin_, the 72 entries in the interface's order; the three audio-encoder entries carry plain
// names (Marlin_AENC_Init, Marlin_AENC_DeInit, Marlin_AENC_Encoder).
//
// Contract, beyond the interface's own:
// - Order of use: Marlin_SetExceptMessage, Marlin_Startup, Marlin_SetAlarmCallback, then per device
//   Marlin_Login, per channel Marlin_GetChannelName, Marlin_OpenChannel and Marlin_SetDataCallback;
//   Marlin_CloseChannel and Marlin_Logout at the end. Marlin_OpenChannel and Marlin_CloseChannel
//   refuse (0) before Marlin_Startup.
// - Threads: the exports may be called from any thread. The data, alarm and serial callbacks run
//   on the SDK's threads; the data callback gets the SDK's block in place (no copy), valid only
//   during the call.
// - Marlin_CloseChannel stops the data callback: once it returns no new call begins. It waits
//   (10 ms polls) up to 3000 ms for a running call to return; a call that lasts longer keeps
//   running on its own thread, and nothing it uses is freed under it.
// - Marlin_FilePlayStop (and code 4102) stops the playback callback: once it returns no call of
//   it runs any more (it waits for one in flight, unless called from inside that callback).
// - A broken login posts one message (the number given to Marlin_SetExceptMessage, normally
//   WM_DVR_NOTIFY 2524) to the window given there with wParam 0 and lParam = the login id. The
//   login stays known until Marlin_Logout.
// - Login, alarm and registration texts are kept whole: the alarm callback gets the address text
//   the login was made with, whatever its length.
// - Playback speed levels are kept per playback handle.
// - Marlin_NetConfig loads libMarlinConfig.so (beside the program, at the first call; the plug-in
//   itself loads no widget library) and runs its remote-configuration dialog
//   (config/RemoteConfigDlg.h) modally over
//   the owner window (a compat window handle of a live widget, or 0) and returns 1 when it ended
//   with OK, else 0. It must be called on the GUI thread of a QApplication; elsewhere (or without
//   one) it returns 0 with a debug line.
// - Diagnostics go to the debug output only; Marlin_GetLastError is always 0.

#include "plugins/common/PluginInterface.h"

#define MARLIN_API COMPAT_EXTERN_C_EXPORT

#define CORVEL_MARLIN_DECLARE(name, type) MARLIN_API std::remove_pointer_t<type> Marlin_##name;
#include <type_traits>
CORVEL_PLUGIN_ENTRIES(CORVEL_MARLIN_DECLARE)
#undef CORVEL_MARLIN_DECLARE
