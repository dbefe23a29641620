#include "client/sessions/HXRPCore.h"

#include "client/sessions/HXPLAY.h"
#include "plugins/common/MakeCode.h"

// HX: the owner's port numbers as they are, each with its own drawing device; 11 tries of a
// refused block; the zoom rectangle in window coordinates; the library's own end message too.
const TMakeRules& THXRPC::Rules() {
  static const TMakeRules rules = [] {
    TMakeRules r;
    r.Vendor = makecode::kHxv;
    r.PerPortDDraw = true;
    r.InitialPort = -1;
    r.InitialSourceBuffer = 2000000;
    r.TimerTypeAtOpen = true;
    r.StopOnlyWhenNotStopped = true;
    r.KeepsSoundOn = true;
    r.FileEndMessage = true;
    r.CloseFileStopsFirst = true;
    r.CaptureEx = true;
    r.RegionInWindow = true;
    return r;
  }();
  return rules;
}

THXRPC::THXRPC() : TMakeRPC(HXPlayBinding(), Rules()) {}
