// The main window's pages, layouts, full screen, lock and frame in this process, against the
// simulated NVR: what the simulator sees of the park and restore and of a layout change, the
// page windows made and freed, the lock's password check, and the HTTP server the window starts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "client/admin/setup/unAbout.h"
#include "client/admin/setup/unAllSetup.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/controls/KvStdCtrls.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/SettingsFile.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/TimedForm.h"
#include "client/main/HttpServer.h"
#include "client/main/MainFrame.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/tests/MainWindowHome.h"
#include "client/main/widgets/wsSplitter.h"
#include "client/main/widgets/wsUserLoginEx.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/StreamSession.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::TfrmMain;
using corvel::test::HomeDir;
using corvel::test::Until;
using namespace corvel::mainwnd;

class MainPages : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    ASSERT_TRUE(sim_);
    ep_ = *sim_->DeviceEndpoint("dvr");
    corvel::WriteSettingInt("AutoLogin", 1);
    // A free port: tests and other programs on this machine may hold 8000.
    corvel::WriteSettingInt("HttpPort", 0);
  }
  void TearDown() override { window_.reset(); }
  void Make(int cameras = 6) {
    corvel::test::WriteDevData(ep_.address, ep_.port, cameras);
    window_ = std::make_unique<TfrmMain>(corvel::MainStart{});
    window_->resize(1200, 800);
    window_->show();
    ASSERT_TRUE(window_->LoggedIn());
  }
  QTreeWidgetItem* Camera(int i) { return window_->CameraNode("nvr", i); }
  int CountLog(const std::string& prefix) {
    const auto log = sim_->Log("dvr");
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool LogCountReaches(const std::string& prefix, int count) {
    return Until([&] { return CountLog(prefix) >= count; }, 30000);
  }
  bool Open(int camera) {
    return window_->OpenCameraInChannel(true, Camera(camera), -1) == 0 && window_->ReaderOfNode(Camera(camera));
  }
  // Answers the login dialog of the lock with a password once it shows (or cancels it with an
  // empty one); the timer belongs to the test and ends with it.
  void AnswerLogin(const QString& password, bool cancel = false) {
    auto* t = new QTimer(window_.get());
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, t, [t, password, cancel] {
      auto* d = dynamic_cast<corvel::TfrmUserLogin*>(QApplication::activeModalWidget());
      if (d == nullptr) return;
      t->stop();
      t->deleteLater();
      if (cancel) {
        d->reject();
        return;
      }
      d->edPassword->setText(password);
      // A wrong password is tried until the dialog gives up (its third failure).
      while (d->isVisible()) d->btnLoginClick();
    });
    t->start();
  }

  std::unique_ptr<devsim::Simulator> sim_;
  devsim::Simulator::Endpoint ep_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainPages, PagesAreMadeOnEntryFreedOnLeavingExceptThePlayerWhichAloneParksTheCells) {
  Make();
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(LogCountReaches("stream open ch=1 sub=1", 1));
  EXPECT_TRUE(window_->imgbtnPreview->Down());

  window_->SwitchPage(nullptr, kPageSetup);
  QPointer<QWidget> hub = window_->PageWindow();
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->objectName(), "frmAllSetup");
  EXPECT_TRUE(window_->imgbtnSetup->Down());
  EXPECT_FALSE(window_->imgbtnPreview->Down());
  EXPECT_FALSE(window_->actSplitter->isEnabled());
  // The set-up page keeps the cells open.
  EXPECT_NE(window_->ReaderOfCell(0), nullptr);
  EXPECT_FALSE(window_->DesktopParked());

  window_->SwitchPage(nullptr, kPagePlayer);
  QPointer<QWidget> player = window_->PageWindow();
  EXPECT_FALSE(hub);  // freed on leaving
  ASSERT_TRUE(player);
  EXPECT_EQ(player->objectName(), "frmLocalPlayer");
  EXPECT_TRUE(window_->DesktopParked());
  EXPECT_EQ(window_->ReaderOfCell(0), nullptr);
  EXPECT_TRUE(LogCountReaches("stream close ch=1 sub=1", 1));

  window_->SwitchPage(nullptr, kPageLog);
  ASSERT_TRUE(player);  // the player page alone is kept for the next visit, hidden
  EXPECT_FALSE(player->isVisible());
  ASSERT_NE(window_->PageWindow(), nullptr);
  EXPECT_EQ(window_->PageWindow()->objectName(), "frmLogManager");
  EXPECT_TRUE(window_->btnTools->Down());
  EXPECT_TRUE(window_->DesktopParked());  // still parked away from the player

  window_->SwitchPage(nullptr, kPagePictures);
  ASSERT_NE(window_->PageWindow(), nullptr);
  EXPECT_EQ(window_->PageWindow()->objectName(), "frmPicView");
  EXPECT_TRUE(window_->btnTools->Down());
  // The record page, made on entry as the others; the recorder's notices go to it while shown.
  EXPECT_TRUE(window_->PageAction(kPageRecord)->isEnabled());
  window_->SwitchPage(nullptr, kPageRecord);
  EXPECT_EQ(window_->CurrentPage(), kPageRecord);
  ASSERT_NE(window_->PageWindow(), nullptr);
  EXPECT_EQ(window_->PageWindow()->objectName(), "frmRecordUI");
  EXPECT_NE(window_->Recorder()->NotifyWindow.load(), nullptr);

  window_->SwitchPage(nullptr, kPagePreview);
  EXPECT_EQ(window_->PageWindow(), nullptr);
  EXPECT_FALSE(window_->DesktopParked());
  EXPECT_TRUE(window_->actSplitter->isEnabled());
  TNetDVRDataBase* back = window_->ReaderOfCell(0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Channel, 0);
  EXPECT_TRUE(LogCountReaches("stream open ch=1 sub=1", 2));
}

TEST_F(MainPages, ThePlayersSearchPanelShowsAllItsControlsAtTheUsualWindowSizes) {
  Make();
  for (const QSize size : {QSize(1024, 768), QSize(1200, 800), QSize(1600, 900)}) {
    window_->resize(size);
    window_->SwitchPage(nullptr, kPagePlayer);
    QApplication::processEvents();
    auto* player = dynamic_cast<corvel::TfrmLocalPlayer*>(window_->PageWindow());
    ASSERT_NE(player, nullptr);
    corvel::TfrmPlayerTool* panel = player->SearchPanel();
    ASSERT_NE(panel, nullptr);
    // Each control whole on the screen: not cut by the panel or the panels around it.
    for (QWidget* control : std::initializer_list<QWidget*>{panel->btnSearchFile, panel->cmbSearchType,
                                                            panel->cmbRecType, panel->lbFileCount, panel->Calendar}) {
      EXPECT_TRUE(control->isVisible()) << size.height() << " " << control->objectName().toStdString();
      EXPECT_EQ(control->visibleRegion().boundingRect(), control->rect())
          << size.height() << " " << control->objectName().toStdString();
    }
    // The button is drawn: its face and its caption, not the panel's ground.
    const QImage face = panel->btnSearchFile->grab().toImage();
    const QColor ground = panel->palette().color(QPalette::Window);
    int drawn = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) drawn += face.pixelColor(x, y) != ground ? 1 : 0;
    EXPECT_GT(drawn, face.width() * face.height() / 2) << size.height() << ": the search button is not drawn";
    window_->SwitchPage(nullptr, kPagePreview);
  }
}

TEST_F(MainPages, AnXmDvrAddedOnTheDevicePageLandsInItsLayerWithIconsAndItsMenu) {
  Make();
  window_->SwitchPage(nullptr, kPageSetup);
  auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub, nullptr);
  hub->OpenPage(TfrmAllSetup::Device);
  auto* page = dynamic_cast<TfrmDeviceSetup*>(hub->PageWidget(TfrmAllSetup::Device));
  ASSERT_NE(page, nullptr);
  QApplication::processEvents();
  // The layer under the root, chosen on the page; an XM DVR that does not answer (its cameras
  // are the dialog's count).
  QTreeWidgetItem* layer = page->tvMain->topLevelItem(0)->child(0);
  ASSERT_NE(layer, nullptr);
  page->tvMain->setCurrentItem(layer);
  // The main tree changed since the page copied it: its nodes no longer stand where the page's do.
  window_->DeviceTree()->topLevelItem(0)->insertChild(0, new QTreeWidgetItem(QStringList{QStringLiteral("moved")}));
  page->actAddDeviceExecute();
  TfrmDVRDevice* dialog = page->AddDialog;
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->SelectVendor(VENDOR_XM));
  dialog->cmbVendorChange();
  dialog->edName->setText(QStringLiteral("xm-dvr"));
  dialog->edIP->setText(QStringLiteral("127.0.0.1"));
  dialog->edPort->setText(QStringLiteral("1"));
  dialog->seCamera->setValue(4);
  page->AddDeviceFromDialog(dialog);
  dialog->hide();

  QTreeWidget* tree = window_->DeviceTree();
  QTreeWidgetItem* node = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
    if ((*it)->text(0) == QStringLiteral("xm-dvr")) node = *it;
  ASSERT_NE(node, nullptr) << "not in the main tree";
  ASSERT_NE(node->parent(), nullptr);
  EXPECT_EQ(node->parent()->text(0), layer->text(0)) << "not in its layer";
  EXPECT_FALSE(node->icon(0).isNull()) << "the device has no icon";
  ASSERT_EQ(node->childCount(), 4);
  for (int i = 0; i < node->childCount(); ++i) EXPECT_FALSE(node->child(i)->icon(0).isNull()) << "camera " << i;
  // A session for it now, no restart needed.
  EXPECT_TRUE(window_->Devices()->FindDevice("127.0.0.1", 1)) << "no session for the new device";
  // The page's own tree shows it and its cameras with their pictures, now and when shown again.
  for (int shown = 0; shown < 2; ++shown) {
    QTreeWidgetItem* mine = nullptr;
    for (QTreeWidgetItemIterator it(page->tvMain); *it != nullptr; ++it)
      if ((*it)->text(0) == QStringLiteral("xm-dvr")) mine = *it;
    ASSERT_NE(mine, nullptr) << shown;
    EXPECT_FALSE(mine->icon(0).isNull()) << "the page's device has no icon " << shown;
    ASSERT_EQ(mine->childCount(), 4);
    for (int i = 0; i < mine->childCount(); ++i) EXPECT_FALSE(mine->child(i)->icon(0).isNull()) << "camera " << i;
    page->FormShow();
  }
  // On the settings page the main tree's menu still offers the device's own commands.
  tree->setCurrentItem(node);
  window_->pmDevicePopup();
  EXPECT_TRUE(window_->Action("mniProperties1")->isVisible());
  EXPECT_FALSE(window_->Action("mniOpenLayer")->isVisible());
  // Back on the live view, its menu and its camera's have entries to show.
  window_->SwitchPage(nullptr, kPagePreview);
  QApplication::processEvents();
  for (QTreeWidgetItem* item : {node, node->child(0)}) {
    tree->setCurrentItem(item);
    window_->pmDevicePopup();
    const QList<QAction*> actions = window_->DeviceMenu()->actions();
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [](QAction* a) {
      return a->isVisible() && !a->isSeparator();
    })) << item->text(0).toStdString();
  }
}

TEST_F(MainPages, TheCloseAndMinimiseButtonsShowTheirMarksOnTheBar) {
  Make();
  QApplication::processEvents();
  for (const char* name : {"btnHide", "btnClose"}) {
    auto* button = window_->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    const QImage face = button->grab().toImage();
    // The skin's light mark on the bar's colour: not a white face around a white mark.
    int white = 0;
    for (int y = 0; y < face.height(); ++y)
      for (int x = 0; x < face.width(); ++x) {
        const QColor c = face.pixelColor(x, y);
        white += c.red() > 235 && c.green() > 235 && c.blue() > 235 ? 1 : 0;
      }
    EXPECT_GT(white, 4) << name << ": no mark";
    EXPECT_LT(white, face.width() * face.height() / 3) << name << ": a white face";
  }
}

TEST_F(MainPages, TheAboutBoxShowsTheProgramsTitleNameVersionAndText) {
  Make();
  std::string product, version, memo;
  bool picture = false;
  auto* t = new QTimer(window_.get());
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, t, [&, t] {
    auto* box = dynamic_cast<TfrmAbout*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    t->stop();
    product = box->lbProduction->text().toStdString();
    version = box->lbVersion->text().toStdString();
    memo = box->GetMemoLines()->toPlainText().toStdString();
    picture = !box->imgTitle->pixmap().isNull();
    box->accept();
  });
  t->start();
  window_->imgTitleClick();
  EXPECT_FALSE(product.empty());
  EXPECT_NE(version.find('.'), std::string::npos) << version;
  EXPECT_FALSE(memo.empty()) << "an empty text box";
  EXPECT_TRUE(picture) << "an empty picture area";
}

TEST_F(MainPages, TheDevicesPropertiesShowWholeAndCloseOnOk) {
  Make();
  QTreeWidgetItem* nvr = Camera(0)->parent();
  ASSERT_NE(nvr, nullptr);
  window_->DeviceTree()->setCurrentItem(nvr);
  bool ok_shown = false, closed = false;
  std::vector<std::string> cut;
  auto* t = new QTimer(window_.get());
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, t, [&, t] {
    auto* d = dynamic_cast<TfrmDVRDevice*>(QApplication::activeModalWidget());
    if (d == nullptr) return;
    t->stop();
    for (QWidget* w : d->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->parentWidget() == nullptr) continue;
      if (w->visibleRegion().boundingRect() != w->rect()) cut.push_back(w->objectName().toStdString());
    }
    ok_shown = d->btnOK->isVisible() && d->btnCancel->isVisible();
    QTest::mouseClick(d->btnOK, Qt::LeftButton, {}, d->btnOK->rect().center());
    closed = !d->isVisible();
    if (!closed) d->reject();
  });
  t->start();
  window_->mniProperties1Click();
  EXPECT_TRUE(ok_shown) << "no OK beside Cancel";
  EXPECT_TRUE(closed) << "OK does not close the view";
  EXPECT_EQ(cut, std::vector<std::string>{});
}

TEST_F(MainPages, ThePickerAcrossSpeedSplitterReopensOnTheSubStreamTheMenuDoesNot) {
  corvel::WriteSettingInt("SpeedSplitter", 4);
  Make();
  auto* frame = window_->Frame();
  frame->SetSplitter(4);
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(Open(1));
  ASSERT_TRUE(LogCountReaches("stream open ch=1 sub=0", 1));
  ASSERT_TRUE(LogCountReaches("stream open ch=2 sub=0", 1));
  TNetDVRDataBase* first = window_->ReaderOfCell(0);

  // "MenuScreen" 4 -> 9: the layout only; the same readers, no new open, nothing stored.
  QMenu* menu = window_->MenuScreen();
  ASSERT_NE(menu, nullptr);
  QAction* nine = menu->findChild<QAction*>("mniScreen9");
  ASSERT_NE(nine, nullptr);
  nine->trigger();
  EXPECT_EQ(frame->Splitter(), 9);
  EXPECT_TRUE(nine->isChecked());
  EXPECT_EQ(window_->ReaderOfCell(0), first);
  EXPECT_EQ(first->Sub, 0);
  EXPECT_EQ(corvel::ReadSettingInt("Splitter", -1), -1);
  menu->findChild<QAction*>("mniScreen4")->trigger();
  EXPECT_FALSE(nine->isChecked());
  EXPECT_EQ(frame->Splitter(), 4);

  // The picker 4 -> 9: every camera closes and reopens on the sub stream, in its own cell.
  window_->actSplitterExecute();
  corvel::TfrmSplitter* picker = window_->LayoutPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->lvSplitter->count(), 18);
  ASSERT_EQ(picker->lvSplitter->selectedItems().size(), 1);
  EXPECT_EQ(picker->lvSplitter->selectedItems()[0]->text(), "4");
  picker->lvSplitterClick(picker->lvSplitter->findItems("9", Qt::MatchExactly).value(0));
  EXPECT_FALSE(picker->isVisible());
  EXPECT_EQ(frame->Splitter(), 9);
  EXPECT_EQ(corvel::ReadSettingInt("Splitter", -1), 9);
  for (int cell : {0, 1}) {
    TNetDVRDataBase* r = window_->ReaderOfCell(cell);
    ASSERT_NE(r, nullptr) << cell;
    EXPECT_EQ(r->Channel, cell);
    EXPECT_EQ(r->Sub, 1);
  }
  EXPECT_TRUE(LogCountReaches("stream close ch=1 sub=0", 1));
  EXPECT_TRUE(LogCountReaches("stream open ch=1 sub=1", 1));
  EXPECT_TRUE(LogCountReaches("stream open ch=2 sub=1", 1));

  // Last page goes back to 4 across the threshold again: the main stream.
  ASSERT_TRUE(window_->actGoLast->isEnabled());
  window_->LayoutSelected(picker, 1, 1);
  EXPECT_EQ(frame->Splitter(), 4);
  ASSERT_NE(window_->ReaderOfCell(0), nullptr);
  EXPECT_EQ(window_->ReaderOfCell(0)->Sub, 0);
  EXPECT_TRUE(LogCountReaches("stream open ch=1 sub=0", 2));

  // Opened again in layout 16 it marks 16; the full-screen button switches full screen on.
  frame->SetSplitter(16);
  window_->actSplitterExecute();
  ASSERT_EQ(picker->lvSplitter->selectedItems().size(), 1);
  EXPECT_EQ(picker->lvSplitter->selectedItems()[0]->text(), "16");
  picker->OnScreenAction(3);
  EXPECT_TRUE(window_->FullScreenOn());
  EXPECT_TRUE(window_->actFullScreen->isChecked());
}

TEST_F(MainPages, LockedStaysLockedOnAWrongPasswordAndTheRightOneUnlocks) {
  Make();
  ASSERT_TRUE(Open(0));
  window_->btnLockClick();
  ASSERT_TRUE(window_->Locked());
  EXPECT_TRUE(window_->btnLock->Down());
  EXPECT_FALSE(window_->btnReLogin->isEnabled());
  EXPECT_FALSE(window_->PageAction(kPageSetup)->isEnabled());
  EXPECT_FALSE(window_->actSplitter->isEnabled());
  EXPECT_FALSE(window_->actShutdown->isEnabled());
  window_->PageAction(kPageSetup)->trigger();
  EXPECT_EQ(window_->CurrentPage(), kPagePreview);

  AnswerLogin("not the password");
  window_->btnLockClick();
  EXPECT_TRUE(window_->Locked());
  EXPECT_FALSE(window_->PageAction(kPagePlayer)->isEnabled());
  EXPECT_TRUE(window_->btnLock->Down());

  AnswerLogin("", true);
  window_->btnLockClick();
  EXPECT_TRUE(window_->Locked());

  AnswerLogin(QString::fromStdString(corvel::SettingDefault("AutoPwd")));
  window_->btnLockClick();
  EXPECT_FALSE(window_->Locked());
  EXPECT_FALSE(window_->btnLock->Down());
  EXPECT_TRUE(window_->btnReLogin->isEnabled());
  EXPECT_TRUE(window_->PageAction(kPageSetup)->isEnabled());
  EXPECT_TRUE(window_->actSplitter->isEnabled());
  // The cells stayed open through the lock.
  EXPECT_NE(window_->ReaderOfCell(0), nullptr);
}

TEST_F(MainPages, ACancelledUserSwitchChangesNothing) {
  Make();
  ASSERT_TRUE(Open(0));
  corvel::TUser* before = window_->LoggedInUser();
  // The confirmation runs out on OK after its 5 s; the dialog is then cancelled.
  AnswerLogin("", true);
  window_->btnReLoginClick();
  EXPECT_EQ(window_->LoggedInUser(), before);
  EXPECT_NE(window_->ReaderOfCell(0), nullptr);
}

// The users of the switch tests: admin, a super administrator, and guard, whose role may watch
// the NVR's first camera only (a camera right is keyed by the device's GUID, WriteDevData's).
void MakeSwitchUsers() {
  corvel::TRoleMgr roles;
  roles.Load();
  ASSERT_NE(roles.FindSuperAdmin(), nullptr);
  corvel::TRole* guards = roles.AddRole();
  guards->NAME = "guards";
  guards->ID = "{6B3A0C1D-2E4F-4A5B-8C7D-9E0F1A2B3C4D}";
  guards->LEVEL = 3;
  for (int g = 0; g < guards->GroupCount; ++g) guards->SetRight(g, 0xFFFFFFFFu);
  corvel::TCameraRight* view = guards->AddCameraRight();
  view->HOST = "5E1D2C3B4A5948576655443322110099";
  view->VIEW.set(0);
  ASSERT_TRUE(roles.Save());
  corvel::TUserMgr users;
  users.Load();
  users.Clear();
  for (const auto& [name, role] :
       {std::pair<std::string, std::string>{"admin", roles.FindSuperAdmin()->ID}, {"guard", guards->ID}}) {
    corvel::TUser* u = users.AddUser();
    u->NAME = name;
    u->SetPassword(name + "-pw");
    u->CANPWD = 1;
    u->LEVEL = name == "admin" ? 1 : 3;
    u->ST = u->ET = corvel::NowAsDateTime();
    u->INHERIT = role;
  }
  ASSERT_TRUE(users.Save());
  corvel::WriteSettingString("AutoUser", "admin");
  corvel::WriteSettingString("AutoPwd", "admin-pw");
}

class UserSwitch : public MainPages {
 protected:
  // Switches to the user (the confirmation runs out on OK after its 5 s); while the login dialog
  // shows, the cameras the cells play then are kept in behind_.
  void SwitchTo(const std::string& name) {
    behind_.clear();
    bool shown = false;
    auto* t = new QTimer(window_.get());
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, t, [this, t, name, &shown] {
      auto* d = dynamic_cast<corvel::TfrmUserLogin*>(QApplication::activeModalWidget());
      if (d == nullptr) return;
      t->stop();
      t->deleteLater();
      shown = true;
      behind_ = PlayingCameras();
      d->edUser->setText(QString::fromStdString(name));
      d->edPassword->setText(QString::fromStdString(name + "-pw"));
      d->btnLoginClick();
    });
    t->start();
    window_->btnReLoginClick();
    ASSERT_TRUE(shown) << "no login dialog";
    ASSERT_NE(window_->LoggedInUser(), nullptr);
    ASSERT_EQ(window_->LoggedInUser()->NAME, name);
  }
  // The cells that have a camera, as "cell:camera" (both from 0).
  std::vector<std::string> PlayingCameras() {
    std::vector<std::string> cells;
    for (int i = 0; i < window_->Frame()->ChannelCount(); ++i)
      if (const auto* r = window_->ReaderOfCell(i))
        for (int c = 0; c < 6; ++c)
          if (window_->CameraNodeOfReader(r) == Camera(c)) cells.push_back(std::to_string(i) + ":" + std::to_string(c));
    return cells;
  }
  // True once each of the cells draws pictures again (the simulator's stream reaches them).
  bool Playing(const std::vector<int>& cells) {
    std::vector<uint64_t> before;
    for (int c : cells) before.push_back(window_->Frame()->GetChannel(c)->VideoPanel()->TakenPictures());
    return Until(
        [&] {
          for (size_t i = 0; i < cells.size(); ++i)
            if (window_->Frame()->GetChannel(cells[i])->VideoPanel()->TakenPictures() < before[i] + 3) return false;
          return true;
        },
        30000);
  }
  std::vector<std::string> behind_;
};

TEST_F(UserSwitch, BackToTheSameUserTheDesktopPlaysAgainAndNothingPlaysBehindTheDialog) {
  MakeSwitchUsers();
  Make();
  ASSERT_EQ(window_->LoggedInUser()->NAME, "admin");
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(Open(2));
  const std::vector<std::string> desk{"0:0", "1:2"};
  ASSERT_EQ(PlayingCameras(), desk);
  ASSERT_TRUE(Playing({0, 1}));

  SwitchTo("admin");
  EXPECT_TRUE(behind_.empty()) << behind_.size() << " cells played behind the login dialog";
  EXPECT_EQ(PlayingCameras(), desk);
  EXPECT_TRUE(Playing({0, 1}));
  EXPECT_EQ(window_->CurrentPage(), kPagePreview);
}

TEST_F(UserSwitch, AUserWithoutTheRightToACameraNeverSeesItAndTheFirstGetsItBack) {
  MakeSwitchUsers();
  // guard saved a desktop once with camera 2 in the first cell, which his role no longer lets
  // him watch, and camera 0 in the second.
  corvel::test::WriteFile(HomeDir() / "data" / "Desktop.xml",
                          "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><Iguard SPLITTER=\"4\" FULLSCREEN=\"0\">"
                          "<I1 HOST=\"" +
                              ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
                              "\" CHANNEL=\"2\" PREVIEW=\"0\"/><I2 HOST=\"" + ep_.address + "\" PORT=\"" +
                              std::to_string(ep_.port) + "\" CHANNEL=\"0\" PREVIEW=\"1\"/></Iguard></Root>\n");
  Make();
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(Open(2));
  // The switch is asked from the player page: its windows stop too.
  window_->SwitchPage(nullptr, kPagePlayer);
  ASSERT_EQ(window_->CurrentPage(), kPagePlayer);
  SwitchTo("guard");
  EXPECT_TRUE(behind_.empty());
  EXPECT_EQ(PlayingCameras(), std::vector<std::string>{"1:0"});
  EXPECT_TRUE(Playing({1}));
  EXPECT_EQ(window_->CurrentPage(), kPagePreview);

  // guard moves camera 0 to another cell; admin's desktop comes back whole, and guard's
  // next login shows his own.
  window_->CloseAllPreviews();
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), 3), 0);
  SwitchTo("admin");
  EXPECT_TRUE(behind_.empty());
  EXPECT_EQ(PlayingCameras(), (std::vector<std::string>{"0:0", "1:2"}));
  EXPECT_TRUE(Playing({0, 1}));
  SwitchTo("guard");
  EXPECT_TRUE(behind_.empty());
  EXPECT_EQ(PlayingCameras(), std::vector<std::string>{"3:0"});
}

TEST_F(MainPages, SplitterLimitsInfoPanelEscAndTheBorderZones) {
  Make();
  EXPECT_FALSE(window_->splMainCanResize(300));
  EXPECT_FALSE(window_->splMainCanResize(219));
  EXPECT_TRUE(window_->splMainCanResize(250));

  window_->btnHideInfoClick();
  EXPECT_FALSE(window_->InfoListVisible());
  EXPECT_EQ(window_->pnlInfo->height(), window_->btnHideInfo->height());
  EXPECT_FALSE(corvel::ReadSettingBool("ShowSystemInfo", true));
  window_->btnHideInfoClick();
  EXPECT_TRUE(window_->InfoListVisible());
  EXPECT_EQ(window_->pnlInfo->height(), window_->btnHideInfo->height() + 115);
  EXPECT_TRUE(corvel::ReadSettingBool("ShowSystemInfo", false));

  // Esc on the preview page starts full screen, and ends it again.
  window_->FormShortCut(Qt::Key_Escape);
  EXPECT_TRUE(window_->FullScreenOn());
  EXPECT_FALSE(window_->pnSpace->isVisible());
  window_->FormShortCut(Qt::Key_Escape);
  EXPECT_FALSE(window_->FullScreenOn());
  EXPECT_TRUE(window_->pnSpace->isVisible());
  EXPECT_TRUE(window_->pnlInfo->isVisible());
  // Away from the preview page Esc does nothing.
  window_->SwitchPage(nullptr, kPageLog);
  window_->FormShortCut(Qt::Key_Escape);
  EXPECT_FALSE(window_->FullScreenOn());

  EXPECT_EQ(window_->WMNCHitTest(QPoint(5, 5)), kHitTopLeft);
  EXPECT_EQ(window_->WMNCHitTest(QPoint(window_->width() - 1, window_->height() - 1)), kHitBottomRight);
  EXPECT_EQ(window_->WMNCHitTest(QPoint(400, 400)), kHitNone);
}

TEST_F(MainPages, TheWindowsHttpServerTakesAPictureOfAShownCamera) {
  Make();
  ASSERT_NE(window_->HttpServer(), nullptr);
  const int port = window_->HttpServer()->BoundPort();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(Until([&] { return window_->Frame()->GetChannel(0)->VideoPanel()->TakenPictures() > 0; }, 30000));
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/do?id=" + ep_.address + "&port=" + std::to_string(ep_.port);
  // The picture is taken on the server's thread while this thread keeps the window's loop going.
  std::vector<std::string> lines;
  std::atomic<bool> done{false};
  std::thread curl([&] {
    lines = corvel::test::OutputLines("curl", {"-s", "--max-time", "20", url});
    done = true;
  });
  const bool answered = Until([&] { return done.load(); }, 40000);
  curl.join();
  ASSERT_TRUE(answered);
  ASSERT_EQ(lines.size(), 1u);
  const auto json = nlohmann::json::parse(lines[0], nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << lines[0];
  EXPECT_EQ(json.value("error_code", -1), 0) << lines[0];
  const std::string file = json.value("imgfile", "");
  EXPECT_TRUE(std::filesystem::exists(window_->HttpServer()->Home() / "images" / file.substr(file.rfind('/') + 1)))
      << file;
  // Destruction stops the server before the cells go: the port no longer answers.
  window_.reset();
  EXPECT_TRUE(corvel::test::OutputLines("curl", {"-s", "--max-time", "5", url}).empty());
}

TEST_F(MainPages, HelpSaysNoneIsInstalledOrOpensThePdfOfTheLanguageAsOneArgumentOfTheOpener) {
  // A stand-in opener first on PATH writes how many arguments it got and the first one.
  const auto bin = HomeDir() / "bin";
  corvel::test::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" +
                                                (HomeDir() / "opened.txt").string() + "\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  Make();
  // No help beside the program: the operator is told, nothing is opened.
  const auto help = compat::ProgramDir() / "Help.pdf";
  ASSERT_FALSE(std::filesystem::exists(help)) << "the build put a help file beside the program";
  std::string told;
  auto* t = new QTimer(window_.get());
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, t, [t, &told] {
    auto* box = dynamic_cast<corvel::TfrmTimedForm*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    told = box->lbMsg->text().toStdString();
    t->stop();
    box->done(2);
  });
  t->start();
  window_->actHelp->trigger();
  EXPECT_EQ(told, "No help is installed.");
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "opened.txt"));

  // With Help.pdf (no Help_eng.pdf) the English client opens it.
  corvel::test::WriteFile(help, "%PDF-1.4\n");
  window_->actHelp->trigger();
  std::filesystem::remove(help);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(window_->HelpFileShown(), help);
  std::string opened;
  ASSERT_TRUE(Until(
      [&] {
        std::ifstream in(HomeDir() / "opened.txt");
        std::getline(in, opened);
        return !opened.empty();
      },
      20000));
  EXPECT_EQ(opened, "1|" + help.string());
}

}  // namespace

// A settings page's edit not saved yet: a switch back to the same user (or a login given up)
// keeps the hub with the edit where the operator left it; another user gets the stored values.
TEST_F(UserSwitch, AnUnsavedSettingsEditIsKeptForTheSameUserAndAnotherSeesTheStoredValues) {
  MakeSwitchUsers();
  corvel::WriteSettingString("MailAddr", "smtp.stored.example");
  Make();
  ASSERT_TRUE(Open(0));
  const auto param_page = [this]() -> TfrmLocalCfg* {
    auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
    return hub != nullptr ? dynamic_cast<TfrmLocalCfg*>(hub->PageWidget(TfrmAllSetup::Param)) : nullptr;
  };
  const auto mail_addr = [&] { return static_cast<QLineEdit*>(param_page()->Control("MailAddr"))->text(); };
  window_->SwitchPage(nullptr, kPageSetup);
  ASSERT_NE(param_page(), nullptr);
  QPointer<QWidget> hub = window_->PageWindow();
  param_page()->ShowSheet(1);
  ASSERT_EQ(mail_addr(), "smtp.stored.example");
  static_cast<QLineEdit*>(param_page()->Control("MailAddr"))->setText("smtp.edited.example");

  SwitchTo("admin");
  EXPECT_TRUE(behind_.empty());
  ASSERT_EQ(window_->CurrentPage(), kPageSetup);
  EXPECT_EQ(window_->PageWindow(), hub.data());
  ASSERT_NE(param_page(), nullptr);
  EXPECT_TRUE(param_page()->isVisible());
  EXPECT_EQ(param_page()->pgcSheets->currentIndex(), 1);
  EXPECT_EQ(mail_addr(), "smtp.edited.example");
  EXPECT_TRUE(Playing({0})) << "the desktop reopened under the settings page";

  // The login given up: nothing changes.
  AnswerLogin("", true);
  window_->btnReLoginClick();
  ASSERT_EQ(window_->CurrentPage(), kPageSetup);
  EXPECT_EQ(window_->PageWindow(), hub.data());
  EXPECT_EQ(mail_addr(), "smtp.edited.example");

  // Another user: the hub is freed with the edit; the page shows what is stored.
  SwitchTo("guard");
  EXPECT_EQ(window_->CurrentPage(), kPagePreview);
  EXPECT_FALSE(hub);
  window_->SwitchPage(nullptr, kPageSetup);
  ASSERT_NE(param_page(), nullptr);
  EXPECT_EQ(mail_addr(), "smtp.stored.example");
  EXPECT_EQ(corvel::ReadSettingString("MailAddr", ""), "smtp.stored.example");
}
