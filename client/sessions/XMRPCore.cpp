/*
 * Sets up the shared player port for XM, giving it the library binding and a rule table that is
 * filled once, on first use.
 */
#include "client/sessions/XMRPCore.h"

#include "client/sessions/XMPLAY.h"
#include "plugins/common/MakeCode.h"

namespace {
// Only index 100 moves, to 500; 99 and 101 pass through unchanged.
int32_t MapXmPort(int32_t index) {
  return index == 100 ? 500 : index;
}
}  // namespace

// XM: volume 0..200; port 100 becomes 500; Stop after CloseStream and after CloseFile.
const TMakeRules& TXMRPC::Rules() {
  static const TMakeRules rules = [] {
    TMakeRules r;
    r.Vendor = makecode::kXmv;
    r.InitialPort = 0;
    r.InitialSourceBuffer = 2000000;
    r.VolumeRange = 200;
    r.StopAfterCloseStream = true;
    r.InputOnlyWhenOpened = true;
    r.KeepsSoundOn = true;
    r.EndCallbackAfterOpen = true;
    r.CloseFileClearsWindow = true;
    r.CloseFileStopsFirst = false;
    r.LoadsLibrary = true;
    r.MapPort = &MapXmPort;
    return r;
  }();
  return rules;
}

TXMRPC::TXMRPC() : TMakeRPC(XMPlayBinding(), Rules()) {}
