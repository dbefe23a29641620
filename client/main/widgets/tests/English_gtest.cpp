// The English interface as an operator meets it: English chosen in the settings as start-up reads
// it, the main window with a camera open, every page of the settings hub and the playback page
// show no Chinese text (the device and camera names are the operator's own).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <algorithm>
#include <string>
#include <vector>

#include "client/admin/setup/unAllSetup.h"
#include "client/core/Translation.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/ProgramBlock.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "tests/support/ChineseTexts.h"

namespace {

using corvel::test::ChineseTexts;
using corvel::test::mainwindow::MainWindow;
using namespace corvel::mainwnd;

class English : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    corvel::WriteSettingInt("Language", 2);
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

TEST_F(English, TheMainWindowTheHubPagesAndThePlayerShowNoChinese) {
  Make();
  ASSERT_EQ(corvel::CurrentLanguage, "eng");
  ASSERT_TRUE(window_->LoggedIn());
  WaitOnline();
  ASSERT_NE(Show(Camera(0)), nullptr);
  ASSERT_TRUE(SawLog("stream open ch=1"));
  ASSERT_TRUE(corvel::test::Until([&] { return window_->EventList()->topLevelItemCount() > 0; }, 10000));
  // The language box names each language in its own script.
  ChineseTexts texts({QStringLiteral("简体中文"), QStringLiteral("繁體中文")});
  texts.Collect(window_.get());
  texts.CollectPainted(window_.get());

  window_->SwitchPage(nullptr, kPageSetup);
  auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub, nullptr);
  for (int page = 0; page < TfrmAllSetup::PageCount; ++page) {
    hub->OpenPage(static_cast<TfrmAllSetup::TPage>(page));
    QApplication::processEvents();
    texts.Collect(hub);
    texts.CollectPainted(hub);
  }
  window_->SwitchPage(nullptr, kPagePlayer);
  ASSERT_NE(window_->PageWindow(), nullptr);
  QApplication::processEvents();
  texts.Collect(window_->PageWindow());
  texts.CollectPainted(window_->PageWindow());
  EXPECT_TRUE(texts.Found().empty()) << texts.Report();
}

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

}  // namespace
