#pragma once
// TEMapNode: a camera symbol on the e-map, with a label bound to it. The picture is drawn
// transparent (its top-left pixel's colour is the transparent one) and sizes the node; the label
// ("宋体", 9 points, red, transparent unless a background colour is given) stays beside the node
// (LabelPosition, LabelSpacing away, centred on that side) and follows its parent, visibility
// and enabled state. Mouse events on the label reach the node's own events with the node as
// sender. GUI thread only.

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <cstdint>
#include <functional>

class TEMapNode;

enum TLabelPosition { lpAbove = 0, lpBelow = 1, lpLeft = 2, lpRight = 3 };

using TMapNodeEvent = std::function<void(TEMapNode* Sender)>;
using TMapNodeMouseEvent = std::function<void(TEMapNode* Sender, Qt::MouseButton Button, int X, int Y)>;

class TEMapNode : public QLabel {
 public:
  explicit TEMapNode(QWidget* parent = nullptr);
  ~TEMapNode() override;

  // The node's picture (null: none); the node takes its size.
  void SetPicture(const QImage& Picture);
  bool HasPicture() const { return has_picture_; }

  QLabel* ImageLabel() const { return label_; }
  void SetLabelPosition(TLabelPosition Position);
  TLabelPosition LabelPosition() const { return position_; }
  void SetLabelSpacing(int Pixels);
  int LabelSpacing() const { return spacing_; }
  void SetLabelText(const QString& Text);
  void SetLabelFont(int Size, int Color);  // points, Windows colour value 0x00BBGGRR
  void SetLabelBackColor(int64_t Color);   // 0: transparent
  void SetLabelVisible(bool On);

  int NodeId = -1;
  int MapIndex = 0;
  int Style = 0;

  TMapNodeEvent OnClick;
  TMapNodeEvent OnDblClick;
  TMapNodeMouseEvent OnMouseDown;
  TMapNodeMouseEvent OnMouseMove;
  TMapNodeMouseEvent OnMouseUp;

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceLabel();
  void FollowParent();
  void StyleLabel();
  void Mouse(QMouseEvent* event, QEvent::Type type, QPoint at);

  QPointer<QLabel> label_;
  TLabelPosition position_ = lpBelow;
  int spacing_ = 3;
  bool has_picture_ = false;
  int label_color_ = 255;
  int64_t label_back_ = 0;
  bool label_visible_ = true;  // the map's text-visible switch
  bool is_click_armed_ = false;
};

// The colour of a Windows colour value (0x00BBGGRR).
QColor WinColor(int64_t Color);
