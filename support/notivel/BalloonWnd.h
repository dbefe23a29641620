#pragma once
// The balloon: a rounded, tooltip-like window with a tail pointing at a screen point (or the
// mouse cursor) that fades in, stays for its dwell time and goes at the next left click
// anywhere. It stays made for the next show. GUI thread only.

#include <QFont>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include "support/notivel/NotivelRes.h"

class CBalloonWnd : public QWidget {
  Q_OBJECT

 public:
  explicit CBalloonWnd(QWidget* owner);
  ~CBalloonWnd() override;

  // point null: at the cursor.
  void ShowBalloon(const QString& text, const QPoint* point, const QIcon* icon, bool tail_up, int dwell_ms);
  void HideBalloon();

  QString Text;
  QPoint Target;
  QIcon Icon;
  bool TailUp = false;
  int Dwell = 500;
  bool TailRight = false;  // opened to the left of the point, near the screen's right edge
  int FadeStep = 0;
  int Alpha = 0;  // 0..255, as the window's opacity
  QRect Body;     // the rounded body inside the window
  notivel::CloseButton Close;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTimer100();
  void OnTimer102();
  QPainterPath Shape() const;

  QFont font_;
  QTimer timer100_;  // 10 ms: lay out and show
  QTimer timer101_;  // dwell
  QTimer timer102_;  // 100 ms: fade steps
  bool watching_clicks_ = false;
};
