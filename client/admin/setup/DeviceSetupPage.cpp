#include "DeviceSetupPage.h"

#include <memory>

#include "AdminSession.h"
#include "client/core/CameraGroup.h"
#include "unAllSetup.h"
#include "unDeviceSetup.h"

QWidget* MakeDeviceSetupPage(TfrmAllSetup& Hub, QWidget* Parent) {
  auto* page = new TfrmDeviceSetup(Parent);
  page->DeviceManager = Hub.DeviceManager;
  page->DVRMgr = Hub.Sessions;
  page->MainWindow = Hub.MainHandle;
  page->MainTree = Hub.MainTree;
  page->UserName = corvel::LoginName();
  // The client keeps no group manager of its own yet: the page owns one over the same file, and
  // the main window reloads the file on WM_CAMERA_GROUPS_CHANGED.
  page->OwnedGroups = std::make_unique<corvel::TCameraGroupMgr>();
  page->OwnedGroups->Load(-1);
  page->CameraGroups = page->OwnedGroups.get();
  page->LoadGroupTree();
  TfrmAllSetup* hub = &Hub;
  page->OnDeviceChange = [hub, page](QObject*, corvel::TNetDVR* Device, int Kind) {
    hub->DevicesChanged = true;
    hub->RelayDeviceChange(page, Device, Kind);
  };
  return page;
}
