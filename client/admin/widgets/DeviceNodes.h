#pragma once
// The device-tree items the administration pages make and look up themselves: a node with its
// text, image index and GUID (the roles of DeviceTreeView.h), and a node's absolute index, the
// place by which the pages find the same node in the main window's tree. GUI thread only.

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>
#include <string>

#include "client/core/widgets/DeviceTreeView.h"

namespace corvel {

// What the operator is told when a device, or a layer with one, cannot be deleted or changed
// because an add, a modify or a command of it still waits for the device (the device manager's
// busy marks).
inline constexpr const char* kDeviceBusyText = "The device is busy, please try again later!";

inline QTreeWidgetItem* NewTreeNode(const std::string& Text, int Image, const std::string& GUID = {}) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(Text)});
  item->setData(0, kTreeImageRole, Image);
  if (!GUID.empty()) item->setData(0, kTreeNodeRole, QString::fromStdString(GUID));
  return item;
}

// The node's place when the tree is read from the top with every level open (0: the first
// root); -1 for a node in no tree.
inline int AbsoluteIndex(QTreeWidgetItem* Node) {
  if (Node == nullptr || Node->treeWidget() == nullptr) return -1;
  int n = 0;
  for (QTreeWidgetItemIterator it(Node->treeWidget()); *it != nullptr; ++it, ++n)
    if (*it == Node) return n;
  return -1;
}

// The node at that place, or null.
inline QTreeWidgetItem* ItemAtIndex(QTreeWidget* Tree, int Index) {
  if (Tree == nullptr || Index < 0) return nullptr;
  int n = 0;
  for (QTreeWidgetItemIterator it(Tree); *it != nullptr; ++it, ++n)
    if (n == Index) return *it;
  return nullptr;
}

}  // namespace corvel
