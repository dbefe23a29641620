#pragma once
// The split preview window of live view and its camera cells.
//
// TDisplayPanel is the plain video surface: a panel whose window handle (GetVideoHandle) carries
// a compat video surface, so a player on any thread can present pictures that the panel paints
// on the UI thread. TChannel is one camera cell (camera bar, video panel, idle picture,
// selection frame, PTZ pen zones, part-zoom rubber band, drag onto another cell, picture modes).
// TPreviewFrame owns up to 81 cells and lays them out in one of the split layouts.
// Every widget here lives on the UI thread; only VideoSurface::Present is for other threads.

#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "client/controls/ControlTypes.h"
#include "client/controls/FrameStatesBar.h"
#include "client/controls/PreviewLayout.h"
#include "client/controls/PreviewToolbar.h"
#include "client/controls/PreviewTopBar.h"
#include "compat/video_surface.h"

namespace corvel {

class TPreviewFrame;
class TChannel;

enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TMouseEvent =
    std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TDragOverEvent =
    std::function<void(QObject* Sender, QObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(QObject* Sender, QObject* Source, int X, int Y)>;
using TRecordStateChanngeEvent = std::function<void(QObject* Sender, int iCh, TColor oldState, TColor newState)>;
using TPreviewFrameAudioChanngeEvent = std::function<void(QObject* Sender, bool bIsAudio)>;
using TOnPanelChangeEvent = std::function<void(QObject* Sender, unsigned PreHandle, int IDX)>;
using TOnPTZCommandEvnet = std::function<void(QObject* Sender, TPenPosition APen, bool bStop)>;
using TOnZoomEvent = std::function<void(QObject* Sender, bool AIsZoom)>;
using TOnPartZoomEvent = std::function<void(QObject* Sender, const RECT* ARect, bool AZoom)>;
using TOnAudioEvent = std::function<void(QObject* Sender, bool bIsAudio, int iCH)>;

class TDisplayPanel : public QWidget {
 public:
  explicit TDisplayPanel(QWidget* owner, QWidget* parent = nullptr);
  ~TDisplayPanel() override;

  QWidget* Owner() const { return owner_; }
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  void SetCaption(const QString& caption);

  // The window handle players present to: the panel's own compat handle (compat/qt
  // WidgetHandle, so compat::WidgetFromHandle gives the panel back), with its surface made on
  // first use. UI thread; the handle and its surface (compat::GetSurface) may then be used from
  // any thread.
  HWND GetVideoHandle();
  // The surface, once the handle exists.
  const compat::VideoSurfacePtr& Surface() const { return surface_; }
  // The picture being shown (the latest one taken from the surface); UI thread.
  const compat::VideoPicturePtr& CurrentPicture() const { return current_; }
  // Pictures taken from the surface and paint events that drew one, so far (tests and benchmarks).
  uint64_t TakenPictures() const { return taken_pictures_; }
  uint64_t PaintedPictures() const { return painted_pictures_; }

  // A rubber band drawn over the picture with XOR (cleared with nullopt).
  void SetXorRect(std::optional<QRect> r, QColor color);

  // The in-process drag of a panel onto another one: starts once the mouse has moved threshold
  // pixels from where it is now, ends with the button release.
  void BeginDrag(int threshold);
  bool Dragging() const { return drag_.has_value() && drag_->is_started; }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TNotifyEvent OnResize;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Drag {
    QPoint start_global;
    int threshold = 0;
    bool is_started = false;
    TDisplayPanel* target = nullptr;
    bool is_accepted = false;
  };
  void TakePicture();
  TDisplayPanel* DropTargetAt(const QPoint& global) const;
  void TrackDrag(const QPoint& global);
  void FinishDrag(const QPoint& global);

  QWidget* owner_ = nullptr;
  TColor color_ = clBtnFace;
  QString caption_;
  HWND hwnd_ = nullptr;
  compat::VideoSurfacePtr surface_;
  compat::VideoPicturePtr current_;
  uint64_t taken_pictures_ = 0;
  uint64_t painted_pictures_ = 0;
  std::optional<QRect> xor_rect_;
  QColor xor_color_;
  bool is_click_armed_ = false;
  QPoint last_global_;  // where the mouse was last seen over the panel
  std::optional<Drag> drag_;
  QCursor saved_cursor_;  // the cursor from before a drag
};

class TChannelState : public QWidget {
 public:
  explicit TChannelState(QWidget* parent = nullptr);
  ~TChannelState() override;

  int BarHeight() const { return CB()->height(); }
  bool BarVisible() const { return bar_visible_; }
  virtual void SetBarVisible(bool on);
  bool BarEnabled() const { return CB()->isEnabled(); }
  void SetBarEnabled(bool on) { CB()->setEnabled(on); }
  bool AudioVisble() const { return false; }
  void SetAudioVisble(bool) {}
  bool RecordVisble() const { return false; }
  void SetRecordVisble(bool) {}
  bool AlarmVisible() const { return false; }
  void SetAlarmVisible(bool) {}
  TColor BarColor() const;
  void SetBarColor(TColor c);
  TfrmCamBar* CB() const { return cb_; }

  TColor Color() const { return color_; }
  void SetColor(TColor c);

  TOnButtonClick OnCBButtonClick;

 protected:
  virtual void CamBarButtonClick(QObject* Sender, int AIndex, bool& Clicked) = 0;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;  // the bar is aligned to the top

 private:
  TfrmCamBar* cb_ = nullptr;
  bool bar_visible_ = false;
  TColor color_ = clGray;
};

class TChannel : public TChannelState {
 public:
  explicit TChannel(TPreviewFrame* frame);
  ~TChannel() override;

  TPreviewFrame* PreviewFrame() const { return frame_; }
  int id() const { return id_; }
  void SetId(int id) { id_ = id; }  // the frame sets it once, at creation
  int Tag = 0;                      // the position in the frame; changes with swaps

  TDisplayPanel* VideoPanel() const { return video_panel_; }
  QLabel* IdleImage() const { return idle_image_; }
  HWND GetVideoHandle() { return video_panel_->GetVideoHandle(); }

  bool Selected() const { return selected_; }
  void SetSelected(bool on);
  QString CameraName() const { return CB()->EditCamera->text(); }
  void SetCameraName(const QString& text);
  TColor CameraColor() const;
  void SetCameraColor(TColor c);
  TColor SelectedColor = clRed;
  TColor ChannelColor() const { return video_panel_->Color(); }
  void SetChannelColor(TColor c);
  uint16_t ButtonVisibled() const { return 0; }
  void SetButtonVisibled(uint16_t mask);
  bool PTZNotify = false;
  TPanelSize PanelSize() const { return panel_size_; }
  void SetPanelSize(TPanelSize s);
  TPictureMode PictureMode() const { return picture_mode_; }
  void SetPictureMode(TPictureMode m);
  bool PartZoomMode() const { return part_zoom_mode_; }
  void SetPartZoomMode(bool on);
  bool Previewing() const { return previewing_; }
  void SetPreviewing(bool on);
  void SetBarVisible(bool on) override;

  void ShowIdlePicture(const QString& file);
  void SetZoomMark(bool on);
  bool ZoomMark() const { return zoom_mark_; }
  void SetAudioMark(bool on);
  bool AudioMark() const { return audio_mark_; }
  // The pen zone under (x, y) of the video panel; sets the panel's cursor to it.
  TPenPosition PenZoneAt(int x, int y);
  TPenPosition Pen() const { return pen_; }

  virtual void DoSelected();
  virtual void ToggleAudio();
  virtual void DoNothing(QObject* Sender);

  void* Reader = nullptr;  // bound by the cell's user; never owned, freed or read here
  TfrmPreviewTopBar* TopBar = nullptr;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TRecordStateChanngeEvent OnRecordState;
  TPreviewFrameAudioChanngeEvent OnPreviewAudio;
  TNotifyEvent OnSelected;
  TOnPanelChangeEvent OnPanelChange;
  TDragOverEvent OnWndDragOver;
  TDragDropEvent OnWndDragDrop;
  TNotifyEvent OnSize;
  TNotifyEvent OnPreviewed;

  // The video panel's placement (the cell's WM_SIZE); runs on every resize of the cell and,
  // queued, after a change of panel size or picture mode.
  void PlaceVideoPanel();

 protected:
  void CamBarButtonClick(QObject* Sender, int AIndex, bool& Clicked) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  void VideoPanelMouseMove(int X, int Y);
  void VideoPanelMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void VideoPanelMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  void VideoPanelClick();
  void VideoPanelDblClick();
  void VideoPanelDragOver(QObject* Source, int X, int Y, TDragState State, bool& Accept);
  void VideoPanelDragDrop(QObject* Source, int X, int Y);
  void PostPlacement();

  TPreviewFrame* frame_ = nullptr;
  int id_ = 0;
  TDisplayPanel* video_panel_ = nullptr;
  QLabel* idle_image_ = nullptr;
  bool selected_ = false;
  TPenPosition pen_ = TPenPosition::ppNone;
  bool is_part_zoom_drag_ = false;
  QPoint drag_start_;
  RECT rubber_band_{0, 0, 0, 0};  // right 0: none drawn
  bool audio_mark_ = false;
  bool zoom_mark_ = false;
  bool previewing_ = false;
  TPanelSize panel_size_ = TPanelSize::psDefault;
  TPictureMode picture_mode_ = TPictureMode::pmNormal;
  bool part_zoom_mode_ = false;
  bool is_drag_armed_ = false;
  std::optional<int64_t> last_dblclick_ms_;  // steady clock; none before the first double click
  bool is_placement_posted_ = false;
};

// The last four layouts, for the main window's back and forward actions.
class TSplitterHistory {
 public:
  explicit TSplitterHistory(TPreviewFrame* frame) : frame_(frame) {}
  void Push(int split);
  bool Back();
  bool Forward();
  const QStringList& Entries() const { return entries_; }
  int Position() const { return position_; }

 private:
  bool Apply();
  QStringList entries_;
  TPreviewFrame* frame_ = nullptr;
  int position_ = 0;
};

class TPreviewFrame : public TDisplayPanel {
 public:
  static constexpr int kMaxChannels = 81;

  explicit TPreviewFrame(QWidget* owner = nullptr);
  ~TPreviewFrame() override;

  TfrmPreviewTB* ToolBar() const { return toolbar_; }
  TSplitterHistory& History() { return history_; }

  TChannel* CurrChannel() const { return curr_channel_; }
  // The selected cell, as a number with two meanings, kept as the system has always had it: after
  // a press on a cell it is that cell's creation index (TChannel::id(), which never changes);
  // after SetCurrSelected and after a drag-and-drop swap it is a position in the layout (the
  // cell's Tag, which a swap changes). Both agree until cells are swapped; CurrChannel() is the
  // selected cell itself either way.
  int CurrSelected() const { return curr_selected_; }
  // Selects the cell at the layout position (Tag); ignored in full-cell view and out of range.
  void SetCurrSelected(int position);
  bool CirclePreview = false;
  int Splitter() const { return splitter_; }
  void SetSplitter(int n);
  int ChannelCount() const { return static_cast<int>(cells_.size()); }
  void SetChannelCount(int n);
  bool GetShowCameraName() const;
  void SetShowCameraName(bool on);
  const QString& PicFile() const { return pic_file_; }
  void SetPicFile(const QString& file);
  const QImage& IdlePicture() const { return idle_picture_; }
  bool IsFullScreen() const { return is_full_screen_; }
  bool UseToolBar = false;
  int GetPreviewCount() const;
  TColor KeyColor() const { return key_color_; }
  void SetKeyColor(TColor c);
  bool TopBarVisibled() const { return top_bar_visibled_; }
  void SetTopBarVisibled(bool on);
  bool Active() const { return active_; }
  void SetActive(bool on);
  bool MultiSelect = false;
  int GetSelectCount() const;
  TPictureMode PictureMode() const { return picture_mode_; }
  void SetPictureMode(TPictureMode m);
  bool HideSelected = false;
  bool SwitchPanel = true;
  int UserRow = 0;
  int UserCol = 0;
  bool CanMoveWnd = false;
  int EnterWnd() const { return enter_wnd_; }
  void SetEnterWnd(int position) { enter_wnd_ = position; }  // the cells set it

  TChannel* GetChannel(int index) const;
  TChannel* FindFreeChannel() const;
  void ShowToolBar(bool show, TChannel* cell);
  void PlaceTopBars(int index);
  void PlaceTopBar(int index);
  void ZoomChannel(int index, bool on);
  void SwapChannels(TChannel* source, TChannel* target);
  // The top bar at a position (nullptr before the bars exist).
  TfrmPreviewTopBar* TopBarAt(int position) const;

  // The PTZ pen cursors 1 to 8 (0 is the default arrow).
  static const QCursor& PenCursor(int pen);

  TRecordStateChanngeEvent OnRecordState;
  TOnAudioEvent OnAduio;
  TOnPanelChangeEvent OnPanelChange;
  TNotifyEvent OnToolBarShow;
  TOnPTZCommandEvnet OnPTZCommand;
  TNotifyEvent OnSplitterChange;  // never raised by the frame
  TOnZoomEvent OnZoom;
  TOnPartZoomEvent OnPartZoom;
  // OnClick, OnMouseDown and OnMouseUp are the panel's own, raised with the cell as Sender.

  virtual void ChannelMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
  virtual void ChannelMouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

  // The toolbar timer's pass (every 1000 ms).
  void ToolBarTimer();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Mouse moves over the frame itself reach an empty handler: its own move event never fires.
  void mouseMoveEvent(QMouseEvent*) override {}

 private:
  void Relayout();
  void ChannelClick(QObject* Sender);
  void ChannelDblClick(QObject* Sender);
  void ChannelRecordState(QObject* Sender, int iCh, TColor oldState, TColor newState);
  void ChannelAudio(QObject* Sender, bool bIsAudio);
  void ChannelPanelChange(QObject* Sender, unsigned PreHandle, int IDX);
  int PositionOfId(int id) const;

  TfrmPreviewTB* toolbar_ = nullptr;
  TSplitterHistory history_;
  std::vector<TChannel*> cells_;              // by position; owned (children)
  std::vector<TfrmPreviewTopBar*> top_bars_;  // by position; owned
  int splitter_ = 0;
  TChannel* curr_channel_ = nullptr;
  bool is_full_screen_ = false;
  int curr_selected_ = 0;
  QRect saved_bounds_;
  QString pic_file_;
  QImage idle_picture_;
  TColor key_color_ = 0;
  bool top_bar_visibled_ = false;
  bool active_ = false;
  TPictureMode picture_mode_ = TPictureMode::pmNormal;
  int enter_wnd_ = 0;
  bool is_busy_ = false;
  QTimer* toolbar_timer_ = nullptr;
};

}  // namespace corvel
