/*
 * Draws a grid of video cells and turns mouse input on them into selection, zoom, camera movement,
 * swaps and drops. A message to a panel's window handle makes the panel take a picture from its
 * surface and paint it on the UI thread. Mouse events climb from panel to cell to frame through
 * callbacks, with cell and frame adding their own state on the way. The frame keeps a cell's Tag
 * equal to its index in the cell list; ids stay with the cells when they trade places.
 * SetChannelCount must create the cells before SetSplitter can lay them out.
 */
#include "client/controls/PreviewFrame.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <chrono>
#include <cstdlib>

#include "compat/qt/WidgetHandle.h"

namespace corvel {
namespace {

constexpr int kDragThreshold = 20;              // pixels the mouse moves before a cell drag starts
constexpr int64_t kDragAfterDblClickMs = 2000;  // no cell drag this soon after a double click

// Reads the steady clock, so setting the system time does not disturb a measured interval. Only
// differences between two values mean anything.
int64_t TickCountMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QRect ToQRect(const TCellBounds& b) {
  return QRect(b.Left, b.Top, b.Width, b.Height);
}

// The palette is copied, changed in one role and set again, so the widget's other colours stay as
// they were.
void SetBackground(QWidget* w, TColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ToQColor(c));
  w->setPalette(p);
}

void SetTextColor(QWidget* w, QPalette::ColorRole role, TColor c) {
  QPalette p = w->palette();
  p.setColor(role, ToQColor(c));
  w->setPalette(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDisplayPanel

TDisplayPanel::TDisplayPanel(QWidget* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  // Qt no longer erases the panel before painting, so paintEvent must cover the whole rectangle on
  // each call, with either the picture or the plain colour.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TDisplayPanel::~TDisplayPanel() {
  // The handle exists only if GetVideoHandle was called. The surface is detached first, while the
  // handle it was attached to still exists.
  if (hwnd_ != nullptr) {
    compat::DetachSurface(hwnd_);
    compat::DestroyWindow(hwnd_);
  }
}

void TDisplayPanel::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void TDisplayPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

// Makes the handle and its surface on the first call and returns the same handle afterwards. A
// panel that never plays video needs neither.
HWND TDisplayPanel::GetVideoHandle() {
  if (hwnd_ == nullptr) {
    // The procedure runs on the GUI thread; the guard covers a message that was queued before
    // the panel went away (DestroyWindow discards those, the guard is for the one running).
    QPointer<TDisplayPanel> self(this);
    hwnd_ = compat::WidgetHandle(this, [self](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == compat::WM_VIDEO_PICTURE && self) self->TakePicture();
      return 0;
    });
    surface_ = compat::AttachSurface(hwnd_);
    // The surface needs the present size now, because resizeEvent only reports changes that come
    // later.
    if (surface_) surface_->SetClientSize(width(), height());
  }
  return hwnd_;
}

// Runs on a picture message. A null result also replaces current_, which takes the panel back to
// its plain background.
void TDisplayPanel::TakePicture() {
  if (!surface_) return;
  current_ = surface_->TakeLatest();
  // A notice can arrive after the surface was cleared (it was posted just before a player
  // stopped, or by the player's own clear): the panel then only paints its background, and no
  // picture was taken.
  if (current_) ++taken_pictures_;
  update();
}

// Passing nullopt removes the rectangle. The panel is repainted in full each time, so the old
// outline need not be drawn a second time to erase it.
void TDisplayPanel::SetXorRect(std::optional<QRect> r, QColor color) {
  xor_rect_ = r;
  xor_color_ = color;
  update();
}

void TDisplayPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // QImage wraps the picture's buffer without copying it, so this local pointer has to outlive the
  // drawImage call.
  const compat::VideoPicturePtr picture = current_;  // UI thread: no lock, the pointer is ours
  // Pictures in another pixel format are not drawn; the panel shows its background colour instead.
  if (picture && picture->format == compat::PixelFormat::kRGB32) {
    const QImage frame(picture->data[0], picture->width, picture->height, picture->stride[0], QImage::Format_RGB32);
    // The frame is stretched to the panel whatever its proportions; keeping the aspect ratio is up
    // to whoever sets the panel's bounds.
    painter.drawImage(rect(), frame);
    ++painted_pictures_;
  } else {
    painter.fillRect(rect(), ToQColor(color_));
  }
  // A caption of blanks counts as none, which is why the cells can set a single space.
  if (!caption_.trimmed().isEmpty()) painter.drawText(rect(), Qt::AlignCenter, caption_);
  if (xor_rect_) {
    // XOR against the pixels just painted makes the outline differ from the picture beneath it. It
    // has to come last, after picture and caption.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(xor_color_, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(*xor_rect_);
  }
}

void TDisplayPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (surface_) surface_->SetClientSize(width(), height());
  if (OnResize) OnResize(this);
}

void TDisplayPanel::mousePressEvent(QMouseEvent* event) {
  // A click needs press and release of the left button, so pressing another button in between
  // disarms it.
  is_click_armed_ = event->button() == Qt::LeftButton;
  const QPoint p = event->position().toPoint();
  if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y());
}

// With Qt's event order a double click arrives as press, release, double click, release. The
// handlers therefore see down, click, up, double click, down, up.
void TDisplayPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click: the double click first, then the press; no click follows.
  is_click_armed_ = false;
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
  const QPoint p = event->position().toPoint();
  if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y());
}

void TDisplayPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint global = event->globalPosition().toPoint();
  // While a drag is pending or running, moves go to it alone and OnMouseMove stays silent.
  if (drag_) {
    TrackDrag(global);
    return;
  }
  // Stored before the handler runs, because the handler may call BeginDrag, which takes this point
  // as the start of the drag.
  last_global_ = global;
  const QPoint p = event->position().toPoint();
  if (OnMouseMove) OnMouseMove(this, event->modifiers(), p.x(), p.y());
}

void TDisplayPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_) {
    const bool was_started = drag_->is_started;
    // A drag that really started swallows the release: neither OnClick nor OnMouseUp follows.
    if (was_started) {
      FinishDrag(event->globalPosition().toPoint());
      return;
    }
    drag_.reset();  // released before the threshold: an ordinary release
  }
  const QPoint p = event->position().toPoint();
  // Letting go outside the panel cancels the click, but OnMouseUp is still raised.
  const bool is_click = is_click_armed_ && event->button() == Qt::LeftButton && rect().contains(p);
  is_click_armed_ = false;
  if (is_click && OnClick) OnClick(this);
  if (OnMouseUp) OnMouseUp(this, event->button(), event->modifiers(), p.x(), p.y());
}

// Only arms the drag. The cursor and the target change once TrackDrag sees the mouse go far enough
// from the last point mouseMoveEvent stored.
void TDisplayPanel::BeginDrag(int threshold) {
  drag_ = Drag{};
  drag_->start_global = last_global_;
  drag_->threshold = threshold;
}

// Finds the deepest widget under the point and climbs to the nearest panel. Over a cell's bar the
// climb passes the cell, which is no panel, and ends at the frame. The result can be the dragged
// panel itself, and is null outside this window.
TDisplayPanel* TDisplayPanel::DropTargetAt(const QPoint& global) const {
  QWidget* top = window();
  const QPoint local = top->mapFromGlobal(global);
  QWidget* w = top->childAt(local);
  if (w == nullptr && top->rect().contains(local)) w = top;
  while (w != nullptr) {
    if (auto* panel = dynamic_cast<TDisplayPanel*>(w)) return panel;
    w = w->parentWidget();
  }
  return nullptr;
}

// Needs an engaged drag_; mouseMoveEvent and mouseReleaseEvent check that before the call.
void TDisplayPanel::TrackDrag(const QPoint& global) {
  Drag& d = *drag_;
  if (!d.is_started) {
    const QPoint moved = global - d.start_global;
    // Reaching the threshold on one axis is enough. With 20, a move of (15, 19) does nothing and
    // (20, 0) starts the drag. Once started it stays started, even if the mouse comes back.
    if (std::abs(moved.x()) < d.threshold && std::abs(moved.y()) < d.threshold) return;
    d.is_started = true;
    // Saved once at the start, since the moves that follow replace the cursor with the accept or
    // refuse shape.
    saved_cursor_ = cursor();
  }
  d.target = DropTargetAt(global);
  // Acceptance is asked anew on each move, so a target without a handler, or one that leaves the
  // flag alone, refuses.
  d.is_accepted = false;
  if (d.target && d.target->OnDragOver) {
    const QPoint p = d.target->mapFromGlobal(global);
    d.target->OnDragOver(d.target, this, p.x(), p.y(), TDragState::dsDragMove, d.is_accepted);
  }
  setCursor(d.is_accepted ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void TDisplayPanel::FinishDrag(const QPoint& global) {
  // Tracks once more so that target and acceptance belong to the release point and not to the last
  // move.
  TrackDrag(global);
  // The state is copied and cleared, and the cursor restored, before the drop handler runs. Events
  // that arrive while the handler works then find no drag in progress.
  const Drag d = *drag_;
  drag_.reset();
  setCursor(saved_cursor_);
  if (d.is_started && d.target && d.is_accepted && d.target->OnDragDrop) {
    const QPoint p = d.target->mapFromGlobal(global);
    d.target->OnDragDrop(d.target, this, p.x(), p.y());
  }
}

// Drops from other widgets (a camera dragged from the device tree) come as Qt drags.
void TDisplayPanel::dragEnterEvent(QDragEnterEvent* event) {
  // Refused unless the handler says otherwise. For a drag from another application Qt gives a null
  // source, so handlers have to cope with that.
  bool accept = false;
  const QPoint p = event->position().toPoint();
  if (OnDragOver) OnDragOver(this, event->source(), p.x(), p.y(), TDragState::dsDragEnter, accept);
  if (accept)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TDisplayPanel::dragMoveEvent(QDragMoveEvent* event) {
  bool accept = false;
  const QPoint p = event->position().toPoint();
  if (OnDragOver) OnDragOver(this, event->source(), p.x(), p.y(), TDragState::dsDragMove, accept);
  if (accept)
    event->acceptProposedAction();
  else
    event->ignore();
}

void TDisplayPanel::dropEvent(QDropEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnDragDrop) OnDragDrop(this, event->source(), p.x(), p.y());
  // The handler is not asked for consent here; Qt delivers a drop only after the preceding enter
  // or move was accepted.
  event->acceptProposedAction();
}

// ---------------------------------------------------------------------------------------------
// TChannelState

TChannelState::TChannelState(QWidget* parent) : QWidget(parent) {
  cb_ = new TfrmCamBar(this);
  bar_visible_ = !cb_->isHidden();
  cb_->OnButtonClick = [this](QObject* sender, int index, bool& clicked) { CamBarButtonClick(sender, index, clicked); };
}

TChannelState::~TChannelState() = default;

void TChannelState::SetBarVisible(bool on) {
  if (on == bar_visible_) return;
  bar_visible_ = on;
  cb_->setVisible(on);
}

TColor TChannelState::BarColor() const {
  return FromQColor(cb_->palette().color(QPalette::Window));
}

void TChannelState::SetBarColor(TColor c) {
  SetBackground(cb_, c);
  // The name label is transparent, so it shows the bar's colour.
  cb_->update();
}

void TChannelState::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void TChannelState::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(color_));
}

void TChannelState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar spans the cell's top edge and keeps its own height.
  cb_->setGeometry(0, 0, width(), cb_->height());
}

// ---------------------------------------------------------------------------------------------
// TChannel

TChannel::TChannel(TPreviewFrame* frame) : TChannelState(frame), frame_(frame) {
  // The base paintEvent fills the whole cell, as this attribute requires.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // frame_ may be null; code in this class that uses it tests it first.
  if (frame_) SetColor(frame_->Color());

  video_panel_ = new TDisplayPanel(this, this);
  video_panel_->SetCaption(QStringLiteral(" "));
  video_panel_->SetColor(clBlack);
  SetTextColor(video_panel_, QPalette::WindowText, clRed);
  // Without tracking, Qt sends moves only while a button is held, and the pen cursor could not
  // follow a hovering mouse.
  video_panel_->setMouseTracking(true);
  video_panel_->setAcceptDrops(true);
  video_panel_->OnClick = [this](QObject*) { VideoPanelClick(); };
  video_panel_->OnDblClick = [this](QObject*) { VideoPanelDblClick(); };
  video_panel_->OnMouseDown = [this](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
    VideoPanelMouseDown(b, s, x, y);
  };
  video_panel_->OnMouseMove = [this](QObject*, Qt::KeyboardModifiers, int x, int y) { VideoPanelMouseMove(x, y); };
  video_panel_->OnMouseUp = [this](QObject*, Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
    VideoPanelMouseUp(b, s, x, y);
  };
  video_panel_->OnDragOver = [this](QObject*, QObject* source, int x, int y, TDragState state, bool& accept) {
    VideoPanelDragOver(source, x, y, state, accept);
  };
  video_panel_->OnDragDrop = [this](QObject*, QObject* source, int x, int y) { VideoPanelDragDrop(source, x, y); };
  video_panel_->OnResize = [this](QObject* sender) { DoNothing(sender); };

  // The idle picture lies over the video panel; the panel takes its mouse input and drops.
  idle_image_ = new QLabel(video_panel_);
  // The label scales the pixmap to its own size, so PlaceVideoPanel only has to set its geometry.
  idle_image_->setScaledContents(true);
  idle_image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  idle_image_->hide();
}

TChannel::~TChannel() = default;

// Changes this cell alone. Clearing the selection of the others is the frame's work.
void TChannel::SetSelected(bool on) {
  if (on == selected_) return;
  selected_ = on;
  update();
}

void TChannel::SetCameraName(const QString& text) {
  CB()->EditCamera->setText(text);
}

TColor TChannel::CameraColor() const {
  return FromQColor(CB()->EditCamera->palette().color(QPalette::WindowText));
}

void TChannel::SetCameraColor(TColor c) {
  SetTextColor(CB()->EditCamera, QPalette::WindowText, c);
}

void TChannel::SetChannelColor(TColor c) {
  if (c != video_panel_->Color()) video_panel_->SetColor(c);
}

void TChannel::SetButtonVisibled(uint16_t mask) {
  CB()->SetButtonMask(mask);
  CB()->LayoutButtons();
}

void TChannel::SetPanelSize(TPanelSize s) {
  if (s == panel_size_) return;
  panel_size_ = s;
  PostPlacement();
}

// Posts a placement even when the mode is unchanged; PostPlacement folds repeated requests
// together.
void TChannel::SetPictureMode(TPictureMode m) {
  picture_mode_ = m;
  PostPlacement();
}

// Delays placing to the next turn of the event loop, so that size, mode and bar changes made in a
// row cost one placement.
void TChannel::PostPlacement() {
  if (is_placement_posted_) return;
  is_placement_posted_ = true;
  // Passing this as context drops the call if the cell is deleted before the timer fires.
  QTimer::singleShot(0, this, [this] {
    // Cleared before placing, so a change made by an OnSize handler can post a new placement.
    is_placement_posted_ = false;
    PlaceVideoPanel();
  });
}

void TChannel::SetBarVisible(bool on) {
  if (on == BarVisible()) return;
  TChannelState::SetBarVisible(on);
  // The video panel gives the bar its room (or takes it back) at once.
  PostPlacement();
}

void TChannel::SetPartZoomMode(bool on) {
  if (on == part_zoom_mode_) return;
  part_zoom_mode_ = on;
  // Leaving the mode is reported with a null rectangle and false, so OnPartZoom handlers must test
  // the pointer.
  if (!on && frame_ && frame_->OnPartZoom) frame_->OnPartZoom(this, nullptr, false);
}

// Does not compare with the old value: setting the same state again still updates the idle picture
// and raises OnPreviewed.
void TChannel::SetPreviewing(bool on) {
  previewing_ = on;
  if (on)
    idle_image_->hide();
  else
    ShowIdlePicture(frame_ ? frame_->PicFile() : QString());
  if (OnPreviewed) OnPreviewed(this);
}

// The name only decides between showing and hiding. The pixels come from the frame, which read
// them in SetPicFile.
void TChannel::ShowIdlePicture(const QString& file) {
  if (file.isEmpty()) {
    idle_image_->hide();
    idle_image_->clear();
    return;
  }
  // The label keeps its pixmap until an empty name clears it, so repeated calls do not convert the
  // image again.
  if (idle_image_->pixmap().isNull() && frame_ && !frame_->IdlePicture().isNull())
    idle_image_->setPixmap(QPixmap::fromImage(frame_->IdlePicture()));
  idle_image_->setVisible(!idle_image_->pixmap().isNull());
}

void TChannel::SetZoomMark(bool on) {
  if (on == zoom_mark_) return;
  zoom_mark_ = on;
  if (frame_) video_panel_->SetColor(frame_->KeyColor());
}

void TChannel::SetAudioMark(bool on) {
  if (on == audio_mark_) return;
  audio_mark_ = on;
  // The button's text colour has to change with the mark, because ToggleAudio reads the state back
  // from that colour.
  SetTextColor(CB()->SpAudio, QPalette::ButtonText, on ? clFuchsia : clBlack);
}

void TChannel::DoSelected() {
  if (OnSelected) OnSelected(this);
}

void TChannel::ToggleAudio() {
  // The mark lives in the hidden audio button's font colour: fuchsia is on.
  const bool was_on = FromQColor(CB()->SpAudio->palette().color(QPalette::ButtonText)) == clFuchsia;
  // Set before the callbacks, because the frame's ChannelAudio reads the mark when OnPreviewAudio
  // reaches it.
  audio_mark_ = !was_on;
  SetTextColor(CB()->SpAudio, QPalette::ButtonText, audio_mark_ ? clFuchsia : clBlack);
  if (OnSelected) OnSelected(this);
  if (OnPreviewAudio) OnPreviewAudio(this, audio_mark_);
}

void TChannel::DoNothing(QObject*) {}

// Finds the pen zone and sets the matching cursor in one step, so that the cursor shows what a
// press there would send.
TPenPosition TChannel::PenZoneAt(int x, int y) {
  const TPenPosition pen = PenZone(x, y, width(), height(), video_panel_->width());
  video_panel_->setCursor(TPreviewFrame::PenCursor(static_cast<int>(pen)));
  return pen;
}

void TChannel::PlaceVideoPanel() {
  // A cell without area is left alone; its next resize places the panel.
  if (video_panel_ == nullptr || width() == 0 || height() == 0) return;
  const int bar = BarVisible() ? BarHeight() : 0;
  const TCellBounds b = VideoPanelBounds(panel_size_, picture_mode_, width(), height(), bar);
  video_panel_->setGeometry(ToQRect(b));
  // The label is a child of the panel, so it takes the panel's own rectangle, starting at (0, 0),
  // and not its bounds in the cell.
  idle_image_->setGeometry(video_panel_->rect());
  // At psD1 the panel is placed, but the tool bar is not moved and OnSize is not raised.
  if (panel_size_ == TPanelSize::psD1) return;
  if (frame_ && !frame_->ToolBar()->isHidden() && selected_) frame_->ShowToolBar(true, this);
  if (OnSize) OnSize(this);
}

void TChannel::resizeEvent(QResizeEvent* event) {
  TChannelState::resizeEvent(event);
  PlaceVideoPanel();
}

void TChannel::paintEvent(QPaintEvent* event) {
  TChannelState::paintEvent(event);
  // With a single cell on screen there is nothing to tell apart, so no selection frame is drawn.
  if (!frame_ || frame_->HideSelected || !selected_ || frame_->Splitter() == 1) return;
  QPainter painter(this);
  painter.setPen(QPen(ToQColor(SelectedColor), 2));
  painter.setBrush(Qt::NoBrush);
  const int top = BarVisible() ? BarHeight() : 0;
  // A 2 pixel pen is centred on its path, so the path lies 1 pixel inside the edges. In a cell 100
  // wide the sides run at x = 1 and x = 99 and cover 0 to 2 and 98 to 100.
  painter.drawRect(QRectF(1, top + 1, width() - 2, height() - top - 2));
}

void TChannel::enterEvent(QEnterEvent* event) {
  TChannelState::enterEvent(event);
  if (!frame_) return;
  // Tag is the cell's position in the frame, not its id.
  frame_->SetEnterWnd(Tag);
  frame_->ShowToolBar(true, this);
}

void TChannel::VideoPanelMouseMove(int X, int Y) {
  // Camera control comes first: while PTZNotify is set, neither a rubber band nor a cell drag can
  // begin. The zone is kept in pen_ for the next press.
  if (PTZNotify) {
    pen_ = PenZoneAt(X, Y);
    return;
  }
  pen_ = TPenPosition::ppNone;
  video_panel_->setCursor(Qt::ArrowCursor);
  if (is_part_zoom_drag_ && idle_image_->isHidden() && previewing_ && part_zoom_mode_) {
    rubber_band_ = RECT{drag_start_.x(), drag_start_.y(), X, Y};
    // Normalized, so that dragging up or to the left also gives a valid rectangle.
    video_panel_->SetXorRect(QRect(drag_start_, QPoint(X, Y)).normalized(), ToQColor(clLime));
  } else if (is_drag_armed_) {
    // The threshold counts from this move, not from the press. Disarming right after keeps one
    // press from starting two drags.
    video_panel_->BeginDrag(kDragThreshold);
    is_drag_armed_ = false;
  }
}

void TChannel::VideoPanelMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  bool is_ptz_press = false;
  if (pen_ != TPenPosition::ppNone && Button == Qt::LeftButton) {
    // The last argument is false on the press and true on the release, which ends the command.
    if (frame_ && frame_->OnPTZCommand) frame_->OnPTZCommand(this, pen_, false);
    is_ptz_press = true;
  }
  // Adding the panel's offset turns the position into cell coordinates, which OnMouseDown and
  // OnMouseUp report.
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X + video_panel_->x(), Y + video_panel_->y());
  is_part_zoom_drag_ = part_zoom_mode_;
  rubber_band_ = RECT{0, 0, 0, 0};
  drag_start_ = QPoint(X, Y);
  if (frame_ && !frame_->IsFullScreen()) {
    // The panel raises OnDblClick just before the second press, so that press already counts as
    // too soon. After a double click at 10000 ms, a press at 11500 does not arm a drag and one at
    // 12000 does.
    const bool is_long_after_dblclick =
        !last_dblclick_ms_ || TickCountMs() - *last_dblclick_ms_ >= kDragAfterDblClickMs;
    if (is_long_after_dblclick && !is_ptz_press && Button == Qt::LeftButton && frame_->CanMoveWnd)
      is_drag_armed_ = true;
  }
}

void TChannel::VideoPanelMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  is_drag_armed_ = false;
  // Taken from press to release without sorting, so right can be less than left when the user
  // dragged leftwards.
  const RECT band{drag_start_.x(), drag_start_.y(), X, Y};
  rubber_band_ = RECT{0, 0, 0, 0};
  if (pen_ != TPenPosition::ppNone && frame_ && frame_->OnPTZCommand) frame_->OnPTZCommand(this, pen_, true);
  if (is_part_zoom_drag_ && part_zoom_mode_) {
    is_part_zoom_drag_ = false;
    video_panel_->SetXorRect(std::nullopt, QColor());
    // Only the horizontal distance counts, which keeps a plain click from zooming: from x = 50, a
    // release at 53 is ignored and one at 54 raises the zoom.
    if (std::abs(X - drag_start_.x()) > 3 && frame_ && frame_->OnPartZoom) frame_->OnPartZoom(this, &band, true);
  }
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X + video_panel_->x(), Y + video_panel_->y());
}

void TChannel::VideoPanelClick() {
  if (OnClick) OnClick(this);
}

void TChannel::VideoPanelDblClick() {
  // In a pen zone two quick presses are camera commands, so they neither zoom the cell nor delay
  // the next drag.
  if (pen_ != TPenPosition::ppNone) return;
  last_dblclick_ms_ = TickCountMs();
  if (OnDblClick) OnDblClick(this);
}

void TChannel::VideoPanelDragOver(QObject* Source, int X, int Y, TDragState State, bool& Accept) {
  // Accepting is wider than dropping: any panel passes here, while VideoPanelDragDrop sorts out
  // which ones cause a swap.
  if (dynamic_cast<TDisplayPanel*>(Source) || dynamic_cast<TChannelState*>(Source)) {
    Accept = true;
    return;
  }
  if (OnWndDragOver) OnWndDragOver(video_panel_, Source, X, Y, State, Accept);
}

void TChannel::VideoPanelDragDrop(QObject* Source, int X, int Y) {
  if (auto* panel = dynamic_cast<TDisplayPanel*>(Source)) {
    // Only another cell's video panel of this frame swaps; any other panel is not a cell.
    auto* source_cell = dynamic_cast<TChannel*>(panel->parentWidget());
    // A cell dropped on itself passes as well; both sides then share position and bounds, so
    // nothing moves.
    if (source_cell && frame_ && source_cell->PreviewFrame() == frame_) frame_->SwapChannels(source_cell, this);
    return;
  }
  if (OnWndDragDrop) OnWndDragDrop(video_panel_, Source, X, Y);
}

void TChannel::CamBarButtonClick(QObject*, int AIndex, bool& Clicked) {
  if (frame_) frame_->SetCurrSelected(Tag);
  // Index -1 selects the cell and reports no button.
  if (AIndex != -1 && OnCBButtonClick) OnCBButtonClick(this, AIndex, Clicked);
}

// ---------------------------------------------------------------------------------------------
// TSplitterHistory

void TSplitterHistory::Push(int split) {
  // A new entry goes to the end even if the user had stepped back. At most four are kept: pushing
  // 25 onto 1, 4, 9, 16 leaves 4, 9, 16, 25 with the position at 3.
  entries_.append(QString::number(split));
  if (entries_.size() > 4) entries_.removeFirst();
  position_ = static_cast<int>(entries_.size()) - 1;
}

bool TSplitterHistory::Apply() {
  bool is_number = false;
  // value() gives an empty string for a position outside the list; that is no number, so the split
  // falls back to 4.
  int value = entries_.value(position_).toInt(&is_number);
  if (!is_number) value = 4;
  const int before = frame_->Splitter();
  const int position = position_;
  frame_->SetSplitter(value);
  if (frame_->Splitter() != before) {
    // SetSplitter pushed the value; a move in the history is not a new entry.
    entries_.removeLast();
    position_ = position;
  }
  return true;
}

bool TSplitterHistory::Back() {
  position_ -= 1;
  // At the oldest entry the position stays put, no split is applied and the caller gets false.
  if (position_ < 0) {
    position_ = 0;
    return false;
  }
  return Apply();
}

bool TSplitterHistory::Forward() {
  position_ += 1;
  if (position_ >= entries_.size()) {
    position_ = static_cast<int>(entries_.size()) - 1;
    return false;
  }
  return Apply();
}

// ---------------------------------------------------------------------------------------------
// TPreviewFrame

const QCursor& TPreviewFrame::PenCursor(int pen) {
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid. It needs a running QApplication.
  static const std::array<QCursor, 9> cursors = [] {
    std::array<QCursor, 9> table;
    table[0] = QCursor(Qt::ArrowCursor);
    for (int k = 1; k <= 8; ++k) {
      // Pen 3 loads cursors/1003.png. A picture that cannot be loaded leaves an arrow in its slot,
      // and the hot spot is the picture's centre.
      const QImage image = LoadSkinImage(QStringLiteral("cursors/%1.png").arg(1000 + k));
      table[static_cast<size_t>(k)] = image.isNull()
                                          ? QCursor(Qt::ArrowCursor)
                                          : QCursor(QPixmap::fromImage(image), image.width() / 2, image.height() / 2);
    }
    return table;
  }();
  // A number outside 0 to 8 gives the arrow.
  return cursors[static_cast<size_t>(pen >= 0 && pen <= 8 ? pen : 0)];
}

TPreviewFrame::TPreviewFrame(QWidget* owner) : TDisplayPanel(owner, owner), history_(this) {
  SetColor(clGray);
  toolbar_ = new TfrmPreviewTB(this);
  toolbar_timer_ = new QTimer(this);
  toolbar_timer_->setInterval(1000);
  // The timer polls the mouse once a second, so the tool bar can stay up to about a second after
  // the mouse has left.
  QObject::connect(toolbar_timer_, &QTimer::timeout, this, [this] { ToolBarTimer(); });
  toolbar_timer_->start();
  PenCursor(0);  // loads the eight pen cursors
}

TPreviewFrame::~TPreviewFrame() {
  toolbar_timer_->stop();
  // Cells and top bars go first, while the frame they call back into still exists.
  for (TfrmPreviewTopBar* bar : top_bars_) delete bar;
  top_bars_.clear();
  std::vector<TChannel*> cells;
  // The list is emptied before the cells are deleted, so a call into the frame during their
  // destruction finds no half-destroyed cell.
  cells.swap(cells_);
  curr_channel_ = nullptr;
  for (TChannel* cell : cells) delete cell;
}

void TPreviewFrame::SetChannelCount(int n) {
  // Works once: when cells exist, or the number is out of range, the call does nothing.
  if (!cells_.empty() || n <= 0 || n > kMaxChannels) return;
  cells_.resize(static_cast<size_t>(n), nullptr);
  top_bars_.clear();
  for (int i = 0; i < n; ++i) {
    auto* cell = new TChannel(this);
    // Only the first cell loads the bar's pictures; the others share them, so cell 0 has to be
    // made first.
    if (i == 0)
      cell->CB()->LoadPictures();
    else
      cell->CB()->SharePictures(cells_[0]->CB());
    // Id and Tag start equal. Later the id names the channel while Tag follows the position, and
    // swapping two cells exchanges their Tags.
    cell->SetId(i);
    cell->Tag = i;
    QFont font = cell->font();
    font.setPointSize(20);
    cell->setFont(font);
    SetTextColor(cell, QPalette::WindowText, clWhite);
    // Padded to two digits and counted from one: cell 0 gets 01, cell 11 gets 12.
    cell->SetCameraName(QStringLiteral("摄像机%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    cell->OnClick = [this](QObject* s) { ChannelClick(s); };
    cell->OnSelected = [this](QObject* s) { ChannelClick(s); };
    cell->OnDblClick = [this](QObject* s) { ChannelDblClick(s); };
    cell->OnMouseDown = [this](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
      ChannelMouseDown(s, b, m, x, y);
    };
    cell->OnMouseUp = [this](QObject* s, Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
      ChannelMouseUp(s, b, m, x, y);
    };
    cell->OnRecordState = [this](QObject* s, int ch, TColor o, TColor nw) { ChannelRecordState(s, ch, o, nw); };
    cell->OnPreviewAudio = [this](QObject* s, bool on) { ChannelAudio(s, on); };
    cell->OnPanelChange = [this](QObject* s, unsigned pre, int idx) { ChannelPanelChange(s, pre, idx); };
    cells_[static_cast<size_t>(i)] = cell;
  }
}

TChannel* TPreviewFrame::GetChannel(int index) const {
  if (index < 0 || index >= ChannelCount()) return nullptr;
  return cells_[static_cast<size_t>(index)];
}

// Looks through all cells, also those the layout does not show. With a single cell on screen that
// cell is the answer even when it is in use.
TChannel* TPreviewFrame::FindFreeChannel() const {
  if (cells_.empty()) return nullptr;
  if (splitter_ == 1) return cells_[0];
  for (TChannel* cell : cells_)
    if (!cell->Previewing()) return cell;
  return nullptr;
}

int TPreviewFrame::GetPreviewCount() const {
  int n = 0;
  for (TChannel* cell : cells_) n += cell->Previewing() ? 1 : 0;
  return n;
}

int TPreviewFrame::GetSelectCount() const {
  int n = 0;
  for (TChannel* cell : cells_) n += cell->Selected() ? 1 : 0;
  return n;
}

bool TPreviewFrame::GetShowCameraName() const {
  // The first cell stands for all of them, since SetShowCameraName sets them alike.
  return !cells_.empty() && !cells_[0]->CB()->EditCamera->isHidden();
}

void TPreviewFrame::SetShowCameraName(bool on) {
  for (TChannel* cell : cells_) cell->CB()->EditCamera->setVisible(on);
}

// An unknown id gives 0, the same as the first position.
int TPreviewFrame::PositionOfId(int id) const {
  for (TChannel* cell : cells_)
    if (cell->id() == id) return cell->Tag;
  return 0;
}

// Hides the cells, moves them and shows them again, so they are not painted half way. This also
// ends full screen, and since resizeEvent comes here, so does a resize of the frame.
void TPreviewFrame::Relayout() {
  if (splitter_ < 1 || cells_.empty()) return;
  SetColor(clBlack);
  for (TChannel* cell : cells_) {
    cell->hide();
    cell->SetZoomMark(false);
  }
  const std::vector<TCellBounds> bounds =
      SplitterLayout(splitter_, width(), height(), UserRow, UserCol, ChannelCount());
  // Bounds are read for each cell, so SplitterLayout must return an entry even for channels
  // outside the layout.
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i]->setGeometry(ToQRect(bounds[i]));
  SetColor(splitter_ == 2 ? 0x141414 : clGray);
  for (TChannel* cell : cells_) cell->show();
  for (int i = 0; i < ChannelCount() && i < splitter_; ++i) {
    TChannel* cell = cells_[static_cast<size_t>(i)];
    // An empty name clears the label, so a previewing cell is not covered by the idle picture.
    cell->ShowIdlePicture(cell->Previewing() ? QString() : pic_file_);
  }
  // Has to come before PlaceTopBars(-1), which in full screen would place only the current cell's
  // bar.
  is_full_screen_ = false;
  PlaceTopBars(-1);
}

void TPreviewFrame::resizeEvent(QResizeEvent* event) {
  TDisplayPanel::resizeEvent(event);
  Relayout();
}

void TPreviewFrame::SetSplitter(int n) {
  // A split larger than the number of cells, or one without a layout, is ignored.
  if (n > ChannelCount() || FindLayout(n) == nullptr) return;
  // The zoomed cell gets its old bounds back before the new layout is computed.
  if (is_full_screen_ && curr_channel_ && n != splitter_) ZoomChannel(curr_channel_->Tag, false);
  if (n == splitter_) return;
  splitter_ = n;
  Relayout();
  history_.Push(n);
  for (TChannel* cell : cells_) cell->SetSelected(false);
  cells_[0]->SetSelected(true);
  curr_channel_ = cells_[0];
}

void TPreviewFrame::SetCurrSelected(int position) {
  if (position == curr_selected_ || is_full_screen_ || position < 0 || position >= ChannelCount()) return;
  if (curr_channel_) curr_channel_->SetSelected(false);
  curr_selected_ = position;
  curr_channel_ = nullptr;
  for (TChannel* cell : cells_) {
    if (cell->Tag == position) {
      curr_channel_ = cell;
      cell->SetSelected(true);
      break;
    }
  }
}

void TPreviewFrame::ChannelMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                     int Y) {
  auto* cell = dynamic_cast<TChannel*>(Sender);
  // In full screen the selection stays as it was, but the press is still passed on.
  if (cell && !is_full_screen_) {
    for (TChannel* c : cells_) c->SetSelected(false);
    cell->SetSelected(true);
    curr_selected_ = cell->id();
    curr_channel_ = cell;
  }
  if (OnMouseDown) OnMouseDown(Sender, Button, Shift, X, Y);
}

void TPreviewFrame::ChannelMouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(Sender, Button, Shift, X, Y);
}

void TPreviewFrame::ChannelClick(QObject* Sender) {
  if (!is_full_screen_ && OnClick) OnClick(Sender);
}

void TPreviewFrame::ChannelDblClick(QObject* Sender) {
  auto* cell = dynamic_cast<TChannel*>(Sender);
  if (!cell || CirclePreview || splitter_ == 1 || cells_.empty() || ChannelCount() < curr_selected_) return;
  const int i = PositionOfId(curr_selected_);
  const int p = cell->Tag;
  // In a layout with one big cell, a double click on a small cell trades it with the big one
  // instead of zooming. A cell at position 3 gets Tag 0, slot 0 and the big bounds, and the former
  // big cell gets Tag 3, slot 3 and the small bounds.
  if (SwitchPanel && IsBigCellLayout(splitter_) && p != 0) {
    TChannel* big = cells_[0];
    const QRect big_bounds = big->geometry();
    big->setGeometry(cell->geometry());
    cell->setGeometry(big_bounds);
    big->Tag = p;
    cell->Tag = 0;
    cells_[0] = cell;
    cells_[static_cast<size_t>(p)] = big;
    // The bars trade slots too, so each one stays with the cell it was made for.
    if (!top_bars_.empty()) std::swap(top_bars_[0], top_bars_[static_cast<size_t>(p)]);
    cell->raise();
    big->raise();
    PlaceTopBar(0);
    PlaceTopBar(p);
    if (OnZoom) OnZoom(cell, false);
    return;
  }
  if (is_busy_) return;  // a double click while one is handled (an OnZoom handler pumping events)
  is_busy_ = true;
  // Clears the flag however the function is left. It stays set during OnZoom, which is what stops
  // a nested double click.
  struct BusyReset {
    bool& flag;
    ~BusyReset() { flag = false; }
  } reset{is_busy_};
  for (TChannel* c : cells_) c->SetZoomMark(false);
  // Cells beyond the layout are left out of the hiding and showing below.
  const int shown = std::min(ChannelCount(), splitter_);
  if (!is_full_screen_) {
    for (int k = 0; k < shown; ++k)
      if (k != i) cells_[static_cast<size_t>(k)]->hide();
    is_full_screen_ = true;
    ZoomChannel(i, true);
  } else {
    for (int k = 0; k < shown; ++k)
      if (k != i) cells_[static_cast<size_t>(k)]->show();
    // Cleared before ZoomChannel, whose PlaceTopBars(-1) places the bars of all shown cells only
    // outside full screen.
    is_full_screen_ = false;
    ZoomChannel(i, false);
  }
  if (OnZoom) OnZoom(cells_[static_cast<size_t>(i)], is_full_screen_);
}

// There is one slot for saved bounds, so only one cell can be zoomed, and switching off must name
// the cell that was switched on. Callers keep is_full_screen_ themselves.
void TPreviewFrame::ZoomChannel(int index, bool on) {
  TChannel* cell = GetChannel(index);
  if (!cell) return;
  if (on) {
    saved_bounds_ = cell->geometry();
    cell->setGeometry(0, 0, width(), height());
    cell->SetSelected(false);
    cell->SetZoomMark(true);
    cell->raise();
    PlaceTopBars(index);
  } else {
    cell->update();
    cell->setGeometry(saved_bounds_);
    cell->SetSelected(true);
    for (int k = 0; k < ChannelCount() && k < splitter_; ++k) cells_[static_cast<size_t>(k)]->SetZoomMark(true);
    PlaceTopBars(-1);
    toolbar_->hide();
  }
}

void TPreviewFrame::SwapChannels(TChannel* source, TChannel* target) {
  if (!source || !target) return;
  const int s = source->Tag;
  const int t = target->Tag;
  // Rejects a cell whose Tag no longer matches its slot, such as one from another frame; going on
  // would overwrite a foreign slot.
  if (GetChannel(s) != source || GetChannel(t) != target) return;
  const QRect source_bounds = source->geometry();
  const QRect target_bounds = target->geometry();
  // Bounds, Tag and slot have to move together: PositionOfId returns the Tag, and callers use it
  // as an index into cells_.
  target->setGeometry(source_bounds);
  target->Tag = s;
  source->setGeometry(target_bounds);
  source->Tag = t;
  target->raise();
  source->raise();
  cells_[static_cast<size_t>(s)] = target;
  cells_[static_cast<size_t>(t)] = source;
  curr_selected_ = source->Tag;
}

// Hiding needs no cell. Showing does nothing without a cell or with UseToolBar off.
void TPreviewFrame::ShowToolBar(bool show, TChannel* cell) {
  if (!show) {
    toolbar_->hide();
    return;
  }
  if (!UseToolBar || !cell) return;
  toolbar_->show();
  toolbar_->Channel = cell;
  toolbar_->raise();
  // Centred on the cell, 2 pixels above its bottom edge: a bar 200 by 30 on a cell 400 by 300 at
  // (100, 0) goes to (200, 268).
  toolbar_->move(cell->x() + (cell->width() - toolbar_->width()) / 2,
                 cell->y() + cell->height() - toolbar_->height() - 2);
  if (OnToolBarShow) OnToolBarShow(this);
}

// Only ever hides the tool bar; showing it is up to the cells. In full screen the current cell
// alone counts, otherwise any cell of the layout.
void TPreviewFrame::ToolBarTimer() {
  if (cells_.empty() || !isEnabled()) return;
  const QPoint p = mapFromGlobal(QCursor::pos());
  if (!is_full_screen_) {
    bool is_inside = false;
    for (int k = 0; k < ChannelCount() && k < splitter_; ++k)
      is_inside = is_inside || cells_[static_cast<size_t>(k)]->geometry().contains(p);
    if (!is_inside) toolbar_->hide();
  } else if (!curr_channel_ || !curr_channel_->geometry().contains(p)) {
    toolbar_->hide();
  }
}

TfrmPreviewTopBar* TPreviewFrame::TopBarAt(int position) const {
  if (position < 0 || position >= static_cast<int>(top_bars_.size())) return nullptr;
  return top_bars_[static_cast<size_t>(position)];
}

void TPreviewFrame::SetTopBarVisibled(bool on) {
  top_bar_visibled_ = on;
  if (on) {
    // The bars are made the first time they are switched on, one for each cell, and afterwards
    // only hidden and shown.
    if (top_bars_.empty()) {
      top_bars_.resize(cells_.size(), nullptr);
      for (size_t i = 0; i < cells_.size(); ++i) {
        auto* bar = new TfrmPreviewTopBar(this);
        bar->show();
        cells_[i]->TopBar = bar;
        top_bars_[i] = bar;
      }
    }
    PlaceTopBars(-1);
  } else {
    for (TfrmPreviewTopBar* bar : top_bars_) bar->hide();
  }
}

void TPreviewFrame::PlaceTopBar(int index) {
  if (!top_bar_visibled_) return;
  TfrmPreviewTopBar* bar = TopBarAt(index);
  TChannel* cell = GetChannel(index);
  if (!bar || !cell) return;
  // The bar is placed in screen coordinates, 2 pixels below the cell's top and 2 pixels narrower
  // than the cell.
  const QPoint corner = mapToGlobal(cell->pos()) + QPoint(0, 2);
  bar->setGeometry(corner.x(), corner.y(), cell->width() - 2, bar->height());
  bar->show();
  // Gives activation back to the frame's window after a bar is shown.
  window()->activateWindow();
}

// A negative index places the bars of the present view, and any other index that cell's bar alone,
// which is what zooming in needs.
void TPreviewFrame::PlaceTopBars(int index) {
  if (!top_bar_visibled_ || top_bars_.empty()) return;
  const int shown = std::min(ChannelCount(), splitter_);
  // Bars of positions the layout no longer shows would float at their old places.
  for (size_t k = static_cast<size_t>(std::max(shown, 0)); k < top_bars_.size(); ++k) top_bars_[k]->hide();
  if (index < 0) {
    if (is_full_screen_) {
      if (curr_channel_) PlaceTopBar(curr_channel_->Tag);
      return;
    }
    for (int k = 0; k < shown; ++k) {
      if (cells_[static_cast<size_t>(k)]->width() <= 0)
        top_bars_[static_cast<size_t>(k)]->hide();
      else
        PlaceTopBar(k);
    }
    return;
  }
  for (int k = 0; k < shown; ++k) top_bars_[static_cast<size_t>(k)]->hide();
  TChannel* cell = GetChannel(index);
  if (cell && cell->width() > 0) PlaceTopBar(index);
}

void TPreviewFrame::SetKeyColor(TColor c) {
  key_color_ = c;
  for (TChannel* cell : cells_) {
    cell->SetColor(c);
    cell->VideoPanel()->SetColor(c);
  }
}

void TPreviewFrame::SetPicFile(const QString& file) {
  // The name is kept even if the file cannot be read. The cells pick up the picture at their next
  // ShowIdlePicture call.
  pic_file_ = file;
  const QImage picture(file);
  if (!picture.isNull()) idle_picture_ = picture;  // an unreadable file keeps the old picture
}

void TPreviewFrame::SetPictureMode(TPictureMode m) {
  if (m == picture_mode_) return;
  picture_mode_ = m;
  for (TChannel* cell : cells_) cell->SetPictureMode(m);
  // This colour shows in the gaps between the cells.
  SetColor(m == TPictureMode::pmNormal ? clGray : clBlack);
}

void TPreviewFrame::SetActive(bool on) {
  active_ = on;
  // The tool bar is hidden on either change and comes back when the mouse enters a cell.
  toolbar_->hide();
}

void TPreviewFrame::ChannelRecordState(QObject*, int iCh, TColor oldState, TColor newState) {
  // The frame names itself as the sender, so a handler tells the channels apart by iCh.
  if (OnRecordState) OnRecordState(this, iCh, oldState, newState);
}

void TPreviewFrame::ChannelAudio(QObject* Sender, bool bIsAudio) {
  auto* cell = dynamic_cast<TChannel*>(Sender);
  // When sound goes on, a cell keeps its mark only if it had one and its id is the selected one,
  // so at most one mark is left.
  if (bIsAudio)
    for (TChannel* c : cells_) c->SetAudioMark(c->AudioMark() && c->id() == curr_selected_);
  if (OnAduio) OnAduio(this, bIsAudio, cell ? cell->id() : -1);
}

void TPreviewFrame::ChannelPanelChange(QObject*, unsigned PreHandle, int IDX) {
  if (OnPanelChange) OnPanelChange(this, PreHandle, IDX);
}

}  // namespace corvel
