#include "QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace compat {

QtDispatcher::QtDispatcher(QObject* context) {
  if (context == nullptr) {
    owned_ = new QObject;
    if (QCoreApplication::instance() != nullptr) owned_->moveToThread(QCoreApplication::instance()->thread());
    context = owned_;
  }
  context_ = context;
}

QtDispatcher::~QtDispatcher() {
  Retire();  // while Dispatch still works
  // Queued calls bound to the object are dropped with it. From a thread other than its own the
  // object is deleted there, once the calls queued before this are done.
  if (owned_ != nullptr) {
    if (owned_->thread() == QThread::currentThread())
      delete owned_;
    else
      owned_->deleteLater();
  }
}

void QtDispatcher::Dispatch(std::function<void()> task) {
  QObject* context = context_.data();
  if (context == nullptr) return;  // the context is gone: nothing can run the task
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool QtDispatcher::IsOwnerThread() const {
  QObject* context = context_.data();
  return context != nullptr && context->thread() == QThread::currentThread();
}

QtDispatcher& GuiDispatcher() {
  // Never destroyed: windows may outlive the application object at exit.
  static QtDispatcher* dispatcher = new QtDispatcher;
  return *dispatcher;
}

}  // namespace compat
