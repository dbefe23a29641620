#pragma once
// The main window's device commands without widgets: reboot, shutdown and clock of a device and
// of a batch of devices (the device-tree menu and the device control drop-down), the texts they
// report, the tree search, which entries the device-tree menu offers for a node, and whether a
// device's stored login differs from its session's.
//
// Threads: RunDeviceCommand and RunDeviceBatch block on the device (a login, a command); callers
// run them off the user-interface thread (ExecInThread) and hand results back there. Everything
// else is pure.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDVRMgr;
class TNetDVRBase;

namespace corvel {
class TNetDVR;
}

namespace corvel::mainwnd {

// Menu tags of the device commands.
enum class TDeviceAction : int { Reboot = 0, Shutdown = 1, SyncTime = 100 };

enum class TCommandResult { NoSession, Failed, Succeeded };

// A device a command is for: its entry (GUID) when it has one, else its address.
struct TDeviceTarget {
  std::string Host;
  int Port = 0;
  std::string Name;
  std::string GUID;
};

// Finds the target's session (by its entry's GUID; by Host:Port only for a target of no entry),
// logs it in when it is not active, then reboots (DeviceControl 0), shuts down (DeviceControl 1) or
// sets the clock to the computer's local time (only once logged in).
TCommandResult RunDeviceCommand(TDVRMgr& Sessions, const TDeviceTarget& Target, TDeviceAction Action);

struct TBatchResult {
  int Done = 0;       // devices with a session, each tried once
  int Succeeded = 0;  // of those, the ones whose command succeeded
  std::vector<TCommandResult> Rows;
};

// Runs one device's command (a caller that must keep its thread free runs it elsewhere and waits).
using TCommandRunner = std::function<TCommandResult(const std::function<TCommandResult()>& Command)>;
// Runs the action on each target in order until Stop answers true (checked before each device);
// without a session manager no device has a session.
// Before(row) precedes each device's command (false ends the batch there) and Progress(row,
// result) follows it, on the calling thread; Run, when given, runs each command.
TBatchResult RunDeviceBatch(TDVRMgr* Sessions, const std::vector<TDeviceTarget>& Targets, TDeviceAction Action,
                            const std::function<bool()>& Stop,
                            const std::function<void(int Row, TCommandResult Result)>& Progress,
                            const std::function<bool(int Row)>& Before = {}, const TCommandRunner& Run = {});

// "Reboot", "Shutdown" or "Synchron time", translated.
std::string ActionName(TDeviceAction Action);
// The notice and the operation-log text of one device's command ("Device NAME Reboot Success!").
std::string CommandNoticeText(const std::string& Name, TDeviceAction Action, bool Ok);
std::string CommandLogText(const std::string& Name, TDeviceAction Action, bool Ok);
// The total after a batch: "Device <action>Result:\nDevice count D\nsuccessful operation S".
std::string BatchNoticeText(TDeviceAction Action, int Done, int Succeeded);

// The tree search. Kind 1 an IPv4 address, 2 text that is not a whole number, 0 a whole number.
int FindKind(const std::string& Text);
struct TFindNode {
  std::string Text;  // the node's caption
  bool Device = false;
  std::string Host;  // devices only
  std::string Name;  // devices only: the device name
};
// The index of the first node after From (-1: from the top) that matches the trimmed text; -1
// when none does or the text is blank.
int FindNodeIndex(const std::vector<TFindNode>& Nodes, int From, const std::string& Text);

// The device-tree menu's entries (object names) shown for a node, in menu order; without the
// preview frame (the settings pages) those that open or close cameras are left out. Node kinds: 0 root, 1 layer, 2
// device, 3 camera. Make is the device's make code; PasswordRight the right (1, 2).
enum class TNodeKind { Root, Layer, Device, Camera };
std::vector<std::string> DeviceMenuEntries(TNodeKind Kind, int Make, bool SetupRight, bool FrameVisible);
// The make-12 video-mode entries ("Frequency(50HZ)" ... "Flip Vertically").
const std::vector<std::pair<std::string, std::string>>& VideoModeEntries();

// True when the session's host, port, make, password, user or IP type differs from the node's.
bool LoginDiffers(const TNetDVRBase& Session, const TNetDVR& Node);

// "http://HOST" with ":PORT" unless the web port is 80.
std::string DeviceWebAddress(const std::string& Host, int WebPort);

}  // namespace corvel::mainwnd
