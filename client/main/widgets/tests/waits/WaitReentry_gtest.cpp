// Every wait of the window's roads entered again by one operator act, chosen by a seed: the test
// walks a road (a device's add, modify or delete, the test mail, the picture search, the player's
// search, wheel zoom and click, the time sync, the talk, the camera-name sync, a camera group's
// start and stop, the LAN search, the device control drop-down) while the wait routines do one
// act from the table inside each wait they open (SetWaitActHook). After each walk: nothing freed
// was used (AddressSanitizer, in .ci/run's pass), the cells in step with the tree, no session on
// the simulator for a device that is gone, and the operator told of every act refused.
//
// Covering walks first: each wait gets the first act, in the order the walk's seed gives, that
// it has not met yet, until every wait met has met every act; then (CORVEL_WAIT_SEEDS more walks,
// and bench/wait-reentry) acts drawn from the seed. Each road prints the table of wait x act
// reached: D deferred until the waits unwound, R refused with the word, P done (an act that frees
// nothing), N nothing to act on (the hub's acts while the hub is not shown), C the window closed
// (the walk's later waits then get no act). CORVEL_WAIT_SEED moves the first seed.

#include <QSpinBox>
#include <QTest>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "client/admin/setup/unLocalCfg.h"
#include "client/admin/widgets/DEVDiscovery.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/CameraGroup.h"
#include "client/core/FileIndex.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/main/DeviceCommands.h"
#include "client/main/widgets/tests/waits/WaitsFixture.h"
#include "client/main/widgets/unCameraGroup.h"
#include "client/main/widgets/wsDeviceControl.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPicView.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "client/sessions/DEVConst.h"
#include "compat/adapters.h"
#include "testbed/peers/ScriptPeer.h"
#include "tests/support/FreePort.h"

namespace {

using namespace corvel::test::waits;
namespace mw = corvel::mainwnd;

enum Act {
  kPreview,
  kSetup,
  kPlayer,
  kRecord,
  kLog,
  kPictures,
  kUserSwitch,
  kClose,
  kHubDeleteDevice,
  kHubDeleteLayer,
  kHubModifyAddress,
  kClickCell,
  kActs
};
const char* const kActNames[kActs] = {"preview", "setup", "player",     "record",    "log",        "pictures",
                                      "user",    "close", "hub delete", "hub layer", "hub modify", "cell click"};

enum Road {
  kAdd,
  kModify,
  kDelete,
  kTestMail,
  kPictureSearch,
  kPlayback,
  kTimeSync,
  kTalk,
  kNameSync,
  kGroup,
  kLanSearch,
  kDeviceControl,
};
const char* const kRoadNames[] = {"DeviceAdd",      "DeviceModify",   "DeviceDelete", "TestMail",
                                  "PictureSearch",  "Playback",       "TimeSync",     "TalkStart",
                                  "CameraNameSync", "GroupStartStop", "LanSearch",    "DeviceControl"};

constexpr const char* kLayerGuid = "7A1B2C3D4E5F60718293A4B5C6D7E8F9";
constexpr const char* kDeviceGuid = "5E1D2C3B4A5948576655443322110099";

int EnvInt(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : otherwise;
}

class Reentry : public WaitsWindow, public ::testing::WithParamInterface<Road> {
 protected:
  // The tree: the NVR "nvr" in the layer "branch" under the root.
  void MakeWindow() {
    const std::string master = "8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F";
    WriteFile(HomeDir() / "DevData.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n <_" + master +
                  " Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\"/>\n <_" + kLayerGuid +
                  " Name=\"branch\" Master=\"0\" PGUID=\"" + master + "\" DOT=\"1\">\n  <_" + kDeviceGuid +
                  " Name=\"nvr\" DOT=\"3\" Host=\"" + ep_.address + "\" User=\"admin\" Pwd=\"12345\" Port=\"" +
                  std::to_string(ep_.port) +
                  "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"4\">\n"
                  "   <CAMERA C1=\"Front gate\" C2=\"Cam 2\" C3=\"Cam 3\" C4=\"Cam 4\"/>\n  </_" +
                  kDeviceGuid + ">\n </_" + kLayerGuid + ">\n</Root>\n");
    window_ = std::make_unique<corvel::TfrmMain>(corvel::MainStart{});
    window_->resize(1200, 800);
    window_->show();
    corvel::TfrmMain* w = window_.get();
    window_->LoginDialog = [w](corvel::TfrmMain::TLoginAsk&) { return w->CurrentUser(); };
  }

  // The act for a wait at Site. Covering: the first act in the seed's order that this wait has
  // not met yet, and once it has met them all the cell click (it ends nothing, so the waits after
  // it are reached too). Else drawn from the seed.
  int ChooseAct(const std::string& site) {
    if (!covering_) return static_cast<int>(rng_() % kActs);
    const auto& met = table_[site];
    for (int i = 0; i < kActs; ++i)
      if (const int act = (seed_ + i) % kActs; met.find(act) == met.end()) return act;
    return kClickCell;
  }
  bool Covered() const {
    for (const auto& [wait, acts] : table_)
      if (static_cast<int>(acts.size()) < kActs) return false;
    return !table_.empty();
  }

  TfrmDeviceSetup* ShownDevicePage() {
    auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
    if (hub == nullptr || !hub->isVisible()) return nullptr;
    auto* page = dynamic_cast<TfrmDeviceSetup*>(hub->PageWidget(TfrmAllSetup::Device));
    return page != nullptr && page->isVisible() ? page : nullptr;
  }

  // One act inside the wait at Site; its outcome's letter.
  char Perform(int act) {
    const int deferred = corvel::DeferredActs();
    const auto deferred_or_done = [&] { return corvel::DeferredActs() > deferred ? 'D' : 'P'; };
    switch (act) {
      case kPreview:
      case kSetup:
      case kPlayer:
      case kRecord:
      case kLog:
      case kPictures: {
        static const int pages[] = {mw::kPagePreview, mw::kPageSetup, mw::kPagePlayer,
                                    mw::kPageRecord,  mw::kPageLog,   mw::kPagePictures};
        window_->SwitchPage(nullptr, pages[act]);
        return deferred_or_done();
      }
      case kUserSwitch:
        window_->btnReLoginClick();
        return deferred_or_done();
      case kClose:
        if (!window_->isVisible()) return 'N';
        window_->close();
        closed_ = !window_->isVisible();
        return closed_ ? 'C' : 'P';
      case kHubDeleteDevice:
      case kHubDeleteLayer:
      case kHubModifyAddress: {
        TfrmDeviceSetup* page = ShownDevicePage();
        if (page == nullptr) return 'N';
        QTreeWidgetItem* node =
            NodeNamed(page->tvMain, act == kHubDeleteLayer ? QStringLiteral("branch") : QStringLiteral("nvr"));
        if (node == nullptr) return 'N';
        // The page's own dialog and confirmation hooks stay (the road's may be running): the
        // act is to be refused before either is asked.
        page->LastNotice.clear();
        page->tvMain->setCurrentItem(node);
        if (act == kHubModifyAddress)
          page->actPropertyExecute();
        else
          page->actDeleteExecute();
        if (page->LastNotice == kBusy) return 'R';
        faults_.push_back(std::string(kActNames[act]) + " went through inside a wait");
        return 'P';
      }
      case kClickCell: {
        int cell = 0;
        for (int i = 0; i < window_->Frame()->ChannelCount(); ++i)
          if (TNetDVRDataBase* r = window_->ReaderOfCell(i); r != nullptr && window_->GUIDOfReader(r) == kDeviceGuid)
            cell = i;
        window_->PreviewMouseDown(window_->Frame()->GetChannel(cell), Qt::LeftButton, 5, 5);
        return 'P';
      }
      default:
        return 'N';
    }
  }

  void HookOn() {
    corvel::SetWaitActHook([this](const corvel::TWaitSite& site) {
      if (closed_) return;  // the operator has no window left to act in
      const int act = ChooseAct(site.Name());
      const char outcome = Perform(act);
      walk_acts_ += " " + site.Name() + "=" + kActNames[act];
      std::string& cell = table_[site.Name()][act];
      if (cell.find(outcome) == std::string::npos) cell += outcome;
      if ((act <= kUserSwitch && outcome != 'D'))
        faults_.push_back(std::string(kActNames[act]) + " was not kept at " + site.Name());
    });
  }
  void HookOff() { corvel::SetWaitActHook(nullptr); }

  // The kept acts done, then the invariants of the walk.
  void Settle(const std::string& walk) {
    HookOff();
    SCOPED_TRACE(walk);
    EXPECT_TRUE(Until([] { return !corvel::LeaveAsked() && !corvel::WaitOpen(); }, 30000)) << "kept acts stay";
    if (closed_) {
      EXPECT_FALSE(window_->isVisible());
      window_.reset();
      EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 30000)) << "a session outlived the window";
      LeakCheck(walk);
      return;
    }
    EXPECT_TRUE(CellsInStep());
    // The player page kept hidden plays nothing (a click's open ended by a page switch).
    for (QWidget* child : window_->findChildren<QWidget*>()) {
      auto* player = dynamic_cast<corvel::TfrmLocalPlayer*>(child);  // no Q_OBJECT: not findChild
      if (player == nullptr || player->isVisible()) continue;
      for (int w = 0; w < corvel::kPlayWindows; ++w) {
        EXPECT_FALSE(player->Cell(w)->Previewing()) << "window " << w << " plays on the hidden player page";
      }
    }
    corvel::TDeviceManager* devices = window_->DeviceTreeData();
    if (devices->FindNode(kDeviceGuid) == nullptr && devices->FindDevice(ep_.address, ep_.port) == nullptr) {
      EXPECT_TRUE(Until([&] { return SimSessions() == 0; }, 30000)) << "a deleted device's session is left";
    }
    for (const std::string& f : faults_) ADD_FAILURE() << f;
    faults_.clear();
    window_.reset();
    Until([&] { return SimSessions() == 0; }, 30000);
    LeakCheck(walk);
  }
  // Under AddressSanitizer, what this walk left unreachable is reported with the walk's acts.
  void LeakCheck(const std::string& walk) {
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0) ADD_FAILURE() << walk << " leaked; its acts:" << walk_acts_;
#else
    (void)walk;
#endif
  }

  // Everything a road needs before its walk, with the hook off.
  void Prepare(Road road) {
    MakeWindow();
    ASSERT_TRUE(window_->LoggedIn());
    WaitOnline();
    QTreeWidgetItem* camera = window_->CameraNode("nvr", 0);
    ASSERT_NE(camera, nullptr) << "the tree did not load";
    ASSERT_NE(Show(camera), nullptr);
    (void)road;
  }

  // The road's own acts, with the hook on around them.
  void Walk(Road road) {
    switch (road) {
      case kAdd: {
        TfrmDeviceSetup* page = OpenDevicePage();
        ASSERT_NE(page, nullptr);
        page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("branch")));
        page->actAddDeviceExecute();
        TfrmDVRDevice* dialog = page->AddDialog;
        ASSERT_NE(dialog, nullptr);
        FillAdd(dialog, 2, false);  // the names are read: one more wait
        HookOn();
        page->AddDeviceFromDialog(dialog);
        break;
      }
      case kModify: {
        TfrmDeviceSetup* page = OpenDevicePage();
        ASSERT_NE(page, nullptr);
        page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("nvr")));
        // The dialog's loop, as a wait of its own; a new IP type logs out and in again.
        page->RunModal = [](QDialog* d) {
          corvel::WaitWithMessages(20);
          auto* dialog = static_cast<TfrmDVRDevice*>(d);
          dialog->SelectIPType(dialog->IPTypeCode() == 0 ? 1 : 0);
          return static_cast<int>(QDialog::Accepted);
        };
        HookOn();
        page->actPropertyExecute();
        break;
      }
      case kDelete: {
        TfrmDeviceSetup* page = OpenDevicePage();
        ASSERT_NE(page, nullptr);
        page->tvMain->setCurrentItem(NodeNamed(page->tvMain, QStringLiteral("nvr")));
        page->Confirm = [](const std::string&, int) {
          corvel::WaitWithMessages(20);  // the countdown box's loop
          return true;
        };
        HookOn();
        page->actDeleteExecute();
        break;
      }
      case kTestMail: {
        window_->SwitchPage(nullptr, mw::kPageSetup);
        auto* hub = dynamic_cast<TfrmAllSetup*>(window_->PageWindow());
        ASSERT_NE(hub, nullptr);
        hub->OpenPage(TfrmAllSetup::Param);
        auto* page = dynamic_cast<TfrmLocalCfg*>(hub->PageWidget(TfrmAllSetup::Param));
        ASSERT_NE(page, nullptr);
        const auto set = [&](const char* key, const char* text) {
          static_cast<QLineEdit*>(page->Control(key))->setText(QString::fromUtf8(text));
        };
        set("MailAddr", "127.0.0.1");
        static_cast<QSpinBox*>(page->Control("MailPort"))->setValue(smtp_->port());
        set("MailUser", "ops@corvel.test");
        set("MailPassword", "Mail-Pa55");
        set("MailRecvAddr", "guard@corvel.test");
        set("MailRecvUser", "Night shift");
        HookOn();
        page->btnTestMailClick();
        break;
      }
      case kPictureSearch: {
        window_->SwitchPage(nullptr, mw::kPagePictures);
        auto* page = dynamic_cast<corvel::TfrmPicView*>(window_->PageWindow());
        ASSERT_NE(page, nullptr);
        HookOn();
        page->Search(false);
        break;
      }
      case kPlayback: {
        window_->SwitchPage(nullptr, mw::kPagePlayer);
        auto* page = dynamic_cast<corvel::TfrmLocalPlayer*>(window_->PageWindow());
        ASSERT_NE(page, nullptr);
        page->AddCameraFromTree(window_->CameraNode("nvr", 0));
        ASSERT_TRUE(Until([&] { return !page->Searching(); }));
        HookOn();
        page->SearchPanel()->btnSearchFile->OnClick(page->SearchPanel()->btnSearchFile);
        if (page->dgFileTimeBar->OnWheel) page->dgFileTimeBar->OnWheel(1);
        if (page->dgFileTimeBar->OnClickAt) page->dgFileTimeBar->OnClickAt(page->dgFileTimeBar->width() / 2, 1, 0);
        break;
      }
      case kTimeSync:
        window_->DeviceTree()->setCurrentItem(window_->CameraNode("nvr", 0)->parent());
        HookOn();
        window_->mniSyncTimeClick(static_cast<int>(mw::TDeviceAction::SyncTime));
        break;
      case kTalk:
        HookOn();
        window_->actStartVoiceExecute();
        if (window_ && window_->isVisible() && window_->ReaderOfCell(0) != nullptr) window_->actStartVoiceExecute();
        break;
      case kNameSync:
        window_->DeviceTree()->setCurrentItem(window_->CameraNode("nvr", 0)->parent());
        HookOn();
        window_->actAsyncCamExecute();
        break;
      case kGroup: {
        corvel::TfrmCameraGroup* panel = window_->CameraGroupPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_GT(panel->Tree()->topLevelItemCount(), 0);
        panel->Tree()->setCurrentItem(panel->Tree()->topLevelItem(0));
        HookOn();
        panel->mniGroupExecClick();  // start
        if (window_->isVisible() && window_->CameraGroupPanel() == panel) {
          panel->Tree()->setCurrentItem(panel->Tree()->topLevelItem(0));
          panel->mniGroupExecClick();  // stop
        }
        break;
      }
      case kLanSearch: {
        window_->Action("actFindDevice")->trigger();
        auto* discovery = dynamic_cast<TfrmDEVDiscovery*>(window_->findChild<QWidget*>("frmDEVDiscovery"));
        ASSERT_NE(discovery, nullptr);
        discovery->chkSearchAdd->setChecked(false);  // no joining: the search alone
        HookOn();
        discovery->btnSearchClick();
        break;
      }
      case kDeviceControl: {
        window_->Action("actReboot")->trigger();
        corvel::TfrmDeviceControl* d = window_->DeviceControlDropDown();
        ASSERT_NE(d, nullptr);
        d->WaitAfter = 100;
        d->WaitAtEnd = 50;
        d->SetChecked(0, true);
        HookOn();
        d->ONReboot(corvel::TfrmDeviceControl::kSetTime);
        break;
      }
    }
  }

  void PrintTable(Road road) {
    std::cout << "wait x act reached, road " << kRoadNames[road] << " (" << seeds_run_ << " seeds):\n";
    std::cout << "  " << std::string(44, ' ');
    for (int a = 0; a < kActs; ++a) std::cout << " " << std::string(kActNames[a]).substr(0, 5);
    std::cout << "\n";
    for (const auto& [wait, acts] : table_) {
      std::string name = wait.size() > 44 ? wait.substr(wait.size() - 44) : wait;
      std::cout << "  " << name << std::string(44 - name.size(), ' ');
      for (int a = 0; a < kActs; ++a) {
        const auto it = acts.find(a);
        const std::string cell = it == acts.end() ? "-" : it->second;
        std::cout << " " << cell << std::string(cell.size() < 5 ? 5 - cell.size() : 0, ' ');
      }
      std::cout << "\n";
    }
  }

  int seed_ = 0;
  bool covering_ = true;
  std::string walk_acts_;
  int seeds_run_ = 0;
  std::mt19937 rng_;
  bool closed_ = false;
  std::vector<std::string> faults_;
  std::map<std::string, std::map<int, std::string>> table_;
  std::unique_ptr<corvel::testbed::SmtpPeer> smtp_;
  std::unique_ptr<devsim::Simulator> lan_;
};

TEST_P(Reentry, EveryWaitOfTheRoadMeetsEveryAct) {
  const Road road = GetParam();
  AnswerTimedBoxes();
  if (road == kTestMail) {
    corvel::testbed::SmtpPeer::Options o;
    o.user = "ops@corvel.test";
    o.password = "Mail-Pa55";
    o.plain_auth = true;
    o.port = 20000 + (getpid() * 7) % 9000;
    smtp_ = std::make_unique<corvel::testbed::SmtpPeer>(corvel::test::BinDir(), HomeDir() / "smtp", o);
    ASSERT_TRUE(smtp_->Start()) << smtp_->error();
  }
  if (road == kPictureSearch) MakePictures(25);
  if (road == kGroup) {
    std::string items;
    for (int i = 0; i < 4; ++i)
      items += "<I" + std::to_string(i + 1) + " HOST=\"" + ep_.address + "\" PORT=\"" + std::to_string(ep_.port) +
               "\" CHANNEL=\"" + std::to_string(i) + "\" NAME=\"c\"/>";
    WriteFile(HomeDir() / "data" / "CameraGroup.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><G0 NAME=\"Yard\" SPLITTER=\"4\" INTERVAL=\"1\" "
              "SUBSTREAM=\"1\">" +
                  items + "</G0></Root>\n");
  }
  if (road == kLanSearch) {
    lan_ = devsim::testing::StartSimulator(devsim::testing::HikSearchConfig());
    ASSERT_TRUE(lan_);
    const auto ep = lan_->SearchEndpoint();
    const std::string text = ep.address + ":" + std::to_string(ep.port);
    for (const char* v : {"CORVEL_SADP_ENDPOINT", "DHPLUGIN_SEARCH_ENDPOINT", "NETSDK_SEARCH_ENDPOINT"})
      setenv(v, text.c_str(), 1);
    const std::string nobody = "127.0.0.1:" + std::to_string(corvel::test::FreeLoopbackPort(SOCK_DGRAM));
    setenv("CORVEL_ONVIF_DISCOVERY", nobody.c_str(), 1);
    setenv("CORVEL_ONVIF_PROBE_MS", "300", 1);
    compat::SetAdapterOverride({"127.0.0.1"});
  }

  const int first = EnvInt("CORVEL_WAIT_SEED", 0);
  const int more = EnvInt("CORVEL_WAIT_SEEDS", 0);
  // Covering walks until every wait met has met every act (at least one per act, at most three),
  // then any more asked for with acts drawn from their seed.
  const int covering = 3 * kActs;
  for (int s = 0; s < covering + more; ++s) {
    covering_ = s < covering;
    if (covering_ && s >= kActs && Covered()) continue;
    seed_ = first + s;
    rng_.seed(static_cast<unsigned>(seed_));
    closed_ = false;
    walk_acts_.clear();
    const std::string walk = std::string(kRoadNames[road]) + " seed " + std::to_string(seed_);
    Prepare(road);
    if (HasFatalFailure()) return;
    Walk(road);
    HookOff();
    if (HasFatalFailure()) return;
    Settle(walk);
    ++seeds_run_;
  }
  std::set<std::string> incomplete;
  for (const auto& [wait, acts] : table_)
    if (static_cast<int>(acts.size()) < kActs) incomplete.insert(wait);
  PrintTable(road);
  EXPECT_FALSE(table_.empty()) << "the road met no wait";
  for (const std::string& wait : incomplete) ADD_FAILURE() << wait << " did not meet every act";
  if (road == kLanSearch) {
    for (const char* v : {"CORVEL_SADP_ENDPOINT", "DHPLUGIN_SEARCH_ENDPOINT", "NETSDK_SEARCH_ENDPOINT",
                          "CORVEL_ONVIF_DISCOVERY", "CORVEL_ONVIF_PROBE_MS"})
      unsetenv(v);
    compat::ClearAdapterOverride();
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, Reentry,
                         ::testing::Values(kAdd, kModify, kDelete, kTestMail, kPictureSearch, kPlayback, kTimeSync,
                                           kTalk, kNameSync, kGroup, kLanSearch, kDeviceControl),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(kRoadNames[info.param]);
                         });

}  // namespace
