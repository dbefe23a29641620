// The pure parts of the device commands: the tree search's kinds and matches, the device-tree
// menu by node kind, make and right, the texts, the login comparison and the web address.

#include "client/main/DeviceCommands.h"

#include <gtest/gtest.h>

#include "client/core/DeviceTree.h"
#include "client/sessions/HikNetDVRCore.h"

namespace {

using namespace corvel::mainwnd;

TEST(DeviceCommandsFind, KindsOfSearchTexts) {
  struct Case {
    const char* text;
    int kind;
  };
  for (const Case c : {Case{"10.0.0.7", 1}, Case{" 10.0.0.7 ", 1}, Case{"12", 0}, Case{"-3", 0}, Case{"12a", 2},
                       Case{"Gate", 2}, Case{"10.0.0", 2}, Case{"-", 2}, Case{"+", 2}})
    EXPECT_EQ(FindKind(c.text), c.kind) << c.text;
}

TEST(DeviceCommandsFind, MatchesByKindFromThePosition) {
  const std::vector<TFindNode> nodes = {
      {"Root", false, "", ""},
      {"Yard NVR", true, "10.0.0.17", "Yard NVR"},
      {"Hall 12", false, "", ""},
      {"Front", true, "10.0.0.1", "front door 12"},
      {"Camera 10.0.0.1 east", false, "", ""},
  };
  struct Case {
    const char* text;
    int from;
    int found;
  };
  for (const Case c : {
           // An address matches the device of exactly that host, else any caption containing it.
           Case{"10.0.0.1", -1, 3},
           Case{"10.0.0.1", 3, 4},
           Case{"10.0.0.17", -1, 1},
           // A whole number matches captions only, never a device name.
           Case{"12", -1, 2},
           Case{"12", 2, -1},
           // Other text: captions or device names, ignoring case.
           Case{"DOOR", -1, 3},
           Case{"yard", -1, 1},
           Case{"yard", 1, -1},
           Case{"   ", -1, -1},
           Case{"none", -1, -1},
       })
    EXPECT_EQ(FindNodeIndex(nodes, c.from, c.text), c.found) << c.text << " from " << c.from;
}

TEST(DeviceCommandsMenu, EntriesByNodeKindMakeAndRight) {
  using V = std::vector<std::string>;
  const V every = {"mniOpenBehind", "mniOpenLayer"};
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Camera, 0, true, true), every);
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Root, 0, true, true), every);
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Layer, 0, false, true),
            (V{"mniRename", "mniOpenLayer", "mniCloseLayer", "mniOpenBehind"}));
  // Without the preview frame (the settings pages) the menu keeps what needs no cell.
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Device, 0, true, false),
            (V{"mniIEConfig", "mniAsyncCam", "mniChangePassword", "mniProperties1", "N1", "mniSyncTime", "mniRename",
               "mniReboot"}));
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Device, 18, true, false).front(), "mniRemoteCfg");
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Layer, 0, true, false), V{"mniRename"});
  EXPECT_TRUE(DeviceMenuEntries(TNodeKind::Camera, 0, true, false).empty());

  const V hik_admin = {"mniIEConfig", "mniAsyncCam", "mniChangePassword", "mniProperties1", "N1",
                       "mniSyncTime", "mniRename",   "mniReboot",         "mniCloseLayer",  "mniOpenBehind",
                       "mniOpenLayer"};
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Device, 0, true, true), hik_admin);
  // Without the set-up right: no password, rename or remote configuration.
  const V xm_viewer = {"mniIEConfig", "mniAsyncCam",   "mniProperties1", "N1",          "mniSyncTime",
                       "mniReboot",   "mniCloseLayer", "mniOpenBehind",  "mniOpenLayer"};
  EXPECT_EQ(DeviceMenuEntries(TNodeKind::Device, 18, false, true), xm_viewer);
  const V xm_admin = DeviceMenuEntries(TNodeKind::Device, 18, true, true);
  EXPECT_EQ(xm_admin.front(), "mniRemoteCfg");
  // Make 32 plays recordings; make 12 also, has its own password entry and the video modes,
  // and no web page.
  const V make32 = DeviceMenuEntries(TNodeKind::Device, 32, true, true);
  EXPECT_NE(std::find(make32.begin(), make32.end(), "mniSDPlayer"), make32.end());
  const V make12 = DeviceMenuEntries(TNodeKind::Device, 12, true, true);
  for (const char* e : {"mniSDPlayer", "mniChangeDevPassword", "N2", "mniFlipV", "mniFrequency50"})
    EXPECT_NE(std::find(make12.begin(), make12.end(), e), make12.end()) << e;
  EXPECT_EQ(std::find(make12.begin(), make12.end(), "mniIEConfig"), make12.end());
  EXPECT_EQ(std::find(hik_admin.begin(), hik_admin.end(), "mniStartVoice"), hik_admin.end());
}

TEST(DeviceCommandsTexts, NoticesLogsAndTotals) {
  EXPECT_EQ(CommandNoticeText("NVR", TDeviceAction::Reboot, true), "Device NVR Reboot Success!");
  EXPECT_EQ(CommandNoticeText("NVR", TDeviceAction::SyncTime, false), "Device NVR Synchron time Failure!");
  EXPECT_EQ(CommandLogText("NVR", TDeviceAction::Reboot, true), "DeviceNVRRebootSuccess");
  EXPECT_EQ(CommandLogText("NVR", TDeviceAction::Shutdown, false), "Device NVR Shutdown Failure");
  EXPECT_EQ(BatchNoticeText(TDeviceAction::Reboot, 2, 1),
            "Device RebootResult:\rDevice count 2\rsuccessful operation 1");
  EXPECT_EQ(DeviceWebAddress("10.0.0.5", 80), "http://10.0.0.5");
  EXPECT_EQ(DeviceWebAddress("cam.local", 8080), "http://cam.local:8080");
}

TEST(DeviceCommandsLogin, OnlyTheLoginFieldsCount) {
  THikNetDVR session;
  corvel::TNetDVR node;
  node.Host = session.Host = "10.0.0.9";
  node.Port = 8000;
  session.Port = 8000;
  node.User = session.UserName = "admin";
  node.Pwd = session.Password = "12345";
  node.SDKVendor = 0;
  EXPECT_FALSE(LoginDiffers(session, node));
  // The channel count and the name are no part of the login; a make without a class of its
  // own (12) takes the Hik class and is no change either.
  node.ChannelCount = 16;
  node.DVRName = "renamed";
  node.SDKVendor = 12;
  EXPECT_FALSE(LoginDiffers(session, node));
  struct Case {
    const char* name;
    std::function<void(corvel::TNetDVR&)> change;
  };
  for (const Case& c : std::vector<Case>{{"host", [](auto& n) { n.Host = "10.0.0.10"; }},
                                         {"port", [](auto& n) { n.Port = 8001; }},
                                         {"password", [](auto& n) { n.Pwd = "new"; }},
                                         {"user", [](auto& n) { n.User = "viewer"; }},
                                         {"ip type", [](auto& n) { n.IPType = 1; }},
                                         {"make", [](auto& n) { n.SDKVendor = 1; }}}) {
    corvel::TNetDVR changed = node;
    c.change(changed);
    EXPECT_TRUE(LoginDiffers(session, changed)) << c.name;
  }
}

}  // namespace
