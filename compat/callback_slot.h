#pragma once
// A callback with its user values that a library calls from its own threads and a caller may
// replace or clear from any thread: CallbackSlot<Target>, where Target is a small trivially
// copyable value the library defines (the function pointer and the values passed back with it).
//
// What is guaranteed:
// - Invoke(call) runs call(target) on the invoking thread with the target stored when it began,
//   or does nothing when none is stored. Invokes run at once on any number of threads; a slot
//   never serialises them.
// - Set(target) and Clear() return only once no call of the target they replaced is in flight on
//   any thread: once they return, the caller may free what the old user values point to. Calls
//   that begin after Set has stored the new target call the new one.
// - The exception: called from inside a call of this slot's own callback on the same thread, Set
//   and Clear store the new target and return at once, without waiting (the call in progress
//   cannot end before they do, and two callbacks replacing each other's slots must not wait for
//   each other). The old target may then still run, on this thread and on others, until those
//   calls return.
// - A callback must not wait for a thread that is replacing its slot, and Set must not be called
//   while holding a lock that the callback takes: either would wait forever.
//
// Cost: Invoke takes no lock and allocates nothing: two atomic counter updates on the slot and a
// thread-local frame. Set allocates the new target and waits for calls of the old one (polling:
// it returns within about a millisecond of the last one's end); Set and Clear from outside a
// callback are serialised per slot.
//
// The slot's owner destroys it only once no thread can still Invoke, Set or Clear it.

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "compat/types.h"

namespace compat {

namespace callback_slot_detail {

// The slots whose callbacks run on this thread, innermost first; a frame lives on the stack of
// the Invoke that pushed it. One list for the whole process, kept in compat, so that a slot
// replaced from another library's callback still sees that it is inside.
struct Frame {
  const void* slot = nullptr;
  Frame* outer = nullptr;
};
COMPAT_EXPORT Frame*& Frames();

// Returns once count reads 0. Polls (yielding, then sleeping briefly) rather than sleeping on the
// counter: a call that ends must not touch the slot after its decrement, not even to wake a waiter.
COMPAT_EXPORT void WaitUntilZero(const std::atomic<int>& count);

inline bool IsInside(const void* slot) {
  for (Frame* frame = Frames(); frame != nullptr; frame = frame->outer) {
    if (frame->slot == slot) return true;
  }
  return false;
}

}  // namespace callback_slot_detail

template <typename Target>
class CallbackSlot {
  static_assert(std::is_trivially_copyable_v<Target>, "a callback target is a plain value");

 public:
  CallbackSlot() = default;
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;
  ~CallbackSlot() {
    delete current_.load();
    FreeList(retired_.load());
  }

  // Stores target in place of the current one (see above for when it returns).
  void Set(const Target& target) { Replace(new Node{target, nullptr}); }
  // Removes the current target: no call begins afterwards.
  void Clear() { Replace(nullptr); }

  bool IsSet() const { return current_.load() != nullptr; }

  // Runs call(const Target&) with the stored target; false when none is stored. What call
  // throws passes through, with the slot's bookkeeping undone.
  template <typename Call>
  bool Invoke(Call&& call) const {
    const unsigned epoch = epoch_.load();
    Reader reader(*this, epoch);
    const Node* node = current_.load();
    if (node == nullptr) return false;
    const Target target = node->target;
    std::forward<Call>(call)(target);
    return true;
  }

 private:
  struct Node {
    Target target;
    Node* next_retired = nullptr;
  };

  // Counts a call in flight in its epoch's counter and records the frame for the thread.
  class Reader {
   public:
    Reader(const CallbackSlot& slot, unsigned epoch) : slot_(slot), epoch_(epoch) {
      slot_.readers_[epoch_].fetch_add(1);
      auto& frames = callback_slot_detail::Frames();
      frame_.slot = &slot_;
      frame_.outer = frames;
      frames = &frame_;
    }
    // The decrement is the call's last touch of the slot: once a waiting Set sees the counter
    // drain, the owner may destroy the slot.
    ~Reader() {
      callback_slot_detail::Frames() = frame_.outer;
      slot_.readers_[epoch_].fetch_sub(1);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

   private:
    const CallbackSlot& slot_;
    const unsigned epoch_;
    callback_slot_detail::Frame frame_;
  };

  void Replace(Node* fresh) {
    Node* old = current_.exchange(fresh);
    if (callback_slot_detail::IsInside(this)) {
      // Cannot wait for the call this thread is in: the old target is freed by a later Set from
      // outside, or with the slot.
      if (old != nullptr) Retire(old);
      return;
    }
    std::lock_guard writer(writer_);
    // Every target retired before this point was last readable by calls that began before it;
    // waiting for both counters to drain once each afterwards outlives all of those calls. The
    // epoch flips first so that new calls count in the other counter and the wait ends.
    Node* retired = retired_.exchange(nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      const unsigned drained = epoch_.load();
      epoch_.store(drained ^ 1u);
      callback_slot_detail::WaitUntilZero(readers_[drained]);
    }
    delete old;
    FreeList(retired);
  }

  void Retire(Node* node) {
    Node* head = retired_.load();
    do {
      node->next_retired = head;
    } while (!retired_.compare_exchange_weak(head, node));
  }

  static void FreeList(Node* node) {
    while (node != nullptr) delete std::exchange(node, node->next_retired);
  }

  std::atomic<Node*> current_{nullptr};           // the stored target; swapped whole, freed after a wait
  std::atomic<Node*> retired_{nullptr};           // targets replaced from inside a callback, not yet freed
  std::atomic<unsigned> epoch_{0};                // which of readers_ a call that begins counts in
  mutable std::atomic<int> readers_[2] = {0, 0};  // calls in flight, per epoch
  std::mutex writer_;                             // serialises the waits of Set and Clear
};

}  // namespace compat
