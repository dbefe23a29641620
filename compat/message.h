#pragma once
// Window handles and messages. A window is a message receiver owned by one dispatcher (a thread
// that runs a loop): the client's is the Qt event loop, programs without Qt and tests use
// compat::MessageLoop. Handles are process-qualified, so a message can be posted to a window of
// another process (only the two integers cross; no pointer is followed there).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "compat/types.h"

namespace compat {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Runs tasks on its owner thread, in the order they were dispatched.
//
// A window reaches its dispatcher through a link that the dispatcher cuts when it goes (Retire):
// a dispatcher destroyed while it still owns windows destroys them first, so their later and
// queued messages are dropped and SendMessage callers get 0; each such window is named in a trace
// line ("compat: ... destroyed while it owned window ..."), the fault of the code that forgot it.
class Dispatcher {
 public:
  Dispatcher();
  virtual ~Dispatcher();  // Retire()
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Queues a task for the owner thread; callable from any thread. Never runs it inline.
  virtual void Dispatch(std::function<void()> task) = 0;
  // True when called on the owner thread.
  virtual bool IsOwnerThread() const = 0;

  struct Link;
  const std::shared_ptr<Link>& link() const { return link_; }

 protected:
  // Cuts the windows off: after it returns no window message reaches Dispatch, and the windows
  // still owned are destroyed. A subclass calls it first in its destructor (while Dispatch still
  // works); calling it again does nothing.
  void Retire();

 private:
  std::shared_ptr<Link> link_;
};

// The window procedure: runs on the owner's thread only.
using WindowProc = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)>;

// Creates a window owned by the dispatcher. A non-empty name can be found with FindWindow,
// also from other processes. The window is destroyed before it outlives its dispatcher (above).
HWND CreateMessageWindow(Dispatcher& owner, WindowProc proc, const std::string& name = {});

// Destroys the window: later messages to it are dropped, queued ones are discarded without
// reaching the procedure. Callable from any thread; a procedure running on the owner thread
// finishes first when called from elsewhere.
BOOL DestroyWindow(HWND hwnd);

// For a window of another process: TRUE while that process runs and takes messages. The process
// is the one that opened its message socket: a pid that has since gone to another process (its
// start time differs, as FindWindow checks) is not taken for it.
BOOL IsWindow(HWND hwnd);

// Whether the window is shown. A window is made hidden; its owner shows and hides it (a widget's
// handle follows the widget). Readable from any thread; FALSE for a window that does not exist
// and for a window of another process.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
BOOL ShowWindow(HWND hwnd, int cmd_show);
BOOL IsWindowVisible(HWND hwnd);

// Queues the message for the window's owner thread. FALSE when the window does not exist.
// Messages from one sender thread to one window arrive in order. A message for another process
// goes to its socket in the runtime folder (paths.h RuntimeDir); FALSE when that process is gone
// or has not taken a message for 2 s.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// PostMessage of one message to each of the windows, as one task a dispatcher: the windows of one
// owner thread get it one after the other in the list's order when that thread next runs its
// tasks (one wake-up for them all). Windows that do not exist are passed over; returns how many
// were posted.
size_t PostMessageToEach(const HWND* hwnds, size_t count, UINT msg, WPARAM wparam, LPARAM lparam);

// Runs the procedure on the owner thread and returns its result; the caller waits. Called on
// the owner thread it runs at once. Returns 0 when the window does not exist or is destroyed
// before it runs (DestroyWindow releases waiting callers). For a window of another process the
// message is posted and 0 returned. The waiting thread runs nothing meanwhile: two owner threads
// must not SendMessage to each other's windows at the same time.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Inside a window procedure: the process that posted the message being handled when it came from
// another process (its pid as the kernel gives it; -1 when it gave none), 0 for a message of this
// process and outside a procedure. For a message that must come from one known process.
int MessageSenderPid();

// The window created with this name, in this process or another; nullptr when none.
HWND FindWindow(const std::string& name);

// Process that owns the window.
int WindowProcessId(HWND hwnd);

// A dispatcher for programs without Qt and for tests. Owned by the thread that runs it.
class MessageLoop : public Dispatcher {
 public:
  MessageLoop();  // the constructing thread becomes the owner
  ~MessageLoop() override;
  void Dispatch(std::function<void()> task) override;
  bool IsOwnerThread() const override;

  // Runs tasks until Quit. Owner thread only.
  void Run();
  // Runs tasks until pred() is true, Quit is called or the time runs out; returns pred(). pred is
  // checked before each task and at each LoopSignal::Raise; between them the thread sleeps. So pred
  // reads only the loop thread's own state (what its tasks change) and LoopSignals of this loop:
  // another thread's change reaches it as a task or a Raise, never as a bare write. A deadline
  // reached with pred true and nothing woken is such a bare write: it goes to the handler of
  // SetMissedWakeHandler, naming `where`. Owner thread only.
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::source_location where = std::source_location::current());
  // Runs what is queued now, without waiting; returns how many tasks ran.
  int RunPending();
  // Makes Run return, and a RunUntil under way or to come until Run takes it; callable from any
  // thread.
  void Quit();
  // True from Quit until Run has taken the request.
  bool IsQuitting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  friend class LoopSignal;
};

// A count another thread raises for a MessageLoop's RunUntil: Raise adds to it and wakes the loop
// in one call, so the change cannot be made without its wake (as an event loop's async handle).
// Raise is callable from any thread, also after the loop is gone, and the signal may be destroyed
// as soon as a RunUntil has seen the count. The count is read anywhere.
//   compat::LoopSignal done(loop);
//   std::thread worker([&] { work(); done.Raise(); });
//   loop.RunUntil([&] { return done.Raised(); }, 10s);
class LoopSignal {
 public:
  explicit LoopSignal(MessageLoop& loop);
  LoopSignal(const LoopSignal&) = delete;
  LoopSignal& operator=(const LoopSignal&) = delete;
  void Raise(uint64_t n = 1);
  uint64_t Count() const { return count_.load(); }
  bool Raised() const { return Count() > 0; }

 private:
  std::shared_ptr<MessageLoop::State> loop_;
  std::atomic<uint64_t> count_{0};
};

// Called when a RunUntil reaches its deadline with its condition true although nothing woke it
// (above), with the place of that RunUntil. The default writes a kept trace line; the test
// programs install one that fails the running test. Any thread; nullptr restores the default.
// Returns the handler it replaces.
using MissedWakeHandler = void (*)(const std::source_location& where);
MissedWakeHandler SetMissedWakeHandler(MissedWakeHandler handler);

// For waits that must keep the calling thread's windows responsive (a plug-in waiting for a first
// frame on the client's thread): runs what is queued for the calling thread's MessageLoop, or its
// installed pump, without waiting. Returns false when that loop has been asked to quit: the
// request stays in place (it is not taken), so the loop still ends once the wait returns. A thread
// with neither does nothing and gets true.
bool PumpThreadMessages();
// Installs the pump of a thread whose dispatcher is not a MessageLoop (the Qt GUI thread: handle
// pending events, false once the application is closing); empty removes it. For the calling
// thread only.
void SetThreadMessagePump(std::function<bool()> pump);

}  // namespace compat
