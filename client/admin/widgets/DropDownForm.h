#pragma once
// The base of the client's drop-down pop-ups (the copy list, the camera-alias editor, the main
// window's split-layout picker and device control drop-down): a borderless, topmost Qt popup
// without a task-bar entry that Esc closes and that hides itself when it loses the activation
// (a click elsewhere). It is only hidden, never freed: its owner keeps and frees it. The popup
// keeps its owner's title bar drawn as active by itself, and the window system draws its shadow.
// GUI thread only.

#include <QWidget>

class TDropDownForm : public QWidget {
 public:
  explicit TDropDownForm(QWidget* Owner);

 protected:
  void keyReleaseEvent(QKeyEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  // The frame in the skin's frame colour.
  void paintEvent(QPaintEvent* Event) override;
};
