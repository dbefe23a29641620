#pragma once
// Running a routine of the client's user interface from any thread: widgets live on the GUI
// thread, so a call from elsewhere is handed to it. PostToGui queues the work and returns (a
// notice); CallOnGui runs it there and waits for its result (a prompt). A caller of CallOnGui
// must hold no lock the GUI thread may want: the GUI thread runs the work only when it gets back
// to its event loop. Without a QApplication nothing runs and CallOnGui gives a default result.

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>
#include <utility>

namespace corvel {

inline bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs f at once on the GUI thread, or queues it there from any other thread.
template <class F>
void PostToGui(F&& f) {
  if (OnGuiThread()) {
    std::forward<F>(f)();
  } else if (QCoreApplication::instance() != nullptr) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
  }
}

// Runs f on the GUI thread and returns its result; from another thread, waits for it.
template <class F>
auto CallOnGui(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (OnGuiThread() || QCoreApplication::instance() == nullptr) {
    if (QCoreApplication::instance() == nullptr) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    return std::forward<F>(f)();
  }
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

}  // namespace corvel
