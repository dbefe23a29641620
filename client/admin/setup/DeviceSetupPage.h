#pragma once
// The device set-up page (TfrmDeviceSetup, client/admin/widgets) as the hub's device page: made
// as a child of the hub's page area and wired to the hub. GUI thread only.

class QWidget;
class TfrmAllSetup;

// The page with the hub's device manager, sessions, main window and main tree, the logged-in
// user's name for its log, camera groups of its own (loaded from CameraGroup.xml) and its
// device-change event relayed through the hub, which also takes the devices-changed flag.
QWidget* MakeDeviceSetupPage(TfrmAllSetup& Hub, QWidget* Parent);
