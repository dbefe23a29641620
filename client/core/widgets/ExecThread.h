#pragma once
// Running one slow method on a worker thread while the calling (GUI) thread keeps handling its
// events, so that windows repaint, timers tick and a wait overlay stays animated; to the caller
// ExecInThread behaves like a plain call. The method must not touch widgets.
//
// ExecInThread returns once the method has ended, also when the application is closing (the
// loop then stops handling events but still waits). An exception thrown by the method ends the
// worker; ExecInThread returns false and passes the exception's text in *error.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <thread>

class QObject;

namespace corvel {

using TThreadMethod = std::function<void()>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

// One worker thread that runs Method, then NotifyMethod(Sender), and then sets Done, also when
// either threw. It starts at once; the destructor waits for it to end.
class TExecThread {
 public:
  static std::unique_ptr<TExecThread> Create(TThreadMethod Method);
  static std::unique_ptr<TExecThread> CreateWithSender(QObject* Sender, TNotifyEvent NotifyMethod);
  ~TExecThread();
  TExecThread(const TExecThread&) = delete;
  TExecThread& operator=(const TExecThread&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // What the method threw (empty when it returned normally); valid once Done.
  const std::string& Error() const { return error_; }
  // The thread runs to its end; asking it to terminate only marks the request.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  void WaitFor();

 private:
  TExecThread(TThreadMethod method, QObject* sender, TNotifyEvent notify);
  void Execute();

  TThreadMethod Method;
  TNotifyEvent NotifyMethod;
  QObject* Sender = nullptr;
  std::string error_;  // written by the worker before done_ is set, read after
  std::atomic<bool> done_{false};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

// Each of these is a wait of the guard (WaitGuard.h) for its run, named by its caller's place.
bool ExecInThread(TThreadMethod Method, std::string* error = nullptr,
                  std::source_location Where = std::source_location::current());
bool ExecInThreadWithSender(QObject* Sender, TNotifyEvent NotifyMethod, std::string* error = nullptr,
                            std::source_location Where = std::source_location::current());

// Waits the given milliseconds (a monotonic clock) while the calling thread handles its events.
void WaitWithMessages(uint32_t Milliseconds, std::source_location Where = std::source_location::current());
// The same, ending as soon as *Flag is non-zero (at once when it already is).
void WaitWithMessagesUntil(const std::atomic<uint8_t>* Flag, uint32_t Milliseconds,
                           std::source_location Where = std::source_location::current());

}  // namespace corvel
