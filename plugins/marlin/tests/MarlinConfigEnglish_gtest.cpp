// The remote-configuration dialog in a client that speaks English: the dialog takes the host's
// language, and none of its tabs, logged in and loaded from the simulated XM device, shows a
// Chinese text.
#include <QApplication>
#include <QLocale>

#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "tests/support/ChineseTexts.h"

namespace marlin::test {
namespace {

class EnglishConfig : public ConfigTest {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ConfigTest::SetUp();
  }
  void TearDown() override {
    ConfigTest::TearDown();
    QLocale::setDefault(QLocale::c());
    SetLanguageFile();
  }
};

TEST_F(EnglishConfig, EveryTabShowsNoChinese) {
  Start();
  LoginOk();
  corvel::test::ChineseTexts texts;
  for (int tab = 0; tab < kTabCount; ++tab) {
    dlg_->SelectTab(tab);
    QApplication::processEvents();
    texts.Collect(dlg_.get());
  }
  EXPECT_TRUE(texts.Found().empty()) << texts.Report();
}

// A host that speaks Chinese keeps the dialog's Chinese texts.
TEST_F(EnglishConfig, AChineseHostKeepsTheChineseFile) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  SetLanguageFile();
  EXPECT_EQ(LanguageFilePath(), GetModuleDir() + "SimpChinese.lang");
  EXPECT_EQ(TranslateKey("Error.SaveSuccess"), "保存成功");
}

}  // namespace
}  // namespace marlin::test
