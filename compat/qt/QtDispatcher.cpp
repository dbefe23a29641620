#include "compat/qt/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "compat/qt/ThreadSanitizer.h"

namespace compat {

namespace {

// A task on its way through Qt's event queue: made by the posting thread, then only touched by
// the receiver's thread, which runs and deletes it (Qt also deletes it there, unrun, when the
// receiver goes first). Nothing of it is freed by the poster, so the one hand-over is all the
// sanitizer needs to be told of.
class TaskEvent : public QEvent {
 public:
  explicit TaskEvent(std::function<void()> task) : QEvent(Kind()), task_(std::move(task)) {}
  ~TaskEvent() override { qt::HandOverAcquire(); }  // before the task's own destruction
  TaskEvent(const TaskEvent&) = delete;
  TaskEvent& operator=(const TaskEvent&) = delete;

  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  void Run() { task_(); }

 private:
  std::function<void()> task_;
};

class TaskReceiver : public QObject {
 public:
  using QObject::QObject;
  bool event(QEvent* e) override {
    qt::HandOverAcquire();  // before the first look at the event the poster made
    if (e->type() != TaskEvent::Kind()) return QObject::event(e);
    static_cast<TaskEvent*>(e)->Run();
    return true;
  }
};

}  // namespace

QtDispatcher::QtDispatcher(QObject* context) {
  if (context == nullptr) {
    owned_ = new TaskReceiver;
    if (QCoreApplication::instance() != nullptr) owned_->moveToThread(QCoreApplication::instance()->thread());
    context_ = owned_;
  } else {
    // A child of the context: gone with it, and with it every task still queued.
    context_ = new TaskReceiver(context);
  }
}

QtDispatcher::~QtDispatcher() {
  Retire();  // while Dispatch still works
  // Queued tasks are dropped with the receiver. From a thread other than its own the receiver is
  // deleted there, once the tasks queued before this are done.
  if (owned_ != nullptr) {
    if (owned_->thread() == QThread::currentThread())
      delete owned_;
    else
      owned_->deleteLater();
  } else if (QObject* receiver = context_.data(); receiver != nullptr) {
    if (receiver->thread() == QThread::currentThread())
      delete receiver;
    else
      receiver->deleteLater();
  }
}

void QtDispatcher::Dispatch(std::function<void()> task) {
  QObject* receiver = context_.data();
  if (receiver == nullptr) return;  // the context is gone: nothing can run the task
  auto* event = new TaskEvent(std::move(task));
  qt::HandOverRelease();
  QCoreApplication::postEvent(receiver, event);
}

bool QtDispatcher::IsOwnerThread() const {
  QObject* receiver = context_.data();
  return receiver != nullptr && receiver->thread() == QThread::currentThread();
}

QtDispatcher& GuiDispatcher() {
  // Never destroyed: windows may outlive the application object at exit.
  static QtDispatcher* dispatcher = new QtDispatcher;
  return *dispatcher;
}

}  // namespace compat
