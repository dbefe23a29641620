#pragma once
// The modal borderless dialogs of the administration (the layer dialog, the input box, the user
// and password prompt) on the client's shared frame (BorderlessFrame.h): the title panel, the
// caption copied at show, the frame shape shpBack under every control, and a press on the title
// picture or caption (and, where asked, on the frame) that moves the window. GUI thread only.

#include <QDialog>

#include "client/core/widgets/BorderlessFrame.h"

class QFrame;

class TFramedDialog : public QDialog {
 public:
  // Width x Height, the title panel TitleHeight high.
  TFramedDialog(QWidget* Owner, int Width, int Height);

  // The frame: brush Fill, pen the skin's frame colour.
  void ColorFrame(const QColor& Fill);
  // A press on the frame shape moves the window as well.
  void MoveByFrame(bool On) { move_by_frame_ = On; }

  static constexpr int TitleHeight = 28;

  corvel::TBorderlessFrame Frame;
  QFrame* shpBack = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  bool move_by_frame_ = false;
};
