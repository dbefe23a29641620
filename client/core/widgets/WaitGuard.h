#pragma once
// The one guard of the waits that handle events. ExecInThread, ExecInThreadWithSender, the
// WaitWithMessages family, HandleEventsOnce and ExecModal (and the timed boxes, which run
// through it) open a wait for their run (TWaitScope); a modal dialog shown by any other exec
// counts as an open wait as well. Whatever was on the stack below such a wait is returned into
// when it ends, so nothing may free a window, page, hub, dialog, tree node, reader or device while
// one is open. The acts that free do one of two things, through the two routines here:
//   - DeferUnderWait: the act is kept and done once every wait has unwound and control is back in
//     the main loop (the page buttons, the user switch). Meanwhile LeaveAsked is true, so a wait
//     that may end early (the player's open) does.
//   - RefusedUnderWait: the act is refused and the operator reads why (the hub's delete and
//     modify, the LAN search page's delete).
// A new wait written with these routines is guarded without anything else. GUI thread only; a
// wait on another thread handles that thread's events and is not counted.
//
// Tests: SetWaitActHook makes every wait call a hook once inside it (from its own event
// handling), with the wait's site, so that a test can do an operator's act there.

#include <QDialog>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

class QWidget;

namespace corvel {

// Where a wait was opened (the function that called the wait routine), and its file and line.
struct TWaitSite {
  std::string Function;
  std::string File;
  unsigned Line = 0;
  // "file:function", the wait's name in the tests' tables.
  std::string Name() const;
};

// One open wait for the life of the object (a no-op off the GUI thread).
class TWaitScope {
 public:
  explicit TWaitScope(std::source_location Where = std::source_location::current());
  ~TWaitScope();
  TWaitScope(const TWaitScope&) = delete;
  TWaitScope& operator=(const TWaitScope&) = delete;

 private:
  long id_ = 0;
};

// True while a wait is open on the GUI thread (a routine's, or a modal dialog's loop).
bool WaitOpen();
// The sites of the waits open now, the outermost first.
std::vector<TWaitSite> OpenWaits();

// Under a wait: keeps Act under Key (a later one replaces it) to be done once the waits have
// unwound, and returns true. Without one: false, the caller goes on now (a kept act of the same
// Key is dropped: this one comes after it). Act is usually the caller itself, called again.
bool DeferUnderWait(const std::string& Key, std::function<void()> Act);
// True while an act is kept for after the waits.
bool LeaveAsked();
// True when a wait is open: the act is refused and Tell (when given) says so to the operator;
// the refusal is counted. False: nothing is open, go on.
bool RefusedUnderWait(const std::function<void()>& Tell = nullptr);
// How many acts were refused and deferred since the program started (tests read them).
int RefusedActs();
int DeferredActs();

// One round of the calling thread's events, as a wait (a local loop's step).
void HandleEventsOnce(std::source_location Where = std::source_location::current());
// Waits with events handled until Done() is true or Milliseconds have passed (0: no bound);
// true when Done.
bool WaitWithMessagesFor(const std::function<bool()>& Done, uint32_t Milliseconds,
                         std::source_location Where = std::source_location::current());
// A dialog's modal loop, as a wait.
int ExecModal(QDialog* Dialog, std::source_location Where = std::source_location::current());

// Test hook: called once inside each wait opened while it is set (not inside the waits its own
// act opens), from the wait's event handling. Null removes it.
using TWaitActHook = std::function<void(const TWaitSite& Site)>;
void SetWaitActHook(TWaitActHook Hook);

}  // namespace corvel
