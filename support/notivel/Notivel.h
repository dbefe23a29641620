#pragma once
// Notivel.dll: short, self-dismissing notices that do not take the focus: the corner notice,
// the balloon with a tail, the toast over a window and the message bar across its top.
//
// Calling: every export runs on the thread that owns the windows involved, which must run a Qt
// event loop (the client's GUI thread of a QApplication); timers, fades and painting run in that
// loop. Nothing here starts a thread. No exception leaves an export; called from another thread
// (or without a QApplication) an export gives its failure result.
//
// Window arguments (Owner, Parent, Window) are compat window handles of the caller's widgets
// (compat/qt WidgetHandle); 0 means none. A value that is no live widget's handle is refused:
// the export gives its failure result. NotifyWnd is any compat window (compat/message.h) and
// receives NotifyMsg through compat::PostMessage; one that is gone receives nothing.
// Texts are zero-terminated GB2312. An icon argument is a small built-in index or a compat icon
// handle (compat/qt IconHandle), which stays the caller's; a value that names no icon shows none.
// Handles of notice objects and message windows are ids from tables of the library, never
// reused; 0 means failure, and a stale or unknown handle gets the failure result.

#include <cstdint>

#include "compat/types.h"

extern "C" {

// Creates a notice object (a balloon owned by Owner and a corner notice whose monitor is
// Owner's). Returns its handle; 0 for an Owner that is neither 0 nor a live widget's handle.
COMPAT_EXPORT intptr_t COMPAT_STDCALL NqwCreate(HWND Owner);
// Kind's low byte 0 or 1: as NqwCreate; otherwise 0.
COMPAT_EXPORT intptr_t COMPAT_STDCALL NqwCreateEx(HWND Owner, int32_t Kind, int32_t Reserved);
// Destroys the object and its windows. The result carries no information.
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwDestroy(intptr_t Handle);
// Kind 0 or 1: as NqwDestroy; 2: frees the balloon only (the corner notice stays, owned by the
// owner window); other values: nothing.
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwDestroyEx(intptr_t Handle, int32_t Kind);
// Point null or not (0, 0): the balloon at Point (null: at the mouse cursor) for Dwell ms.
// Point (0, 0): the corner notice, caption "提示", sliding. Icon 0..2: built-in 129, 130, 131;
// 3..5: the same with the balloon's tail on top; above 5: an icon handle. 1; 0 for an unknown
// handle or, for the corner notice, an object without one.
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwShow(intptr_t Handle, const char* Text, const POINT* Point, uintptr_t Icon,
                                             int32_t Dwell);
// The corner notice with Text and Caption, sliding when Slide is nonzero, for Dwell ms (0: until
// closed). Icon 0..2: built-in 131, 132, 133; other values: an icon handle. 1; 0 for an unknown
// handle or an object without corner notice.
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwShowEx(intptr_t Handle, const char* Text, const char* Caption, uintptr_t Icon,
                                               int32_t Slide, int32_t Dwell);
// Compact (caption-only) form, and the window and message posted when a notice has gone.
COMPAT_EXPORT void COMPAT_STDCALL NqwSetInfo(intptr_t Handle, int32_t Compact, HWND NotifyWnd, uint32_t NotifyMsg);
// The corner notice's window (its compat handle), or 0 for an unknown handle.
COMPAT_EXPORT HWND COMPAT_STDCALL NqwGetInfo(intptr_t Handle, int32_t Reserved);
// OffsetX/OffsetY = left/top, Width = right, Height = bottom + the caption height; returns the
// caption height (0 for an unknown handle or a null Rect).
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwResize(intptr_t Handle, const RECT* Rect);
// The window on whose monitor the corner notice shows (0: the primary screen's); an unknown
// window changes nothing.
COMPAT_EXPORT void COMPAT_STDCALL NqwUpdateMonitor(intptr_t Handle, HWND Window);
// Parent 0 or unknown: 0. Kind 100: a toast over Parent with built-in icon 132; other Kinds: a
// message bar across Parent's top with Kind as its icon handle (0 or an unknown value: none).
// Shows Text for Dwell ms; returns the handle of the new message window object, which
// NqwHideMessageWnd frees.
COMPAT_EXPORT intptr_t COMPAT_STDCALL NqwShowMessageWnd(intptr_t Reserved, HWND Parent, const char* Text,
                                                        uintptr_t Kind, int32_t Dwell);
// Destroys a toast or bar of NqwShowMessageWnd and frees its object: 1. 0 or an unknown handle
// does nothing: 0.
COMPAT_EXPORT int32_t COMPAT_STDCALL NqwHideMessageWnd(intptr_t MessageWnd);

}  // extern "C"
