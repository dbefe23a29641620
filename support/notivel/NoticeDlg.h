#pragma once
// The corner notice: a small topmost tool window that slides up (or fades in) at the
// bottom-right corner of the work area of its reference window's screen, shows a caption, an
// icon and a text, and goes after its dwell time. GUI thread only.

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include "compat/types.h"

class CNoticeDlg : public QWidget {
  Q_OBJECT

 public:
  explicit CNoticeDlg(QWidget* owner);

  // Shows the notice with the settings stored before (Tip, Dwell, Slide, Caption, icon). A show
  // while the notice is visible replaces its content; running timers keep running.
  void ShowNotice(const QString& tip, const QString& caption, const QIcon* icon, bool slide, int dwell_ms);
  // The dwell is over (timer 500), also what the close button does.
  void DwellOver();

  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  bool Compact = false;
  HWND NotifyWnd = nullptr;
  UINT NotifyMsg = 0;
  QPointer<QWidget> RefWnd;
  int CaptionHeight = 0;
  int CaptionWidth = 0;
  int32_t Width = 250;
  int32_t Height = 120;
  QRect WorkArea;  // exclusive right and bottom, as the system gives work areas
  bool Slide = false;
  int32_t Dwell = 3000;
  QString Tip;
  QString Caption = QStringLiteral("提示框");
  int SlideOffset = 0;
  QRect CloseRect;

  // For tests and the caller's inspection: which timers run.
  bool SlidingIn() const { return timer300_.isActive(); }
  bool SlidingOut() const { return timer400_.isActive(); }
  bool Dwelling() const { return timer500_.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void UpdateWorkArea();
  void LayoutControls();
  void HideAndNotify();
  void OnTimer300();
  void OnTimer400();

  QLabel* tip_ = nullptr;      // 1002
  QLabel* icon_ = nullptr;     // 1004
  QLabel* caption_ = nullptr;  // 1008
  QIcon caption_icon_;         // the compact form's icon, drawn in the caption
  QTimer timer300_;            // slide in, 10 ms
  QTimer timer400_;            // slide out, 10 ms
  QTimer timer500_;            // dwell
  QPropertyAnimation fade_;
  bool fading_out_ = false;
};
