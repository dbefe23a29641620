// The main window's skin beyond the colours and the top bar: the title picture in the window
// and the login dialog, the image lists' icons, the PTZ panel's button faces and the cruise
// dialog's tool bar; then the tree's tabs and tool bar, the left tool area, the device control
// drop-down of "Control" and the cells' floating tool bar.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "client/controls/FrameStatesBar.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/Translation.h"
#include "client/core/widgets/UIData.h"
#include "client/main/widgets/PTZFrame.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/unPreviewTool.h"
#include "client/main/widgets/wsDeviceControl.h"
#include "client/main/widgets/wsPTZCruiseMgr.h"
#include "client/main/widgets/wsUserLoginEx.h"
#include "compat/drives.h"
#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::test::Until;
using corvel::test::mainwindow::MainWindow;
using MainToolBars = MainWindow;

// An icon's picture at the size it was made.
QImage Picture(const QIcon& icon) {
  const QList<QSize> sizes = icon.availableSizes();
  const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.first();
  return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage IconFile(const std::string& file) {
  return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_ARGB32);
}

// A 16 x 16 icon of one colour.
void WriteIcon(const std::filesystem::path& file, QColor colour) {
  std::filesystem::create_directories(file.parent_path());
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "ICO"));
}

TEST_F(MainToolBars, TheTitlePictureFollowsTheLanguageInTheWindowAndTheLoginDialog) {
  const std::string saved = corvel::CurrentLanguage;
  const std::pair<const char*, const char*> cases[] = {
      {"chs", "appname"}, {"cht", "appname_cht"}, {"eng", "appname_en"}};
  for (const auto& [language, file] : cases) {
    SCOPED_TRACE(language);
    corvel::CurrentLanguage = language;
    Make();
    const QImage expected(QString::fromStdString((compat::ProgramDir() / (std::string(file) + ".png")).string()));
    ASSERT_FALSE(expected.isNull()) << "make_skin drew no " << file;
    auto* title = window_->findChild<QLabel*>("imgTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
    // The login dialog (unlock, user switch, exit) shows the same picture at its top-left corner.
    auto dialog = window_->MakeLoginDialog();
    EXPECT_EQ(dialog->imgAppName->geometry(), QRect(QPoint(0, 0), expected.size()));
    EXPECT_EQ(dialog->imgAppName->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
    dialog.reset();  // a child of the window
    window_.reset();
  }
  corvel::CurrentLanguage = saved;
}

TEST_F(MainToolBars, TheSkinsIconsReplaceTheImageListsWhereTheyLoad) {
  Make();
  const std::string blue = corvel::CurrentSkinFolder();
  QTreeWidgetItem* root = window_->DeviceTree()->topLevelItem(0);
  QTreeWidgetItem* layer = root->child(0);
  QTreeWidgetItem* device = Camera(0)->parent();
  // The blue skin's own icons (make_skin draws them): the tree's nodes, the actions, the events.
  EXPECT_EQ(Picture(root->icon(0)), IconFile(blue + "ico/500.ico"));
  EXPECT_EQ(Picture(layer->icon(0)), IconFile(blue + "ico/501.ico"));
  EXPECT_EQ(Picture(Camera(0)->icon(0)), IconFile(blue + "ico/506.ico"));
  EXPECT_EQ(Picture(window_->Action("actExpandAll")->icon()), IconFile(blue + "ico/13.ico"));
  window_->AddEventLine(0, "information", 1);
  EXPECT_EQ(Picture(window_->EventList()->topLevelItem(0)->icon(0)), IconFile(blue + "ico/2001.ico"));

  // A skin with a few icons: a red root, a broken layer file, a green information icon and a
  // blue expand action. What loads replaces; what is missing or broken keeps the picture before.
  const auto skin = corvel::test::HomeDir() / "few-icons";
  WriteIcon(skin / "ico/500.ico", Qt::red);
  {
    QFile broken(QString::fromStdString((skin / "ico/501.ico").string()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an icon");
  }
  WriteIcon(skin / "ico/2001.ico", Qt::green);
  WriteIcon(skin / "ico/13.ico", Qt::blue);
  const QImage device_before = Picture(device->icon(0));
  window_->ApplySkinIcons(skin.string() + "/");
  EXPECT_EQ(Picture(root->icon(0)).pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(Picture(layer->icon(0)), IconFile(blue + "ico/501.ico"));
  EXPECT_EQ(Picture(device->icon(0)), device_before);
  EXPECT_EQ(Picture(window_->Action("actExpandAll")->icon()).pixelColor(8, 8), QColor(Qt::blue));
  EXPECT_EQ(Picture(window_->EventList()->topLevelItem(0)->icon(0)).pixelColor(8, 8), QColor(Qt::green));
  // New nodes and lines take the list as it is now.
  window_->AddEventLine(0, "more information", 1);
  EXPECT_EQ(Picture(window_->EventList()->topLevelItem(0)->icon(0)).pixelColor(8, 8), QColor(Qt::green));
}

TEST(PtzFaces, TheSkinsPicturesGiveTheButtonsIdleAndPressedFacesAndTheSwitchesKeepTheirNumbers) {
  corvel::TfrmPTZPanel panel;
  panel.Init(true);
  panel.resize(240, 260);
  panel.show();
  auto faces = [](QPushButton* b) {
    const QImage idle = b->grab().toImage();
    b->setDown(true);
    const QImage pressed = b->grab().toImage();
    b->setDown(false);
    return std::pair{idle, pressed};
  };
  // The up arrow: the skin's picture, its pressed face another one.
  QPushButton* up = panel.Directions[2];
  EXPECT_TRUE(up->text().isEmpty());
  const auto [idle, pressed] = faces(up);
  const QImage file = QImage(QString::fromStdString(corvel::CurrentSkinFolder() + "Up1.png"))
                          .scaled(up->size())
                          .convertToFormat(idle.format());
  EXPECT_EQ(idle.pixelColor(up->width() / 2, up->height() / 2), file.pixelColor(up->width() / 2, up->height() / 2));
  EXPECT_NE(idle, pressed);
  // A check-style button shows its pressed face while down.
  panel.btnPTZAuto->setChecked(true);
  const QImage checked = panel.btnPTZAuto->grab().toImage();
  panel.btnPTZAuto->setChecked(false);
  EXPECT_NE(checked, panel.btnPTZAuto->grab().toImage());
  for (QPushButton* relay : panel.Relays) EXPECT_FALSE(relay->text().isEmpty());
}

TEST(CruiseDialog, TheToolBarTakesTheSkinsIcons) {
  corvel::TfrmPTZCruiseMgr dialog;
  const std::string blue = corvel::CurrentSkinFolder();
  const std::pair<const char*, int> tools[] = {{"actModify", 7000}, {"actAdd", 7002}, {"actPaste", 7006}};
  for (const auto& [name, number] : tools) {
    auto* b = dialog.findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(Picture(b->icon()), IconFile(blue + "ico/" + std::to_string(number) + ".ico")) << name;
  }
  // The close button is the skin's picture; OK keeps its caption on the skin's button face.
  auto* close = dialog.findChild<QPushButton*>("imgClose");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->text().isEmpty());
  dialog.show();
  const QImage shown = close->grab().toImage();
  const QImage file = QImage(QString::fromStdString(blue + "MsgboxClose.png")).scaled(close->size());
  EXPECT_EQ(shown.pixelColor(10, 10).rgb(), file.pixelColor(10, 10).rgb());
  EXPECT_EQ(dialog.findChild<QPushButton*>("btnOK")->text().toStdString(), "OK");
}

// ---------------------------------------------------------------------------------------------
// The left bar

TEST_F(MainToolBars, TheTabsSwitchBetweenTheDeviceTreeAndTheGroupPanelAndTheToolAreaFolds) {
  Make();
  QApplication::processEvents();
  QWidget* tree = window_->DeviceTree();
  QWidget* bar = window_->DeviceToolBar();
  QWidget* groups = window_->CameraGroupPanel();
  QWidget* tools = window_->pnLeftToolBar;
  ASSERT_NE(groups, nullptr);
  // After the first showing: the tree with its tool bar, the group panel hidden.
  EXPECT_TRUE(tree->isVisible());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(groups->isVisible());
  EXPECT_TRUE(window_->PreviewTool()->isVisible());
  // The preview tool's page buttons wear the tabs' faces: the shown page's pressed, the others idle,
  // their captions kept.
  corvel::TfrmPreviewTool* tool = window_->PreviewTool();
  const auto face = [](QPushButton* b) { return b->grab().toImage().pixelColor(3, b->height() / 2); };
  EXPECT_NE(face(tool->btnPTZ), face(tool->btnColor));
  EXPECT_EQ(face(tool->btnColor), face(tool->btnPrePoint));
  EXPECT_FALSE(tool->btnColor->text().isEmpty());
  struct Step {
    corvel::TImgBtn* tab;
    bool group;
  } steps[] = {{window_->btnShowGroup, true}, {window_->btnShowGroup, true}, {window_->btnShowDevice, false}};
  for (const Step& s : steps) {
    QTest::mouseClick(s.tab, Qt::LeftButton);
    EXPECT_EQ(groups->isVisible(), s.group);
    EXPECT_EQ(tree->isVisible(), !s.group);
    EXPECT_EQ(bar->isVisible(), !s.group);
    EXPECT_EQ(window_->btnShowGroup->Down(), s.group);
    EXPECT_EQ(window_->btnShowDevice->Down(), !s.group);
  }

  // The tool area folds on odd tags, and the tree takes its room.
  const int tree_height = tree->height();
  window_->Action("actFlexDevice")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(window_->FlexTag(), 1);
  EXPECT_FALSE(tools->isVisible());
  EXPECT_GT(tree->height(), tree_height);
  window_->Action("actFlexDevice")->trigger();
  EXPECT_TRUE(tools->isVisible());

  // The player page needs the area and the tree: it opens both, and takes the group tab away.
  window_->Action("actFlexDevice")->trigger();
  QTest::mouseClick(window_->btnShowGroup, Qt::LeftButton);
  window_->SwitchPage(nullptr, 2);
  ASSERT_EQ(window_->CurrentPage(), 2);
  EXPECT_EQ(window_->FlexTag(), 4);
  EXPECT_TRUE(tools->isVisible());
  EXPECT_TRUE(tree->isVisible());
  EXPECT_FALSE(groups->isVisible());
  EXPECT_FALSE(window_->btnShowGroup->isVisible());
  EXPECT_FALSE(window_->PreviewTool()->isVisible());
  window_->SwitchPage(nullptr, 0);
  EXPECT_TRUE(window_->btnShowGroup->isVisible());
  EXPECT_TRUE(window_->PreviewTool()->isVisible());
}

TEST_F(MainToolBars, TheTreesToolBarHoldsItsToolsWithTheirCaptionsAndTheMenuDoesNot) {
  Make();
  QApplication::processEvents();
  std::vector<std::string> tools, hints;
  for (QAction* a : window_->DeviceToolBar()->actions()) {
    tools.push_back(a->objectName().toStdString());
    hints.push_back(static_cast<QToolBar*>(window_->DeviceToolBar())->widgetForAction(a)->toolTip().toStdString());
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"actSearchDevice", "actExpandAll", "actCloseUpAll", "actFlexDevice",
                                             "actReboot", "actFindDevice"}));
  EXPECT_EQ(hints, (std::vector<std::string>{"Search", "Expand all", "Collapse all", "Tool panel", "Control",
                                             "On line search"}));
  for (QAction* a : window_->DeviceMenu()->actions())
    for (const std::string& tool : tools) EXPECT_NE(a->objectName().toStdString(), tool);

  // "Search" opens the search panel under the bar: the panel is the bar's height and one pixel,
  // with the search panel and two.
  QWidget* panel = window_->findChild<QWidget*>("pnDevice");
  QWidget* search = window_->findChild<QWidget*>("pnSearch");
  const int bar = window_->DeviceToolBar()->height();
  EXPECT_EQ(panel->height(), bar + 1);
  window_->Action("actSearchDevice")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(search->isVisible());
  EXPECT_TRUE(window_->Action("actSearchDevice")->isChecked());
  EXPECT_TRUE(Until([&] { return panel->height() == bar + search->height() + 2; }, 5000)) << panel->height();
  window_->Action("actSearchDevice")->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(search->isVisible());
  EXPECT_TRUE(Until([&] { return panel->height() == bar + 1; }, 5000)) << panel->height();
}

TEST_F(MainToolBars, ControlOpensTheDeviceDropDownAboveItsButtonAndItRebootsTheCheckedDevice) {
  Make();
  WaitOnline();
  QWidget* button = window_->DeviceToolBar()->findChild<QWidget*>("btnReboot");
  ASSERT_NE(button, nullptr);
  window_->Action("actReboot")->trigger();
  corvel::TfrmDeviceControl* first = window_->DeviceControlDropDown();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle().toStdString(), "Control");
  EXPECT_EQ(first->lbTitle->text().toStdString(), "Control");
  const QPoint origin = button->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(first->x(), origin.x());
  EXPECT_EQ(first->y(), origin.y() - first->height() < 0 ? origin.y() : origin.y() - first->height());
  EXPECT_TRUE(first->lbShutdown->isEnabled());  // the administrator's level
  ASSERT_EQ(first->lvDevice->topLevelItemCount(), 1);
  // Made anew at each use.
  window_->Action("actReboot")->trigger();
  corvel::TfrmDeviceControl* d = window_->DeviceControlDropDown();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, first);
  d->WaitAfter = 100;
  d->WaitAtEnd = 50;
  d->SetChecked(0, true);
  d->ONReboot(corvel::TfrmDeviceControl::kReboot);
  EXPECT_EQ(d->lvDevice->topLevelItem(0)->text(1).toStdString(), "Success");
  EXPECT_TRUE(SawLog("reboot"));
  EXPECT_NE(d->LastResult().find("successful operation 1"), std::string::npos) << d->LastResult();
}

TEST_F(MainToolBars, TheRecordButtonIsRedAndTheCameraBarMarksTheCellWhileItRecordsByHand) {
  UseDiskD();
  Make();
  WaitOnline();
  TNetDVRDataBase* r = Show(Camera(0));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(window_->HasDiskManager());
  auto* tool_bar = window_->PreviewToolBar();
  ASSERT_NE(tool_bar, nullptr);
  auto* record = tool_bar->findChild<QToolButton*>("btnRecord");
  ASSERT_NE(record, nullptr);
  const auto colour = [&] { return record->palette().color(QPalette::ButtonText); };
  auto* cell = static_cast<corvel::TChannel*>(r->Cell);
  const QImage plain = Picture(Camera(0)->icon(0));
  window_->actCaptureFileExecute();
  ASSERT_TRUE(r->ManualRecording);
  EXPECT_EQ(colour(), QColor(Qt::red));
  EXPECT_TRUE(Until([&] { return cell->CB()->Button(0)->Down(); }, 30000)) << "no record mark on the camera bar";
  // The camera's tree node carries the mark (red in its lower right corner), its neighbour not.
  const QImage marked = Picture(Camera(0)->icon(0));
  EXPECT_NE(marked, plain);
  const QColor dot =
      marked.pixelColor(marked.width() - marked.width() / 5 - 1, marked.height() - marked.height() / 5 - 1);
  EXPECT_GT(dot.red(), 180);
  EXPECT_LT(dot.green(), 90);
  EXPECT_EQ(Picture(Camera(1)->icon(0)), plain);
  window_->actCaptureFileExecute();
  EXPECT_FALSE(r->ManualRecording);
  EXPECT_EQ(colour(), QColor(Qt::black));
  EXPECT_TRUE(Until([&] { return !cell->CB()->Button(0)->Down(); }, 30000));
  EXPECT_EQ(Picture(Camera(0)->icon(0)), plain);
  // The operation log keeps the stop as it keeps the start (recording lines, sub type 2).
  window_.reset();  // every queued log row is written
  EXPECT_EQ(
      corvel::test::SqliteLines(corvel::test::HomeDir() / "logdata" / "MSLog.db",
                                "SELECT DESC FROM LOG WHERE ST = 2 AND (DESC LIKE 'Record%' OR DESC LIKE "
                                "'Stop record%') ORDER BY DT;"),
      (std::vector<std::string>{"Record Success: " + ep_.address + ": 1", "Stop record: " + ep_.address + ": 1"}));
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

// A cell recorded by hand and stopped is the watchdog's again, as a cell never recorded: once
// its stream falls silent it is closed and opened again, and the pictures come back.
TEST_F(MainToolBars, ACellRecordedByHandAndStoppedIsOpenedAgainOnceItsStreamFallsSilent) {
  UseDiskD();
  Make();
  WaitOnline();
  TNetDVRDataBase* r = Show(Camera(0));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(SawLog("stream open ch=1 sub=1"));
  window_->actCaptureFileExecute();
  ASSERT_TRUE(r->ManualRecording);
  window_->actCaptureFileExecute();
  ASSERT_FALSE(r->ManualRecording);
  const int opens = CountLog("stream open ch=1 sub=1");
  ASSERT_EQ(sim_->Control("stall dvr 1 1 on"), "ok");
  // Ten seconds of silence close it, the same pass opens it again.
  EXPECT_TRUE(Until([&] { return CountLog("stream open ch=1 sub=1") > opens; }, 40000))
      << "the silent stream of a cell once recorded by hand was never opened again";
  ASSERT_EQ(sim_->Control("stall dvr 1 1 off"), "ok");
  const uint32_t silent_since = r->LastDataTick;
  EXPECT_TRUE(Until([&] { return r->LastDataTick != silent_since; }, 20000));
  ::unsetenv("CORVEL_DRIVES");
  compat::ClearDriveOverride();
}

}  // namespace
