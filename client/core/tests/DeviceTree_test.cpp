// The device tree's look-ups and layer deletion, from tables of small trees.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/core/DeviceTree.h"

namespace corvel {
namespace {

struct DeviceSpec {
  const char* host;
  int port;
  int base;
  int count;
};

// One layer holding the devices in the given order (the order look-ups go by).
std::vector<TNetDVR*> Build(TDeviceManager& m, const std::vector<DeviceSpec>& specs) {
  TLayer* layer = m.AddLayer(true);
  std::vector<TNetDVR*> devices;
  for (const DeviceSpec& s : specs) {
    TNetDVR* d = layer->AddDevice();
    d->Host = s.host;
    d->Port = static_cast<uint16_t>(s.port);
    d->CameraBase = static_cast<uint16_t>(s.base);
    d->ChannelCount = s.count;
    d->DVRName = std::string(s.host) + ":" + std::to_string(s.port);
    devices.push_back(d);
  }
  return devices;
}

TEST(DeviceTree, NextCameraBase) {
  struct Case {
    const char* what;
    std::vector<DeviceSpec> devices;
    int count;
    int except;  // index of the device left out, -1 for none
    int expected;
  };
  const Case cases[] = {
      {"no devices", {}, 4, -1, 1},
      {"one device on 1..4", {{"a", 1, 1, 4}}, 4, -1, 5},
      {"gap of four between 1..4 and 10..13 fits four", {{"a", 1, 1, 4}, {"b", 1, 10, 4}}, 4, -1, 5},
      {"the gap does not fit six", {{"a", 1, 1, 4}, {"b", 1, 10, 4}}, 6, -1, 14},
      {"order in the tree does not matter", {{"b", 1, 10, 4}, {"a", 1, 1, 4}}, 4, -1, 5},
      {"Except is left out", {{"a", 1, 1, 4}, {"b", 1, 5, 4}, {"c", 1, 9, 4}}, 4, 1, 5},
      {"Except alone means no devices", {{"a", 1, 1, 4}}, 4, 0, 1},
      {"a gap before the first range is not used", {{"a", 1, 20, 4}}, 4, -1, 24},
      {"exact fit of the gap", {{"a", 1, 1, 4}, {"b", 1, 9, 4}}, 4, -1, 5},
      // An earlier, longer range covers the later one: no number inside 1..16 is handed out.
      {"overlapping ranges", {{"a", 1, 1, 16}, {"b", 1, 5, 2}}, 4, -1, 17},
      {"a device without cameras holds no number", {{"a", 1, 1, 4}, {"b", 1, 7, 0}, {"c", 1, 20, 4}}, 6, -1, 7},
      {"capped at the last number", {{"a", 1, 65000, 600}}, 4, -1, 65535},
  };
  for (const Case& c : cases) {
    TDeviceManager m;
    std::vector<TNetDVR*> devices = Build(m, c.devices);
    const TNetDVR* except = c.except >= 0 ? devices[static_cast<size_t>(c.except)] : nullptr;
    EXPECT_EQ(m.NextCameraBase(c.count, except), c.expected) << c.what;
  }
}

TEST(DeviceTree, FindDeviceHostExistsAndFindByCamera) {
  TDeviceManager m;
  std::vector<TNetDVR*> d = Build(m, {{"10.0.0.1", 8000, 1, 4}, {"10.0.0.1", 8001, 5, 16}, {"10.0.0.2", 8000, 21, 1}});
  // Host compares exactly, with the port only when it is not 0.
  EXPECT_EQ(m.FindDevice("10.0.0.1", 0), d[0]);
  EXPECT_EQ(m.FindDevice("10.0.0.1", 8001), d[1]);
  EXPECT_EQ(m.FindDevice("10.0.0.1", 9000), nullptr);
  EXPECT_EQ(m.FindDevice("10.0.0.10", 0), nullptr);
  EXPECT_TRUE(m.HostExists("10.0.0.1", 0, d[0]));  // the other device on that host
  EXPECT_FALSE(m.HostExists("10.0.0.1", 8000, d[0]));
  EXPECT_TRUE(m.HostExists("10.0.0.1", 8000, nullptr));
  EXPECT_FALSE(m.HostExists("10.0.0.2", 0, d[2]));
  struct Case {
    int number;
    int except;
    int expected;  // index, -1 for none
  };
  const Case cases[] = {{0, -1, -1}, {1, -1, 0},   {4, -1, 0}, {5, -1, 1}, {20, -1, 1},
                        {21, -1, 2}, {22, -1, -1}, {4, 0, -1}, {21, 2, -1}};
  for (const Case& c : cases) {
    const TNetDVR* except = c.except >= 0 ? d[static_cast<size_t>(c.except)] : nullptr;
    const TNetDVR* want = c.expected >= 0 ? d[static_cast<size_t>(c.expected)] : nullptr;
    EXPECT_EQ(m.FindDeviceByCamera(c.number, except), want) << "camera " << c.number;
  }
  EXPECT_EQ(m.GetTotalChannelCount(), 21);
  std::vector<std::pair<std::string, TNetDVR*>> list{{"stale", nullptr}};
  m.GetDevices(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].first, "10.0.0.1:8001");
  EXPECT_EQ(list[1].second, d[1]);
}

// Layer A with children B and C, B with grandchild D; E elsewhere. Deleting A takes B, C, D and
// their devices, whatever order they stand in, and leaves E and the master.
TEST(DeviceTree, DeleteLayerTakesEveryLayerBelow) {
  TDeviceManager m;
  TLayer* master = m.AddLayer(true);
  TLayer* d = m.AddLayer(false);  // the grandchild comes first in the list
  TLayer* a = m.AddLayer(false);
  TLayer* b = m.AddLayer(false);
  TLayer* c = m.AddLayer(false);
  TLayer* e = m.AddLayer(false);
  b->PGUID = a->GUID;
  c->PGUID = a->GUID;
  d->PGUID = b->GUID;
  e->PGUID = master->GUID;
  for (TLayer* l : {a, b, c, d, e}) l->AddDevice()->Host = "h";
  const std::string gone_device = d->GetDevice(0)->GUID;
  ASSERT_TRUE(m.DeleteLayer(a));
  std::set<TLayer*> left;
  for (int i = 0; i < m.GetLayerCount(); ++i) left.insert(m.GetLayer(i));
  EXPECT_EQ(left, (std::set<TLayer*>{master, e}));
  EXPECT_EQ(m.FindNode(gone_device), nullptr);
  EXPECT_EQ(m.GetTotalChannelCount(), 0);
  EXPECT_EQ(m.MasterLayer(), master);
  // A layer that is not in the tree removes nothing.
  TDeviceManager other;
  EXPECT_FALSE(m.DeleteLayer(other.AddLayer(false)));
  EXPECT_EQ(m.GetLayerCount(), 2);
  // Parents that loop end the walk.
  b = m.AddLayer(false);
  c = m.AddLayer(false);
  b->PGUID = c->GUID;
  c->PGUID = b->GUID;
  EXPECT_TRUE(m.DeleteLayer(b));
  EXPECT_EQ(m.GetLayerCount(), 2);
}

TEST(DeviceTree, LayersDevicesAndTheMaster) {
  TDeviceManager m;
  TLayer* first = m.AddLayer(true);
  EXPECT_EQ(first->DOT, DOT_LAYER);
  EXPECT_EQ(first->GUID.size(), 32u);
  EXPECT_GT(first->DT, 40000.0);
  TLayer* second = m.AddLayer(true);
  EXPECT_EQ(m.MasterLayer(), second);
  EXPECT_FALSE(first->Master);  // one master per tree
  TNetDVR* dev = first->AddDevice();
  EXPECT_EQ(dev->DOT, DOT_DEVICE);
  EXPECT_EQ(dev->Port, 8000);
  EXPECT_EQ(dev->LEVEL, 10);
  EXPECT_EQ(dev->WebPort, 80);
  EXPECT_TRUE(dev->CameraRights.none());
  EXPECT_NE(dev->GUID, first->GUID);
  EXPECT_EQ(m.LayerOf(dev), first);
  EXPECT_EQ(m.FindNode(dev->GUID), dev);
  EXPECT_EQ(m.FindLayer(second->GUID), second);
  EXPECT_FALSE(second->RemoveDevice(dev));
  EXPECT_TRUE(first->RemoveDevice(dev));
  EXPECT_EQ(first->GetDevice(0), nullptr);
  EXPECT_EQ(m.GetLayer(2), nullptr);
  m.Lock(true);
  m.SetUpdating(true);
  m.SyncDeviceTimes();
  m.Lock(false);
  m.ClearLayers();
  EXPECT_EQ(m.MasterLayer(), nullptr);
}

TEST(DeviceTree, CameraNamesAndAliases) {
  TNetDVR d;
  d.ChannelCount = 4;
  d.CameraNames = {"  Gate ", "", "Hall"};
  d.CameraAliases = {"门口", "  "};
  struct Case {
    bool use_alias;
    int index;
    const char* name;
    const char* alias;
  };
  const Case cases[] = {
      {false, 0, "Gate", "门口"},
      {false, 1, "Camera 02", "Camera 02"},
      {false, 2, "Hall", "Camera 03"},
      {false, 3, "Camera 04", "Camera 04"},
      {true, 0, "门口", "门口"},
      {true, 2, "Camera 03", "Camera 03"},
      {true, 3, "Camera 04", "Camera 04"},
      {false, 9, "Camera 10", "Camera 10"},
      {false, -1, "Camera 00", "Camera 00"},
  };
  for (const Case& c : cases) {
    d.UseAlias = c.use_alias;
    EXPECT_EQ(GetCameraName(&d, c.index), c.name) << c.index << (c.use_alias ? " alias" : "");
    EXPECT_EQ(GetCameraAlias(&d, c.index), c.alias) << c.index;
  }
}

}  // namespace
}  // namespace corvel
