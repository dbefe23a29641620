#include "sdk/common/handles/HandleTable.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Item {
  int login = 0;
};

using Table = sdkhandles::HandleTable<Item>;

TEST(HandleTable, GivesEachIdOnceFromTheFirst) {
  for (const int32_t first : {0, 1}) {
    Table t(first);
    const int32_t a = t.Add(std::make_shared<Item>());
    const int32_t b = t.Add(std::make_shared<Item>());
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first + 1);
    // A closed id does not come back, and a stale handle finds nothing.
    ASSERT_NE(t.Take(a), nullptr);
    EXPECT_EQ(t.Add(std::make_shared<Item>()), first + 2);
    EXPECT_EQ(t.Find(a), nullptr);
    EXPECT_EQ(t.Take(a), nullptr);
    EXPECT_FALSE(t.Contains(a));
    EXPECT_TRUE(t.Contains(b));
    // Nor after a clean-up.
    EXPECT_EQ(t.TakeAll().size(), 2u);
    EXPECT_EQ(t.Find(b), nullptr);
    EXPECT_EQ(t.NextId(), first + 3);
  }
}

TEST(HandleTable, AnItemOutlivesItsHandleWhileACallHoldsIt) {
  Table t(1);
  const int32_t id = t.Add(std::make_shared<Item>(Item{7}));
  auto held = t.Find(id);
  t.Take(id);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->login, 7);
}

TEST(HandleTable, TakesEveryHandleOfOneLogin) {
  Table t(0);
  for (int login : {1, 2, 1, 3, 1}) t.Add(std::make_shared<Item>(Item{login}));
  const auto taken = t.TakeIf([](const Item& i) { return i.login == 1; });
  ASSERT_EQ(taken.size(), 3u);
  for (const auto& i : taken) EXPECT_EQ(i->login, 1);
  EXPECT_FALSE(t.Contains(0));
  EXPECT_TRUE(t.Contains(1));
  EXPECT_FALSE(t.Contains(2));
  EXPECT_TRUE(t.Contains(3));
  EXPECT_FALSE(t.Contains(4));
}

TEST(HandleTable, WrapsPastTheLastIdToTheFirstSkippingOpenOnes) {
  Table t(1, 4);
  const int32_t kept = t.Add(std::make_shared<Item>());  // 1 stays open
  t.NextId();                                            // 2 reserved, never put
  t.Add(std::make_shared<Item>());                       // 3 open
  t.Take(t.Add(std::make_shared<Item>()));               // 4 closed
  EXPECT_EQ(kept, 1);
  // From the last id the counter starts again at the first and skips those still open (1, 3).
  EXPECT_EQ(t.NextId(), 2);
  EXPECT_EQ(t.NextId(), 4);
  EXPECT_EQ(t.NextId(), 2);
}

}  // namespace
