#pragma once
// Filling a Qt tree view from the device tree (DeviceTree.h): the root node, one node per layer
// under its parent layer, one node per device under its layer and, with cameras, one node per
// camera under its device. User-interface thread only.
//
// Every item carries its image index (role kTreeImageRole: 0 root, 1 layer, 4 device, 6
// camera; the main window shows 5 for an offline device) so the window can draw its icons,
// and a layer's or device's item carries the node's GUID (role kTreeNodeRole), from which
// NodeOfItem finds the node behind a click. A GUID, not the node's address: an item that
// outlives its node (the tree changed after the fill) finds nothing instead of freed memory.
// Camera items carry no node; the camera is the item's index under its device's item.
//
// A layer sits under the layer its PGUID names wherever that layer stands in the list, under
// the root when PGUID is empty or names no layer, and under the root as well when its parents
// form a loop (hand-edited files), so every layer is shown inside the tree.

#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <vector>

#include "client/core/DeviceTree.h"

namespace corvel {

inline constexpr int kTreeNodeRole = Qt::UserRole;         // QString: GUID of a layer or device
inline constexpr int kTreeImageRole = Qt::UserRole + 1;    // int: image index
inline constexpr int kTreeOverlayRole = Qt::UserRole + 2;  // int: overlay image (1 recording by hand), -1 none

inline constexpr int kImageRoot = 0;
inline constexpr int kImageLayer = 1;
inline constexpr int kImageDevice = 4;
inline constexpr int kImageDeviceOffline = 5;
inline constexpr int kImageCamera = 6;

// The device trees' designed pictures by image index (0 root, 1 layer, 4 device, 5 offline
// device, 6 camera; 2 and 3 empty), with the skin folder's "ico/<500 + index>.ico" in place of
// each where it has one that loads (no folder: the designed ones).
std::vector<QIcon> DeviceTreeImages(const std::string& SkinFolder = {});
// Gives Node and every node below it the icon of its image index (none for an index outside the
// list), whatever the make of the device it stands for.
void ApplyTreeImages(QTreeWidgetItem* Node, const std::vector<QIcon>& Images);

// Clears the view and every layer's TreeNode, then fills the view (the root's text RootName)
// and keeps each layer's item as its TreeNode. Images, when given, are the icons by image index
// (items whose index is outside the list get none). Expand opens every node. False without a
// view.
bool FillTree(TDeviceManager& Manager, QTreeWidget* TreeView, bool Expand, const std::vector<QIcon>* Images = nullptr);
// The same with one node per camera under each device: GetCameraAlias when the device uses
// aliases, else GetCameraName.
bool FillTreeWithCameras(TDeviceManager& Manager, QTreeWidget* TreeView, bool Expand,
                         const std::vector<QIcon>* Images = nullptr);
// Appends the camera nodes of Device under ParentNode.
void AddCameraNodes(const TNetDVR* Device, QTreeWidgetItem* ParentNode, QTreeWidget* TreeView,
                    const std::vector<QIcon>* Images = nullptr);

// The image index of an item (-1 for an item these routines did not make).
int ImageIndexOf(const QTreeWidgetItem* Item);
// The layer or device behind an item; null for the root, a camera, or a node no longer in the tree.
TDeviceObject* NodeOfItem(const TDeviceManager& Manager, const QTreeWidgetItem* Item);
// The item of the layer or device with that GUID (the first in tree order), or null. What a
// caller finds again after a wait that handles events, when its item may have gone.
QTreeWidgetItem* ItemOfGUID(QTreeWidget* TreeView, const std::string& GUID);

}  // namespace corvel
