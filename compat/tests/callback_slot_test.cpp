#include "compat/callback_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;

// What a library stores: a C callback and the user value passed back with it.
struct Target {
  void (*fn)(void* user, int value) = nullptr;
  void* user = nullptr;
};
using Slot = compat::CallbackSlot<Target>;

void Call(const Slot& slot, int value) {
  slot.Invoke([value](const Target& t) { t.fn(t.user, value); });
}

// A context the caller frees once Set returns; a call that still runs flags the late use.
struct Context {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};

void SlowCallback(void* user, int) {
  auto* context = static_cast<Context*>(user);
  context->entered = true;
  std::this_thread::sleep_for(100ms);
  context->calls++;
  context->finished = true;
}

void CountCallback(void* user, int) {
  static_cast<Context*>(user)->calls++;
}

TEST(CallbackSlot, ReplacingWaitsForTheCallOfTheOldOne) {
  // Set and Clear both: each must not return while the slow call of the old target runs.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Set");
    Slot slot;
    auto old_context = std::make_unique<Context>();
    Context new_context;
    slot.Set({SlowCallback, old_context.get()});
    std::thread library([&] { Call(slot, 1); });
    ASSERT_TRUE(WaitFor([&] { return old_context->entered.load(); }, 10s));
    if (clear) {
      slot.Clear();
    } else {
      slot.Set({CountCallback, &new_context});
    }
    EXPECT_TRUE(old_context->finished) << "returned while the old callback ran";
    old_context.reset();  // what a caller does right after: the old callback's context is gone
    library.join();

    Call(slot, 2);
    EXPECT_EQ(new_context.calls, clear ? 0 : 1);
    EXPECT_EQ(slot.IsSet(), !clear);
  }
}

TEST(CallbackSlot, EmptySlotCallsNothing) {
  Slot slot;
  EXPECT_FALSE(slot.Invoke([](const Target&) { FAIL(); }));
  slot.Clear();
  EXPECT_FALSE(slot.IsSet());
  Context context;
  slot.Set({CountCallback, &context});
  EXPECT_TRUE(slot.Invoke([](const Target& t) { t.fn(t.user, 0); }));
  EXPECT_EQ(context.calls, 1);
}

TEST(CallbackSlot, ReplacingFromInsideTheCallbackDoesNotWaitForItself) {
  Slot slot;
  Context replacement;
  struct Inside {
    Slot* slot;
    Context* replacement;
    bool clear;
  };
  auto replace = [](void* user, int) {
    auto* inside = static_cast<Inside*>(user);
    if (inside->clear) {
      inside->slot->Clear();
    } else {
      inside->slot->Set({CountCallback, inside->replacement});
    }
  };
  Inside set_inside{&slot, &replacement, false};
  slot.Set({replace, &set_inside});
  Call(slot, 1);  // would wait for itself forever
  Call(slot, 2);
  EXPECT_EQ(replacement.calls, 1);

  Inside clear_inside{&slot, &replacement, true};
  slot.Set({replace, &clear_inside});
  Call(slot, 3);
  EXPECT_FALSE(slot.IsSet());
}

TEST(CallbackSlot, ReplacingAnOuterSlotFromANestedCallbackDoesNotWait) {
  // A's callback invokes B; B's callback replaces A: this thread is still inside A.
  Slot a;
  Slot b;
  Context replacement;
  struct Pair {
    Slot* a;
    Slot* b;
    Context* replacement;
  } pair{&a, &b, &replacement};
  a.Set({[](void* user, int) { Call(*static_cast<Pair*>(user)->b, 0); }, &pair});
  b.Set({[](void* user, int) {
           auto* p = static_cast<Pair*>(user);
           p->a->Set({CountCallback, p->replacement});
         },
         &pair});
  Call(a, 1);
  Call(a, 2);
  EXPECT_EQ(replacement.calls, 1);
}

TEST(CallbackSlot, ReplacingFromOutsideWhileACallbackReplacesFromInside) {
  // The outside Set waits for the call; the call replaces the slot itself meanwhile: neither may
  // wait for the other.
  Slot slot;
  Context outside_context;
  Context inside_context;
  std::atomic<bool> entered{false};
  struct Inside {
    Slot* slot;
    Context* replacement;
    std::atomic<bool>* entered;
  } inside{&slot, &inside_context, &entered};
  slot.Set({[](void* user, int) {
              auto* in = static_cast<Inside*>(user);
              *in->entered = true;
              std::this_thread::sleep_for(50ms);
              in->slot->Set({CountCallback, in->replacement});
            },
            &inside});
  std::thread library([&] { Call(slot, 1); });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }, 10s));
  slot.Set({CountCallback, &outside_context});
  library.join();
  // Whichever Set stored last holds the slot; both returned.
  Call(slot, 2);
  EXPECT_EQ(outside_context.calls + inside_context.calls, 1);
}

TEST(CallbackSlot, ManyThreadsInvokingWhileTargetsComeAndGo) {
  // Eight library threads call without pause; the caller replaces the target again and again and
  // retires each old context as soon as Set returns. A call that still sees a retired context,
  // or a Set that never gets through the stream of calls, fails the test.
  constexpr int kThreads = 8;
  constexpr int kReplacements = 200;
  struct Generation {
    std::atomic<bool> alive{true};
    std::atomic<int>* late_calls = nullptr;
  };
  std::atomic<int> late_calls{0};
  std::vector<std::unique_ptr<Generation>> generations;
  for (int i = 0; i <= kReplacements; ++i) {
    generations.push_back(std::make_unique<Generation>());
    generations.back()->late_calls = &late_calls;
  }
  auto check = [](void* user, int) {
    auto* generation = static_cast<Generation*>(user);
    if (!generation->alive) ++*generation->late_calls;
    std::this_thread::yield();
    if (!generation->alive) ++*generation->late_calls;
  };

  Slot slot;
  slot.Set({check, generations[0].get()});
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> library;
  for (int t = 0; t < kThreads; ++t) {
    library.emplace_back([&] {
      while (!stop) {
        Call(slot, 0);
        calls++;
      }
    });
  }
  // Each replacement waits for a call to come in first, so that the calls overlap the
  // replacements however the threads are scheduled on a loaded machine.
  for (int i = 1; i <= kReplacements; ++i) {
    const long seen = calls;
    if (!WaitFor([&] { return calls > seen; }, 10s)) {
      ADD_FAILURE() << "no call came in before replacement " << i;
      break;
    }
    slot.Set({check, generations[i].get()});
    generations[i - 1]->alive = false;
  }
  stop = true;
  for (auto& thread : library) thread.join();
  EXPECT_EQ(late_calls, 0);
  EXPECT_GT(calls, 0);
}

}  // namespace
