#pragma once
// Running a routine of the client's user interface from any thread: widgets live on the GUI
// thread, so a call from elsewhere is handed to it. PostToGui queues the work and returns (a
// notice); CallOnGui runs it there and waits for its result (a prompt). A caller of CallOnGui
// must hold no lock the GUI thread may want: the GUI thread runs the work only when it gets back
// to its event loop. Without a QApplication nothing runs and CallOnGui gives a default result.

#include <QApplication>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "compat/qt/QtDispatcher.h"

namespace corvel {

inline bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs f at once on the GUI thread, or queues it there from any other thread.
template <class F>
void PostToGui(F&& f) {
  if (OnGuiThread())
    std::forward<F>(f)();
  else if (QCoreApplication::instance() != nullptr)
    compat::GuiDispatcher().Dispatch(std::function<void()>(std::forward<F>(f)));
}

// Runs f on the GUI thread and returns its result; from another thread, waits for it (the
// default result when the application ends before f could run).
template <class F>
auto CallOnGui(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (QCoreApplication::instance() == nullptr) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  if (OnGuiThread()) return std::forward<F>(f)();
  // Through the GUI dispatcher and a promise: both hand-overs are ones the race detector sees.
  // Only the task holds the promise: a task dropped unrun frees it, which breaks the promise
  // and wakes this caller.
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  compat::GuiDispatcher().Dispatch([done = std::move(done), &f] {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  try {
    return result.get();
  } catch (const std::future_error&) {  // dropped unrun: the dispatcher's receiver is gone
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
}

}  // namespace corvel
