/*
 * Checks the GUID helpers: text is parsed into fields and printed back in upper case, malformed
 * text is refused, and generated values are compared as text.
 */
#include "compat/guid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Guid, TextRoundTrips) {
  GUID g{};
  ASSERT_TRUE(compat::StringToGuid("{6b29fc40-ca47-1067-b31d-00dd010662da}", &g));
  EXPECT_EQ(g.Data1, 0x6B29FC40u);
  EXPECT_EQ(g.Data2, 0xCA47);
  // Data4 keeps its eight bytes in text order, so index 7 is the final pair.
  EXPECT_EQ(g.Data4[7], 0xDA);
  EXPECT_EQ(compat::GuidToString(g), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  ASSERT_TRUE(compat::StringToGuid("6B29FC40-CA47-1067-B31D-00DD010662DA", &g));
}

TEST(Guid, MalformedTextIsRefused) {
  GUID g{};
  for (const char* bad : {"", "{6B29FC40-CA47-1067-B31D-00DD010662D}", "6B29FC40+CA47-1067-B31D-00DD010662DA",
                          "{6B29FC40-CA47-1067-B31D-00DD010662DG}"}) {
    EXPECT_FALSE(compat::StringToGuid(bad, &g)) << bad;
  }
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID g = compat::NewGuid();
    // The version sits in the top four bits of Data3: 0x4ABC >> 12 gives 4.
    EXPECT_EQ(g.Data3 >> 12, 4);
    seen.insert(compat::GuidToString(g));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
