// The hub's device page is the device set-up page, wired to the hub: its device manager, main
// window and tree, the logged-in user, and its device-change event relayed with the hub's flag.
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "AdminFixture.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "compat/qt/WidgetHandle.h"
#include "unAllSetup.h"
#include "unDeviceSetup.h"

namespace {

using corvel::test::AdminTest;

TEST_F(AdminTest, TheHubsDevicePageIsTheDeviceSetupPageWiredToTheHub) {
  // The login comes before the hub because the hub gates its pages by the logged-in role's rights;
  // without them the device action would run nothing and there would be no page to check.
  Login(1);
  corvel::TDeviceManager devices(corvel::test::HomeDir() / "DevData.xml");
  ASSERT_TRUE(devices.DeviceFile().Load());
  corvel::TLayer* layer = devices.AddLayer(false);
  layer->Name = "Floor";
  corvel::TNetDVR* d = layer->AddDevice();
  d->DVRName = "Hall";
  d->Host = "127.0.0.7";
  QWidget main;
  QTreeWidget tree(&main);
  corvel::FillTreeWithCameras(devices, &tree, true);
  // Declared after the devices and the tree it points to, so it is destroyed before them, and
  // before TearDown resets its parent owner_.
  TfrmAllSetup hub(owner_.get());
  hub.MainHandle = compat::WidgetHandle(&main);
  hub.MainTree = &tree;
  hub.DeviceManager = &devices;
  std::vector<int> relayed;
  hub.OnDeviceChange = [&](QWidget*, corvel::TNetDVR*, int kind) { relayed.push_back(kind); };
  hub.setGeometry(owner_->rect());
  hub.show();
  hub.actDeviceManagerExecute();
  auto* page = dynamic_cast<TfrmDeviceSetup*>(hub.PageWidget(TfrmAllSetup::Device));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->DeviceManager, &devices);
  EXPECT_EQ(page->MainTree, &tree);
  EXPECT_EQ(page->MainWindow, hub.MainHandle);
  // Login(1) builds this name from "operator" and the level.
  EXPECT_EQ(page->UserName, "operator1");
  ASSERT_NE(page->CameraGroups, nullptr);
  // Polled, so a tree filled after the action returns also passes.
  ASSERT_TRUE(corvel::test::Until([&] { return page->tvMain->topLevelItemCount() == 1; }));
  // Raised by hand, with no edit made; comparing the whole vector also catches a second relay.
  page->OnDeviceChange(page, d, TfrmDeviceSetup::kChanged);
  EXPECT_EQ(relayed, std::vector<int>{TfrmDeviceSetup::kChanged});
  EXPECT_TRUE(hub.DevicesChanged);
}

}  // namespace
