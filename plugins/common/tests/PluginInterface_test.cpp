#include "plugins/common/PluginInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The entry table is the interface's declaration order: 72 names, first GetChannelName, last the
// three audio-encoder entries.
TEST(PluginInterface, EntryTableInDeclarationOrder) {
  std::vector<std::string> names;
#define CORVEL_NAME(name, type) names.push_back(#name);
  CORVEL_PLUGIN_ENTRIES(CORVEL_NAME)
#undef CORVEL_NAME
  ASSERT_EQ(names.size(), static_cast<size_t>(kPluginEntryCount));
  EXPECT_EQ(names.front(), "GetChannelName");
  EXPECT_EQ(names[13], "Login");
  EXPECT_EQ(names[37], "FindFile");
  EXPECT_EQ(names[63], "SearchInit");
  EXPECT_EQ(names.back(), "AENC_Encoder");
}

}  // namespace
