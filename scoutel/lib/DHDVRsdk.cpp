/*
 * Lists the entry points that the DH make binds and ties them to the plug-in's file name and entry
 * prefix in one constant table. Each row marks its entry as required or optional. Playback
 * control, playback and download by time, and device search are optional, so a plug-in without
 * them can still be used, and code that calls one of them must be ready for it to be absent.
 */
#include "scoutel/lib/DHDVRsdk.h"

namespace scoutel {
namespace {

// In binding order.
constexpr TEntryRow kRows[] = {
    SCOUTEL_REQUIRED(Startup),
    SCOUTEL_REQUIRED(Cleanup),
    SCOUTEL_REQUIRED(GetLastError),
    SCOUTEL_REQUIRED(GetSDKVersion),
    SCOUTEL_REQUIRED(FindClose),
    SCOUTEL_REQUIRED(FindGetData),
    SCOUTEL_REQUIRED(FilePlayStop),
    SCOUTEL_REQUIRED(FindFile),
    SCOUTEL_REQUIRED(FilePlay),
    SCOUTEL_REQUIRED(FilePlaySeek),
    SCOUTEL_REQUIRED(FilePlayGetTotalFrame),
    SCOUTEL_REQUIRED(FilePlayGetTotalTime),
    SCOUTEL_OPTIONAL(FilePlayControl),
    SCOUTEL_OPTIONAL(FilePlayCapturePicture),
    SCOUTEL_OPTIONAL(FilePlayByTime),
    SCOUTEL_OPTIONAL(GetFileByTime),
    SCOUTEL_OPTIONAL(GetFileDownloadPos),
    SCOUTEL_OPTIONAL(StopDownload),
    SCOUTEL_REQUIRED(PTZControl),
    SCOUTEL_REQUIRED(PTZStopControl),
    SCOUTEL_REQUIRED(Login),
    SCOUTEL_REQUIRED(Logout),
    SCOUTEL_REQUIRED(OpenChannel),
    SCOUTEL_REQUIRED(CloseChannel),
    SCOUTEL_REQUIRED(SetDataCallback),
    SCOUTEL_REQUIRED(SetVolume),
    SCOUTEL_REQUIRED(MakeIFrame),
    SCOUTEL_REQUIRED(GetChannelCount),
    SCOUTEL_REQUIRED(CaptureImage),
    SCOUTEL_REQUIRED(OpenSound),
    SCOUTEL_REQUIRED(CloseSound),
    SCOUTEL_REQUIRED(SetupRecord),
    SCOUTEL_REQUIRED(QueryRecord),
    SCOUTEL_REQUIRED(VoiceComStart),
    SCOUTEL_REQUIRED(VoiceComStop),
    SCOUTEL_REQUIRED(SetVoiceComVolume),
    SCOUTEL_REQUIRED(SetVoiceComData),
    SCOUTEL_REQUIRED(SetDVRConfig),
    SCOUTEL_REQUIRED(GetDVRConfig),
    SCOUTEL_REQUIRED(StartAlarm),
    SCOUTEL_REQUIRED(SetAlarmCallback),
    SCOUTEL_REQUIRED(StopAlarm),
    SCOUTEL_REQUIRED(SetExceptMessage),
    SCOUTEL_REQUIRED(DeviceControl),
    SCOUTEL_REQUIRED(SetTimer),
    SCOUTEL_OPTIONAL(SearchSetIPData),
    SCOUTEL_OPTIONAL(SearchInit),
    SCOUTEL_OPTIONAL(SearchDeInit),
    SCOUTEL_OPTIONAL(SearchOpen),
    SCOUTEL_OPTIONAL(SearchClose),
    SCOUTEL_OPTIONAL(SearchGetIPData),
};

}  // namespace

// Rows name entries without the prefix, so the Startup row stands for NVR_Startup.
const TMakeTable DHEntryTable = {"DHDVRsdk", "DHPlugin.dll", "NVR_", nullptr, kRows};

void BindDHLibrary() {
  // This is the same loader object whose address DHPolicy holds, so binding it here serves the
  // sessions that work through that policy.
  DHLibrary().Bind();
}

}  // namespace scoutel
