/*
 * Runs a check tree in which the Qt items hold the check states and a map keyed by item pointer
 * holds each added node's record. Selection changes and double clicks look up the record and call
 * its callbacks. A mouse release selects the node and toggles a clicked check image, while mouse
 * moves are sampled and restart a timer that reports the hover. Records must go before their
 * items, because removing items can itself change the selection.
 */
#include "client/controls/TreeClass.h"

#include <QMouseEvent>

namespace corvel {

TTreeViewEx::TTreeViewEx(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setMouseTracking(true);  // hot tracking
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  hover_timer_.setSingleShot(true);
  hover_timer_.setInterval(kHoverDelayMs);
  connect(&hover_timer_, &QTimer::timeout, this, [this] {
    hover_timer_.stop();
    // The callback takes the point by reference, so it gets a copy and cannot alter the stored
    // one.
    QPoint point = hover_point_;
    if (OnNodeHover) OnNodeHover(this, hover_node_, point, hover_tag_ == 10);
  });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
    // The node being left hears first, then the one being entered. Either may be null, for which
    // NodeRecord finds nothing.
    if (TTreeNodePlus* r = NodeRecord(before); r && r->OnNodeChange) r->OnNodeChange(before, false);
    if (TTreeNodePlus* r = NodeRecord(now); r && r->OnNodeChange) r->OnNodeChange(now, true);
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    TTreeNode* node = currentItem();
    if (TTreeNodePlus* r = NodeRecord(node); r && r->OnNodeDblClick) r->OnNodeDblClick(node);
  });
  // The first mouse move reads elapsed(), which has no meaning until the timer is started.
  last_sample_.start();
}

TTreeViewEx::~TTreeViewEx() {
  setEnabled(false);
  hover_timer_.stop();
  // Signals stay blocked while the base class deletes the items, so the selection handler cannot
  // run on members that are already gone.
  blockSignals(true);
  TTreeNode* node = currentItem();
  // The selected node gets a last deselect call, which must come before the records that own the
  // callbacks are dropped.
  if (TTreeNodePlus* r = NodeRecord(node); r && r->OnNodeChange) r->OnNodeChange(node, false);
  records_.clear();
}

TTreeNode* TTreeViewEx::AddNode(TTreeNode* parent, const QString& text, void* user_object,
                                std::function<void(TTreeNode*, bool)> on_node_change) {
  TTreeNode* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  node->setText(0, text);
  // The check image is drawn from the state; the tree itself toggles it (no Qt editing flag).
  node->setFlags(node->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate));
  node->setData(0, Qt::CheckStateRole, Qt::Unchecked);
  auto record = std::make_unique<TTreeNodePlus>();
  record->Text = text;
  record->OnNodeChange = std::move(on_node_change);
  record->UserObject = user_object;
  records_[node] = std::move(record);
  return node;
}

TTreeNodePlus* TTreeViewEx::NodeRecord(TTreeNode* node) const {
  const auto it = records_.find(node);
  return it == records_.end() ? nullptr : it->second.get();
}

void* TTreeViewEx::GetNodeObject(TTreeNode* node) const {
  const TTreeNodePlus* r = NodeRecord(node);
  return r ? r->UserObject : nullptr;
}

// Qt numbers unchecked, partial and checked 0, 1 and 2, while TCheckState has 1, 3 and 2, so the
// states are mapped and not cast. A node with no stored state reads as 0, unchecked.
TCheckState TTreeViewEx::NodeState(TTreeNode* node) {
  switch (node->data(0, Qt::CheckStateRole).toInt()) {
    case Qt::Checked:
      return TCheckState::csChecked;
    case Qt::PartiallyChecked:
      return TCheckState::csPartiallyChecked;
    default:
      return TCheckState::csUnchecked;
  }
}

bool TTreeViewEx::IsNodeChecked(const TTreeViewEx*, TTreeNode* node) {
  return node && NodeState(node) == TCheckState::csChecked;
}

void TTreeViewEx::SetState(TTreeNode* node, TCheckState state) {
  const Qt::CheckState qt = state == TCheckState::csChecked            ? Qt::Checked
                            : state == TCheckState::csPartiallyChecked ? Qt::PartiallyChecked
                                                                       : Qt::Unchecked;
  node->setData(0, Qt::CheckStateRole, qt);
}

void TTreeViewEx::SetNodeChecked(TTreeNode* node, bool checked) {
  if (node) SetState(node, checked ? TCheckState::csChecked : TCheckState::csUnchecked);
}

void TTreeViewEx::UpdateChildren(TTreeNode* node, TCheckState state) {
  if (!node) return;
  SetState(node, state);
  for (int i = 0; i < node->childCount(); ++i) UpdateChildren(node->child(i), state);
}

void TTreeViewEx::UpdateParents(TTreeNode* node, TCheckState state) {
  if (!node) return;
  SetState(node, state);
  // Climbs from the nearest parent to the root, so each level counts children that are already up
  // to date. With three children, two checked and one unchecked, neither count reaches 3 and the
  // parent becomes mixed. A mixed child adds to neither count, so it makes every ancestor mixed.
  for (TTreeNode* parent = node->parent(); parent; parent = parent->parent()) {
    int checked = 0, unchecked = 0;
    for (int i = 0; i < parent->childCount(); ++i) {
      const TCheckState s = NodeState(parent->child(i));
      checked += s == TCheckState::csChecked ? 1 : 0;
      unchecked += s == TCheckState::csUnchecked ? 1 : 0;
    }
    SetState(parent, checked == parent->childCount()     ? TCheckState::csChecked
                     : unchecked == parent->childCount() ? TCheckState::csUnchecked
                                                         : TCheckState::csPartiallyChecked);
  }
}

void TTreeViewEx::Clear() {
  if (topLevelItemCount() == 0 && records_.empty()) return;
  // Dropped first, so the selection change caused by clear() finds no record and calls no
  // OnNodeChange.
  records_.clear();
  // The hover timer may still be running; it then reports a null node and not a deleted one.
  hover_node_ = nullptr;
  clear();
}

QRect TTreeViewEx::CheckRect(TTreeNode* node) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex index = indexFromItem(node);
  option.rect = visualRect(index);
  // The style places the check image according to these features, so they have to match what the
  // node shows, or clicks would miss the drawn image.
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  if (!node->icon(0).isNull()) option.features |= QStyleOptionViewItem::HasDecoration;
  option.features |= QStyleOptionViewItem::HasDisplay;
  option.text = node->text(0);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

QRect TTreeViewEx::IconRect(TTreeNode* node) const {
  // An empty rectangle contains no point, so a node without an icon counts as hovered off the
  // icon.
  if (node->icon(0).isNull()) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(indexFromItem(node));
  option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
  return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
}

void TTreeViewEx::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  const QPoint pt = event->position().toPoint();
  last_point_ = event->globalPosition().toPoint();
  TTreeNode* node = itemAt(pt);
  // Presses on the check image are left out here; the release handles them.
  if (event->button() == Qt::LeftButton && node && !CheckRect(node).contains(pt) && OnNodePress) {
    OnNodePress(this, event->button(), event->modifiers(), pt.x(), pt.y());
  }
}

void TTreeViewEx::mouseMoveEvent(QMouseEvent* event) {
  // At most one move per 500 ms counts, and each counted one restarts the 1000 ms wait. With
  // samples at 0 and 600 ms and a move at 700 ms, the last is skipped and the hover fires at about
  // 1600 ms.
  if (last_sample_.elapsed() > kHoverSampleMs) {
    last_sample_.restart();
    ++hover_samples_;
    const QPoint pt = event->position().toPoint();
    TTreeNode* node = itemAt(pt);
    if (node && IconRect(node).contains(pt)) {
      hover_point_ = pt;
      hover_tag_ = 10;
    } else {
      hover_tag_ = 11;
    }
    hover_node_ = node;
    hover_timer_.start();
  }
  QTreeWidget::mouseMoveEvent(event);
}

void TTreeViewEx::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pt = event->position().toPoint();
  last_point_ = event->globalPosition().toPoint();
  TTreeNode* node = itemAt(pt);
  // This applies to every button, so a right click selects too, and it precedes the toggle, so
  // OnNodeChange runs before OnNodeCheck.
  if (node) setCurrentItem(node);
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && node && CheckRect(node).contains(pt)) {
    // The tree's own toggle of a clicked check image; a mixed node becomes checked.
    SetState(node, NodeState(node) == TCheckState::csChecked ? TCheckState::csUnchecked : TCheckState::csChecked);
    if (OnNodeCheck) OnNodeCheck(this, node, IsNodeChecked(node));
  }
}

}  // namespace corvel
