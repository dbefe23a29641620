#pragma once
// CStavinApp: the whole run of Stavin in its start-up step. The command line names a device
// (address, user, optional password, command port); the device's start page names its web-client
// control (CLSID and version); the control is taken from the registry or installed from the
// device's cabinet by the version rule, then hosted, logged in and hidden (StavinDlg.h) until the
// program is told to end. Every failure ends the run after an English message box captioned
// "error" (MessageBox.h).

namespace stavin {

class CStavinApp {
 public:
  // The run; its result is the program's exit code: 0 after the host dialog ended, 1 after a
  // failure's message.
  int InitInstance(int argc, const char* const* argv);
};

}  // namespace stavin
