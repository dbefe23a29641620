#pragma once
// Window and icon handles of the client's Qt objects. HWND has one meaning in the whole tree, a
// compat window (compat/message.h); a widget gets one here and keeps it for its life, so a
// library that takes a window (a notice's owner, a picker's parent, a player's video panel)
// takes a compat handle and turns it back into the widget, and a handle that is not a live
// widget's (0, a small integer, a value from another process, a destroyed widget's) resolves to
// nothing instead of being followed. Icons are handles of a small table in the same way, as
// LoadIcon would give them.
//
// Threads: the widget functions are for the GUI thread (the thread that owns the widgets); the
// table itself is guarded, so a lookup from elsewhere answers without a race, but the widget it
// names may only be used on the GUI thread. Messages to a widget's handle run its procedure on
// the GUI thread (through GuiDispatcher). Icons are GUI objects: the icon functions are for the
// GUI thread too.

#include <QIcon>
#include <QWidget>

#include "compat/message.h"

namespace compat {

// The widget's window handle: made at the first call and kept until the widget is destroyed,
// when the window is destroyed with it (queued messages are dropped, the handle stops resolving
// and any video surface on it is detached). Later calls return the same handle. nullptr for a
// null widget. GUI thread only.
HWND WidgetHandle(QWidget* widget);
// As above, and proc becomes the procedure that messages to the handle run (on the GUI thread);
// it replaces the one before. Without a procedure messages are taken and answered with 0.
HWND WidgetHandle(QWidget* widget, WindowProc proc);
// The handle the widget has, without making one; nullptr when it has none.
HWND FindWidgetHandle(const QWidget* widget);
// The live widget of a handle made by WidgetHandle; nullptr for every other value.
QWidget* WidgetFromHandle(HWND hwnd);

// A new icon handle holding (a shared copy of) the icon; the handle stays valid until
// DestroyIcon. nullptr for a null icon. The table holds at most kMaxIcons icons; nullptr beyond.
inline constexpr int kMaxIcons = 4096;
HICON IconHandle(const QIcon& icon);
// The icon of a live handle; a null icon for every other value.
QIcon IconFromHandle(HICON icon);
// Frees the handle; TRUE when it was live. Later lookups of it give a null icon.
BOOL DestroyIcon(HICON icon);

}  // namespace compat
