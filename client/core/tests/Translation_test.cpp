#include "client/core/Translation.h"

#include <gtest/gtest.h>

#include "client/core/tests/CoreTestFiles.h"
#include "compat/paths.h"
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
               {"eng", "Rebulid Index in the next startup", "Rebuild the index at the next start"},
               {"vi", "Cancel", "Hủy"}};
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
