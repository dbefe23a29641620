/*
 * Moves a slider by direct call or by window message, both through setValue, with a flag that
 * keeps posted positions from reaching OnChange.
 */
#include "client/controls/TrackBar.h"

#include "compat/qt/WidgetHandle.h"

namespace corvel {

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  setRange(0, 100);
  setSingleStep(1);
  setPageStep(10);
  connect(this, &QSlider::valueChanged, this, [this](int) {
    if (!is_silent_ && OnChange) OnChange(this);
  });
}

HWND TTrackBar::Handle() {
  if (!hwnd_) {
    hwnd_ =
        compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  }
  return hwnd_;
}

void TTrackBar::SetPosition(int position) {
  setValue(position);
}

LRESULT TTrackBar::WindowProc(UINT msg, WPARAM, LPARAM lparam) {
  switch (msg) {
    case TBM_GETPOS:
      return value();
    case TBM_SETPOS:
      // valueChanged is emitted inside setValue, so the flag has to be set around exactly this
      // call.
      is_silent_ = true;
      setValue(static_cast<int>(lparam));
      is_silent_ = false;
      return 0;
    case TBM_SETRANGEMIN:
      setMinimum(static_cast<int>(lparam));
      return 0;
    case TBM_SETRANGEMAX:
      // A maximum below the position pulls it down and raises OnChange: 80 becomes 50 for a
      // maximum of 50.
      setMaximum(static_cast<int>(lparam));
      return 0;
    default:
      return 0;
  }
}

}  // namespace corvel
