#include "client/main/HttpRequest.h"

#include <gtest/gtest.h>

namespace {

using corvel::mainwnd::JsonText;
using corvel::mainwnd::PortValue;
using corvel::mainwnd::SameSecret;

// The answer's texts come partly from the caller (its Host header): whatever bytes they hold, the
// answer stays JSON. Bytes that are not UTF-8 become U+FFFD.
TEST(HttpRequest, JsonTextIsAJsonStringOfAnyBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"192.168.1.64", R"("192.168.1.64")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\x01\x1f\n", 3), R"("\u0001\u001f\u000a")"},
      {"摄像机", "\"摄像机\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe6\x91z", R"("a\ufffd\ufffdz")"},                  // a sequence cut short, byte by byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // an overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(JsonText(c.in), c.out) << c.in;
}

TEST(HttpRequest, SecretsAreEqualOnlyForTheSameBytes) {
  EXPECT_TRUE(SameSecret("token", "token"));
  EXPECT_TRUE(SameSecret("", ""));
  EXPECT_FALSE(SameSecret("token", "tokeN"));
  EXPECT_FALSE(SameSecret(std::string("token\0", 6), "token"));
  EXPECT_FALSE(SameSecret("", "x"));
}

TEST(HttpRequest, APortIsUpToFiveDigits) {
  EXPECT_EQ(PortValue("8000"), 8000);
  EXPECT_EQ(PortValue("00080"), 80);
  for (const char* bad : {"", "-1", "+80", "800000", " 80", "80a", "0x50"}) EXPECT_EQ(PortValue(bad), 0) << bad;
}

}  // namespace
