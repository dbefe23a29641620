/*
 * Sets and reads the volume of the default PulseAudio sink over a fresh connection for each call.
 * PulseConnection connects in its constructor and is usable only when ready() is true; DefaultSink
 * then finds the sink with two queries, and the set or get request addresses it by name. Requests
 * are asynchronous: a callback writes into a local variable of the caller while Wait drives the
 * mainloop on the same thread, so no lock is needed.
 */
#include "compat/mixer.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace compat {

namespace {

constexpr auto kServerWait = std::chrono::seconds(2);

// One connection to the server on a mainloop of the calling thread, iterated until a step's
// condition holds or the wait runs out.
class PulseConnection {
 public:
  PulseConnection() {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Corvel");
    if (context_ == nullptr || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // The wait also ends on a failed or terminated context, so a refused connection returns early
    // and the state has to be checked again afterwards.
    ready_ = Run([this] {
               const pa_context_state_t s = pa_context_get_state(context_);
               return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
             }) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~PulseConnection() {
    if (context_ != nullptr) {
      // The context works through the mainloop's API, so it is released before the mainloop is
      // freed.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool ready() const { return ready_; }
  pa_context* context() const { return context_; }

  // Iterates until done() or the deadline; true when done() held.
  template <class Done>
  bool Run(Done done) {
    // Each Run gets its own two seconds, on the steady clock so that a change of the system time
    // cannot stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + kServerWait;
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The timeout is in microseconds: 2 s is 2000000, which fits an int.
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Waits for an operation to end; true when it did (its callback ran).
  bool Wait(pa_operation* op) {
    if (op == nullptr) return false;
    const bool ended = Run([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Cancelling keeps a late reply from calling back into the caller's local variables, which may
    // be gone by then.
    if (!ended) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ended;
  }

  // The default sink's name and channel count; false when there is none.
  bool DefaultSink(std::string* name, uint8_t* channels) {
    struct Result {
      std::string name;
      bool found = false;
      uint8_t channels = 0;
    } r;
    // The server's strings live only during the callback, so the name is copied out.
    if (!Wait(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* user) {
              if (info != nullptr && info->default_sink_name != nullptr)
                static_cast<Result*>(user)->name = info->default_sink_name;
            },
            &r)) ||
        r.name.empty())
      return false;
    if (!Wait(pa_context_get_sink_info_by_name(
            context_, r.name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
              // The list ends with a call that has eol set and no info; an unknown name brings
              // only that one, so found stays false.
              if (eol != 0 || info == nullptr) return;
              auto* result = static_cast<Result*>(user);
              result->found = true;
              result->channels = info->volume.channels;
            },
            &r)) ||
        !r.found)
      return false;
    *name = r.name;
    *channels = r.channels;
    return true;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

}  // namespace

bool SetMasterVolume(uint32_t value) {
  PulseConnection pulse;
  std::string sink;
  uint8_t channels = 0;
  // pa_cvolume_set needs at least one channel.
  if (!pulse.ready() || !pulse.DefaultSink(&sink, &channels) || channels == 0) return false;
  pa_cvolume volume;
  pa_cvolume_set(&volume, channels, static_cast<pa_volume_t>(value));
  bool ok = false;
  const bool ended = pulse.Wait(pa_context_set_sink_volume_by_name(
      pulse.context(), sink.c_str(), &volume,
      [](pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; }, &ok));
  // An ended operation may still have been refused, so both flags count.
  return ended && ok;
}

bool GetMasterVolume(uint32_t* value) {
  if (value == nullptr) return false;
  PulseConnection pulse;
  std::string sink;
  uint8_t channels = 0;
  if (!pulse.ready() || !pulse.DefaultSink(&sink, &channels)) return false;
  struct Result {
    bool found = false;
    pa_volume_t volume = 0;
  } r;
  if (!pulse.Wait(pa_context_get_sink_info_by_name(
          pulse.context(), sink.c_str(),
          [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            if (eol != 0 || info == nullptr) return;
            auto* result = static_cast<Result*>(user);
            result->found = true;
            // Two channels at 30000 and 40000 give 35000.
            result->volume = pa_cvolume_avg(&info->volume);
          },
          &r)) ||
      !r.found)
    return false;
  *value = r.volume;
  return true;
}

}  // namespace compat
