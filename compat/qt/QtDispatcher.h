#pragma once
// The client's dispatcher: windows owned by it run their procedures on the Qt GUI thread (the
// thread of the context object), reached through Qt's event queue. compat itself knows nothing of
// Qt; this small library sits beside it.

#include <QObject>
#include <QPointer>
#include <functional>

#include "compat/message.h"

namespace compat {

class QtDispatcher : public Dispatcher {
 public:
  // Tasks run on the thread of context (default: the application's GUI thread); a context is
  // given on its own thread. A QtDispatcher made without a context owns one; tasks still queued
  // when it or the context is destroyed are dropped.
  explicit QtDispatcher(QObject* context = nullptr);
  ~QtDispatcher() override;
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;

  // Queued invocation on the context's thread, in the order of the calls; never inline.
  void Dispatch(std::function<void()> task) override;
  bool IsOwnerThread() const override;

 private:
  QObject* owned_ = nullptr;   // made here when no context was given
  QPointer<QObject> context_;  // the receiver of the tasks (owned_, or a child of the context)
};

// The dispatcher of the GUI thread, made on first use (after QApplication exists).
QtDispatcher& GuiDispatcher();

}  // namespace compat
