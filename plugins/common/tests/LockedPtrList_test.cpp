#include "plugins/common/LockedPtrList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace {

// Counts live records, so the tests see when the list frees them.
std::atomic<int> g_live{0};

struct Rec {
  int32_t Key = 0;
  int32_t Tag = 0;
  char RegistrationId[32] = {};
  Rec(int32_t key, int32_t tag) : Key(key), Tag(tag) { ++g_live; }
  ~Rec() { --g_live; }
};

using List = CLockedPtrList<Rec>;

struct Op {
  char kind;  // 'a' add key/tag, 'n' add null, 'r' remove key
  int32_t key;
  int32_t tag;
};

struct Case {
  const char* name;
  std::vector<Op> ops;
  int32_t findKey;
  int32_t expectTag;  // -1: Find returns null
  size_t expectCount;
};

TEST(LockedPtrList, CaseTable) {
  const Case cases[] = {
      {"empty list finds nothing", {}, 1, -1, 0},
      {"add of null leaves the list unchanged", {{'a', 1, 10}, {'n', 0, 0}}, 1, 10, 1},
      {"find returns the first of equal keys", {{'a', 5, 1}, {'a', 5, 2}, {'a', 6, 3}}, 5, 1, 3},
      {"remove takes every record of a key",
       {{'a', 7, 1}, {'a', 8, 2}, {'a', 7, 3}, {'a', 7, 4}, {'r', 7, 0}},
       7,
       -1,
       1},
      {"remove of a missing key does nothing", {{'a', 1, 1}, {'r', 2, 0}}, 1, 1, 1},
      {"other keys survive a remove", {{'a', 7, 1}, {'a', 8, 2}, {'a', 7, 3}, {'r', 7, 0}}, 8, 2, 1},
      {"negative and zero keys are keys", {{'a', -1, 1}, {'a', 0, 2}}, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      List list;
      for (const Op& op : c.ops) {
        if (op.kind == 'a') list.Add(std::make_shared<Rec>(op.key, op.tag));
        if (op.kind == 'n') list.Add(nullptr);
        if (op.kind == 'r') list.Remove(op.key);
      }
      auto found = list.Find(c.findKey);
      if (c.expectTag < 0) {
        EXPECT_EQ(found, nullptr);
      } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Tag, c.expectTag);
      }
      EXPECT_EQ(list.Count(), c.expectCount);
      EXPECT_EQ(g_live.load(), static_cast<int>(c.expectCount));
    }
    // Destroying a list that still holds records frees them.
    EXPECT_EQ(g_live.load(), 0);
  }
}

TEST(LockedPtrList, FoundRecordOutlivesItsRemoval) {
  List list;
  list.Add(std::make_shared<Rec>(3, 30));
  auto held = list.Find(3);
  list.Remove(3);
  EXPECT_EQ(list.Find(3), nullptr);
  ASSERT_EQ(g_live.load(), 1);
  EXPECT_EQ(held->Tag, 30);
  held.reset();
  EXPECT_EQ(g_live.load(), 0);
}

TEST(LockedPtrList, ClearFreesEverything) {
  List list;
  for (int i = 0; i < 5; ++i) list.Add(std::make_shared<Rec>(i, i));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(g_live.load(), 0);
}

TEST(LockedPtrList, FindByRegistrationIdComparesExactlyAndBounded) {
  List list;
  auto a = std::make_shared<Rec>(1, 1);
  std::strcpy(a->RegistrationId, "Dev01");
  auto b = std::make_shared<Rec>(2, 2);
  std::memset(b->RegistrationId, 'x', sizeof b->RegistrationId);  // 32 characters, no NUL
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(list.FindByRegistrationId("Dev01"), a);
  EXPECT_EQ(list.FindByRegistrationId("dev01"), nullptr);
  EXPECT_EQ(list.FindByRegistrationId("Dev0"), nullptr);
  EXPECT_EQ(list.FindByRegistrationId(std::string(32, 'x').c_str()), b);
  EXPECT_EQ(list.FindByRegistrationId(std::string(33, 'x').c_str()), nullptr);
  EXPECT_EQ(list.FindByRegistrationId(nullptr), nullptr);
}

// Eight threads add, find and remove over a small key range at once; every found record must
// still be whole when read. Run under ThreadSanitizer (CORVEL_SANITIZE=thread) this also shows
// the list has no data race.
TEST(LockedPtrList, EightThreadsAddFindRemove) {
  {
    List list;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&list, &torn, t] {
        for (int i = 0; i < 4000; ++i) {
          int32_t key = (i * 7 + t) % 16;
          switch ((i + t) % 3) {
            case 0:
              list.Add(std::make_shared<Rec>(key, key * 100));
              break;
            case 1:
              if (auto r = list.Find(key)) {
                if (r->Tag != r->Key * 100) ++torn;
              }
              break;
            default:
              list.Remove(key);
              break;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(g_live.load(), static_cast<int>(list.Count()));
  }
  EXPECT_EQ(g_live.load(), 0);
}

}  // namespace

namespace {

// A close that removes its own record by identity leaves the newer record of the same key.
TEST(LockedPtrList, RemoveByIdentityLeavesANewerRecordOfTheKey) {
  List list;
  auto old_record = std::make_shared<Rec>(1000, 1);
  list.Add(old_record);
  list.Remove(1000);  // the open of the new record clears what was left of the key
  auto fresh = std::make_shared<Rec>(1000, 2);
  list.Add(fresh);
  EXPECT_FALSE(list.Remove(old_record)) << "the old record was no longer held";
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Find(1000)->Tag, 2);
  EXPECT_TRUE(list.Remove(fresh));
  EXPECT_EQ(list.Count(), 0u);
}

// Lock(1) holds the list across several operations of one thread (which take the lock again);
// another thread waits until Lock(0).
TEST(LockedPtrList, LockHoldsTheListAcrossOperations) {
  List list;
  list.Lock(1);
  list.Add(std::make_shared<Rec>(1, 1));
  std::atomic<bool> added{false};
  std::thread other([&] {
    list.Add(std::make_shared<Rec>(2, 2));
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added) << "another thread went in while the list was locked";
  EXPECT_EQ(list.Count(), 1u);
  list.Lock(0);
  other.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace

namespace {

// Lock(0) leaves only a hold of the calling thread: on another thread, or with no hold left, it
// is refused and the holder keeps the list.
TEST(LockedPtrList, LockZeroOnAThreadWithoutTheHoldIsRefused) {
  List list;
  EXPECT_FALSE(list.Lock(0)) << "nothing held";
  ASSERT_TRUE(list.Lock(1));
  ASSERT_TRUE(list.Lock(1));  // held twice by this thread
  std::atomic<bool> refused{false};
  std::atomic<bool> added{false};
  std::thread other([&] {
    refused = !list.Lock(0);
    list.Add(std::make_shared<Rec>(3, 3));  // waits for the holder
    added = true;
  });
  ASSERT_TRUE(corvel::test::WaitFor([&] { return refused.load(); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added) << "another thread's Lock(0) let it in";
  EXPECT_TRUE(list.Lock(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added) << "one of the two holds is left";
  EXPECT_TRUE(list.Lock(0));
  other.join();
  EXPECT_TRUE(added);
  EXPECT_FALSE(list.Lock(0)) << "every hold was left";
  EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
