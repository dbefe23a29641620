// Each language as an operator meets it: the language chosen in the settings as start-up reads
// it, the main window with a camera open and its event list, its menus, every sheet of every
// page of the settings hub, the log page with a search done and its alarm types, the playback
// page with its search panel, and the main window again after those page switches (its top bar's
// hints among them) show texts of that language only. English and Vietnamese (which falls back to English) show no
// Chinese; Simplified and Traditional Chinese show no word in Latin letters (the device and camera names are the
// operator's own, acronyms such as PTZ stay), and Traditional Chinese no character of the simplified script. In
// English, the event list names an opened camera as it names a closed one, in words.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "client/admin/setup/unAllSetup.h"
#include "client/core/Translation.h"
#include "client/core/chinese.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/ProgramBlock.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "tests/support/ChineseTexts.h"

namespace {

using corvel::test::ForeignTexts;
using corvel::test::HasChinese;
using corvel::test::HasLatinWord;
using corvel::test::mainwindow::MainWindow;
using namespace corvel::mainwnd;

struct Language {
  int index;  // the setting Language
  const char* code;
};

// Words a Chinese interface keeps in Latin letters: units and the names of the languages.
const std::vector<QString> kLatinTerms = {"English", "Ti", "ng", "Vi", "Kbps", "Mbps", "MByte", "fps", "Byte"};

corvel::test::ForeignRule RuleOf(const std::string& code) {
  if (code == "eng" || code == "vi") return HasChinese;
  if (code == "chs") return [](const QString& t) { return HasLatinWord(t, kLatinTerms); };
  return [](const QString& t) {
    if (HasLatinWord(t, kLatinTerms)) return true;
    // A character that the conversion changes is of the simplified script; 托 (a tray) is both.
    const QString traditional = QString::fromStdString(corvel::ToTraditionalChinese(t.toStdString()));
    if (traditional.size() != t.size()) return true;
    for (qsizetype i = 0; i < t.size(); ++i) {
      if (traditional[i] != t[i] && t[i] != QChar(0x6258)) return true;
    }
    return false;
  };
}

// The window with the language chosen in the settings, as start-up reads it.
class LanguageWindow : public MainWindow {
 protected:
  void Choose(int index) {
    corvel::WriteSettingInt("Language", index);
    corvel::WriteSettingInt("HttpPort", 0);
    corvel::UseLanguage(corvel::program::SettleLanguage());
    corvel::ResetTranslationTable();
  }
  void TearDown() override {
    MainWindow::TearDown();
    corvel::CurrentLanguage = "eng";
    QLocale::setDefault(QLocale::c());
    corvel::ResetTranslationTable();
  }
};

class Languages : public LanguageWindow, public ::testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    Choose(GetParam().index);
  }
  // Every sheet of the stacks and tab widgets under root, each shown in turn as the operator
  // opens them.
  static void CollectSheets(ForeignTexts& texts, QWidget* root) {
    texts.Collect(root);
    texts.CollectPainted(root);
    for (QStackedWidget* stack : root->findChildren<QStackedWidget*>()) {
      if (!stack->isVisible()) continue;
      const int shown = stack->currentIndex();
      for (int i = 0; i < stack->count(); ++i) {
        stack->setCurrentIndex(i);
        QApplication::processEvents();
        texts.Collect(stack->widget(i));
        texts.CollectPainted(stack->widget(i));
      }
      stack->setCurrentIndex(shown);
    }
  }
};

TEST_P(Languages, TheMainWindowTheHubPagesTheLogAndThePlayerSpeakOnlyTheChosenLanguage) {
  Make();
  ASSERT_EQ(corvel::CurrentLanguage, GetParam().code);
  ASSERT_TRUE(window_->LoggedIn());
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_TRUE(SawLog("stream open ch=1"));
  ASSERT_EQ(window_->OpenCameraInChannel(false, Camera(1), -1), 0);
  ASSERT_TRUE(corvel::test::Until([&] { return window_->EventList()->topLevelItemCount() > 1; }, 10000));
  // The language box names each language in its own script; the rest are the operator's names.
  ForeignTexts texts(RuleOf(GetParam().code),
                     {QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("Tiếng Việt"),
                      QStringLiteral("Front gate"), QStringLiteral("nvr"), QStringLiteral("Cam"),
                      QStringLiteral("admin"), QStringLiteral("Vantor Profession")});
  CollectSheets(texts, window_.get());
  for (QMenu* menu : window_->findChildren<QMenu*>()) texts.CollectMenu(menu);

  // Each page after a switch from another, with the whole window around it (its top bar's hints,
  // the player's search panel in the left bar): what a page switch sets anew is read too.
  window_->SwitchPage(nullptr, kPageSetup);
  auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub, nullptr);
  for (int page = 0; page < TfrmAllSetup::PageCount; ++page) {
    hub->OpenPage(static_cast<TfrmAllSetup::TPage>(page));
    QApplication::processEvents();
    CollectSheets(texts, hub);
  }
  CollectSheets(texts, window_.get());
  window_->SwitchPage(nullptr, kPageLog);
  QWidget* log = window_->PageWindow();
  ASSERT_NE(log, nullptr);
  if (auto* search = log->findChild<QPushButton*>("btnSearch")) search->click();
  QApplication::processEvents();
  CollectSheets(texts, window_.get());
  // The alarm log's types, as the log type's change fills them.
  auto* log_type = log->findChild<QComboBox*>("cmbLogType");
  ASSERT_NE(log_type, nullptr);
  log_type->setCurrentIndex(1);
  emit log_type->activated(1);
  QApplication::processEvents();
  CollectSheets(texts, log);
  window_->SwitchPage(nullptr, kPagePlayer);
  ASSERT_NE(window_->PageWindow(), nullptr);
  QApplication::processEvents();
  CollectSheets(texts, window_.get());
  window_->SwitchPage(nullptr, kPagePreview);
  QApplication::processEvents();
  CollectSheets(texts, window_.get());
  for (QMenu* menu : window_->findChildren<QMenu*>()) texts.CollectMenu(menu);
  EXPECT_TRUE(texts.Found().empty()) << texts.Found().size() << " texts:\n" << texts.Report();
}

class English : public LanguageWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    Choose(2);
  }
};

// The event list names an opened camera as it names a closed one, in words.
TEST_F(English, OpeningACameraIsListedAsClosingOneIs) {
  Make();
  WaitOnline();
  QTreeWidget* list = window_->EventList();
  auto lines = [list] {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(3).toStdString());
    return out;
  };
  auto listed = [&](const std::string& text) {
    const auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), -1), 0);
  EXPECT_TRUE(listed("Preview Video: nvr, 1"));
  ASSERT_EQ(window_->OpenCameraInChannel(false, Camera(0), -1), 0);
  EXPECT_TRUE(listed("Close Video: nvr, 1"));
  for (const std::string& l : lines()) EXPECT_EQ(l.find("CloseVideo"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(, Languages,
                         ::testing::Values(Language{0, "chs"}, Language{1, "cht"}, Language{2, "eng"},
                                           Language{3, "vi"}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace
