#pragma once
// TTrackBar: the track bar of the playback and colour windows, a QSlider that also takes the
// track-bar messages at its compat window handle, so a position can be posted from anywhere and
// lands on the UI thread: TBM_SETPOS (wParam: redraw, ignored; lParam: the position, clamped into
// the range) moves the bar without raising OnChange, as the platform's message does; TBM_GETPOS
// answers the position. Setting Position directly, and moves by the user, raise OnChange once per
// change. UI thread only, apart from posting to Handle().

#include <QSlider>
#include <functional>

#include "compat/message.h"

namespace corvel {

inline constexpr UINT TBM_GETPOS = compat::WM_USER;      // 1024
inline constexpr UINT TBM_SETPOS = compat::WM_USER + 5;  // 1029
inline constexpr UINT TBM_SETRANGEMIN = compat::WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = compat::WM_USER + 8;

class TTrackBar : public QSlider {
 public:
  explicit TTrackBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  // The bar's window (made on first use, kept for the bar's life).
  HWND Handle();

  int Position() const { return value(); }
  // Raises OnChange when the position changes.
  void SetPosition(int position);
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  void SetMin(int v) { setMinimum(v); }
  void SetMax(int v) { setMaximum(v); }
  // Vertical bars with Inverted show their minimum at the bottom, as the colour panel's do.
  void SetInverted(bool on) { setInvertedAppearance(on); }

  int Tag = 0;
  std::function<void(TTrackBar*)> OnChange;

 private:
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  bool is_silent_ = false;  // a TBM_SETPOS is moving the bar
  HWND hwnd_ = nullptr;
};

}  // namespace corvel
