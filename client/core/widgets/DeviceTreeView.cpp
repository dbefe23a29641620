/*
 * Builds a tree of items from the device manager's flat list of layers and finds the way back from
 * an item to its node. Fill does the work for both public fill routines: it makes the layer items,
 * links them by the parents that ParentLayers computes, adds devices and cameras, and hands the
 * finished tree to the view. The link back rests on data roles stored in the items, which
 * NodeOfItem, ItemOfGUID and ImageIndexOf read later. Each layer also points to its item, so the
 * latest fill decides which view TreeNode refers to.
 */
#include "client/core/widgets/DeviceTreeView.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <unordered_map>

#include "client/core/widgets/UIData.h"

namespace corvel {
namespace {

QTreeWidgetItem* NewItem(const std::string& text, int image, const std::vector<QIcon>* images) {
  auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(text)));
  item->setData(0, kTreeImageRole, image);
  // Only the upper bound is checked, so image must not be negative.
  if (images != nullptr && image < static_cast<int>(images->size()))
    item->setIcon(0, (*images)[static_cast<size_t>(image)]);
  return item;
}

// Index of the layer each layer hangs under: the first layer whose GUID is its PGUID, or -1
// for the root (no PGUID, a PGUID that names no layer, or parents that loop).
std::vector<int> ParentLayers(const TDeviceManager& m) {
  const int count = m.GetLayerCount();
  std::unordered_map<std::string, int> first_by_guid;
  // emplace keeps the first entry, so of several layers with the same GUID the earliest becomes
  // the parent.
  for (int i = 0; i < count; ++i) first_by_guid.emplace(m.GetLayer(i)->GUID, i);
  std::vector<int> parent(static_cast<size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    const std::string& pguid = m.GetLayer(i)->PGUID;
    if (pguid.empty()) continue;
    auto it = first_by_guid.find(pguid);
    // A layer that names itself as its parent stays under the root.
    if (it != first_by_guid.end() && it->second != i) parent[static_cast<size_t>(i)] = it->second;
  }
  // Parents that loop (A under B under A) would leave the whole loop outside the tree: the loop
  // is broken at the layer where the walk up comes back, which then sits under the root.
  std::vector<int> seen_in_walk(static_cast<size_t>(count), -1);
  for (int i = 0; i < count; ++i) {
    for (int at = i; at >= 0; at = parent[static_cast<size_t>(at)]) {
      // Marking with the start index i tells this walk's visits from those of earlier walks, so
      // the marks need no reset. If layers 0 and 1 name each other, the walk from 0 goes to 1 and
      // returns to 0; parent[0] becomes -1 and layer 1 stays under layer 0.
      if (seen_in_walk[static_cast<size_t>(at)] == i) {
        parent[static_cast<size_t>(at)] = -1;
        break;
      }
      seen_in_walk[static_cast<size_t>(at)] = i;
    }
  }
  return parent;
}

bool Fill(TDeviceManager& m, QTreeWidget* view, bool expand, bool cameras, const std::vector<QIcon>* images) {
  if (view == nullptr) return false;
  const int count = m.GetLayerCount();
  // clear() deletes the items, so the layers must let go of them first or TreeNode would point at
  // freed memory.
  for (int i = 0; i < count; ++i) m.GetLayer(i)->TreeNode = nullptr;
  view->clear();
  // The items are built apart from the view and handed to it at once: the view then lays out
  // and signals once, not once per item.
  QTreeWidgetItem* root = NewItem(m.RootName, kImageRoot, images);
  // All layer items must exist before any is linked, because a parent may stand later in the list
  // than its child.
  std::vector<QTreeWidgetItem*> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TLayer* layer = m.GetLayer(i);
    QTreeWidgetItem* item = NewItem(layer->Name, kImageLayer, images);
    item->setData(0, kTreeNodeRole, QString::fromStdString(layer->GUID));
    items[static_cast<size_t>(i)] = item;
    layer->TreeNode = item;
  }
  // Layers are linked before devices are added, so within an item the sublayers come ahead of its
  // devices.
  std::vector<int> parent = ParentLayers(m);
  for (int i = 0; i < count; ++i) {
    int p = parent[static_cast<size_t>(i)];
    (p < 0 ? root : items[static_cast<size_t>(p)])->addChild(items[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < count; ++i) {
    TLayer* layer = m.GetLayer(i);
    for (int d = 0; d < layer->DeviceCount(); ++d) {
      const TNetDVR* device = layer->GetDevice(d);
      QTreeWidgetItem* item = NewItem(device->DVRName, kImageDevice, images);
      item->setData(0, kTreeNodeRole, QString::fromStdString(device->GUID));
      if (cameras) AddCameraNodes(device, item, view, images);
      items[static_cast<size_t>(i)]->addChild(item);
    }
  }
  // The view takes ownership of the root and everything below it. Expanding has to follow, since
  // it acts on the items the view holds.
  view->addTopLevelItem(root);
  if (expand) view->expandAll();
  return true;
}

}  // namespace

bool FillTree(TDeviceManager& Manager, QTreeWidget* TreeView, bool Expand, const std::vector<QIcon>* Images) {
  return Fill(Manager, TreeView, Expand, false, Images);
}

bool FillTreeWithCameras(TDeviceManager& Manager, QTreeWidget* TreeView, bool Expand,
                         const std::vector<QIcon>* Images) {
  return Fill(Manager, TreeView, Expand, true, Images);
}

void AddCameraNodes(const TNetDVR* Device, QTreeWidgetItem* ParentNode, [[maybe_unused]] QTreeWidget* TreeView,
                    const std::vector<QIcon>* Images) {
  if (Device == nullptr || ParentNode == nullptr) return;
  QList<QTreeWidgetItem*> cameras;
  cameras.reserve(Device->ChannelCount);
  // Items are appended in channel order, one per channel, because an item's position under its
  // device is what identifies the camera. Skipping a channel here would shift the ones after it.
  for (int c = 0; c < Device->ChannelCount; ++c) {
    cameras.append(
        NewItem(Device->UseAlias ? GetCameraAlias(Device, c) : GetCameraName(Device, c), kImageCamera, Images));
  }
  ParentNode->addChildren(cameras);
}

// A picture's position in the list is its image index, so the empty entries hold places 2 and 3.
// The style is asked for icons, which needs a running QApplication.
std::vector<QIcon> DeviceTreeImages(const std::string& SkinFolder) {
  QStyle* s = QApplication::style();
  std::vector<QIcon> images = {s->standardIcon(QStyle::SP_ComputerIcon),
                               s->standardIcon(QStyle::SP_DirIcon),
                               QIcon(),
                               QIcon(),
                               s->standardIcon(QStyle::SP_DriveNetIcon),
                               s->standardIcon(QStyle::SP_MessageBoxCritical),
                               s->standardIcon(QStyle::SP_MediaPlay)};
  if (SkinFolder.empty()) return images;
  for (size_t n = 0; n < images.size(); ++n) {
    // Index 4, for example, asks for icon 504; a null image leaves the designed icon in place.
    const QImage icon = SkinIcon(SkinFolder, 500 + static_cast<int>(n));
    if (!icon.isNull()) images[n] = QIcon(QPixmap::fromImage(icon));
  }
  return images;
}

void ApplyTreeImages(QTreeWidgetItem* Node, const std::vector<QIcon>& Images) {
  if (Node == nullptr) return;
  const int image = ImageIndexOf(Node);
  // An item without a stored index reads as -1 and loses its icon.
  Node->setIcon(0,
                image >= 0 && image < static_cast<int>(Images.size()) ? Images[static_cast<size_t>(image)] : QIcon());
  for (int i = 0; i < Node->childCount(); ++i) ApplyTreeImages(Node->child(i), Images);
}

int ImageIndexOf(const QTreeWidgetItem* Item) {
  if (Item == nullptr) return -1;
  QVariant v = Item->data(0, kTreeImageRole);
  return v.isValid() ? v.toInt() : -1;
}

TDeviceObject* NodeOfItem(const TDeviceManager& Manager, const QTreeWidgetItem* Item) {
  if (Item == nullptr) return nullptr;
  QVariant v = Item->data(0, kTreeNodeRole);
  // Searching by GUID at each call costs a lookup but gives the manager's present answer. The root
  // and cameras have no GUID stored and stop here.
  return v.isValid() ? Manager.FindNode(v.toString().toStdString()) : nullptr;
}

QTreeWidgetItem* ItemOfGUID(QTreeWidget* TreeView, const std::string& GUID) {
  // An empty GUID must be refused: items without the role read as an empty string, so the search
  // would match the root.
  if (TreeView == nullptr || GUID.empty()) return nullptr;
  const QString key = QString::fromStdString(GUID);
  for (QTreeWidgetItemIterator it(TreeView); *it != nullptr; ++it)
    if ((*it)->data(0, kTreeNodeRole).toString() == key) return *it;
  return nullptr;
}

}  // namespace corvel
