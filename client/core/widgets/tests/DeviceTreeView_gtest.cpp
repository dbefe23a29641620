// Filling a tree view from the device tree: where layers hang, what each item carries, camera
// texts by UseAlias, and a screenshot of a two-level tree for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <vector>

#include "client/core/widgets/DeviceTreeView.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

QString Text(const QTreeWidgetItem* item) {
  return item->text(0);
}

struct Tree {
  TDeviceManager m;
  TLayer* master = nullptr;
  TLayer* child = nullptr;
  TLayer* before_parent = nullptr;  // stands in the list before its parent
  TLayer* orphan = nullptr;
  TLayer* parent_later = nullptr;
  TNetDVR* named = nullptr;
  TNetDVR* aliased = nullptr;

  Tree() {
    master = m.AddLayer(true);
    master->Name = "中心";
    before_parent = m.AddLayer(false);
    before_parent->Name = "二楼";
    child = m.AddLayer(false);
    child->Name = "一楼";
    child->PGUID = master->GUID;
    orphan = m.AddLayer(false);
    orphan->Name = "孤立";
    orphan->PGUID = "00000000000000000000000000000000";
    parent_later = m.AddLayer(false);
    parent_later->Name = "大楼";
    parent_later->PGUID = master->GUID;
    before_parent->PGUID = parent_later->GUID;
    named = child->AddDevice();
    named->DVRName = "前门录像机";
    named->ChannelCount = 3;
    named->CameraNames = {"大门", " ", "车库"};
    named->CameraAliases = {"东门", "西门", ""};
    aliased = before_parent->AddDevice();
    aliased->DVRName = "NVR-2F";
    aliased->ChannelCount = 2;
    aliased->UseAlias = true;
    aliased->CameraNames = {"a", "b"};
    aliased->CameraAliases = {"走廊", ""};
  }
};

TEST(DeviceTreeView, LayersHangUnderTheirParentsAndItemsCarryTheirNodes) {
  Tree t;
  QTreeWidget view;
  EXPECT_FALSE(FillTreeWithCameras(t.m, nullptr, true));
  ASSERT_TRUE(FillTreeWithCameras(t.m, &view, true));
  ASSERT_EQ(view.topLevelItemCount(), 1);
  QTreeWidgetItem* root = view.topLevelItem(0);
  EXPECT_EQ(Text(root), "Network video surveillance system");
  EXPECT_EQ(ImageIndexOf(root), kImageRoot);
  EXPECT_EQ(NodeOfItem(t.m, root), nullptr);
  // Under the root: the master, and the layer whose parent does not exist.
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0), t.master->TreeNode);
  EXPECT_EQ(root->child(1), t.orphan->TreeNode);
  // Under the master: its children in list order; a layer listed before its parent still sits under it.
  ASSERT_EQ(t.master->TreeNode->childCount(), 2);
  EXPECT_EQ(t.master->TreeNode->child(0), t.child->TreeNode);
  EXPECT_EQ(t.master->TreeNode->child(1), t.parent_later->TreeNode);
  EXPECT_EQ(t.before_parent->TreeNode->parent(), t.parent_later->TreeNode);
  EXPECT_EQ(Text(t.before_parent->TreeNode), "二楼");
  EXPECT_EQ(ImageIndexOf(t.child->TreeNode), kImageLayer);
  EXPECT_EQ(NodeOfItem(t.m, t.child->TreeNode), t.child);

  QTreeWidgetItem* device = t.child->TreeNode->child(0);
  EXPECT_EQ(Text(device), "前门录像机");
  EXPECT_EQ(ImageIndexOf(device), kImageDevice);
  EXPECT_EQ(NodeOfItem(t.m, device), t.named);
  ASSERT_EQ(device->childCount(), 3);
  EXPECT_EQ(Text(device->child(0)), "大门");
  EXPECT_EQ(Text(device->child(1)), "Camera 02");
  EXPECT_EQ(Text(device->child(2)), "车库");
  EXPECT_EQ(ImageIndexOf(device->child(2)), kImageCamera);
  EXPECT_EQ(NodeOfItem(t.m, device->child(2)), nullptr);
  QTreeWidgetItem* aliased = t.before_parent->TreeNode->child(0);
  ASSERT_EQ(aliased->childCount(), 2);
  EXPECT_EQ(Text(aliased->child(0)), "走廊");
  EXPECT_EQ(Text(aliased->child(1)), "Camera 02");
  EXPECT_TRUE(device->isExpanded());

  // An item that outlives its node finds nothing.
  ASSERT_TRUE(t.child->RemoveDevice(t.named));
  EXPECT_EQ(NodeOfItem(t.m, device), nullptr);

  // Without cameras; a second fill replaces the first.
  ASSERT_TRUE(FillTree(t.m, &view, false));
  ASSERT_EQ(view.topLevelItemCount(), 1);
  EXPECT_EQ(t.before_parent->TreeNode->child(0)->childCount(), 0);
  EXPECT_FALSE(view.topLevelItem(0)->isExpanded());
}

TEST(DeviceTreeView, ParentsThatLoopStayInsideTheTree) {
  TDeviceManager m;
  TLayer* master = m.AddLayer(true);
  TLayer* a = m.AddLayer(false);
  TLayer* b = m.AddLayer(false);
  a->PGUID = b->GUID;
  b->PGUID = a->GUID;
  TLayer* self = m.AddLayer(false);
  self->PGUID = self->GUID;
  QTreeWidget view;
  ASSERT_TRUE(FillTree(m, &view, true));
  ASSERT_EQ(view.topLevelItemCount(), 1);
  QTreeWidgetItem* root = view.topLevelItem(0);
  for (TLayer* l : {master, a, b, self}) {
    QTreeWidgetItem* up = l->TreeNode;
    while (up->parent() != nullptr) up = up->parent();
    EXPECT_EQ(up, root);
  }
}

// Icons drawn here stand in for the main window's image list: one colour per image index.
std::vector<QIcon> TestIcons() {
  std::vector<QIcon> icons;
  const QColor colours[] = {Qt::darkBlue, Qt::darkYellow, Qt::gray, Qt::gray, Qt::darkGreen, Qt::red, Qt::darkCyan};
  for (const QColor& c : colours) {
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setBrush(c);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(1, 1, 12, 12, 3, 3);
    painter.end();
    icons.emplace_back(p);
  }
  return icons;
}

TEST(DeviceTreeView, ScreenshotOfATwoLevelTreeWithCameras) {
  Tree t;
  QTreeWidget view;
  view.setHeaderHidden(true);
  view.resize(260, 420);
  const std::vector<QIcon> icons = TestIcons();
  ASSERT_TRUE(FillTreeWithCameras(t.m, &view, true, &icons));
  EXPECT_FALSE(view.topLevelItem(0)->icon(0).isNull());
  view.show();
  QApplication::processEvents();
  const QString file = QString::fromStdString((test::OutputDir("core-devicetree") / "device-tree.png").string());
  EXPECT_TRUE(view.grab().save(file));
}

}  // namespace
}  // namespace corvel
