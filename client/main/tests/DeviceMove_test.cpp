// A device's move rewritten into the files that name it by address: the record plans, the alarm
// tasks and the camera groups of the old address follow it, those of other devices (another port
// of the same host among them) stay, each file read back by its own reader; a damaged group file
// is not written over, and its failure is reported.

#include "client/main/DeviceMove.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/admin/AlarmClass.h"
#include "client/core/CameraGroup.h"
#include "client/recording/RecordPlan.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::TCameraGroupMgr;
using corvel::TRecordTaskMgr;
using corvel::mainwnd::MoveDeviceKeys;
using corvel::mainwnd::TDeviceMoveFiles;
using corvel::test::HomeDir;

class DeviceMove : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = HomeDir() / "move";
    std::filesystem::create_directories(dir_);
    files_ = {dir_ / "RecordPlan.xml", dir_ / "AlarmDef.xml", dir_ / "CameraGroup.xml"};
    TRecordTaskMgr plans(files_.Plans);
    for (const auto& [host, port, channel] : kCameras) {
      auto* t = plans.Add();
      t->Host = host;
      t->Port = static_cast<uint16_t>(port);
      t->Channel = static_cast<uint16_t>(channel);
      t->Password.clear();
    }
    ASSERT_EQ(plans.Save(), 1);
    TAlarmTaskMgr alarms(nullptr, files_.Alarms);
    for (const auto& [host, port, channel] : kCameras) {
      auto* t = alarms.AddTask();
      t->Host = host;
      t->Port = static_cast<uint16_t>(port);
      t->AlarmChannel = static_cast<uint8_t>(channel);
      t->DeviceId = "D" + std::to_string(channel);
      TAlarmDef* def = t->NewDef();
      def->In.Type = 1;
      def->Out.RecordCam = channel + 1;  // the alarm records its camera
    }
    ASSERT_TRUE(alarms.SaveToFile());
    TCameraGroupMgr groups(files_.Groups);
    auto* g = groups.Add();
    g->NAME = "Site";
    for (const auto& [host, port, channel] : kCameras) {
      auto* i = g->AddItem();
      i->HOST = host;
      i->PORT = static_cast<uint32_t>(port);
      i->CHANNEL = static_cast<uint8_t>(channel);
    }
    ASSERT_TRUE(groups.Save());
  }
  // (host, port, channel): two cameras of the NVR that moves, one of another port of its host,
  // one of another host.
  static constexpr std::tuple<const char*, int, int> kCameras[] = {
      {"10.0.0.5", 8000, 0}, {"10.0.0.5", 8000, 1}, {"10.0.0.5", 8001, 2}, {"10.0.0.6", 8000, 3}};
  std::filesystem::path dir_;
  TDeviceMoveFiles files_;
};

TEST_F(DeviceMove, TheOldAddressFollowsTheDeviceInEveryFileAndNothingElseMoves) {
  const auto r = MoveDeviceKeys("10.0.0.5", 8000, "10.0.1.9", 9000, files_);
  EXPECT_EQ(r.Plans, 2);
  EXPECT_EQ(r.AlarmTasks, 2);
  EXPECT_EQ(r.GroupCameras, 2);
  EXPECT_TRUE(r.Failed.empty());
  // Read back by each file's own reader: the plan's camera key, the alarm task's key, the group.
  TRecordTaskMgr plans(files_.Plans);
  plans.Load();
  ASSERT_EQ(plans.Count(), 4);
  EXPECT_NE(plans.Find("10.0.1.9", 9000, 1, 0), nullptr);
  EXPECT_NE(plans.Find("10.0.1.9", 9000, 1, 1), nullptr);
  EXPECT_NE(plans.Find("10.0.0.5", 8001, 1, 2), nullptr);
  EXPECT_NE(plans.Find("10.0.0.6", 8000, 1, 3), nullptr);
  EXPECT_EQ(plans.Find("10.0.0.5", 8000, 1, 0), nullptr);
  TAlarmTaskMgr alarms(nullptr, files_.Alarms);
  alarms.LoadFromFile();
  EXPECT_NE(alarms.FindTask("10.0.1.9", 9000, 1), nullptr);
  EXPECT_NE(alarms.FindTask("10.0.0.5", 8001, 2), nullptr);
  EXPECT_EQ(alarms.FindTask("10.0.0.5", 8000, 0), nullptr);
  ASSERT_NE(alarms.FindTask("10.0.1.9", 9000, 0), nullptr);
  EXPECT_EQ(alarms.FindTask("10.0.1.9", 9000, 0)->DeviceId, "D0");
  ASSERT_EQ(alarms.FindTask("10.0.1.9", 9000, 0)->DefCount(), 1);
  EXPECT_EQ(alarms.FindTask("10.0.1.9", 9000, 0)->DefAt(0)->Out.RecordCam, 1);
  TCameraGroupMgr groups(files_.Groups);
  ASSERT_TRUE(groups.Load(-1));
  ASSERT_EQ(groups.Count(), 1);
  EXPECT_TRUE(groups.GetGroup(0)->HasItem("10.0.1.9", 9000, 0));
  EXPECT_TRUE(groups.GetGroup(0)->HasItem("10.0.1.9", 9000, 1));
  EXPECT_TRUE(groups.GetGroup(0)->HasItem("10.0.0.5", 8001, 2));
  EXPECT_FALSE(groups.GetGroup(0)->HasItem("10.0.0.5", 8000, 0));
  // A second move of an address nothing names changes nothing.
  const auto again = MoveDeviceKeys("10.0.0.5", 8000, "10.0.1.9", 9000, files_);
  EXPECT_FALSE(again.Moved());
  EXPECT_TRUE(again.Failed.empty());
}

TEST_F(DeviceMove, ADamagedGroupFileIsLeftAndReported) {
  {
    std::ofstream f(files_.Groups, std::ios::app);
    f << "<G9 NAME=\"cut";  // the file ends inside an element
  }
  const auto r = MoveDeviceKeys("10.0.0.5", 8000, "10.0.1.9", 9000, files_);
  EXPECT_EQ(r.Plans, 2);
  EXPECT_EQ(r.GroupCameras, 0);
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_NE(r.Failed[0].find("CameraGroup.xml"), std::string::npos) << r.Failed[0];
}

}  // namespace
