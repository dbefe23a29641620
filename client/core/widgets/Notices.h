#pragma once
// Every short message of the client: corner notices with a caption, balloons at the mouse or at a
// control, message bars and toasts over a video cell (all drawn by the notice library Notivel,
// loaded by file name), the modal prompts with a countdown (the timed message box), and reading
// a string resource of a library.
//
// Without Notivel (missing, not bound yet, or an entry missing) a notice becomes a plain message
// box with the information icon and the application's title, owned by the window given, else the
// main window given to BindNoticeLibrary; the bar and toast routines then show nothing.
//
// Threads: the state of this unit (the library, its entries, the notice object, the global bar)
// lives on the GUI thread. A notice called from another thread is queued to the GUI thread and
// the call returns at once; a call with a HandleSlot, and a prompt, waits there for its result
// (PostToGui / CallOnGui, GuiThread.h), so its caller must hold no lock the GUI thread may want.
// Window arguments are compat window handles (compat/qt WidgetHandle); icons compat icon handles.

#include <cstdint>
#include <string>

#include "compat/types.h"

class QWidget;

namespace corvel {

// Mode -1 unbinds (hides the global bar, destroys the notice object, frees the library); any
// other mode binds again: loads "Notivel.dll", binds its seven entries and creates the notice
// object for OwnerWindow (the main window; 0: the application's active window).
void BindNoticeLibrary(int Mode, HWND OwnerWindow);
// The file name BindNoticeLibrary loads ("Notivel.dll"); a test names a missing one to see the
// fallbacks. Set it before binding.
extern std::string NoticeLibraryFileName;
// True while Notivel is bound with its notice object.
bool NoticeLibraryBound();

// Corner notice with a caption, sliding in when Slide is set; Icon 0: the application icon.
void ShowNoticeEx(const std::string& Text, const std::string& Caption, bool Slide, HICON Icon, int Duration);
// Balloon at the mouse cursor with the application icon for 5000 ms.
void ShowNotice(const std::string& Text, HWND OwnerWindow = nullptr);
// Balloon pointing at the centre of the control: with the library's first built-in icon (tail on
// top), or with the application icon.
void ShowBalloonAtControl(const std::string& Text, QWidget* Control, int Duration);
void ShowBalloonOnControl(const std::string& Text, QWidget* Control, int Duration);
// Message bar across the top of ParentWindow with the application icon. HandleSlot null: the one
// global bar (the previous one is hidden first). HandleSlot given with a window: a new bar whose
// handle the slot receives; HandleSlot given without a window: hides the bar of the slot.
void ShowMessageBar(HWND ParentWindow, const std::string& Text, intptr_t* HandleSlot, int Duration);
// The same for a toast over the window (the library's toast kind and icon).
void ShowMessageWindow(HWND ParentWindow, const std::string& Text, int Duration, intptr_t* HandleSlot);

// The modal timed box with one OK button and the application's title; Icon and Monitor are not
// used. The box's result (2 for OK or the end of the count, 1 for Enter, 0 when closed).
int ShowPrompt(const std::string& Text, int Seconds, int Icon = 0, int Monitor = 0);
// The timed box "Confirmation" with OK and Cancel and the question icon: 6 when it ends on OK
// (pressed, Enter, or the count with DefaultButton 1), 7 otherwise.
inline constexpr int kConfirmYes = 6;
inline constexpr int kConfirmNo = 7;
int AskConfirmation(const std::string& Text, int Seconds, int DefaultButton, int Monitor = 0);

// String resource Id of the library (loaded and freed again), at most 259 characters; empty when
// the library does not load or has no such string.
std::string LoadDllString(const std::string& DllFileName, uint32_t Id);

}  // namespace corvel
