/*
 * Draws a map symbol and keeps a separate text label beside it. The label is a sibling of the
 * node, not its child, so it can lie outside the node's rectangle; in return, position, parent,
 * visibility and enabled state have to be passed on by hand in the event handlers. Geometry
 * changes end in PlaceLabel, which first makes sure that both share a parent. Mouse events of the
 * node and of the label meet in Mouse, which calls the handlers that are set.
 */
#include "client/admin/widgets/MapNode.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPixmap>

// Red sits in the lowest byte, so 255 gives pure red and 0xFF0000 gives blue. The top byte is
// ignored.
QColor WinColor(int64_t Color) {
  const auto c = static_cast<uint32_t>(Color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

TEMapNode::TEMapNode(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
  label_ = new QLabel(parent);
  QFont font(QStringLiteral("宋体"));
  font.setPointSize(9);
  label_->setFont(font);
  label_->setCursor(Qt::PointingHandCursor);
  label_->installEventFilter(this);
  SetLabelFont(9, 255);
  label_->hide();
}

TEMapNode::~TEMapNode() {
  // The shared parent may have deleted the label first; the QPointer is then null and nothing is
  // deleted twice.
  if (label_ && label_->parent() != this) delete label_.data();
}

void TEMapNode::SetPicture(const QImage& Picture) {
  has_picture_ = !Picture.isNull();
  // A null picture removes the pixmap but leaves the node's size alone.
  if (!has_picture_) {
    clear();
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(Picture);
  // The bitmap's top-left pixel is the transparent colour.
  pixmap.setMask(pixmap.createMaskFromColor(Picture.pixelColor(0, 0), Qt::MaskInColor));
  setPixmap(pixmap);
  resize(pixmap.size());
}

void TEMapNode::SetLabelPosition(TLabelPosition Position) {
  position_ = Position;
  PlaceLabel();
}

void TEMapNode::SetLabelSpacing(int Pixels) {
  spacing_ = Pixels;
  PlaceLabel();
}

void TEMapNode::SetLabelText(const QString& Text) {
  label_->setText(Text);
  label_->adjustSize();
  PlaceLabel();
}

void TEMapNode::SetLabelFont(int Size, int Color) {
  QFont f = label_->font();
  // A size of zero or less falls back to 9 points, since Qt does not accept such a point size.
  f.setPointSize(Size > 0 ? Size : 9);
  label_->setFont(f);
  label_color_ = Color;
  StyleLabel();
  label_->adjustSize();
  PlaceLabel();
}

void TEMapNode::SetLabelBackColor(int64_t Color) {
  label_back_ = Color;
  StyleLabel();
}

void TEMapNode::StyleLabel() {
  // Zero means no background here, although as a colour value it would be black.
  const QString back = label_back_ != 0 ? WinColor(label_back_).name() : QStringLiteral("transparent");
  label_->setAttribute(Qt::WA_TranslucentBackground, label_back_ == 0);
  label_->setStyleSheet(QStringLiteral("color: %1; background: %2").arg(WinColor(label_color_).name(), back));
}

void TEMapNode::SetLabelVisible(bool On) {
  label_visible_ = On;
  // The wish is stored apart from the actual state, so a label switched on while the node is
  // hidden appears with the node in showEvent.
  label_->setVisible(On && isVisible());
}

// For a node at (100, 50) of 32 x 32, a 60 x 12 label and spacing 3, lpBelow gives x = 100 + (32 -
// 60) / 2 = 86 and y = 50 + 32 + 3 = 85, while lpAbove gives y = 50 - 12 - 3 = 35.
void TEMapNode::PlaceLabel() {
  if (!label_) return;
  FollowParent();
  const QRect r = geometry();
  const QSize s = label_->size();
  QPoint at;
  switch (position_) {
    case lpAbove:
      at = QPoint(r.left() + (r.width() - s.width()) / 2, r.top() - s.height() - spacing_);
      break;
    case lpBelow:
      at = QPoint(r.left() + (r.width() - s.width()) / 2, r.top() + r.height() + spacing_);
      break;
    case lpLeft:
      at = QPoint(r.left() - s.width() - spacing_, r.top() + (r.height() - s.height()) / 2);
      break;
    case lpRight:
      at = QPoint(r.left() + r.width() + spacing_, r.top() + (r.height() - s.height()) / 2);
      break;
  }
  label_->move(at);
}

void TEMapNode::FollowParent() {
  if (label_ && label_->parentWidget() != parentWidget()) {
    label_->setParent(parentWidget());
    // Qt hides a widget when its parent changes, so the visibility has to be set again.
    label_->setVisible(label_visible_ && isVisible());
  }
}

void TEMapNode::moveEvent(QMoveEvent* event) {
  QLabel::moveEvent(event);
  PlaceLabel();
}

void TEMapNode::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  PlaceLabel();
}

void TEMapNode::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  PlaceLabel();
  if (label_) label_->setVisible(label_visible_);
}

void TEMapNode::hideEvent(QHideEvent* event) {
  QLabel::hideEvent(event);
  // label_visible_ stays as it is, so the next showEvent can restore the label.
  if (label_) label_->hide();
}

void TEMapNode::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (!label_) return;
  if (event->type() == QEvent::EnabledChange) label_->setEnabled(isEnabled());
  // PlaceLabel moves the label to the new parent before it computes the position, which is
  // relative to that parent.
  if (event->type() == QEvent::ParentChange) PlaceLabel();
}

// A click needs a left press followed by a left release; a press or release of another button in
// between disarms it. OnMouseUp runs before OnClick. For move events Qt reports no button, so
// OnMouseMove gets Qt::NoButton.
void TEMapNode::Mouse(QMouseEvent* event, QEvent::Type type, QPoint at) {
  const Qt::MouseButton button = event->button();
  switch (type) {
    case QEvent::MouseButtonPress:
      is_click_armed_ = button == Qt::LeftButton;
      if (OnMouseDown) OnMouseDown(this, button, at.x(), at.y());
      break;
    case QEvent::MouseMove:
      if (OnMouseMove) OnMouseMove(this, button, at.x(), at.y());
      break;
    case QEvent::MouseButtonRelease:
      if (OnMouseUp) OnMouseUp(this, button, at.x(), at.y());
      if (is_click_armed_ && button == Qt::LeftButton && OnClick) OnClick(this);
      is_click_armed_ = false;
      break;
    case QEvent::MouseButtonDblClick:
      // Qt sends a second release after the double click; disarming keeps it from counting as
      // another click.
      is_click_armed_ = false;
      if (OnDblClick) OnDblClick(this);
      break;
    default:
      break;
  }
}

void TEMapNode::mousePressEvent(QMouseEvent* event) {
  Mouse(event, QEvent::MouseButtonPress, event->position().toPoint());
}
void TEMapNode::mouseReleaseEvent(QMouseEvent* event) {
  Mouse(event, QEvent::MouseButtonRelease, event->position().toPoint());
}
void TEMapNode::mouseMoveEvent(QMouseEvent* event) {
  Mouse(event, QEvent::MouseMove, event->position().toPoint());
}
void TEMapNode::mouseDoubleClickEvent(QMouseEvent* event) {
  Mouse(event, QEvent::MouseButtonDblClick, event->position().toPoint());
}

bool TEMapNode::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_.data()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(event);
        // Positions in the node's own coordinates, as the node's events give them.
        Mouse(m, event->type(), mapFromGlobal(m->globalPosition().toPoint()));
        // Consumed here, so the label does not pass the event on to the parent as well.
        return true;
      }
      case QEvent::ContextMenu:
        // The label shows the node's menu.
        if (contextMenuPolicy() == Qt::CustomContextMenu)
          emit customContextMenuRequested(mapFromGlobal(static_cast<QContextMenuEvent*>(event)->globalPos()));
        return true;
      default:
        break;
    }
  }
  return QLabel::eventFilter(watched, event);
}
