#pragma once
// TTreeViewEx: the client's check tree: a tree with a tri-state check image per node, a data
// record per node (TTreeNodePlus) with a user object and per-node events, and callbacks for
// check clicks, presses and mouse hovering. States carry to children and parents only when the
// user calls UpdateChildren / UpdateParents. UI thread only.

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <unordered_map>

namespace corvel {

using TTreeNode = QTreeWidgetItem;

// The check states, numbered as the state images of the tree.
enum class TCheckState { csUnchecked = 1, csChecked = 2, csPartiallyChecked = 3 };

struct TTreeNodePlus {
  QString Text;   // the caption at creation
  QString Text2;  // empty
  std::function<void(TTreeNode*, bool selected)> OnNodeChange;
  std::function<void(TTreeNode*)> OnNodeDblClick;  // set by users
  void* UserObject = nullptr;                      // not owned
};

class TTreeViewEx : public QTreeWidget {
 public:
  explicit TTreeViewEx(QWidget* parent = nullptr);
  ~TTreeViewEx() override;

  // A child of parent (a root node when parent is null) with a new record.
  TTreeNode* AddNode(TTreeNode* parent, const QString& text, void* user_object,
                     std::function<void(TTreeNode*, bool)> on_node_change);
  void* GetNodeObject(TTreeNode* node) const;
  TTreeNodePlus* NodeRecord(TTreeNode* node) const;
  static bool IsNodeChecked(const TTreeViewEx* tree, TTreeNode* node);
  bool IsNodeChecked(TTreeNode* node) const { return IsNodeChecked(this, node); }
  static TCheckState NodeState(TTreeNode* node);
  // Only that node; a null node is ignored.
  void SetNodeChecked(TTreeNode* node, bool checked);
  // Carry a state down to every child, or up through the parents (each parent checked when all
  // its children are, unchecked when none is, else mixed).
  void UpdateChildren(TTreeNode* node, TCheckState state);
  void UpdateParents(TTreeNode* node, TCheckState state);
  // Disposes every record, then deletes all nodes.
  void Clear();
  void SetOption(bool flag) { option_ = flag; }

  // Where the check image and the icon of a node lie, in viewport coordinates.
  QRect CheckRect(TTreeNode* node) const;
  QRect IconRect(TTreeNode* node) const;
  int HoverSamples() const { return hover_samples_; }

  std::function<void(TTreeViewEx*, TTreeNode*, bool checked)> OnNodeCheck;
  std::function<void(TTreeViewEx*, TTreeNode*, QPoint& point, bool on_icon)> OnNodeHover;
  std::function<void(TTreeViewEx*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)> OnNodePress;

  static constexpr int kHoverSampleMs = 500;
  static constexpr int kHoverDelayMs = 1000;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  static void SetState(TTreeNode* node, TCheckState state);

  std::unordered_map<TTreeNode*, std::unique_ptr<TTreeNodePlus>> records_;
  QTimer hover_timer_;
  int hover_tag_ = 11;  // 10: the mouse rested on a node icon
  QElapsedTimer last_sample_;
  QPoint hover_point_;
  TTreeNode* hover_node_ = nullptr;
  int hover_samples_ = 0;
  bool option_ = false;
  QPoint last_point_;  // press or release, screen coordinates
};

}  // namespace corvel
