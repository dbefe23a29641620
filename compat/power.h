#pragma once
// Ending the user's session or the system, as ExitWindowsEx does, through the system's session
// manager (systemd: systemctl and loginctl). The session manager decides whether this user may;
// nothing here needs or raises privileges. Keeping the screen awake (screensaver_posix.cpp).

#include <string>

#include "compat/types.h"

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

// The screen saver off, as SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE) does: the X
// server of $DISPLAY gets a screen-saver timeout of 0 (its other saver settings kept). libX11 is
// loaded at run time; false without it or without a display.
bool DisableScreenSaver();

// Keeping the display and the system awake, as SetThreadExecutionState does: SetKeepAwake(false)
// holds one inhibition, however often it is called (the main window's clock calls it every
// second): on the X server of $DISPLAY the screen saver is suspended (the XScreenSaver
// extension; without it the saver's clock is reset at every call), and when a session bus
// exists ($DBUS_SESSION_BUS_ADDRESS) org.freedesktop.ScreenSaver.Inhibit is asked once, on a
// connection kept while held. SetKeepAwake(true) releases both (UnInhibit with the cookie); it
// does nothing while nothing is held. A service that is missing or refuses is not asked again
// until the next hold. Any thread; the bus calls wait at most 2 s each and run only when the
// state changes.
void SetKeepAwake(bool release);

}  // namespace compat
