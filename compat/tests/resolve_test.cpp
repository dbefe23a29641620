#include "compat/resolve.h"

#include <gtest/gtest.h>

namespace {

TEST(Resolve, DottedAddressesAndNames) {
  uint32_t address = 0;
  ASSERT_TRUE(compat::ParseIPv4("127.0.0.1", &address));
  EXPECT_EQ(compat::FormatIPv4(address), "127.0.0.1");
  for (const char* bad : {"localhost", "", "1.2.3", "256.1.1.1", "1.2.3.4 "})
    EXPECT_FALSE(compat::ParseIPv4(bad, &address)) << bad;
  ASSERT_TRUE(compat::ResolveIPv4("localhost", &address));
  EXPECT_EQ(compat::FormatIPv4(address).rfind("127.", 0), 0u);
  EXPECT_FALSE(compat::ResolveIPv4("no-such-host.invalid", &address));
}

// With the override a name resolves from its table alone: a name it lacks fails, even one the
// system knows, and dotted addresses pass as before.
TEST(Resolve, OverrideAnswersNamesWithoutTheSystem) {
  compat::SetResolverOverride({{"relay.test", "127.0.0.9"}});
  uint32_t address = 0;
  ASSERT_TRUE(compat::ResolveIPv4("relay.test", &address));
  EXPECT_EQ(compat::FormatIPv4(address), "127.0.0.9");
  EXPECT_FALSE(compat::ResolveIPv4("localhost", &address));
  EXPECT_TRUE(compat::ResolveIPv4("127.0.0.3", &address));
  compat::ClearResolverOverride();
  EXPECT_TRUE(compat::ResolveIPv4("localhost", &address));
}

}  // namespace
