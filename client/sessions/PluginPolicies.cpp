#include "client/sessions/PluginPolicies.h"

#include "client/sessions/DEVConst.h"
#include "client/sessions/DHDVRsdk.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/ONVDVRsdk.h"
#include "client/sessions/TADVRsdk.h"
#include "client/sessions/XMDVRsdk.h"

namespace pluginmakes {

// XM: the row's defaults are the XM session's (a second login for sub streams, every data kind
// stream data, the records of configurations 2, 3, 35 and 84); shared reads follow Active.
constexpr TPluginMake kXmMake = {
    .Name = "XM",
    .Vendor = VENDOR_XM,
    .Library = &MarlinLibrary,
    .NotifyWnd = &XMNotifyWnd,
    .StreamHeader = "XMAV",
    .SharedReadFollowsActive = true,
    .PtzTable = &ptzcodes::kXmCommands,
};

// ONVIF: one login; the plug-in sends its own stream header (kind 1) before the frames (kind 0); PTZ
// codes as given; the OSD, network and compression slots answer without asking the camera; the
// alarm channel outside the lock.
constexpr TPluginMake kOnvifMake = {
    .Name = "ONVIF",
    .Vendor = VENDOR_ONVIF,
    .Library = &HarrowLibrary,
    .NotifyWnd = &ONVIFNotifyWnd,
    .StreamHeader = nullptr,
    .HeaderKind = static_cast<int8_t>(kPluginDataHeader),
    .DataKinds = 1u << kPluginDataStream,
    .SubLogin = false,
    .ZeroLoginAsNone = true,
    .OpenGate = TGate::LoggedIn,
    .UnbindBeforeClose = true,
    .IFrameGate = TGate::LoggedIn,
    .ControlGate = TGate::None,
    .TimeGate = TGate::None,
    .Restores = false,
    .Ptz = TPtzRule::CodesAsGiven,
    .PtzEx = false,
    .NameBuffer = 260,
    .NameChars = 260,
    .Colour = TColourForm::Record4097,
    .Config = TConfigForm::Answered,
    .StateEvent = TStateEvent::EveryCall,
    .AlarmGate = TGate::LoggedIn,
    .AlarmLocked = false,
    .AlarmStop = TAlarmStop::NoLoginStopped,
};

// DH: only data of kind 0 is the stream's; names from configuration 3, the clock as configuration
// 8, the colour written to 3 and read from 4; streams close whatever Active says, so the logout of
// SetActive (false), which clears Active first, closes them all.
constexpr TPluginMake kDhMake = {
    .Name = "DH",
    .Vendor = VENDOR_DH,
    .Library = &DHLibrary,
    .NotifyWnd = &DHNotifyWnd,
    .StreamHeader = "DHAV",
    .DataKinds = 1u << kPluginDataStream,
    .CloseGate = TGate::None,
    .IFrameGate = TGate::None,
    .Restores = false,
    .Ptz = TPtzRule::TablePresetsKept,
    .PtzTable = &ptzcodes::kDhCommands,
    .Names = TNameSource::Config3,
    .Time = TTimeForm::Config8,
    .Colour = TColourForm::Config3And4,
    .ActiveFirst = true,
    .StateEvent = TStateEvent::WhenAsked,
    .AlarmGate = TGate::LoginHandle,
    .AlarmLowByte = true,
    .AlarmStop = TAlarmStop::Once,
};

// XM: the plug-in hands the playback stream to an XM port of the driver's own; its login ids and
// handles are valid above 0.
constexpr TPluginPlaybackMake kXmPlayback = {
    .Vendor = VENDOR_XM,
    .Library = &MarlinLibrary,
    .SourceBufferSize = 500000,
    .None = 0,
    .FindCodes = {0, 3, 4, 2, 1},
    .PlayCodes = {0, 1, 2, 5, 3},
    .OwnPort = true,
    .EndStopsDownload = false,
};

// TA (28): the plug-in draws the playback into the window itself and positions it by the picture's
// time of day; ids and handles are valid from 0; one code table for the search and play by time.
constexpr TPluginPlaybackMake kTaPlayback = {
    .Vendor = makecode::kTan,
    .Library = &TALibrary,
    .SourceBufferSize = 1000000,
    .None = -1,
    .FindCodes = {1, 2, 3, 4, 5},
    .PlayCodes = {1, 2, 3, 4, 5},
    .OwnPort = false,
    .EndStopsDownload = true,
};

int PtzCommand(const TPluginMake& row, uint16_t code) {
  if (row.Ptz == TPtzRule::CodesAsGiven || !row.PtzTable) return code;
  return ptzcodes::MapCommand(*row.PtzTable, code, 255);
}

int PtzValue(const TPluginMake& row, bool stop, uint16_t code, uint16_t speed) {
  const bool preset = ptzcodes::IsPresetCode(code);
  switch (row.Ptz) {
    case TPtzRule::Table:
      return preset ? speed + 1 : ptzcodes::ScaledSpeed(speed, 8);
    case TPtzRule::TablePresetsKept:
      return preset ? speed : ptzcodes::ScaledSpeed(speed, 8);
    case TPtzRule::CodesAsGiven:
      return !stop && speed == 0 && !preset ? 1 : speed;
  }
  return speed;
}

std::array<int32_t, 4> ColourWords4097(int Brightness, int Contrast, int Saturation, int Hue) {
  std::array<int32_t, 4> words{};
  size_t i = 0;
  for (const int v : {Brightness, Saturation, Contrast, Hue}) words[i++] = v == 50 ? -1 : v * 255 / 100;
  return words;
}

}  // namespace pluginmakes
