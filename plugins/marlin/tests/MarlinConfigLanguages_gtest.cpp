// The remote-configuration dialog in each language of the host: the dialog takes the host's
// language (the process's locale, which the client sets from its own choice), and none of its
// tabs, logged in and loaded from the simulated XM device, with the sheets of their own tab
// controls, shows a text of another language: no Chinese in English or Vietnamese (which reads
// the English file), no word in Latin letters in Chinese (acronyms such as TCP stay), and no
// character of the simplified script in Traditional Chinese.
#include <QApplication>
#include <QLocale>
#include <QTabWidget>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "tests/support/ChineseTexts.h"

namespace marlin::test {
namespace {

struct HostLanguage {
  const char* name;
  QLocale locale;
  const char* file;
};

// The characters of the Simplified Chinese file that the Traditional Chinese one never writes:
// the simplified forms the dialog would show untranslated.
std::set<QChar> SimplifiedForms() {
  auto text = [](const std::string& file) {
    std::string bytes;
    EXPECT_TRUE(compat::ReadWholeFile(GetModuleDir() + file, &bytes)) << file;
    QString values;
    std::istringstream in(compat::Gb2312ToUtf8(bytes));
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values += QString::fromStdString(line.substr(eq + 1));
    }
    return values;
  };
  const QString simplified = text("SimpChinese.lang");
  const QString traditional = text("TradChinese.lang");
  std::set<QChar> forms;
  for (const QChar c : simplified)
    if (corvel::test::HasChinese(c) && !traditional.contains(c)) forms.insert(c);
  return forms;
}

corvel::test::ForeignRule RuleOf(const std::string& name) {
  if (name == "English" || name == "Vietnamese") return corvel::test::HasChinese;
  if (name == "SimplifiedChinese") return [](const QString& t) { return corvel::test::HasLatinWord(t); };
  return [forms = SimplifiedForms()](const QString& t) {
    return corvel::test::HasLatinWord(t) || std::any_of(t.begin(), t.end(), [&](QChar c) { return forms.count(c); });
  };
}

class Languages : public ConfigTest, public ::testing::WithParamInterface<HostLanguage> {
 protected:
  void SetUp() override {
    QLocale::setDefault(GetParam().locale);
    ConfigTest::SetUp();
  }
  void TearDown() override {
    ConfigTest::TearDown();
    QLocale::setDefault(QLocale::c());
    SetLanguageFile();
  }
};

TEST_P(Languages, EveryTabSpeaksTheHostsLanguage) {
  Start();
  EXPECT_EQ(LanguageFilePath(), GetModuleDir() + GetParam().file);
  LoginOk();
  corvel::test::ForeignTexts texts(
      RuleOf(GetParam().name),
      // The device's own names and Qt's names of the tab bar's arrows.
      {QStringLiteral("admin"), QStringLiteral("default"), QStringLiteral("guest"), QStringLiteral("user"),
       QStringLiteral("XMxm"), QStringLiteral("Gate"), QStringLiteral("Scroll Left"), QStringLiteral("Scroll Right")});
  for (int tab = 0; tab < kTabCount; ++tab) {
    dlg_->SelectTab(tab);
    QApplication::processEvents();
    texts.Collect(dlg_.get());
    texts.CollectPainted(dlg_.get());
    // The sheets of the page's own tab controls, each shown in turn.
    for (QTabWidget* sheets : dlg_->Page(tab)->findChildren<QTabWidget*>()) {
      for (int i = 0; i < sheets->count(); ++i) {
        sheets->setCurrentIndex(i);
        QApplication::processEvents();
        texts.Collect(sheets->widget(i));
      }
    }
  }
  EXPECT_TRUE(texts.Found().empty()) << texts.Found().size() << " texts:\n" << texts.Report();
}

INSTANTIATE_TEST_SUITE_P(
    , Languages,
    ::testing::Values(HostLanguage{"SimplifiedChinese", QLocale(QLocale::Chinese, QLocale::China), "SimpChinese.lang"},
                      HostLanguage{"TraditionalChinese",
                                   QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                                   "TradChinese.lang"},
                      HostLanguage{"English", QLocale(QLocale::English, QLocale::UnitedStates), "English.lang"},
                      HostLanguage{"Vietnamese", QLocale(QLocale::Vietnamese, QLocale::Vietnam), "English.lang"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that speaks Chinese keeps the dialog's Chinese texts; one in the traditional script
// reads them converted, the vehicle tab's title among them.
TEST(MarlinLanguageFiles, ChineseHostsReadTheirScripts) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  SetLanguageFile();
  EXPECT_EQ(LanguageFilePath(), GetModuleDir() + "SimpChinese.lang");
  EXPECT_EQ(TranslateKey("Error.SaveSuccess"), "保存成功");
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  SetLanguageFile();
  EXPECT_EQ(TranslateKey("Error.SaveSuccess"), "儲存成功");
  EXPECT_EQ(TranslateKey("车载功能"), "車載功能");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  SetLanguageFile();
  EXPECT_EQ(TranslateKey("车载功能"), "Vehicle Functions");
  QLocale::setDefault(QLocale::c());
  SetLanguageFile();
}

}  // namespace
}  // namespace marlin::test
