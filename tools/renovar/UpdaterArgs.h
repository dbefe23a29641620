#pragma once
// TUpdaterArgs: the updater's one command-line argument, the Base64 text of the ANSI (GB2312)
// text of a JSON object with upper-case keys, as the client writes it in both modes.
//
// Reading: every character outside the Base64 alphabet is dropped (line breaks and blanks do no
// harm), the decoded text is trimmed, turned from GB2312 into UTF-8 and parsed as JSON (comments
// allowed). Keys are read by their exact names; a missing integer reads 0, a missing text empty.
// An integer given as text is read as its number (0 when it is none); a text given as a number
// or a Boolean is read as its JSON text. Any text that does not decode to a JSON object is
// refused as a whole, so that nothing is done on a guess.

#include <optional>
#include <string>
#include <string_view>

#include "compat/types.h"

namespace renovar {

inline constexpr UINT WM_UPDATER_PROGRESS = 2024;
// wParam of WM_UPDATER_PROGRESS.
inline constexpr WPARAM kWorkBegin = 16;  // lParam: announced size
inline constexpr WPARAM kWork = 17;       // lParam: bytes so far
inline constexpr WPARAM kWorkEnd = 18;    // lParam 0

// Report codes (wParam of ENDMSG / UPDATEMSG) to the client's window.
inline constexpr WPARAM kReportReady = 2000;
inline constexpr WPARAM kReportBadPackage = 1000;
inline constexpr WPARAM kReportIncomplete = 1001;

inline constexpr char kUpdaterMutex[] = "Global\\Quorvanesoft.Updater.2019";

struct TUpdaterArgs {
  int32_t MODE = 0;      // 0 download mode, any other value install mode
  std::string URL;       // download: HTTP URL of the package
  std::string SAVEFILE;  // both: the package file
  HWND hWnd = nullptr;   // the key HWND: the window that receives the reports; null for none
  UINT ENDMSG = 0;       // download: message number of failure reports
  UINT UPDATEMSG = 0;    // both: message number of "ready" reports
  std::string NEWVER;    // carried, not used
  std::string MD5;       // download: expected MD5, hexadecimal digits of any case
  std::string MUTEX;     // install: the client's single-instance mutex
  std::string EXEFILE;   // install: the client program to start after installing

  bool IsDownload() const { return MODE == 0; }
};

// The arguments of one argument text; nullopt when it does not decode to a JSON object.
std::optional<TUpdaterArgs> ReadUpdaterArgs(std::string_view argument);

// The argument text of a set of arguments, as the client writes it (compact JSON, GB2312, Base64);
// the tests and the client's writers use it.
std::string WriteUpdaterArgs(const TUpdaterArgs& args);

}  // namespace renovar
