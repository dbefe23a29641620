// The resource library read through compat's resource facility, loaded by its file name.

#include <gtest/gtest.h>

#include <string>

#include "compat/library.h"
#include "compat/resource.h"

namespace {

TEST(SkinpackTest, CarriesTheAboutLineAndIcon112) {
  std::string error;
  auto lib = compat::Library::Load("Skinpack.dll", &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(compat::LoadStringResource(*lib, 1), "Corvel video management client");
  const auto icon = compat::FindResource(*lib, compat::RT_ICON, 112);
  ASSERT_TRUE(icon.has_value());
  // Nine characters are compared, the length of the XPM mark; the data need not end in a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon->data()), 9), "/* XPM */");
  EXPECT_FALSE(compat::LoadStringResource(*lib, 2).has_value());
  // Id 112 exists, but as an icon: type and id must match together.
  EXPECT_FALSE(compat::FindResource(*lib, compat::RT_STRING, 112).has_value());
}

// The load must succeed first, so that the empty result comes from the lookup and not from a
// missing library.
TEST(SkinpackTest, ALibraryWithoutResourcesHasNone) {
  auto lib = compat::Library::Load("Webfetch.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_FALSE(compat::LoadStringResource(*lib, 1).has_value());
}

}  // namespace
