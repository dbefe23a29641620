#pragma once
// The client's make policies: one row per make that the client reaches through a device plug-in.
// A session row (TPluginMake) drives the one plug-in session TPluginDVR, a playback row
// (TPluginPlaybackMake) the one plug-in remote-playback driver TPluginDPC; the make's class
// (TMarlinDVR, THarrowDVR, TDHNetDVR, TXMDPC, TTADPC) only passes its row. A row says what its make
// does where the makes differ: which plug-in, which flag gates which operation, whether sub streams
// ride a second login, which data kinds pass, the PTZ table, how names, the clock, the colour and
// the configuration blocks are read and written, and how SetActive and the alarm channel behave.
// Adding a plug-in make is adding a row (PluginPolicies.cpp).
//
// Every row is a constant, read without a lock from any thread.

#include <array>
#include <cstdint>

#include "client/sessions/PluginBinding.h"
#include "plugins/common/PtzCodes.h"

namespace corvel::session {
class TfrmDVRNotifyWnd;
}
using corvel::session::TfrmDVRNotifyWnd;

namespace pluginmakes {

// Which session state an operation needs before it calls the plug-in.
enum class TGate : uint8_t {
  None,         // no check
  LoggedIn,     // the session's LoggedIn
  Active,       // the session's Active
  LoginHandle,  // a login handle above 0
};

// How a program PTZ code and speed become the plug-in's command and value.
enum class TPtzRule : uint8_t {
  Table,             // the row's table; presets (30..32) Speed + 1, speeds Speed * 8 / 100 (at least 1)
  TablePresetsKept,  // as Table, but preset numbers go as they are
  CodesAsGiven,      // code as given; a start sends a speed of 0 as 1 (presets as given), a stop as given
};

// Where channel names come from.
enum class TNameSource : uint8_t {
  GetChannelName,  // the plug-in's GetChannelName (NameBuffer bytes, cut to NameChars at login)
  Config3,         // configuration 3 (340 bytes), the 32 characters at 4; a refresh blanks an unread name
};

enum class TTimeForm : uint8_t {
  SetTimer,  // the plug-in's SetTimer with the 16-byte SYSTEMTIME
  Config8,   // configuration 8: six 32-bit values, year, month, day, hour, minute, second
};

enum class TColourForm : uint8_t {
  Record84,     // configuration 84 (120 bytes), the four values as 32-bit words at 28
  Config3And4,  // written to configuration 3 (bytes 208..211), read from configuration 4 (56..59)
  Record4097,   // configuration 4097: four 32-bit words (brightness, saturation, contrast, hue) 0..255,
                // the panel's 50 as -1 (the device keeps its own)
};

enum class TConfigForm : uint8_t {
  Records,   // OSD texts (35), OSD, network and compression through configurations 2, 3 and 35;
             // the block of command 0 goes padded to its full 5252 bytes
  Answered,  // those operations answer true without asking the device; command 0 is refused
};

// When OnStateChange fires after SetActive.
enum class TStateEvent : uint8_t {
  WhenChanged,  // Active ended other than it began, not while the session is destroyed
  WhenAsked,    // every call that asked for a change, also while the session is destroyed
  EveryCall,    // every call, also when nothing changed, not while the session is destroyed
};

// How StopAlarm ends the alarm channel.
enum class TAlarmStop : uint8_t {
  ArmedTwice,      // only while Active and armed; the stop is tried twice and disarms whatever it answers
  Once,            // one stop; disarmed when it succeeds
  NoLoginStopped,  // no login (-1) counts as stopped; else one stop, disarmed when it succeeds
};

// A plug-in session make.
struct TPluginMake {
  const char* Name;                      // the make in the trace ("XM")
  uint8_t Vendor;                        // the make code the session carries
  TPluginLibrary& (*Library)();          // the binding unit's plug-in
  TfrmDVRNotifyWnd** NotifyWnd;          // the make's notify window
  const char* StreamHeader;              // stored on the sub channel at every open; null: none
  int8_t HeaderKind = -1;                // data kind of the plug-in's own stream header (HXVS); -1: none
  uint32_t DataKinds = ~0u;              // bit k: data of kind k is stream data; ~0u: every kind
  bool SubLogin = true;                  // sub streams ride a second login
  bool ZeroLoginAsNone = false;          // a login id of 0 is stored as -1 (none), as at creation
  bool SharedReadFollowsActive = false;  // else shared reads are allowed from creation
  TGate OpenGate = TGate::Active;
  TGate CloseGate = TGate::Active;
  bool UnbindBeforeClose = false;  // the data callback is unbound before the plug-in's close
  TGate IFrameGate = TGate::Active;
  TGate ControlGate = TGate::LoggedIn;
  TGate TimeGate = TGate::LoggedIn;
  bool Restores = true;  // RestoreConfig is DeviceControl 10 (else 0 without a call)
  TPtzRule Ptz = TPtzRule::Table;
  const ptzcodes::TCommandTable* PtzTable = nullptr;
  bool PtzEx = true;  // PTZControlEx goes to the plug-in's extended command
  TNameSource Names = TNameSource::GetChannelName;
  int NameBuffer = 340;
  int NameChars = 32;
  TTimeForm Time = TTimeForm::SetTimer;
  TColourForm Colour = TColourForm::Record84;
  TConfigForm Config = TConfigForm::Records;
  bool ActiveFirst = false;  // SetActive sets Active to the value asked before it logs in or out
  TStateEvent StateEvent = TStateEvent::WhenChanged;
  TGate AlarmGate = TGate::Active;
  bool AlarmLocked = true;    // StartAlarm and StopAlarm under the session's Lock
  bool AlarmLowByte = false;  // StartAlarm's answer counts by its low byte
  TAlarmStop AlarmStop = TAlarmStop::ArmedTwice;
};

extern const TPluginMake kXmMake;     // XM (18) over Marlin
extern const TPluginMake kOnvifMake;  // ONVIF cameras (6) over Harrow
extern const TPluginMake kDhMake;     // DH (1) over the DH make's plug-in

// The plug-in's command for a program PTZ code (255 for none) and the value a start or a stop sends.
int PtzCommand(const TPluginMake& Row, uint16_t Code);
int PtzValue(const TPluginMake& Row, bool Stop, uint16_t Code, uint16_t Speed);
// The four words of a 4097 colour record (brightness, saturation, contrast, hue) for panel values.
std::array<int32_t, 4> ColourWords4097(int Brightness, int Contrast, int Saturation, int Hue);

// A plug-in remote-playback make.
struct TPluginPlaybackMake {
  uint8_t Vendor;
  TPluginLibrary& (*Library)();
  int SourceBufferSize;
  int32_t None;           // the login id and handle that name nothing: 0 (valid above it) or -1 (valid from 0)
  LONG FindCodes[5];      // FindFile's record-type code for types 0 (any other) to 4
  LONG PlayCodes[5];      // FilePlayByTime's code for the same types
  bool OwnPort;           // the plug-in hands the stream to an own player port (else it draws itself)
  bool EndStopsDownload;  // the driver's end stops a download still running (else the logout ends it)
};

extern const TPluginPlaybackMake kXmPlayback;  // XM (18)
extern const TPluginPlaybackMake kTaPlayback;  // TA (28)

// The row's code of a record type: types 1..4 by the table, any other as type 0.
inline LONG RecordCode(const LONG (&Codes)[5], int RecType) {
  return Codes[RecType >= 1 && RecType <= 4 ? RecType : 0];
}

}  // namespace pluginmakes
