#pragma once
// The toast (a dark strip centred over a parent window near its bottom) and the message bar (a
// light-yellow strip across the parent's top). Both are child windows of the parent that fade in
// in five steps, stay for their dwell time, follow the parent's width, and destroy their window
// at the end or when their close button is clicked; their object lives until the caller frees it
// (NqwHideMessageWnd). GUI thread only.

#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "support/notivel/NotivelRes.h"

// What the toast and the bar share: the timers, the fade and the close button.
class CFadeChildWnd : public QWidget {
  Q_OBJECT

 public:
  CFadeChildWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms, int fade_interval_ms,
                int follow_interval_ms);

  QString Text;
  QIcon Icon;
  int Dwell = 0;
  int ParentWidth = 0;  // the parent's width when last seen
  int FadeStep = 0;
  int Alpha = 0;  // 0..255
  notivel::CloseButton Close;

 protected:
  // Timer 100: the subclass lays itself out, then calls Appear().
  virtual void OnTimer100() = 0;
  // Timer 103: the parent's width changed.
  virtual void FollowParent() = 0;
  void Appear();
  void Finish();
  void PaintClose(QPainter& p);
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

  QFont font_;
  QTimer timer100_;
  QTimer timer101_;
  QTimer timer102_;
  QTimer timer103_;

 private:
  void OnTimer102();
  QGraphicsOpacityEffect* opacity_ = nullptr;
};

class CToastWnd : public CFadeChildWnd {
  Q_OBJECT

 public:
  CToastWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms);

 protected:
  void OnTimer100() override;
  void FollowParent() override;
  void paintEvent(QPaintEvent*) override;

 private:
  void Centre();
};

class CMessageBarWnd : public CFadeChildWnd {
  Q_OBJECT

 public:
  CMessageBarWnd(QWidget* parent, const QString& text, const QIcon* icon, int dwell_ms);

 protected:
  void OnTimer100() override;
  void FollowParent() override;
  void paintEvent(QPaintEvent*) override;
};
