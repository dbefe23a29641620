/*
 * Runs a method on its own thread while the caller loops over its pending events until the worker
 * reports Done. RunAndWait carries both ExecInThread forms: it pumps, joins and only then reads
 * the error. Event handlers run inside these waits, so the caller's surroundings may have changed
 * when a call returns.
 */
#include "client/core/widgets/ExecThread.h"

#include <QCoreApplication>
#include <chrono>

#include "client/core/widgets/WaitGuard.h"
#include "compat/debug.h"

namespace corvel {
namespace {

// Handles the pending events of the calling thread, then sleeps 1 ms.
void PumpOnce() {
  // Without a live application object there are no events to handle, and the round only sleeps.
  if (QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool RunAndWait(std::unique_ptr<TExecThread> thread, std::string* error, std::source_location where) {
  {
    // At least one round of events: a wait is a wait also when its method is quick.
    const TWaitScope wait(where);
    do PumpOnce();
    while (!thread->Done() && !QCoreApplication::closingDown());
  }
  thread->Terminate();
  // The loop may have ended because the application is closing, with the method still running; the
  // join waits it out and makes the error text complete before it is read.
  thread->WaitFor();
  if (thread->Error().empty()) return true;
  compat::TraceError("ExecInThread: the method failed: " + thread->Error());
  if (error != nullptr) *error = thread->Error();
  return false;
}

}  // namespace

TExecThread::TExecThread(TThreadMethod method, QObject* sender, TNotifyEvent notify)
    : Method(std::move(method)), NotifyMethod(std::move(notify)), Sender(sender) {
  // Started in the body, after every member is initialised, because the worker uses them at once.
  thread_ = std::thread([this] { Execute(); });
}

std::unique_ptr<TExecThread> TExecThread::Create(TThreadMethod Method) {
  return std::unique_ptr<TExecThread>(new TExecThread(std::move(Method), nullptr, nullptr));
}

std::unique_ptr<TExecThread> TExecThread::CreateWithSender(QObject* Sender, TNotifyEvent NotifyMethod) {
  // The notify method runs on the worker thread too, and Sender is a plain pointer that must stay
  // valid until it ends.
  return std::unique_ptr<TExecThread>(new TExecThread(nullptr, Sender, std::move(NotifyMethod)));
}

TExecThread::~TExecThread() {
  WaitFor();
}

void TExecThread::WaitFor() {
  // The check allows repeated calls: RunAndWait joins first, and the destructor calls this again.
  if (thread_.joinable()) thread_.join();
}

void TExecThread::Execute() {
  try {
    if (Method) Method();
    if (NotifyMethod) NotifyMethod(Sender);
  } catch (const std::exception& e) {
    // An empty text would read as success in RunAndWait, so a placeholder replaces it.
    error_ = e.what()[0] != '\0' ? e.what() : "exception";
  } catch (...) {
    error_ = "unknown exception";
  }
  // Must stay last: the release store publishes error_ to a thread that sees Done.
  done_.store(true, std::memory_order_release);
}

bool ExecInThread(TThreadMethod Method, std::string* error, std::source_location Where) {
  return RunAndWait(TExecThread::Create(std::move(Method)), error, Where);
}

bool ExecInThreadWithSender(QObject* Sender, TNotifyEvent NotifyMethod, std::string* error,
                            std::source_location Where) {
  return RunAndWait(TExecThread::CreateWithSender(Sender, std::move(NotifyMethod)), error, Where);
}

void WaitWithMessages(uint32_t Milliseconds, std::source_location Where) {
  WaitWithMessagesUntil(nullptr, Milliseconds, Where);
}

void WaitWithMessagesUntil(const std::atomic<uint8_t>* Flag, uint32_t Milliseconds, std::source_location Where) {
  const TWaitScope wait(Where);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    // Tested once per round, so a long event handler delays both the flag and the time limit. With
    // 0 ms the loop is never entered and no events are handled.
    if (Flag != nullptr && Flag->load() != 0) return;
    PumpOnce();
  }
}

}  // namespace corvel
