#include "client/core/Translation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/core/IniText.h"
#include "client/core/tests/CoreTestFiles.h"
#include "compat/ascii.h"
#include "compat/codepage.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = corvel::test::HomeDir() / "lang";
    std::filesystem::create_directories(folder_);
    SetLanguageFolder(folder_);
    ResetTranslationTable();
  }
  void TearDown() override {
    SetLanguageFolder({});
    ResetTranslationTable();
    CurrentLanguage = "eng";
  }
  std::filesystem::path folder_;
};

TEST_F(TranslationTest, LanguageCodes) {
  struct {
    int index;
    const char* code;
  } cases[] = {{0, "chs"}, {1, "cht"}, {2, "eng"}, {3, "vi"}, {7, "chs"}, {-1, "chs"}};
  for (auto c : cases) EXPECT_EQ(GetLanguageCode(c.index), c.code) << c.index;
}

TEST_F(TranslationTest, LookupRules) {
  test::WriteGb(folder_ / "langchs.ini",
                "[other]\r\nOK=wrong section\r\n[string]\r\nOK=确定\r\nok=second\r\nEmpty=\r\n"
                "Save the settings = 保存设置 \r\n; comment=x\r\nA=B=C\r\n");
  CurrentLanguage = "chs";
  EXPECT_EQ(TranslateText("OK"), "确定");
  EXPECT_EQ(TranslateText("oK"), "确定");  // case differs: found, the first line wins
  EXPECT_EQ(TranslateText("Empty"), "Empty");
  EXPECT_EQ(TranslateText("Save the settings"), "保存设置");
  EXPECT_EQ(TranslateText("A"), "B=C");
  EXPECT_EQ(TranslateText("; comment"), "; comment");
  EXPECT_EQ(TranslateText("Unknown text"), "Unknown text");
  EXPECT_EQ(TranslateText(""), "");
  // Blanks around a text: looked up without them, kept around the translation.
  EXPECT_EQ(TranslateText("OK "), "确定 ");
  EXPECT_EQ(TranslateText(" Save the settings  "), " 保存设置  ");
  EXPECT_EQ(TranslateText("Unknown "), "Unknown ");
  EXPECT_EQ(TranslateText("   "), "   ");
  // A text in square brackets, which no key can be (its line would open a section): the text
  // inside translated, in its brackets.
  EXPECT_EQ(TranslateText("[OK]"), "[确定]");
  EXPECT_EQ(TranslateText(" [OK]"), " [确定]");
  EXPECT_EQ(TranslateText("[Unknown]"), "[Unknown]");
  EXPECT_EQ(TranslateText("[]"), "[]");
  EXPECT_EQ(TranslateText("[other]"), "[other]");
}

TEST_F(TranslationTest, MissingFileOfTheLanguageLeavesTextsEvenWhenOthersExist) {
  test::WriteGb(folder_ / "langcht.ini", "[string]\r\nOK=確定\r\n");
  CurrentLanguage = "vi";
  EXPECT_EQ(TranslateText("OK"), "OK");
  CurrentLanguage = "xx";  // any other code reads the Traditional Chinese file
  EXPECT_EQ(TranslateText("OK"), "確定");
}

TEST_F(TranslationTest, TableIsReadOncePerProcess) {
  test::WriteGb(folder_ / "langchs.ini", "[string]\r\nOK=确定\r\n");
  test::WriteGb(folder_ / "langeng.ini", "[string]\r\nOK=Okay\r\n");
  CurrentLanguage = "chs";
  EXPECT_EQ(TranslateText("OK"), "确定");
  CurrentLanguage = "eng";
  EXPECT_EQ(TranslateText("OK"), "确定");  // until the program restarts
  ResetTranslationTable();
  EXPECT_EQ(TranslateText("OK"), "Okay");
}

TEST_F(TranslationTest, EmptySectionIsReadAgainAndUtf8FileWithMark) {
  test::WriteBytes(folder_ / "langvi.ini", "[string]\r\n");
  CurrentLanguage = "vi";
  EXPECT_EQ(TranslateText("OK"), "OK");
  test::WriteBytes(folder_ / "langvi.ini", "\xEF\xBB\xBF[string]\r\nOK=\xC4\x90\xE1\xBB\x93ng \xC3\xBD\r\n");
  EXPECT_EQ(TranslateText("OK"), "\xC4\x90\xE1\xBB\x93ng \xC3\xBD");  // Đồng ý
}

TEST_F(TranslationTest, VietnameseFallsBackToEnglishWhereItHasNoText) {
  test::WriteBytes(folder_ / "langvi.ini", "\xEF\xBB\xBF[string]\r\nOK=\xC4\x90\xE1\xBB\x93ng \xC3\xBD\r\nEmpty=\r\n");
  test::WriteGb(folder_ / "langeng.ini",
                "[string]\r\n超级管理员=Super administrator\r\nPlay Aduio=Play Audio\r\n"
                "OK=Okay\r\nEmpty=Nothing\r\n");
  CurrentLanguage = "vi";
  EXPECT_EQ(TranslateText("OK"), "\xC4\x90\xE1\xBB\x93ng \xC3\xBD");  // its own text first
  EXPECT_EQ(TranslateText("超级管理员"), "Super administrator");
  EXPECT_EQ(TranslateText("play aduio"), "Play Audio");
  EXPECT_EQ(TranslateText("Empty"), "Nothing");  // an empty value is no text
  EXPECT_EQ(TranslateText("Unknown text"), "Unknown text");
  // Only Vietnamese falls back.
  test::WriteGb(folder_ / "langchs.ini", "[string]\r\nOK=确定\r\n");
  CurrentLanguage = "chs";
  ResetTranslationTable();
  EXPECT_EQ(TranslateText("Play Aduio"), "Play Aduio");
}

// The files shipped beside the program: Chinese texts are GB2312 bytes, every language has the
// texts of the forms.
TEST(LanguageFiles, ShippedFilesTranslateInEveryLanguage) {
  const std::string gb_ok("OK=\xC8\xB7\xB6\xA8");  // 确定 in GB2312
  EXPECT_NE(test::FileBytes(compat::ProgramDir() / "langchs.ini").find(gb_ok), std::string::npos);
  struct {
    const char* code;
    const char* text;
    const char* translation;
  } cases[] = {{"chs", "Remain preview state", "保持预览状态"},
               {"cht", "Remain preview state", "保持預覽狀態"},
               {"cht", "超级管理员", "超級管理員"},
               {"eng", "Rebulid Index in the next startup", "Rebuild the index at the next start"},
               // Misspelt texts are keys as the program writes them, and shown spelt right.
               {"eng", "Mintue", "Minutes"},
               {"eng", "Spiltter in", "Splitter in"},
               {"eng", "Play Aduio", "Play Audio"},
               {"eng", "Rebulid Video Index", "Rebuild Video Index"},
               {"eng", "普通用户", "Ordinary user"},
               {"vi", "Cancel", "Hủy"},
               {"vi", "Play Aduio", "Play Audio"},
               {"vi", "管理员", "Quản trị viên"}};
  for (auto c : cases) {
    ResetTranslationTable();
    CurrentLanguage = c.code;
    EXPECT_EQ(TranslateText(c.text), c.translation) << c.code;
  }
  CurrentLanguage = "eng";
  ResetTranslationTable();
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

std::vector<std::pair<std::string, std::string>> ShippedLines(const char* file) {
  std::string text;
  EXPECT_TRUE(ReadIniFileText(compat::ProgramDir() / file, &text)) << file;
  return IniSectionLines(text, "string");
}

// Both Chinese files hold every text: the Traditional one each text of the Simplified one and
// each text the program writes in Chinese, and it is what scripts/lang-cht makes of them.
TEST(LanguageFiles, TheTraditionalFileHoldsEveryChineseText) {
  std::set<std::string> traditional;
  for (const auto& [key, value] : ShippedLines("langcht.ini")) {
    EXPECT_FALSE(value.empty()) << key;
    traditional.insert(compat::AsciiLower(key));
  }
  for (const auto& [key, value] : ShippedLines("langchs.ini")) {
    EXPECT_FALSE(value.empty()) << key;
    EXPECT_TRUE(traditional.count(compat::AsciiLower(key))) << key;
  }
  for (const auto& [key, value] : ShippedLines("langeng.ini")) {
    if (!compat::IsAsciiText(key)) {
      EXPECT_TRUE(traditional.count(key)) << key;
    }
  }
  auto check = compat::Process::Start(std::string(CORVEL_SOURCE_DIR) + "/scripts/lang-cht", {"--check"});
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->Wait(std::chrono::seconds(30)));
  EXPECT_EQ(check->ExitCode(), 0) << "langcht.ini is not what scripts/lang-cht writes";
}

}  // namespace
}  // namespace corvel
