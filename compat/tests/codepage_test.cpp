/*
 * Checks the conversions between UTF-8 and the code pages GB2312 and Big5 byte for byte, in both
 * directions. The code page bytes are written as hex escapes, and the lossless flag is checked
 * along with the text.
 */
#include "compat/codepage.h"

#include <gtest/gtest.h>

namespace {

struct Sample {
  const char* utf8;
  std::string gb2312;
};

TEST(CodePage, ChineseTextsRoundTripThroughGb2312ByteExact) {
  // The first literal is split before 01 because a hex escape takes in every hex digit that
  // follows: \xFA01 would be one escape, too large for a char.
  const Sample samples[] = {
      {"摄像机01", std::string("\xC9\xE3\xCF\xF1\xBB\xFA"
                               "01")},
      {"定时器太多", std::string("\xB6\xA8\xCA\xB1\xC6\xF7\xCC\xAB\xB6\xE0")},
      {"Can not modify the content!", "Can not modify the content!"},
      {"", ""},
  };
  for (const auto& s : samples) {
    // Starts as the opposite of the expected value, so a conversion that leaves the flag untouched
    // fails the check.
    bool lossless = false;
    EXPECT_EQ(compat::FromUtf8(s.utf8, compat::CodePage::kGB2312, &lossless), s.gb2312) << s.utf8;
    EXPECT_TRUE(lossless);
    EXPECT_EQ(compat::Gb2312ToUtf8(s.gb2312), s.utf8);
  }
}

// ASCII text is copied without a converter: every byte 0x00..0x7F must be what the converters
// make of it. A CJK character after it sends each sample through the converters.
TEST(CodePage, AsciiBytesAreTheConvertersOwn) {
  const struct {
    compat::CodePage page;
    std::string utf8;
    std::string bytes;
  } pages[] = {{compat::CodePage::kGB2312, "中", "\xD6\xD0"}, {compat::CodePage::kBig5, "中", "\xA4\xA4"}};
  for (const auto& p : pages) {
    for (int b = 0; b < 0x80; ++b) {
      // Built by count, so that b = 0 gives a string of one zero byte; made from a C string it
      // would be empty.
      const std::string ascii(1, static_cast<char>(b));
      EXPECT_EQ(compat::ToUtf8(ascii + p.bytes, p.page), ascii + p.utf8) << b;
      bool lossless = false;
      EXPECT_EQ(compat::FromUtf8(ascii + p.utf8, p.page, &lossless), ascii + p.bytes) << b;
      EXPECT_TRUE(lossless) << b;
      EXPECT_EQ(compat::ToUtf8(ascii, p.page), ascii) << b;
      EXPECT_EQ(compat::FromUtf8(ascii, p.page), ascii) << b;
    }
  }
}

TEST(CodePage, Big5RoundTripsTraditionalText) {
  const std::string text = "攝像機";
  const std::string big5 = compat::FromUtf8(text, compat::CodePage::kBig5);
  EXPECT_EQ(big5, std::string("\xC4\xE1\xB9\xB3\xBE\xF7"));
  EXPECT_EQ(compat::ToUtf8(big5, compat::CodePage::kBig5), text);
}

TEST(CodePage, UnmappableCharacterIsReportedAndReplaced) {
  bool lossless = true;
  // The four escaped bytes are one UTF-8 character, so one question mark replaces them, not four.
  // The literal is split because b is a hex digit and would join the last escape.
  EXPECT_EQ(compat::FromUtf8("a\xF0\x9F\x98\x80"
                             "b",
                             compat::CodePage::kGB2312, &lossless),
            "a?b");
  EXPECT_FALSE(lossless);
}

}  // namespace
