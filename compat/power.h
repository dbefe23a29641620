#pragma once
// Ending the user's session or the system, as ExitWindowsEx does, through the system's session
// manager (systemd: systemctl and loginctl). The session manager decides whether this user may;
// nothing here needs or raises privileges.

#include <string>

#include "types.h"

namespace compat {

inline constexpr UINT EWX_LOGOFF = 0x00;
inline constexpr UINT EWX_SHUTDOWN = 0x01;
inline constexpr UINT EWX_REBOOT = 0x02;
inline constexpr UINT EWX_FORCE = 0x04;
inline constexpr UINT EWX_POWEROFF = 0x08;
inline constexpr UINT EWX_FORCEIFHUNG = 0x10;

// Asks for the action the flags name: reboot wins over power-off and shut-down, which both
// power off; neither means log off. EWX_FORCE and EWX_FORCEIFHUNG go past inhibitors. True when
// the session manager took the request. $CORVEL_POWER_COMMAND names a program that is run in
// place of the session manager with the action ("logoff", "poweroff", "reboot") and "--force"
// when forced (tests point it at a recorder). On failure *error names the step.
bool ExitSystem(UINT flags, std::string* error = nullptr);

// Whether the session manager lets this user reboot or power off the system: logind's CanReboot
// and CanPowerOff, asked over the system bus with busctl; "yes" or "challenge" (allowed after
// authentication) to either is true; "no", "na", no answer or no bus is false, and *error then
// says what came back. With $CORVEL_POWER_COMMAND that program is asked instead, with the
// argument "can-reboot" or "can-poweroff", and prints the answer. Waits at most 10 s a question.
bool MayEndSystem(std::string* error = nullptr);

// The system has no per-process privilege tokens. "SeShutdownPrivilege" maps to what the session
// manager allows: enabling it is true when MayEndSystem is; disabling it always succeeds (there
// is nothing to give up). An unknown name fails.
bool AdjustPrivilege(const std::string& name, bool enable);

}  // namespace compat
