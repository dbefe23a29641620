#pragma once
// TPlayProgress: a picture-drawn progress bar for playback: a stretched loaded bar, a stretched
// played bar over it, and a draggable thumb at the end of the played bar. The thumb
// (TLnMoveImage) talks to the bar through four window messages, so another thread can also
// move the played position by posting WM_PLAYPROGRESS_SETPOS to Handle(). Widgets on the UI
// thread only; PostMessage to Handle() from any thread.

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

#include "client/controls/ControlTypes.h"
#include "compat/message.h"

namespace corvel {

inline constexpr UINT WM_PLAYPROGRESS_THUMBDOWN = 0x32E0;  // 0, 0
inline constexpr UINT WM_PLAYPROGRESS_THUMBMOVE = 0x32E1;  // cursor dx, dy in pixels
inline constexpr UINT WM_PLAYPROGRESS_THUMBUP = 0x32E2;    // X, Y of the release
inline constexpr UINT WM_PLAYPROGRESS_SETPOS = 0x32E3;     // -, new played position

// A picture shown stretched over the widget.
class TStretchImage : public QWidget {
 public:
  using QWidget::QWidget;
  void SetPicture(const QImage& image);
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

// The thumb: shows the hot picture while the mouse is over it and reports presses, drags and
// releases to its target window.
class TLnMoveImage : public QWidget {
 public:
  explicit TLnMoveImage(QWidget* parent = nullptr);
  void SetTarget(HWND target) { target_ = target; }
  HWND Target() const { return target_; }
  void SetNormal(const QImage& image);
  void SetHot(const QImage& image) { hot_ = image; }
  const QImage& Current() const { return current_; }
  bool Dragging() const { return is_dragging_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Show(const QImage& image);

  QPoint last_point_;  // screen coordinates
  HWND target_ = nullptr;
  QImage current_, normal_, hot_;
  bool is_dragging_ = false;
};

class TPlayProgress : public QWidget {
 public:
  explicit TPlayProgress(QWidget* parent = nullptr);
  ~TPlayProgress() override;

  // The bar's window (its compat handle, compat/qt WidgetHandle): the thumb's messages and
  // WM_PLAYPROGRESS_SETPOS go here.
  HWND Handle();

  void SetValues(int min, int max, bool notify, int pos_play, int pos_load);
  void SetMin(int v) { SetValues(v, max_, true, pos_play_, pos_load_); }
  void SetMax(int v) { SetValues(min_, v, true, pos_play_, pos_load_); }
  void SetPosPlay(int v) { SetValues(min_, max_, true, v, pos_load_); }
  void SetPosLoad(int v) { SetValues(min_, max_, true, pos_play_, v); }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int PosPlay() const { return pos_play_; }
  int PosLoad() const { return pos_load_; }
  float Scale() const { return scale_; }

  void SetPictureLoad(const QImage& image);
  void SetPicturePlay(const QImage& image);
  void SetPictureThumbNormal(const QImage& image);
  void SetPictureThumbHot(const QImage& image);
  void SetToolTip(const QString& text);
  void SetTransparent(bool on) { transparent_ = on; }

  QRect Bevel() const { return bevel_; }
  TStretchImage* LoadBar() const { return load_; }
  TStretchImage* PlayBar() const { return play_; }
  TLnMoveImage* Thumb() const { return thumb_; }

  std::function<void(TPlayProgress*)> OnPlayPosChanged;
  std::function<void(TPlayProgress*)> OnThumbDraged;
  std::function<void(TPlayProgress*)> OnThumbMouseDown;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  void LayoutBars();
  void RecalcScale();
  int WidthFor(int v) const;
  void PlaceBars();

  QRect bevel_{5, 5, 190, 5};  // the track; never shown
  int min_ = 0, max_ = 100, pos_play_ = 0, pos_load_ = 0;
  bool transparent_ = false;
  float scale_ = 1.0f;
  TStretchImage* load_;
  TStretchImage* play_;
  TLnMoveImage* thumb_;
  HWND hwnd_ = nullptr;
};

}  // namespace corvel
