#pragma once

// ThreadSanitizer and Qt. Qt is not built with the sanitizer: what its event queue hands from one
// thread to another (under its own futex-based mutex) is invisible, so a queued call's objects
// look raced between the posting thread and the receiving one. Our hand-over through Qt's queue
// (compat::QtDispatcher, which PostToGui and CallOnGui use too) tells the sanitizer of the order
// it makes (HandOverRelease before posting, HandOverAcquire first where the task runs). Without
// the sanitizer the two are empty.
//
// A program built with the sanitizer that runs Qt returns one of the rule sets below from its
// __tsan_default_suppressions (exported from the executable):
// - kQtProgramRaceRules, for a program of ours (Corvel): only what happens inside Qt's libraries
//   is left out, i.e. an access whose top frame is in Qt, every libc call that Qt, the X11
//   connection library under it (its reader thread, the descriptors it is passed and closes) and
//   GLib (Qt's event dispatcher) make themselves (their memory, copies, locks and descriptors),
//   and Xlib's own use of its display lock (still held when the display is closed at exit). So a
//   race between threads of ours is reported also when one side runs on the GUI thread.
// - kQtRaceRules, for the GUI test programs, which drive widgets in process from many places that
//   hand work over in other ways as well (signals across threads, the file-system model's gatherer
//   thread, Qt's thread pool converting a grabbed form to a PNG, the X11 reader thread): any race
//   with a Qt frame on either stack. Qt's inner frames carry no symbols, so a library is the
//   narrowest name a rule can match.

namespace compat::qt {

inline constexpr char kQtProgramRaceRules[] =
    "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
    "called_from_lib:libQt6XcbQpa.so.6\ncalled_from_lib:libxcb.so.1\ncalled_from_lib:libglib-2.0.so.0\n"
    "mutex:libX11.so.6\n"
    "race_top:libQt6Core.so.6\nrace_top:libQt6Gui.so.6\nrace_top:libQt6Widgets.so.6\nrace_top:libQt6XcbQpa.so.6\n";

inline constexpr char kQtRaceRules[] =
    "race:libQt6Core.so.6\nrace:QFileInfoGatherer::run\nrace:libQt6XcbQpa.so.6\nrace:libQt6Gui.so.6\n";

}  // namespace compat::qt

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace compat::qt {

// One synchronisation object (per module: the two sides of a hand-over run the same module's code).
// It is a static, not the receiving object: reading a captured pointer on the receiving side before
// the acquire would itself be an access the sanitizer sees as raced.
inline void* HandOverSync() {
  static char sync;
  return &sync;
}

inline void HandOverRelease() {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(HandOverSync());
#endif
}

inline void HandOverAcquire() {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(HandOverSync());
#endif
}

}  // namespace compat::qt
