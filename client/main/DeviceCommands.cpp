/*
 * Carries out device commands and works out the texts, search hits and menu entries that go with
 * them. A batch takes its targets in order and sends each through RunDeviceCommand, which finds
 * the session, logs it in if needed and issues the command. The results come back as values and
 * through callbacks, so nothing here touches a widget. The remaining functions depend only on
 * their arguments and the translation in use.
 */
#include "client/main/DeviceCommands.h"

#include <algorithm>
#include <cctype>

#include "client/base/PureAPI.h"
#include "client/core/DeviceTree.h"
#include "client/core/Translation.h"
#include "client/main/MainText.h"
#include "client/sessions/AllDVRMgr.h"
#include "compat/ascii.h"
#include "compat/clock.h"
#include "plugins/common/MakeCode.h"

namespace corvel::mainwnd {

namespace {

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The caller lowers the key once for the whole search; only the text is lowered here, so a key
// with capitals would never match.
bool ContainsNoCase(const std::string& text, const std::string& lowered_key) {
  return compat::AsciiLower(text).find(lowered_key) != std::string::npos;
}

// The session class a make code gets (TDVRMgr::CreateDevice): DH, ONVIF and XM their own, every
// other code the Hik one.
int SessionClassOf(int make) {
  return make == makecode::kDah || make == makecode::kOnvif || make == makecode::kXmv ? make : int{makecode::kHik};
}

}  // namespace

TCommandResult RunDeviceCommand(TDVRMgr& Sessions, const TDeviceTarget& Target, TDeviceAction Action) {
  // Shared ownership: the session stays alive through the command even when the list drops it.
  // By the entry: another entry of the same address is another device.
  const TSessionPtr session =
      Target.GUID.empty() ? Sessions.FindDevice(Target.Host, Target.Port) : Sessions.FindDeviceByGUID(Target.GUID);
  if (!session) return TCommandResult::NoSession;
  // Whether the login worked shows in Active, which the clock command reads again below.
  if (!session->Active) session->SetActive(true);
  bool ok = false;
  switch (Action) {
    case TDeviceAction::Reboot:
      ok = session->DeviceControl(0);
      break;
    case TDeviceAction::Shutdown:
      ok = session->DeviceControl(1);
      break;
    case TDeviceAction::SyncTime: {
      // Read after the login, so the time a slow login takes doesn't make the device's clock late.
      const SYSTEMTIME now = compat::GetLocalTime();
      ok = session->Active && session->SetTime(now);
      break;
    }
  }
  return ok ? TCommandResult::Succeeded : TCommandResult::Failed;
}

// Per device the order is Stop, Before, the command, Progress. Three targets of which one has no
// session, one fails and one succeeds give three Rows, Done 2 and Succeeded 1. A batch that ends
// early has fewer Rows than Targets, and row i still belongs to target i.
TBatchResult RunDeviceBatch(TDVRMgr* Sessions, const std::vector<TDeviceTarget>& Targets, TDeviceAction Action,
                            const std::function<bool()>& Stop,
                            const std::function<void(int Row, TCommandResult Result)>& Progress,
                            const std::function<bool(int Row)>& Before, const TCommandRunner& Run) {
  TBatchResult out;
  for (size_t i = 0; i < Targets.size(); ++i) {
    if (Stop && Stop()) break;
    if (Before && !Before(static_cast<int>(i))) break;
    // Refers to this pass's variables, so a given Run must finish the command before it returns
    // and must not keep it.
    const auto command = [&] {
      return Sessions != nullptr ? RunDeviceCommand(*Sessions, Targets[i], Action) : TCommandResult::NoSession;
    };
    const TCommandResult r = Run ? Run(command) : command();
    out.Rows.push_back(r);
    if (r != TCommandResult::NoSession) ++out.Done;
    if (r == TCommandResult::Succeeded) ++out.Succeeded;
    if (Progress) Progress(static_cast<int>(i), r);
  }
  return out;
}

std::string ActionName(TDeviceAction Action) {
  switch (Action) {
    case TDeviceAction::Reboot:
      return TranslateText("Reboot");
    case TDeviceAction::Shutdown:
      return TranslateText("Shutdown");
    case TDeviceAction::SyncTime:
      return TranslateText("Synchron time");
  }
  return {};
}

std::string CommandNoticeText(const std::string& Name, TDeviceAction Action, bool Ok) {
  return TranslateText("Device") + " " + Name + " " + ActionName(Action) + " " +
         TranslateText(Ok ? "Success" : "Failure") + "!";
}

// Untranslated, a reboot of "Gate" gives "DeviceGateRebootSuccess" or "Device Gate Reboot
// Failure".
std::string CommandLogText(const std::string& Name, TDeviceAction Action, bool Ok) {
  // The success row has always been written without blanks, the failure row with them.
  if (Ok) return TranslateText("Device") + Name + ActionName(Action) + TranslateText("Success");
  return TranslateText("Device") + " " + Name + " " + ActionName(Action) + " " + TranslateText("Failure");
}

// Done counts only devices that had a session, so it can be lower than the number of targets.
// Lines are parted by a carriage return, and the action and "Result" run together.
std::string BatchNoticeText(TDeviceAction Action, int Done, int Succeeded) {
  return TranslateText("Device") + " " + ActionName(Action) + TranslateText("Result") + ":\r" +
         FormatTranslated("Device count %d%ssuccessful operation %d",
                          {std::to_string(Done), "\r", std::to_string(Succeeded)});
}

int FindKind(const std::string& Text) {
  const std::string t = Trimmed(Text);
  if (IsIPAddress(t)) return 1;
  // A whole number as StrToInt reads one: an optional sign, then digits only.
  const size_t digits = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // The size check is needed because all_of is true for an empty range: without it a lone sign or
  // blank text would count as a number.
  const bool number = t.size() > digits && std::all_of(t.begin() + static_cast<std::ptrdiff_t>(digits), t.end(),
                                                       [](unsigned char c) { return std::isdigit(c) != 0; });
  return number ? 0 : 2;
}

int FindNodeIndex(const std::vector<TFindNode>& Nodes, int From, const std::string& Text) {
  const std::string key = Trimmed(Text);
  if (key.empty()) return -1;
  const int kind = FindKind(key);
  const std::string lowered = compat::AsciiLower(key);
  // Passing the last hit as From finds the next one. The search stops at the end and doesn't wrap,
  // so starting over takes a call with -1.
  for (int i = std::max(0, From + 1); i < static_cast<int>(Nodes.size()); ++i) {
    const TFindNode& n = Nodes[static_cast<size_t>(i)];
    if (kind == 1 && n.Device && n.Host == key) return i;
    if (kind == 2 && n.Device && ContainsNoCase(n.Name, lowered)) return i;
    if (ContainsNoCase(n.Text, lowered)) return i;
  }
  return -1;
}

const std::vector<std::pair<std::string, std::string>>& VideoModeEntries() {
  static const std::vector<std::pair<std::string, std::string>> entries = {
      {"mniFrequency50", "Frequency(50HZ)"}, {"mniFrequency60", "Frequency(60HZ)"},
      {"mniIRPositive", "IR Postive"},       {"mniIRAnti", "IR Anti"},
      {"mniIndoor", "Indoor mode"},          {"mniOutdoor", "Outdoor mode"},
      {"mniFlipH", "Flip Horizontal"},       {"mniFlipV", "Flip Vertically"},
  };
  return entries;
}

// Collects entries in menu order, then filters them in one pass at the end. A layer collects
// mniRename, mniOpenLayer, mniCloseLayer, mniOpenBehind and mniOpenLayer again; the second
// mniOpenLayer is dropped, and without the frame only mniRename stays. A root or camera node then
// gets an empty list.
std::vector<std::string> DeviceMenuEntries(TNodeKind Kind, int Make, bool SetupRight, bool FrameVisible) {
  std::vector<std::string> out;
  switch (Kind) {
    case TNodeKind::Layer:
      out = {"mniRename", "mniOpenLayer", "mniCloseLayer"};
      break;
    case TNodeKind::Device:
      // Remote configuration and renaming change the device's set-up: they need the set-up right
      // as "Change Password" does.
      if (SetupRight && Make == makecode::kXmv) out.push_back("mniRemoteCfg");
      if (Make != makecode::kSev) out.push_back("mniIEConfig");
      out.push_back("mniAsyncCam");
      if (SetupRight) out.push_back("mniChangePassword");
      if (Make == makecode::kSev) out.push_back("mniChangeDevPassword");
      out.insert(out.end(), {"mniProperties1", "N1", "mniSyncTime"});
      if (SetupRight) out.push_back("mniRename");
      out.insert(out.end(), {"mniReboot", "mniCloseLayer"});
      if (Make == makecode::kTutk || Make == makecode::kSev) out.push_back("mniSDPlayer");
      if (Make == makecode::kSev) {
        out.push_back("N2");
        for (const auto& [name, text] : VideoModeEntries()) out.push_back(name);
      }
      break;
    case TNodeKind::Root:
    case TNodeKind::Camera:
      break;
  }
  out.insert(out.end(), {"mniOpenBehind", "mniOpenLayer"});
  // "Open the current layer" is listed by both the layer's entries and every kind's: once.
  // Without the preview frame (the settings pages) no cell takes a camera: the entries that
  // open or close cameras go, the device's own commands stay.
  std::vector<std::string> unique;
  for (const std::string& e : out) {
    if (!FrameVisible && (e == "mniOpenBehind" || e == "mniOpenLayer" || e == "mniCloseLayer")) continue;
    // Keeps the first occurrence, so an entry stays where the node kind's own list put it.
    if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(e);
  }
  return unique;
}

// The node's make code is mapped to its session class before comparing. A kTutk node is compared
// as kHik; with the raw code, its session would differ however often it was renewed.
bool LoginDiffers(const TNetDVRBase& Session, const TNetDVR& Node) {
  return Session.Host != Node.Host || Session.Port != Node.Port || Session.Vendor != SessionClassOf(Node.SDKVendor) ||
         Session.Password != Node.Pwd || Session.UserName != Node.User || Session.IPType != Node.IPType;
}

std::string DeviceWebAddress(const std::string& Host, int WebPort) {
  return "http://" + Host + (WebPort != 80 ? ":" + std::to_string(WebPort) : std::string());
}

}  // namespace corvel::mainwnd
