#include "compat/ascii.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

namespace {

// Folding changes A-Z and a-z only: digits, punctuation, the bytes next to the letters ('@', '[',
// '`', '{'), and every byte from 0x80 up (GB2312 "摄像机", UTF-8 "É", Latin-1 0xC9) stay.
TEST(Ascii, FoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Sqlite.DLL", "sqlite.dll", "SQLITE.DLL"},
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"0-9_~ \t", "0-9_~ \t", "0-9_~ \t"},
      {"\xC9\xE9", "\xC9\xE9", "\xC9\xE9"},                             // Latin-1 É é
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // UTF-8 "Été": only the t
      {"\xC9\xE3\xCF\xF1\xBB\xFA"
       "01",
       "\xC9\xE3\xCF\xF1\xBB\xFA"
       "01",
       "\xC9\xE3\xCF\xF1\xBB\xFA"
       "01"},
      {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compat::AsciiLower(c.in), c.lower) << c.in;
    EXPECT_EQ(compat::AsciiUpper(c.in), c.upper) << c.in;
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(compat::AsciiToLower(static_cast<char>(b)), static_cast<char>(b)) << b;
    EXPECT_EQ(compat::AsciiToUpper(static_cast<char>(b)), static_cast<char>(b)) << b;
  }
}

// A locale whose tolower folds Latin-1 changes nothing here.
TEST(Ascii, TheLocaleHasNoSay) {
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") == nullptr && std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    GTEST_SKIP() << "no other locale to try";
  }
  EXPECT_EQ(compat::AsciiLower("\xC9X"), "\xC9x");
  EXPECT_FALSE(compat::AsciiEqualNoCase("\xC9", "\xE9"));
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Ascii, ComparesWithoutCase) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // sign of AsciiCompareNoCase
  };
  const Case cases[] = {
      {"", "", 0},
      {"WWW-Authenticate", "www-authenticate", 0},
      {"SeShutdownPrivilege", "seshutdownprivilege", 0},
      {"abc", "ABD", -1},
      {"abc", "ab", 1},
      {"ab", "ABC", -1},
      {"[", "a", -1},        // '[' (0x5B) orders before 'a', not between 'Z' and 'a' of the upper forms
      {"_", "A", -1},        // '_' (0x5F) before 'a' too
      {"\xC9", "\xE9", -1},  // non-ASCII bytes are never the same letter
      {"\xE9", "e", 1},      // and order unsigned, after every ASCII byte
  };
  for (const Case& c : cases) {
    const int got = compat::AsciiCompareNoCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(compat::AsciiEqualNoCase(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
    const int back = compat::AsciiCompareNoCase(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(compat::AsciiStartsWithNoCase("Content-Length: 5", "content-length:"));
  EXPECT_FALSE(compat::AsciiStartsWithNoCase("Content", "content-length"));
  EXPECT_TRUE(compat::AsciiEndsWithNoCase("HCNetSDK.DLL", ".dll"));
  EXPECT_FALSE(compat::AsciiEndsWithNoCase("dll", ".dll"));
  static_assert(compat::AsciiEqualNoCase("Sqlite.Dll", "sqlite.dll"));
}

TEST(Ascii, OrdersAMapWithoutCase) {
  std::map<std::string, int, compat::AsciiLessNoCase> m;
  m["Alpha"] = 1;
  m["ALPHA"] = 2;
  m["beta"] = 3;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("alpha"), 2);
  EXPECT_EQ(m.find(std::string_view("BETA"))->second, 3);
}

}  // namespace
