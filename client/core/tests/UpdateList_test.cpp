// Version comparison and the in-memory XML document the update list and the relay protocol use.

#include <gtest/gtest.h>

#include <string>

#include "client/core/MemXml.h"
#include "client/core/UpdateList.h"
#include "compat/codepage.h"

namespace {

TEST(IsVersionLowerTest, ComparesTheThreeNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool lower;
  };
  const Case cases[] = {
      {"V2.1.5", "2.1.10", true},  {"2.1.10", "V2.1.5", false}, {"2.2", "2.2.0", false},  {"2.2.0", "2.2", false},
      {"1.2.3", "1.2.3.9", false}, {"1.2.3.9", "1.2.3", false}, {"1.9.9", "2.0.0", true}, {"", "0.0.1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(corvel::IsVersionLower(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST(MemXmlTest, SavesGb2312AndLoadsOnlyACompleteText) {
  corvel::TMemXml xml;
  ASSERT_STREQ(xml.Root().name(), "ROOT");
  xml.Root().append_attribute("NAME") = "摄像机01";
  xml.SaveToStream();
  const std::string bytes(xml.GetBuffer(), xml.GetSize());
  EXPECT_NE(bytes.find("encoding=\"gb2312\""), std::string::npos);
  EXPECT_NE(bytes.find(compat::Utf8ToGb2312("摄像机01")), std::string::npos);

  corvel::TMemXml back("Other");
  ASSERT_TRUE(back.LoadFromBuffer(bytes.data(), bytes.size()));
  EXPECT_STREQ(back.Root().attribute("NAME").value(), "摄像机01");
  EXPECT_EQ(back.GetSize(), bytes.size());

  // Cut inside the root element: nothing of the half text is kept.
  EXPECT_FALSE(back.LoadFromBuffer(bytes.data(), bytes.size() - 3));
  EXPECT_FALSE(back.Root());
  EXPECT_FALSE(back.LoadFromBuffer(nullptr, 0));
}

}  // namespace
