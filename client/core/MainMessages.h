#pragma once
// The window messages of the main window, and the event line that any thread hands it. They lie
// below the windows of the administration that post them (the settings pages, the e-map), so none
// of those needs the main window to know its numbers.
//
// WM_ADD_EVENT_LINE carries kind (bits 0..7: 0 preview, 1 control, 2 alarm, 3 system) and icon
// (bits 16..23: 1, 2, else 0) in wParam and the text in lParam. A sender on the main window's
// own thread may send it with a pointer to its text; every other thread posts it through
// PostEventLine, which keeps its own copy of the text under an id, so no worker waits for the
// UI thread. The handler reads the text with EventLineText, which tells the two apart.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compat/types.h"

namespace corvel::mainwnd {

inline constexpr UINT WM_BRING_TO_FRONT = 2024;
inline constexpr UINT WM_OPEN_RECORD_SETUP = 3025;
inline constexpr UINT WM_UPDATE_RESULT = 4024;
inline constexpr UINT WM_ALARM_POPUP_VIDEO = 4025;
inline constexpr UINT WM_SHOW_EMAP = 4026;
inline constexpr UINT WM_RESTART_APP = 4027;
inline constexpr UINT WM_RELOAD_SETTINGS = 4028;
inline constexpr UINT WM_TERMINATE_APP = 4030;
inline constexpr UINT WM_ADD_EVENT_LINE = 4031;
inline constexpr UINT WM_SYNC_DEVICE_TREE = 6025;
// Posted to the main window after the e-map editor saved or closed, and by it to the viewer
// (reload); MapMessages.h gives it to the e-map's units.
inline constexpr UINT WM_EMAP_CHANGED = 11024;
inline constexpr UINT WM_CAMERA_GROUPS_CHANGED = 17690;
inline constexpr UINT WM_SETTINGS_CHANGED = 17692;

// Event-line kinds and the wParam of a line.
inline constexpr int kEventPreview = 0;
inline constexpr int kEventControl = 1;
inline constexpr int kEventAlarm = 2;
inline constexpr int kEventSystem = 3;
inline constexpr WPARAM EventLineParam(int Kind, int Icon) {
  return static_cast<WPARAM>((Kind & 0xFF) | ((Icon & 0xFF) << 16));
}
inline constexpr int EventLineKind(WPARAM w) {
  return static_cast<int>(w & 0xFF);
}
inline constexpr int EventLineIcon(WPARAM w) {
  return static_cast<int>((w >> 16) & 0xFF);
}

// Posts the line to the window with a copy of the text; false (and nothing kept) when the
// window does not take it. StillWanted, when given, is asked on the window's thread as the line
// is read: a line about something gone meanwhile (false) is dropped.
bool PostEventLine(HWND Window, int Kind, int Icon, const std::string& Text, std::function<bool()> StillWanted = {});
// The text of a WM_ADD_EVENT_LINE: a posted line's copy (taken out of the store; a second
// call gets nothing; nothing either when it is no longer wanted), or the text a same-thread
// sender pointed to.
std::optional<std::string> EventLineText(LPARAM lParam);
// Copies still waiting for their window (tests).
size_t PendingEventLines();

}  // namespace corvel::mainwnd
