// The XM user store's rules, record by record (the configuration dialog's tests drive the same
// store through the pages).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "sdk/common/xm/DevicePasswordDigest.h"
#include "testbed/devsim/XmPersonality.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Blocks = std::map<std::pair<uint32_t, int32_t>, Bytes>;

void Put(Bytes& b, size_t at, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), text.size());
}

// A user record: name, group, password, the first n rights of the store's list.
Bytes User(const Bytes& store, const std::string& name, const std::string& group, const std::string& password, int n) {
  Bytes u(6536, 0);
  compat::StoreLE32(u.data(), static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) std::memcpy(u.data() + 4 + 32 * i, store.data() + 4 + 32 * i, 32);
  Put(u, 6404, group);
  Put(u, 6468, name);
  Put(u, 6500, password);
  return u;
}

std::string Password(const Blocks& blocks, int user) {
  const Bytes& b = blocks.at({1, -1});
  const char* p = reinterpret_cast<const char*>(b.data() + 329812 + 6536 * user + 6500);
  return std::string(p, strnlen(p, 32));
}

TEST(XmUserStore, RulesOfTheDevice) {
  Blocks blocks;
  blocks[{1, -1}] = devsim::xm::UserStore({{"admin", "admin", "123456", true}, {"guest", "user", "", false}});
  const Bytes& store = blocks[{1, -1}];
  auto run = [&](uint32_t cmd, const Bytes& b) { return devsim::xm::UserCommand(cmd, b, &blocks).value_or(1); };
  EXPECT_EQ(devsim::xm::UserCommand(9, Bytes(144), &blocks), std::nullopt);
  // A "user" member may have the first ten rights only.
  EXPECT_EQ(run(2, User(store, "bob", "user", "pw", 11)), -11313);
  EXPECT_EQ(run(2, User(store, "bob", "nobody", "pw", 1)), -11311);
  EXPECT_EQ(run(2, User(store, "", "user", "pw", 1)), -11310);
  EXPECT_EQ(run(2, User(store, "guest", "user", "pw", 1)), -11309);
  EXPECT_EQ(run(2, Bytes(100)), -10002);
  ASSERT_EQ(run(2, User(store, "bob", "user", "pw", 10)), 0);
  EXPECT_EQ(Password(blocks, 2), xm::DevicePasswordDigest("pw"));
  // A password change needs the old stored form.
  Bytes change(96, 0);
  Put(change, 0, "bob");
  Put(change, 32, xm::DevicePasswordDigest("wrong"));
  Put(change, 64, xm::DevicePasswordDigest("new"));
  EXPECT_EQ(run(8, change), -11314);
  Put(change, 32, xm::DevicePasswordDigest("pw"));
  EXPECT_EQ(run(8, change), 0);
  EXPECT_EQ(Password(blocks, 2), xm::DevicePasswordDigest("new"));
  // A reserved user is neither renamed nor deleted; a group with users stays.
  Bytes modify(32 + 6536, 0);
  Put(modify, 0, "admin");
  const Bytes renamed = User(store, "root", "admin", "", 1);
  std::copy(renamed.begin(), renamed.end(), modify.begin() + 32);
  EXPECT_EQ(run(3, modify), -11316);
  EXPECT_EQ(run(4, User(store, "admin", "admin", "", 0)), -11300);
  Bytes group(6468, 0);
  Put(group, 36, "user");
  EXPECT_EQ(run(7, group), -11312);
  // Removing bob moves nobody else; the 61st user finds no room.
  ASSERT_EQ(run(4, User(store, "bob", "user", "", 0)), 0);
  for (int i = 0; i < 58; ++i) ASSERT_EQ(run(2, User(store, "u" + std::to_string(i), "user", "", 1)), 0) << i;
  EXPECT_EQ(run(2, User(store, "full", "user", "", 1)), -11308);
}

}  // namespace
