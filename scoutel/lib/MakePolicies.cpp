// The policy rows of the later plug-in makes (their core units LCNetDVRCore ... CSNetDVRCore) and
// their class descriptors. A row says only what its make does; the forms several makes share are
// built once (IpcForm, DirectForm) and changed where a make differs. Every row is a constant: the
// host loads and frees the library around each call, and a row built at load would cost each
// call its construction.
#include "plugins/common/MakeCode.h"
#include "scoutel/lib/MakeTables.h"
#include "scoutel/lib/PluginMakes.h"

namespace scoutel {
namespace {

// Each unit's own notify window, from a Startup that registers it to Cleanup (or library unload).
std::unique_ptr<TfrmDVRNotifyWnd> g_windows[22];

template <class Change>
constexpr TMakePolicy With(TMakePolicy row, Change change) {
  change(row);
  return row;
}

// The IPC form (DLK, TMC, Ants and the makes built on it): header kind 1, data kind 0, a 0 login
// stored as -1, names of up to 260 characters, the clock through SetTimer, colour in command
// 4097, the OSD, network and compression operations answered without a call, SetActive under the
// lock with an event after every call.
constexpr TMakePolicy IpcForm(uint8_t make, const char* name, TMakeLibrary& library, int window, TPtzRule ptz) {
  return {.Make = make,
          .ClassName = name,
          .Library = &library,
          .NotifyWnd = &g_windows[window],
          .HeaderKind = 1,
          .DataKinds = 1u << 0,
          .LoginRule = TLoginRule::ZeroAsNone,
          .Ptz = ptz,
          .OpenGate = TGate::LoggedIn,
          .CloseGate = TGate::Active,
          .IFrameGate = TGate::LoggedIn,
          .AlarmGate = TGate::LoggedIn,
          .NameBuffer = 260,
          .NameChars = 260,
          .Time = TTimeForm::SetTimer,
          .Config = TConfigForm::Answered,
          .Colour = TColourForm::Record4097,
          .ActiveForm = TActiveForm::AfterLogin,
          .ActiveLocked = true,
          .EventWhenSame = true,
          .CloseAll = TCloseAllForm::MarkFirst};
}

// The direct-stream form (HB, HH, JB, WWA): header kind 0, every other kind data, one login for
// all streams, PTZ as given, names cut to 32, the record switch written '1', the work state from
// the record-state text.
constexpr TMakePolicy DirectForm(uint8_t make, const char* name, TMakeLibrary& library, int window) {
  return {.Make = make,
          .ClassName = name,
          .Library = &library,
          .NotifyWnd = &g_windows[window],
          .HeaderKind = 0,
          .OtherKindsData = true,
          .Ptz = TPtzRule::Unchanged,
          .OpenGate = TGate::Active,
          .CloseGate = TGate::Active,
          .IFrameGate = TGate::Active,
          .AlarmGate = TGate::Active,
          .Time = TTimeForm::SetTimer,
          .WorkStateFromRecords = true,
          .RecordAlwaysOne = true,
          .ActiveForm = TActiveForm::AfterLogin,
          .CloseAll = TCloseAllForm::MarkFirst};
}

// The forms with the DH core's configuration records and the IPC form's session handling (GS, HW).
constexpr TMakePolicy MixedForm(uint8_t make, const char* name, TMakeLibrary& library, int window) {
  return {.Make = make,
          .ClassName = name,
          .Library = &library,
          .NotifyWnd = &g_windows[window],
          .HeaderKind = 0,
          .DataKinds = 1u << 1 | 1u << 2,
          .Ptz = TPtzRule::Unchanged,
          .OpenGate = TGate::Active,
          .CloseGate = TGate::Active,
          .IFrameGate = TGate::Active,
          .AlarmGate = TGate::Active,
          .RecordGate = TGate::Active,
          .Time = TTimeForm::SetTimer,
          .Searches = false,
          .ActiveForm = TActiveForm::AfterLogin,
          .ActiveLocked = true,
          .CloseAll = TCloseAllForm::KeepHandles};
}

}  // namespace

// LC (3, 8, 9): one login, header kind 0, data kinds 1 and 2, PTZ as given, the clock as a
// SYSTEMTIME in command 8, Logout closes no plug-in stream.
constexpr TMakePolicy LCPolicy = With(MixedForm(makecode::kLac, "TLCNetDVR", LCLibrary(), 0), [](TMakePolicy& r) {
  r.Time = TTimeForm::Config8SystemTime;
  r.Searches = true;
  r.CloseAll = TCloseAllForm::ReleaseOnly;
});
// HX (10, 15): the IPC form with a second login for sub streams, the callback registered on the
// login before each open, SetVideoParam.
constexpr TMakePolicy HXPolicy =
    With(IpcForm(makecode::kHxv, "THXNetDVR", HXLibrary(), 1, TPtzRule::Scaled), [](TMakePolicy& r) {
      r.SubLogin = true;
      r.CallbackOn = TCallbackOn::LoginBeforeOpen;
      r.CloseAll = TCloseAllForm::KeepHandles;
    });
// HB (2): header kinds 0 and 64; DeviceControl needs LoggedIn.
constexpr TMakePolicy HBPolicy = With(DirectForm(makecode::kHab, "THBNetDVR", HBLibrary(), 2), [](TMakePolicy& r) {
  r.HeaderKind2 = 64;
  r.ControlGate = TGate::LoggedIn;
  r.CloseAll = TCloseAllForm::KeepHandles;
});
// HH (4): a 0 login stored as -1, SetActive under the lock, the alarm channel gated by LoggedIn.
constexpr TMakePolicy HHPolicy = With(DirectForm(makecode::kHah, "THHNetDVR", HHLibrary(), 3), [](TMakePolicy& r) {
  r.LoginRule = TLoginRule::ZeroAsNone;
  r.CloseGate = TGate::None;
  r.IFrameGate = TGate::None;
  r.AlarmGate = TGate::LoggedIn;
  r.ActiveLocked = true;
});
// JB (11, 29): its streams go through the HH repackagers (JBNetDVRCore); the destructor's
// SetActive fires OnStateChange.
constexpr TMakePolicy JBPolicy = With(DirectForm(makecode::kJbv, "TJBNetDVS", JBLibrary(), 4),
                                      [](TMakePolicy& r) { r.EventWhileDestroying = true; });
// GRT (14): the IPC form's records with PTZ x63 on every speed, a second login, the callback on
// the login before the open, no gates on streams, LoggedIn kept after Logout.
constexpr TMakePolicy GRTPolicy =
    With(IpcForm(makecode::kGrt, "TGRTNetDVR", GRTLibrary(), 5, TPtzRule::ScaledNoMinimum), [](TMakePolicy& r) {
      r.SubLogin = true;
      r.CallbackOn = TCallbackOn::LoginBeforeOpen;
      r.OpenGate = TGate::None;
      r.CloseGate = TGate::None;
      r.IFrameGate = TGate::None;
      r.AlarmGate = TGate::None;
      r.LogoutKeepsLoggedIn = true;
      r.ActiveForm = TActiveForm::Plain;
      r.ActiveLocked = false;
      r.EventWhenSame = false;
    });
// WWA (13): no gates, SetActive as DH's, LoggedIn kept after Logout.
constexpr TMakePolicy WWAPolicy = With(DirectForm(makecode::kWwa, "TWWANetDVR", WWALibrary(), 6), [](TMakePolicy& r) {
  r.OpenGate = TGate::None;
  r.CloseGate = TGate::None;
  r.IFrameGate = TGate::None;
  r.AlarmGate = TGate::None;
  r.LogoutKeepsLoggedIn = true;
  r.ActiveForm = TActiveForm::Plain;
  r.EventWhileDestroying = true;
});
// TPS (16): GRT's twin on one login, SetActive as JB's.
constexpr TMakePolicy TPSPolicy =
    With(IpcForm(makecode::kTps, "TTPSNetDVR", TPSLibrary(), 7, TPtzRule::ScaledNoMinimum), [](TMakePolicy& r) {
      r.ActiveLocked = false;
      r.EventWhileDestroying = true;
    });
constexpr TMakePolicy DLKPolicy = IpcForm(makecode::kDlk, "TDLKNetIPC", DLKLibrary(), 8, TPtzRule::Scaled);
// IPNC (19): preset numbers one higher, plain PCM talk, colour in command 1008, no event when
// nothing changed; closing all streams forgets the sub channels' headers.
constexpr TMakePolicy IPNCPolicy =
    With(IpcForm(makecode::kIpnc, "TIPNCNet", IPNCLibrary(), 9, TPtzRule::PresetsPlusOne), [](TMakePolicy& r) {
      r.Talk = TTalkForm::RawPcm;
      r.ControlGate = TGate::LoggedIn;
      r.Colour = TColourForm::Record1008;
      r.EventWhenSame = false;
      r.EventWhileDestroying = true;
      r.ForgetHeaders = true;
      r.CloseAll = TCloseAllForm::KeepHandles;
    });
constexpr TMakePolicy TMCPolicy = IpcForm(makecode::kTmc, "TTMCNetDVR", TMCLibrary(), 10, TPtzRule::Scaled);
// QV (22) and TD (7): no talk codec; TD counts 0 as a login id and a stream handle.
constexpr TMakePolicy QVPolicy = With(IpcForm(makecode::kQvc, "TQVNetIPC", QVLibrary(), 11, TPtzRule::Scaled),
                                      [](TMakePolicy& r) { r.Talk = TTalkForm::HeaderOnly; });
constexpr TMakePolicy TDPolicy =
    With(IpcForm(makecode::kTdy, "TTDNetIPC", TDLibrary(), 12, TPtzRule::Scaled), [](TMakePolicy& r) {
      r.Talk = TTalkForm::HeaderOnly;
      r.LoginRule = TLoginRule::ZeroValid;
      r.StreamZeroValid = true;
    });
// GS (23): the mixed form, names cut to 32, the clock as a SYSTEMTIME in command 8, no search.
constexpr TMakePolicy GSPolicy = With(MixedForm(makecode::kGsv, "TGSNetDVR", GSLibrary(), 13),
                                      [](TMakePolicy& r) { r.Time = TTimeForm::Config8SystemTime; });
constexpr TMakePolicy AntsPolicy = IpcForm(makecode::kAnt, "TAntsNetDVR", AntsLibrary(), 14, TPtzRule::Unscaled);
// AB (26): header kind 0, data kind 1.
constexpr TMakePolicy ABPolicy =
    With(IpcForm(makecode::kAbv, "TABNetDVR", ABLibrary(), 15, TPtzRule::Unscaled), [](TMakePolicy& r) {
      r.HeaderKind = 0;
      r.DataKinds = 1u << 1;
    });
// HW (27): the mixed form, no search.
constexpr TMakePolicy HWPolicy = MixedForm(makecode::kHwv, "THWNetDVR", HWLibrary(), 16);
// TA (28): the IPC form without a talk codec, 0 a valid login id and stream handle; the
// transparent channel is TANetDVRCore's.
constexpr TMakePolicy TAPolicy =
    With(IpcForm(makecode::kTan, "TTANetDVR", TALibrary(), 17, TPtzRule::Unscaled), [](TMakePolicy& r) {
      r.Talk = TTalkForm::None;
      r.LoginRule = TLoginRule::ZeroValid;
      r.StreamZeroValid = true;
    });
constexpr TMakePolicy BSTPolicy = IpcForm(makecode::kBst, "TBSTNetDVR", BSTLibrary(), 18, TPtzRule::Unscaled);
// APL (31): a second login for sub streams, the callback registered on the login after each open.
constexpr TMakePolicy APLPolicy =
    With(IpcForm(makecode::kApl, "TAPLNetDVR", APLLibrary(), 19, TPtzRule::Unscaled), [](TMakePolicy& r) {
      r.SubLogin = true;
      r.CallbackOn = TCallbackOn::LoginAfterOpen;
      r.CloseAll = TCloseAllForm::KeepHandles;
    });
// HY (34): the DH core with "HYAV", PTZControlEx, no gate on opening, LoggedIn kept after Logout.
constexpr TMakePolicy HYPolicy = {
    .Make = makecode::kHyv,
    .ClassName = "THYNetDVR",
    .Library = &HYLibrary(),
    .NotifyWnd = &g_windows[20],
    .StreamHeader = "HYAV",
    .SubLogin = true,
    .Ptz = TPtzRule::Table,
    .PtzTable = &ptzcodes::kDhCommands,
    .PtzScale = 8,
    .PtzEx = true,
    .OpenGate = TGate::None,
    .LogoutKeepsLoggedIn = true,
    .Names = TNameSource::Config3,
    .Time = TTimeForm::Config8,
    .ActiveForm = TActiveForm::AfterLogin,
    .CloseAll = TCloseAllForm::KeepHandles,
};
// CS (35): the direct form's records and work state, every kind but 0 data, a 0 login stored as
// -1, SetActive under the lock with the Busy guard and an event after every call.
constexpr TMakePolicy CSPolicy = With(DirectForm(makecode::kCs, "TCSNetDVR", CSLibrary(), 21), [](TMakePolicy& r) {
  r.LoginRule = TLoginRule::ZeroAsNone;
  r.CloseGate = TGate::None;
  r.IFrameGate = TGate::None;
  r.AlarmGate = TGate::LoggedIn;
  r.ActiveLocked = true;
  r.EventWhenSame = true;
  r.BusyGuard = true;
  r.CloseAll = TCloseAllForm::KeepHandles;
});

#define SCOUTEL_DEFINE_PLUGIN_CLASS(Name, Row) const TNetDVRClass Name::Class = MakePluginClass<Name, Row>();
SCOUTEL_PLUGIN_MAKES(SCOUTEL_DEFINE_PLUGIN_CLASS)
#undef SCOUTEL_DEFINE_PLUGIN_CLASS

}  // namespace scoutel
