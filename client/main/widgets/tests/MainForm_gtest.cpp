// The main window in this process, against the simulated NVR: construction step by step, the
// login gate, the live view's opens and closes as the simulator sees them, the event list and
// the alarm marks, and the shut-down's trace lines and log rows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/admin/setup/unAbout.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/base/PureAPI.h"
#include "client/controls/PreviewFrame.h"
#include "client/core/DeviceTree.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/core/UpdateList.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TimedForm.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/tests/MainWindowFixture.h"
#include "client/main/widgets/tests/MainWindowHome.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamSession.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/process.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::TfrmMain;
using corvel::test::HomeDir;
using corvel::test::Until;

using corvel::test::SqliteLines;
using corvel::test::WriteDevData;
using corvel::test::WriteFile;

using namespace corvel::test::mainwindow;

TEST_F(MainWindow, BuildsEveryStepShowsTheTreeAndLogsTheLogin) {
  Make();
  EXPECT_EQ(window_->StepsRun().size(), 40u);
  EXPECT_EQ(TfrmMain::CreateSteps().size(), 40u);
  EXPECT_EQ(TfrmMain::DestroySteps().size(), 18u);
  ASSERT_TRUE(window_->LoggedIn());
  QTreeWidgetItem* gate = Camera(0);
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->text(0).toStdString(), "Front gate");
  EXPECT_EQ(gate->parent()->childCount(), 6);
  EXPECT_EQ(window_->Frame()->ChannelCount(), 64);
  EXPECT_EQ(window_->Frame()->Splitter(), 9);
  // The device comes online and its node shows it.
  EXPECT_TRUE(
      Until([&] { return gate->parent()->data(0, corvel::kTreeImageRole).toInt() == corvel::kImageDevice; }, 30000));
  // The started line is the first event line.
  ASSERT_GE(window_->EventList()->topLevelItemCount(), 1);

  std::mutex lock;
  std::vector<std::string> traces;
  compat::SetDebugSink([&](const std::string& t) {
    std::lock_guard g(lock);
    if (t.rfind("[QVT]", 0) == 0) traces.push_back(t);
  });
  window_.reset();
  compat::SetDebugSink(nullptr);
  const std::vector<std::string> wanted = {"[QVT]2222222", "[QVT]12356", "[QVT] free wave.", "[QVT] QVT app end."};
  std::vector<std::string> seen;
  for (const std::string& t : traces)
    for (const std::string& w : wanted)
      if (t.rfind(w, 0) == 0 && t.size() <= w.size() + 1) seen.push_back(w);
  EXPECT_EQ(seen, wanted);
  const auto rows = SqliteLines(HomeDir() / "logdata" / "MSLog.db", "SELECT DESC FROM LOG ORDER BY DT;");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("admin"), std::string::npos);
  EXPECT_NE(rows[1].find("admin"), std::string::npos);
}

TEST_F(MainWindow, TheAdvertisementHelperIsOpenedUpdatedOnEveryShowingAndClosed) {
  const auto log = HomeDir() / "promoter.log";
  ::setenv("CORVEL_PROMOTER_LOG", log.c_str(), 1);
  corvel::WriteSettingString("ADServer", "http://127.0.0.1:9");
  Make();
  window_->hide();
  window_->show();
  window_.reset();
  ::unsetenv("CORVEL_PROMOTER_LOG");
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::vector<std::string> wanted = {"open 1 1 10000 16 http://127.0.0.1:9/AD/ADInfo.xml 0", "update", "update",
                                           "close"};
  EXPECT_EQ(lines, wanted);
}

TEST_F(MainWindow, ARefusedLoginBuildsNothingAfterTheLoginAndWritesNoLog) {
  corvel::WriteSettingInt("AutoLogin", 0);
  // The login dialog asks, and is closed.
  QTimer close_login;
  QObject::connect(&close_login, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  close_login.start(20);
  Make();
  EXPECT_FALSE(window_->LoggedIn());
  ASSERT_FALSE(window_->StepsRun().empty());
  EXPECT_EQ(window_->StepsRun().back(), "Login");
  EXPECT_EQ(window_->Devices(), nullptr);
  window_.reset();
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "logdata" / "MSLog.db"));
}

TEST_F(MainWindow, ADamagedUserFileIsKeptAndTheClientEnds) {
  WriteFile(HomeDir() / "Users.xml", "<Root><broken");
  Make();
  EXPECT_FALSE(window_->LoggedIn());
  EXPECT_EQ(window_->StepsRun().back(), "Users");
  window_.reset();
  // Kept aside, never replaced by the built-in administrator.
  EXPECT_FALSE(std::filesystem::exists(HomeDir() / "Users.xml"));
  EXPECT_TRUE(std::filesystem::exists(HomeDir() / "Users.xml.bad"));
}

TEST_F(MainWindow, ADoubleClickOpensTheSubStreamAndASecondClosesIt) {
  Make();
  QTreeWidgetItem* gate = Camera(0);
  ASSERT_NE(gate, nullptr);
  window_->DeviceTree()->setCurrentItem(gate);
  window_->DeviceTreeDblClick();
  TNetDVRDataBase* r = window_->ReaderOfNode(gate);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Sub, 1);  // layout 9 shows more cells than SpeedSplitter 1
  EXPECT_EQ(window_->ReaderOfCell(0), r);
  EXPECT_TRUE(window_->Frame()->GetChannel(0)->Previewing());
  EXPECT_TRUE(SawLog("stream open ch=1 sub=1", 30000));
  EXPECT_TRUE(Until([&] { return window_->Frame()->GetChannel(0)->VideoPanel()->TakenPictures() > 0; }, 30000));

  window_->DeviceTreeDblClick();
  EXPECT_EQ(window_->ReaderOfNode(gate), nullptr);
  EXPECT_EQ(window_->ReaderOfCell(0), nullptr);
  EXPECT_FALSE(window_->Frame()->GetChannel(0)->Previewing());
  EXPECT_TRUE(SawLog("stream close ch=1 sub=1", 30000));
}

// A capture on another thread (the alarm upload's snapshot, the HTTP server's) takes its picture
// outside the cell lock: the GUI thread binds another cell meanwhile without waiting for it.
// Closing the captured cell waits for the capture, so its reader is never released under it.
TEST_F(MainWindow, ACaptureOnAnotherThreadHoldsItsReaderButNotTheCellLock) {
  Make();
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), 0), 0);
  TNetDVRDataBase* shown = window_->ReaderOfCell(0);
  ASSERT_NE(shown, nullptr);
  std::atomic<bool> inside{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> ended{false};
  std::string host;
  std::thread capture([&] {
    window_->WithCellReader([&](const TNetDVRDataBase& r) { return &r == shown; },
                            [&](TNetDVRDataBase& r) {
                              inside = true;
                              for (int i = 0; i < 500 && !closing; ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              // The close has begun by now: the reader must still be there.
                              std::this_thread::sleep_for(std::chrono::milliseconds(200));
                              host = r.Host;
                              ended = true;
                            });
  });
  ASSERT_TRUE(Until([&] { return inside.load(); }, 10000));
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(1), 1), 0);
  EXPECT_FALSE(ended) << "binding another cell waited for the capture";
  EXPECT_NE(window_->ReaderOfCell(1), nullptr);
  closing = true;
  ASSERT_EQ(window_->OpenCameraInChannel(false, Camera(0), -1), 0);
  EXPECT_TRUE(ended) << "the close released the reader while the capture used it";
  EXPECT_EQ(window_->ReaderOfCell(0), nullptr);
  capture.join();
  EXPECT_EQ(host, ep_.address);
}

TEST_F(MainWindow, TheOneCellLayoutReplacesTheShownCamera) {
  Make();
  window_->Frame()->SetSplitter(1);
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), -1), 0);
  TNetDVRDataBase* first = window_->ReaderOfNode(Camera(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Sub, 0);  // one cell: the main stream
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(1), -1), 0);
  EXPECT_EQ(window_->ReaderOfNode(Camera(0)), nullptr);
  TNetDVRDataBase* second = window_->ReaderOfNode(Camera(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Cell, window_->Frame()->CurrChannel());
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 1);
}

TEST_F(MainWindow, EveryCellBusyGivesOneAndAMissingRightGivesTwo) {
  Make(34);
  auto* frame = window_->Frame();
  for (int i = 0; i < frame->ChannelCount(); ++i) frame->GetChannel(i)->SetPreviewing(true);
  EXPECT_EQ(window_->OpenCameraInChannel(true, Camera(0), -1), 1);
  for (int i = 0; i < frame->ChannelCount(); ++i) frame->GetChannel(i)->SetPreviewing(false);

  // A role's camera view holds a bit for each of the 256 cameras a device may have: camera i
  // follows bit i alone, whichever word it lies in.
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  corvel::TRole role(16);
  corvel::TCameraRight* right = role.AddCameraRight();
  right->HOST = d->GUID;
  right->VIEW.set(1);
  right->VIEW.set(32);
  d->CameraRights = role.GetCameraView(d->GUID, d->ChannelCount);
  const struct {
    int camera;
    int result;  // 0 opened, 2 no right
  } cases[] = {{0, 2}, {1, 0}, {32, 0}, {33, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("camera " + std::to_string(c.camera));
    const int lines = window_->EventList()->topLevelItemCount();
    EXPECT_EQ(window_->OpenCameraInChannel(true, Camera(c.camera), -1), c.result);
    // A refusal says why in the event list; an open is listed as opened.
    QTreeWidget* list = window_->EventList();
    ASSERT_GT(list->topLevelItemCount(), lines);
    const std::string newest = list->topLevelItem(0)->text(3).toStdString();
    EXPECT_NE(newest.find(c.result == 2 ? "insufficient permissions" : "Preview Video"), std::string::npos) << newest;
  }
}

TEST_F(MainWindow, SpeedSplitterChoosesTheStreamByLayout) {
  struct Case {
    int speed, layout, sub;
  };
  for (const Case c : {Case{0, 4, 1}, Case{0, 9, 1}, Case{4, 4, 0}, Case{4, 9, 1}}) {
    SCOPED_TRACE(std::to_string(c.speed) + " x " + std::to_string(c.layout));
    corvel::WriteSettingInt("SpeedSplitter", c.speed);
    Make();
    window_->Frame()->SetSplitter(c.layout);
    ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), -1), 0);
    ASSERT_NE(window_->ReaderOfNode(Camera(0)), nullptr);
    EXPECT_EQ(window_->ReaderOfNode(Camera(0))->Sub, c.sub);
    window_.reset();
  }
}

TEST_F(MainWindow, ZoomSwitchesSubToMainAndBackAndKeepsTheSound) {
  Make();
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(0), -1), 0);
  TNetDVRDataBase* r = window_->ReaderOfNode(Camera(0));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(SawLog("stream open ch=1 sub=1", 30000));
  auto* cell = window_->Frame()->GetChannel(0);
  cell->SetAudioMark(true);
  window_->Frame()->SetCurrSelected(0);
  window_->Frame()->SetEnterWnd(0);
  window_->PreviewZoomChanged(true);
  EXPECT_EQ(r->Sub, 0);
  EXPECT_EQ(window_->ReaderOfCell(0), r);
  EXPECT_TRUE(SawLog("stream open ch=1 sub=0", 30000));
  window_->PreviewZoomChanged(false);
  EXPECT_EQ(r->Sub, 1);
  EXPECT_TRUE(cell->AudioMark());
  // A reader opened on the main stream stays on it both ways.
  window_->Frame()->SetSplitter(1);
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(1), -1), 0);
  TNetDVRDataBase* main = window_->ReaderOfNode(Camera(1));
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->Sub, 0);
  window_->Frame()->SetEnterWnd(window_->Frame()->CurrSelected());
  window_->PreviewZoomChanged(true);
  window_->PreviewZoomChanged(false);
  EXPECT_EQ(main->Sub, 0);
}

TEST_F(MainWindow, ThePtzPensReachTheCurrentCamera) {
  using corvel::TPenPosition;
  struct Case {
    TPenPosition pen;
    int code;
  };
  for (const Case c :
       {Case{TPenPosition::ppLeft, 10}, Case{TPenPosition::ppRight, 11}, Case{TPenPosition::ppUp, 12},
        Case{TPenPosition::ppDown, 13}, Case{TPenPosition::ppZoomIn, 24}, Case{TPenPosition::ppZoomOut, 25},
        Case{TPenPosition::ppFocusAdd, 22}, Case{TPenPosition::ppFocusDel, 23}, Case{TPenPosition::ppNone, 0}})
    EXPECT_EQ(TfrmMain::PenCommand(c.pen), c.code);
  Make();
  ASSERT_EQ(window_->OpenCameraInChannel(true, Camera(1), -1), 0);
  ASSERT_TRUE(Until([&] { return window_->Devices()->FindDevice(ep_.address, ep_.port)->Active.load(); }, 30000));
  window_->Frame()->SetCurrSelected(0);
  ASSERT_EQ(window_->CurrentReader(false), window_->ReaderOfNode(Camera(1)));
  ASSERT_TRUE(SawLog("stream open ch=2", 30000));
  window_->PreviewPTZCommand(TPenPosition::ppLeft, false);
  window_->PreviewPTZCommand(TPenPosition::ppLeft, true);
  // The session turns the client's code into the make's own (the simulator logs that one).
  ASSERT_TRUE(SawLog("ptz ch=2 ", 30000));
  EXPECT_TRUE(Until([&] { return CountLog("ptz ch=2 ") >= 2; }, 30000));
  std::vector<std::string> ptz;
  for (const auto& l : sim_->Log("dvr"))
    if (l.rfind("ptz ch=2 ", 0) == 0) ptz.push_back(l);
  ASSERT_EQ(ptz.size(), 2u);
  EXPECT_NE(ptz[0].find("stop=0"), std::string::npos) << ptz[0];
  EXPECT_NE(ptz[1].find("stop=1"), std::string::npos) << ptz[1];
  EXPECT_EQ(ptz[0].substr(0, ptz[0].find(" stop=")), ptz[1].substr(0, ptz[1].find(" stop=")));
}

TEST_F(MainWindow, ADeviceDropFillsFreeCellsOneStreamOpenPerCamera) {
  Make();
  QTreeWidgetItem* device = Camera(0)->parent();
  window_->DeviceTree()->setCurrentItem(device);
  window_->ChannelDragDrop(window_->Frame()->GetChannel(0), window_->DeviceTree());
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 6);
  for (int ch : {1, 2, 3, 4, 33, 34})
    EXPECT_TRUE(SawLog("stream open ch=" + std::to_string(ch) + " sub=1", 30000)) << ch;
  // A second drop closes each camera where it was shown first: still one cell per camera.
  window_->ChannelDragDrop(window_->Frame()->GetChannel(0), window_->DeviceTree());
  EXPECT_EQ(window_->Frame()->GetPreviewCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_NE(window_->ReaderOfNode(Camera(i)), nullptr);
}

TEST_F(MainWindow, TheAlarmPopupShowsTheCameraOfATreeDeviceOnly) {
  Make();
  // A value that is no device of the tree (another process's, a stale one) shows nothing.
  window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, 12345, 2 << 16);
  ASSERT_NE(window_->PopupVideo(), nullptr);
  EXPECT_FALSE(window_->PopupVideo()->isVisible());
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, reinterpret_cast<WPARAM>(d), 2 << 16);
  EXPECT_TRUE(window_->PopupVideo()->isVisible());
  EXPECT_TRUE(SawLog("stream open ch=3 sub=0", 30000));
}

// The alarm's popup video and the e-map viewer on the operator's 1600 x 900 screen and on the
// window's smallest size: windows of the main window's own (so kept above it), opened among the
// cells, over none of the top bar, the left bar (tree and tools) or the event list.
TEST_F(MainWindow, ThePopupAndTheEMapOpenAmongTheCellsOverNoControl) {
  Make();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  const auto screen_box = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  for (const QRect bounds : {QRect(0, 0, 1600, 900), QRect(40, 30, 1050, 666)}) {
    SCOPED_TRACE(std::to_string(bounds.width()) + "x" + std::to_string(bounds.height()));
    window_->setGeometry(bounds);
    QApplication::processEvents();
    window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, reinterpret_cast<WPARAM>(d), 1 << 16);
    window_->MainWindowProc(corvel::mainwnd::WM_SHOW_EMAP, 0, -1);
    QWidget* popup = window_->PopupVideo();
    QWidget* emap = window_->EMapViewer();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(emap, nullptr);
    for (QWidget* w : {popup, emap}) {
      SCOPED_TRACE(w->objectName().toStdString());
      ASSERT_TRUE(w->isVisible());
      EXPECT_TRUE(w->isWindow());
      EXPECT_EQ(w->parentWidget(), window_.get()) << "not a window of the main window's";
      const QRect box = screen_box(w);
      EXPECT_TRUE(screen_box(window_.get()).contains(box));
      for (const char* control : {"pnTopBar", "pnLeftBar", "lvSystemInfo"}) {
        auto* c = window_->findChild<QWidget*>(control);
        ASSERT_NE(c, nullptr) << control;
        EXPECT_FALSE(screen_box(c).intersects(box)) << control;
      }
      EXPECT_TRUE(screen_box(window_->findChild<QWidget*>("pnPreview")).contains(box));
    }
    popup->hide();
    emap->hide();
  }
}

// The alarm's popup opened among the live cells, then the pages switched in the smallest window:
// on the parameter page it hides, so the language box and Save are not under it (also when a
// second alarm comes meanwhile); on the playback page it stands in the bottom right corner of
// the playback windows, over none of their tool bar, the time bar, the search panel or the
// middle of the four windows; back on the live page it is among the cells again.
TEST_F(MainWindow, ThePopupKeepsOffTheControlsOfEveryPageItIsSwitchedTo) {
  Make();
  WaitOnline();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  window_->setGeometry(40, 30, 1050, 666);
  QApplication::processEvents();
  const auto screen_box = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
  window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, reinterpret_cast<WPARAM>(d), 1 << 16);
  QWidget* popup = window_->PopupVideo();
  ASSERT_TRUE(popup != nullptr && popup->isVisible());
  // Nothing of the popup lies over the control's centre.
  const auto free = [&](const QWidget* w) {
    return !popup->isVisible() || !screen_box(popup).contains(w->mapToGlobal(w->rect().center()));
  };
  const auto among_live_cells = [&] {
    ASSERT_TRUE(popup->isVisible());
    EXPECT_TRUE(screen_box(window_->findChild<QWidget*>("pnPreview")).contains(screen_box(popup)));
    for (const char* control : {"pnTopBar", "pnLeftBar", "lvSystemInfo"})
      EXPECT_FALSE(screen_box(window_->findChild<QWidget*>(control)).intersects(screen_box(popup))) << control;
  };

  window_->SwitchPage(nullptr, corvel::mainwnd::kPageSetup);
  auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
  ASSERT_NE(hub, nullptr);
  hub->OpenPage(TfrmAllSetup::Param);
  QApplication::processEvents();
  QWidget* language = hub->findChild<QWidget*>("Language");
  QWidget* save = hub->findChild<QWidget*>("btnSave");
  ASSERT_TRUE(language != nullptr && save != nullptr && language->isVisible() && save->isVisible());
  EXPECT_TRUE(free(language)) << "the language box is under the popup";
  EXPECT_TRUE(free(save)) << "Save is under the popup";
  window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, reinterpret_cast<WPARAM>(d), 2 << 16);
  QApplication::processEvents();
  EXPECT_TRUE(free(language)) << "the language box is under the second alarm's popup";
  EXPECT_TRUE(free(save)) << "Save is under the second alarm's popup";

  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePreview);
  QApplication::processEvents();
  among_live_cells();

  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePlayer);
  QApplication::processEvents();
  auto* player = dynamic_cast<corvel::TfrmLocalPlayer*>(window_->PageWindow());
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(popup->isVisible()) << "no popup on the playback page";
  const QRect box = screen_box(popup);
  const QRect windows = screen_box(player->frame_);
  EXPECT_TRUE(windows.contains(box));
  EXPECT_FALSE(box.contains(windows.center())) << "over the middle of the four windows";
  for (QWidget* control : {static_cast<QWidget*>(player->pnPlayToolBar), static_cast<QWidget*>(player->pnTimeBar),
                           window_->findChild<QWidget*>("pnLeftBar"), window_->findChild<QWidget*>("pnTopBar")})
    EXPECT_FALSE(screen_box(control).intersects(box)) << control->objectName().toStdString();

  window_->SwitchPage(nullptr, corvel::mainwnd::kPagePreview);
  QApplication::processEvents();
  among_live_cells();
}

// The program's event loop with the alarm's popup video showing: the exit confirmed (OK) ends
// the loop and hides every window at once; the destruction then frees the popup's reader and ends
// the session. Before, the popup kept the loop (and the program) running.
TEST_F(MainWindow, ClosingWithThePopupOpenEndsTheProgramsLoopAndItsSessions) {
  Make();
  WaitOnline();
  corvel::TNetDVR* d = window_->DeviceTreeData()->FindDevice(ep_.address, ep_.port);
  ASSERT_NE(d, nullptr);
  window_->MainWindowProc(corvel::mainwnd::WM_ALARM_POPUP_VIDEO, reinterpret_cast<WPARAM>(d), 2 << 16);
  ASSERT_TRUE(SawLog("stream open ch=3 sub=0", 30000));
  QPointer<QWidget> popup = window_->PopupVideo();
  ASSERT_TRUE(popup && popup->isVisible());
  // OK on the confirmation as soon as it shows.
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = dynamic_cast<corvel::TfrmTimedForm*>(QApplication::activeModalWidget())) box->done(1);
  });
  answer.start();
  QTimer::singleShot(0, window_.get(), [&] { window_->close(); });
  // A loop that does not end is ended after 30 s, with a code that fails the test.
  QTimer::singleShot(30000, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QApplication::exec(), 0) << "the program ran on after its main window closed";
  answer.stop();
  EXPECT_FALSE(window_->isVisible());
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->isVisible());
  window_.reset();
  EXPECT_FALSE(popup);  // a window of the main window's: gone with it
  EXPECT_TRUE(SawLog("stream close ch=3 sub=0", 10000));
  EXPECT_TRUE(SawLog("logout", 10000));
}

bool HasLine(QTreeWidget* list, const std::string& part) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(3).toStdString().find(part) != std::string::npos) return true;
  return false;
}

TEST_F(MainWindow, ADroppedDeviceTurnsOfflineAndAWrongPasswordGivesItsLine) {
  Make();
  QTreeWidgetItem* device = Camera(0)->parent();
  auto image = [&] { return device->data(0, corvel::kTreeImageRole).toInt(); };
  ASSERT_TRUE(Until([&] { return image() == corvel::kImageDevice; }, 30000));
  sim_->Control("drop dvr all");
  EXPECT_TRUE(Until([&] { return image() == corvel::kImageDeviceOffline; }, 30000));
  window_.reset();

  Make(6, false, "wrong");
  device = Camera(0)->parent();
  EXPECT_TRUE(Until([&] { return HasLine(window_->EventList(), "The user name or password is incorrect!"); }, 30000));
  EXPECT_EQ(image(), corvel::kImageDeviceOffline);
}

TEST_F(MainWindow, EightThreadsAddingLinesWhileTheWindowClosesDoNotHangIt) {
  Make();
  const HWND handle = window_->Handle();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100000 && !stop; ++i) {
        if (corvel::mainwnd::PostEventLine(handle, 0, 0, "thread " + std::to_string(t))) ++posted;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  EXPECT_TRUE(Until([&] { return window_->EventList()->topLevelItemCount() >= 51; }, 30000));
  window_.reset();  // the lines keep coming while the window goes
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(posted.load(), 0);
}

// A device file damaged part way loads what it can, is kept aside, and the operator is told in
// the event list.
TEST_F(MainWindow, ADamagedDeviceFileIsToldAndKeptAside) {
  WriteDevData(ep_.address, ep_.port, 4);
  const auto file = HomeDir() / "DevData.xml";
  const auto size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, size * 2 / 3);
  corvel::MainStart start;
  window_ = std::make_unique<TfrmMain>(start);
  window_->show();
  QTreeWidget* list = window_->EventList();
  bool told = false;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    told = told || list->topLevelItem(i)->text(3).toStdString().find("DevData.xml") != std::string::npos;
  EXPECT_TRUE(told);
  EXPECT_TRUE(std::filesystem::exists(HomeDir() / "DevData.xml.bad"));
}

TEST_F(MainWindow, TheEventListKeepsFiftyOneLinesNewestOnTop) {
  Make();
  for (int i = 0; i < 60; ++i) window_->AddEventLine(7, "line " + std::to_string(i), 9);
  QTreeWidget* list = window_->EventList();
  ASSERT_EQ(list->topLevelItemCount(), 51);
  EXPECT_EQ(list->topLevelItem(0)->text(3).toStdString(), "line 59");
  EXPECT_EQ(list->topLevelItem(50)->text(3).toStdString(), "line 9");
}

TEST_F(MainWindow, AnAlarmMarkClearsAfterTenSecondsAlsoInCellEightyOfEightyOne) {
  corvel::WriteSettingBool("UseBigChan", true);
  Make();
  ASSERT_EQ(window_->CellCount(), 81);
  for (int cell : {0, 79, 80}) {
    window_->SetAlarmMark(cell, 1000);
    auto* button = window_->Frame()->GetChannel(cell)->CB()->Button(1);
    EXPECT_TRUE(button->Down());
    window_->ExpireAlarmMarks(11000);
    EXPECT_TRUE(button->Down()) << cell;
    window_->ExpireAlarmMarks(11001);
    EXPECT_FALSE(button->Down()) << cell;
  }
}

TEST_F(MainWindow, RecordLengthsOutsideTheirBoundsTakeTheDefaults) {
  struct Case {
    int record_len, alarm_len, want_record, want_alarm;
  };
  for (const Case c : {Case{4, 9, 30, 15}, Case{5, 10, 5, 10}, Case{60, 999, 60, 999}, Case{61, 1000, 30, 15}}) {
    SCOPED_TRACE(std::to_string(c.record_len) + "/" + std::to_string(c.alarm_len));
    WriteFile(HomeDir() / "data" / "RecordInfo.xml", "<Root><Param RecordLen=\"" + std::to_string(c.record_len) +
                                                         "\" AlarmLen=\"" + std::to_string(c.alarm_len) +
                                                         "\"/></Root>");
    Make();
    ASSERT_NE(window_->Recorder(), nullptr);
    EXPECT_EQ(window_->Recorder()->RecordLen, c.want_record);
    EXPECT_EQ(window_->Recorder()->AlarmLen, c.want_alarm);
    window_.reset();
  }
}

TEST_F(MainWindow, WindowSizeAndSkinSettingsAtTheirBounds) {
  struct Case {
    int winw, skinui, width;
  };
  for (const Case c : {Case{100, 3, 1050}, Case{101, 6, 1050}, Case{1200, 0, 1200}}) {
    SCOPED_TRACE(std::to_string(c.winw) + ", skin " + std::to_string(c.skinui));
    corvel::WriteSettingInt("WINW", c.winw);
    corvel::WriteSettingInt("SKINUI", c.skinui);
    Make(6, true);
    EXPECT_EQ(window_->width(), c.width);
    EXPECT_GE(window_->height(), 666);
    // Folders 3 and 6 do not exist: the blue skin.
    EXPECT_EQ(std::filesystem::path(corvel::SkinPath()).parent_path().filename(), "blue");
    window_.reset();
  }
}

// The maximise button maximises and restores to the size the window had; a window closed
// maximised starts maximised again, and its button restores it to the last normal size, not to
// the whole screen.
TEST_F(MainWindow, MaximiseThenRestoreAndTheStateComesBackAtTheNextStart) {
  const QSize normal(1100, 700);
  Make(6, true);
  window_->resize(normal);
  QApplication::processEvents();
  ASSERT_TRUE(window_->btnMaxsize->isVisible());
  window_->btnMaxsizeClick();
  ASSERT_TRUE(Until([&] { return window_->isMaximized(); }, 5000));
  window_->btnMaxsizeClick();
  ASSERT_TRUE(Until([&] { return !window_->isMaximized() && window_->size() == normal; }, 5000))
      << window_->width() << "x" << window_->height();
  window_->btnMaxsizeClick();
  ASSERT_TRUE(Until([&] { return window_->isMaximized(); }, 5000));
  window_.reset();  // closed maximised
  Make(6, true);
  EXPECT_TRUE(Until([&] { return window_->isMaximized(); }, 5000));
  window_->btnMaxsizeClick();
  EXPECT_TRUE(Until([&] { return !window_->isMaximized() && window_->size() == normal; }, 5000))
      << window_->width() << "x" << window_->height();
  window_.reset();  // closed at its normal size
  Make(6, true);
  QApplication::processEvents();
  EXPECT_FALSE(window_->isMaximized());
  EXPECT_EQ(window_->size(), normal);
}

TEST_F(MainWindow, IndexesAreRebuiltWhenMissingDamagedOrAsked) {
  struct Case {
    const char* name;
    bool rebuild_next_time;
    std::vector<std::string> present, damaged;
    std::vector<int> rebuilt;
  };
  const std::vector<std::string> all = {"fiData2.idx", "piData2.idx", "aiData2.idx"};
  const std::vector<Case> cases = {
      {"all present", false, all, {}, {}},
      {"all present, asked", true, all, {}, {0, 1}},
      {"alarm index missing", false, {"fiData2.idx", "piData2.idx"}, {}, {2}},
      {"none", false, {}, {}, {0, 1, 2}},
      {"record index damaged", false, all, {"fiData2.idx"}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : all) std::filesystem::remove(HomeDir() / f);
    for (const auto& f : c.present) SqliteLines(HomeDir() / f, "CREATE TABLE IF NOT EXISTS t(x);");
    for (const auto& f : c.damaged) WriteFile(HomeDir() / f, std::string(4096, 'x'));
    corvel::WriteSettingBool("RebuildNextTime", c.rebuild_next_time);
    Make();
    EXPECT_EQ(window_->RebuiltIndexes(), c.rebuilt);
    EXPECT_FALSE(corvel::ReadSettingBool("RebuildNextTime", true));
    window_.reset();
  }
}

// The notice library belongs to the main window: without the library, a notice that names no
// owner of its own is a message box of the main window, even while another window is active.
TEST_F(MainWindow, NoticesWithoutAnOwnerOfTheirOwnBelongToTheMainWindow) {
  const std::string library = corvel::NoticeLibraryFileName;
  corvel::NoticeLibraryFileName = "no-such-notice-library.dll";
  Make();
  QWidget other;
  other.show();
  other.activateWindow();
  QWidget* parent = nullptr;
  bool shown = false;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      shown = true;
      parent = box->parentWidget();
      box->close();
    }
  });
  answer.start();
  corvel::ShowNotice("a notice");
  answer.stop();
  EXPECT_TRUE(shown);
  EXPECT_EQ(parent, window_.get());
  window_.reset();
  corvel::NoticeLibraryFileName = library;
}

// The updater's result (WM_UPDATE_RESULT; 1000: the download failed, an event line) counts only
// from the updater this client started: the same message from this process or from another
// process is ignored and traced.
TEST_F(MainWindow, UpdateResultsAreTakenOnlyFromTheUpdaterThisClientStarted) {
  std::mutex lock;
  std::vector<std::string> trace;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard g(lock);
    trace.push_back(line);
  });
  auto ignored = [&] {
    std::lock_guard g(lock);
    return std::count_if(trace.begin(), trace.end(),
                         [](const std::string& l) { return l.find("ignored: not the updater") != std::string::npos; });
  };
  Make();
  const std::string window = std::to_string(reinterpret_cast<uintptr_t>(window_->Handle()));
  const auto poster = corvel::test::BinDir() / "main_post_message";
  const int lines = window_->EventList()->topLevelItemCount();

  compat::PostMessage(window_->Handle(), corvel::mainwnd::WM_UPDATE_RESULT, 1000, 0);
  ASSERT_TRUE(Until([&] { return ignored() == 1; }, 10000));
  auto stranger = compat::Process::Start(poster, {window, "4024", "1000"});
  ASSERT_TRUE(stranger);
  ASSERT_TRUE(stranger->Wait(std::chrono::seconds(10)));
  ASSERT_TRUE(Until([&] { return ignored() == 2; }, 10000));
  EXPECT_EQ(window_->EventList()->topLevelItemCount(), lines);

  // The updater started through the about box's hand-off (a script that becomes the poster).
  const auto folder = HomeDir() / "updater";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "renovar") << "#!/bin/sh\nexec '" << poster.string() << "' " << window << " 4024 1000 200\n";
  std::filesystem::permissions(folder / "renovar", std::filesystem::perms::owner_all);
  ASSERT_TRUE(StartUpdater(corvel::TSoftUpdateInfo{}, window_->Handle(), folder));
  EXPECT_TRUE(Until([&] { return window_->EventList()->topLevelItemCount() > lines; }, 10000));
  EXPECT_EQ(ignored(), 2);
  window_.reset();
}

}  // namespace
