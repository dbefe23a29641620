// The settings hub: pages gated by the logged-in role's rights, the pages made once and docked,
// the record, alarm and map pages closing the others, the device page through its factory (a
// placeholder without one), and the save messages that reach a stand-in main window: 17692/100
// sent by the time a plain save returns, 4027 posted after an accepted restart, 101 for alarms.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <vector>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unAllSetup.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/admin/setup/unUserManager.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceTree.h"
#include "client/core/MainMessages.h"
#include "client/core/widgets/UIData.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::mainwnd::WM_RESTART_APP;
using corvel::mainwnd::WM_SETTINGS_CHANGED;
using corvel::test::HomeDir;

struct Message {
  UINT msg;
  WPARAM w;
};

// A page that counts its close handler runs.
class CountingPage : public QWidget {
 public:
  using QWidget::QWidget;
  int Closes = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    ++Closes;
    QWidget::closeEvent(e);
  }
};

class AllSetupTest : public corvel::test::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    main_ = std::make_unique<QWidget>();
    handle_ = compat::WidgetHandle(main_.get(), [this](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
      messages_.push_back({msg, w});
      return 0;
    });
  }
  void TearDown() override {
    DeviceSetupPageFactory() = nullptr;
    main_.reset();
    AdminTest::TearDown();
  }
  std::unique_ptr<TfrmAllSetup> Hub(bool show = true) {
    auto hub = std::make_unique<TfrmAllSetup>(owner_.get());
    hub->MainHandle = handle_;
    hub->setGeometry(owner_->rect());
    if (show) hub->show();
    return hub;
  }
  // Counting pages in every slot but the user page.
  std::vector<CountingPage*>& CountingFactories(TfrmAllSetup& hub) {
    static std::vector<CountingPage*> made;
    made.assign(TfrmAllSetup::PageCount, nullptr);
    for (int p : {TfrmAllSetup::Param, TfrmAllSetup::Record, TfrmAllSetup::Alarm, TfrmAllSetup::Map})
      hub.Factories[p] = [p](TfrmAllSetup&, QWidget* parent) -> QWidget* {
        return made[static_cast<size_t>(p)] = new CountingPage(parent);
      };
    DeviceSetupPageFactory() = [](TfrmAllSetup&, QWidget* parent) -> QWidget* {
      return made[TfrmAllSetup::Device] = new CountingPage(parent);
    };
    return made;
  }

  std::unique_ptr<QWidget> main_;
  HWND handle_ = nullptr;
  std::vector<Message> messages_;
};

TEST_F(AllSetupTest, TheMapPageIsTheEditorAndTheRecordPageAfterItTellsTheMainWindowToReload) {
  Login(1);
  auto hub = Hub(false);
  hub->Factories[TfrmAllSetup::Record] = [](TfrmAllSetup&, QWidget* parent) -> QWidget* {
    return new CountingPage(parent);
  };
  hub->show();
  hub->actMapExecute();
  auto* map = dynamic_cast<TfrmMapEditor*>(hub->PageWidget(TfrmAllSetup::Map));
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(map->MainHandle, handle_);
  EXPECT_EQ(map->Role, LoginUser->Role);
  EXPECT_EQ(map->lbTitle->text(), QStringLiteral("EMap Editor"));
  EXPECT_TRUE(map->actEditorMode->isVisible());
  corvel::test::SaveShot(hub.get(), "admin", "setup-hub-map.png");
  QApplication::processEvents();
  const auto reloads = [&] {
    return std::count_if(messages_.begin(), messages_.end(), [](const Message& m) { return m.msg == WM_EMAP_CHANGED; });
  };
  EXPECT_EQ(reloads(), 0);
  hub->actRecordManagerExecute();
  EXPECT_FALSE(map->isVisible());
  EXPECT_TRUE(map->Closing);
  EXPECT_TRUE(corvel::test::Until([&] { return reloads() == 1; }));  // posted by the map page's close
}

TEST_F(AllSetupTest, WithoutTheSetupRightsNoPageOpensAndOnlyTheMapButtonIsEnabled) {
  TRole* r = AddRole("viewer", 3, {{1, 0u}, {6, 1u}});
  LoginUser = AddUser("viewer", r, 3);
  auto hub = Hub();
  for (int p = 0; p < TfrmAllSetup::PageCount; ++p) {
    EXPECT_EQ(hub->BarButton(static_cast<TfrmAllSetup::TPage>(p))->Enabled(), p == TfrmAllSetup::Map) << p;
    EXPECT_EQ(hub->PageWidget(static_cast<TfrmAllSetup::TPage>(p)), nullptr) << p;
  }
  hub->actUserManagerExecute();  // a disabled action runs nothing
  EXPECT_EQ(hub->PageWidget(TfrmAllSetup::User), nullptr);
  corvel::test::SaveShot(hub.get(), "admin", "setup-hub-no-rights.png");
}

TEST_F(AllSetupTest, TheFirstAllowedPageOpensAndTheUserPageHidesItsClose) {
  TRole* r = AddRole("clerk", 2, {{1, 0b100u}, {0, ~0u}});  // (1,3) only
  LoginUser = AddUser("clerk", r, 2);
  auto hub = Hub();
  auto* page = dynamic_cast<TfrmUserManager*>(hub->PageWidget(TfrmAllSetup::User));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(page->btn1->isVisible());
  EXPECT_EQ(page->geometry(), hub->pnMain->rect());
  EXPECT_TRUE(hub->btnUser->Down());
  EXPECT_FALSE(hub->btnParamSetup->Down());
  EXPECT_TRUE(corvel::test::CountVisible(hub.get(), "QWidget") > 0);
  corvel::test::SaveShot(hub.get(), "admin", "setup-hub-users.png");
}

TEST_F(AllSetupTest, RecordAlarmAndMapPagesCloseTheOthersAndPagesAreMadeOnce) {
  Login(1);
  auto hub = Hub(false);
  const std::vector<CountingPage*>& made = CountingFactories(*hub);
  hub->show();
  ASSERT_NE(made[TfrmAllSetup::Param], nullptr);  // the first page opened by itself
  hub->actMapExecute();
  CountingPage* map = made[TfrmAllSetup::Map];
  EXPECT_EQ(made[TfrmAllSetup::Param]->Closes, 1);
  hub->actMapExecute();  // the same page again stays shown
  EXPECT_EQ(map->Closes, 0);
  EXPECT_TRUE(map->isVisible());
  hub->actDeviceManagerExecute();  // the device page closes nothing: the map page is hidden only
  EXPECT_EQ(map->Closes, 0);
  EXPECT_FALSE(map->isVisible());
  hub->actRecordManagerExecute();
  EXPECT_EQ(map->Closes, 1);
  EXPECT_FALSE(map->isVisible());
  EXPECT_EQ(made[TfrmAllSetup::Device]->Closes, 1);
  hub->actMapExecute();
  EXPECT_EQ(made[TfrmAllSetup::Map], map);  // shown again, not made again
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(map->windowTitle(), QStringLiteral("EMap Editor"));
  EXPECT_TRUE(hub->btnMap->Down());
  EXPECT_FALSE(hub->btnRecord->Down());
}

TEST_F(AllSetupTest, EachPageHidesTheOneBefore) {
  Login(1);
  auto hub = Hub(false);
  const std::vector<CountingPage*>& made = CountingFactories(*hub);
  hub->show();
  using P = TfrmAllSetup::TPage;
  for (P page : {P::Param, P::Device, P::User, P::Record, P::Alarm, P::Map, P::User, P::Device, P::Param, P::Map}) {
    hub->OpenPage(page);
    for (int other = 0; other < TfrmAllSetup::PageCount; ++other) {
      const QWidget* w = hub->PageWidget(static_cast<P>(other));
      if (w == nullptr) continue;
      EXPECT_EQ(w->isVisible(), other == page) << "page " << other << " after opening " << page;
    }
  }
  // Hidden by the user, device and parameter pages, the map page was never closed (a close
  // reloads the e-map); the alarm page closed the record page.
  EXPECT_EQ(made[TfrmAllSetup::Map]->Closes, 0);
  EXPECT_EQ(made[TfrmAllSetup::Record]->Closes, 1);
}

TEST_F(AllSetupTest, AHubSizedAfterItShowsSizesItsPagesAndTheRecordPlanShowsAllItsHours) {
  Login(1);
  auto hub = Hub();
  hub->OpenPage(TfrmAllSetup::Record);
  hub->resize(1400, 700);  // as the main window's page area does, once the hub is shown
  QApplication::processEvents();
  EXPECT_EQ(hub->pnMain->geometry(), QRect(1, 0, 1400 - 167, 700));
  EXPECT_EQ(hub->pnBar->geometry(), QRect(1400 - 166, 0, 166, 700));
  QWidget* page = hub->PageWidget(TfrmAllSetup::Record);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->size(), hub->pnMain->size());
  auto* grid = page->findChild<QWidget*>(QStringLiteral("dgRecordPlan"));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->visibleRegion().boundingRect(), grid->rect()) << "hours cut off";
}

TEST_F(AllSetupTest, TheSideBarButtonsShowTheirCaptionsInEverySkin) {
  Login(1);
  const std::string saved = corvel::SkinPath();
  for (int skin : {0, 1}) {
    corvel::SetSkinPath(corvel::SkinFolderFor(skin));
    auto hub = Hub();
    for (int i = 0; i < TfrmAllSetup::PageCount; ++i) {
      corvel::TImgBtn* b = hub->BarButton(static_cast<TfrmAllSetup::TPage>(i));
      ASSERT_TRUE(b->isVisible()) << skin << " " << i;
      EXPECT_GE(b->width(), 150);
      EXPECT_GE(b->height(), 26);
      // The face is drawn, and the caption on it: a face of its own colours with dark text.
      const QImage shot = b->grab().toImage();
      int dark = 0, face = 0;
      const QColor behind = hub->palette().color(QPalette::Window);
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          dark += c.lightness() < 80 ? 1 : 0;
          face += c != behind ? 1 : 0;
        }
      EXPECT_GT(face, shot.width() * shot.height() / 2) << "skin " << skin << ", button " << i << ": no face";
      EXPECT_GT(dark, 20) << "skin " << skin << ", button " << i << ": no caption";
    }
  }
  corvel::SetSkinPath(saved);
}

TEST_F(AllSetupTest, TheDevicePageIsWiredToTheHubAndAMissingPageShowsAPlaceholder) {
  Login(1);
  corvel::TDeviceManager tree(HomeDir() / "DevData.xml");
  {
    auto hub = Hub(false);
    hub->DeviceManager = &tree;
    hub->show();
    hub->actDeviceManagerExecute();
    auto* devices = dynamic_cast<TfrmDeviceSetup*>(hub->PageWidget(TfrmAllSetup::Device));
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->DeviceManager, &tree);
    EXPECT_EQ(devices->MainWindow, handle_);
    int relayed = -1;
    hub->OnDeviceChange = [&](QWidget* sender, corvel::TNetDVR*, int kind) {
      EXPECT_EQ(sender, devices);
      relayed = kind;
    };
    devices->OnDeviceChange(devices, nullptr, TfrmDeviceSetup::kDeleted);
    EXPECT_EQ(relayed, TfrmDeviceSetup::kDeleted);
    EXPECT_TRUE(hub->DevicesChanged);
    corvel::test::SaveShot(hub.get(), "admin", "setup-hub-devices.png");
  }
  DeviceSetupPageFactory() = [](TfrmAllSetup&, QWidget*) -> QWidget* { return nullptr; };
  auto hub = Hub();
  hub->actDeviceManagerExecute();
  QWidget* page = hub->PageWidget(TfrmAllSetup::Device);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objectName(), QStringLiteral("pnPlaceholder"));
  EXPECT_TRUE(page->isVisible());
}

TEST_F(AllSetupTest, SavesBecomeMessagesToTheMainWindow) {
  Login(1);
  auto hub = Hub();
  bool restart = false;
  // No change of language or skin: sent, so it has arrived when the save returns; no prompt.
  EXPECT_FALSE(corvel::test::Confirming(true, [&] { hub->ParamSaved(hub->LanguageCode, false, restart); }));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].msg, WM_SETTINGS_CHANGED);
  EXPECT_EQ(messages_[0].w, 100u);
  EXPECT_FALSE(restart);

  hub->AlarmSaved();
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[1].w, 101u);

  // A skin change whose count runs out: nothing restarts, 100 is sent.
  messages_.clear();
  hub->ParamSaved(hub->LanguageCode, true, restart);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].w, 100u);
  EXPECT_FALSE(restart);

  // A new language with OK: the restart is posted, nothing else is sent.
  messages_.clear();
  const std::string code = hub->LanguageCode == "chs" ? "eng" : "chs";
  EXPECT_TRUE(corvel::test::Confirming(true, [&] { hub->ParamSaved(code, false, restart); }));
  EXPECT_TRUE(restart);
  EXPECT_EQ(hub->LanguageCode, code);
  EXPECT_TRUE(corvel::test::Until([&] { return !messages_.empty(); }));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].msg, WM_RESTART_APP);
}

TEST_F(AllSetupTest, TheParameterPagesSaveReachesTheMainWindowThroughTheHub) {
  Login(1);
  auto hub = Hub();
  auto* page = dynamic_cast<TfrmLocalCfg*>(hub->PageWidget(TfrmAllSetup::Param));
  ASSERT_NE(page, nullptr);  // the first page, opened by itself
  corvel::test::SaveShot(hub.get(), "admin", "setup-hub-param.png");
  ASSERT_TRUE(page->btnSaveClick());
  ASSERT_EQ(messages_.size(), 1u);  // sent: there when Save returns
  EXPECT_EQ(messages_[0].msg, WM_SETTINGS_CHANGED);
  EXPECT_EQ(messages_[0].w, 100u);
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Success");
  // Another skin and OK: the restart is posted and the page skips its "Save Success".
  messages_.clear();
  corvel::ClearAdminNotice();
  page->cmbSkin->setCurrentIndex(2);
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { ASSERT_TRUE(page->btnSaveClick()); }));
  EXPECT_TRUE(page->Restarting);
  EXPECT_TRUE(corvel::test::Until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_[0].msg, WM_RESTART_APP);
  EXPECT_TRUE(corvel::LastAdminNotice().empty() || corvel::LastAdminNotice() != "Save Success");
}

TEST_F(AllSetupTest, CurrentSetupHubLivesWithTheHub) {
  Login(1);
  {
    auto hub = Hub(false);
    EXPECT_EQ(CurrentSetupHub, hub.get());
    int relayed = -1;
    hub->OnDeviceChange = [&](QWidget*, corvel::TNetDVR*, int kind) { relayed = kind; };
    hub->RelayDeviceChange(nullptr, nullptr, 2);
    EXPECT_EQ(relayed, 2);
  }
  EXPECT_EQ(CurrentSetupHub, nullptr);
}

}  // namespace
