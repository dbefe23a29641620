#pragma once
// The timed message box: a small skinned modal box with an icon, a message, one or two picture
// buttons and a thin progress line, which can answer itself after a number of seconds (the
// button that will be pressed shows the seconds left; at zero it is clicked). ShowPrompt and
// AskConfirmation (Notices.h) are its users. GUI thread; ShowTimedMessage called from another
// thread runs on the GUI thread and waits for the answer (GuiThread.h).

#include <QDialog>
#include <QTimer>
#include <string>

#include "client/controls/KvStdCtrls.h"
#include "client/controls/ProgressBar.h"

class QLabel;

namespace corvel {

// Text, Title, Seconds (0 or less: no countdown), Layout (1 OK only, 2 OK and Cancel, 3 OK and
// Cancel with Cancel active), DefaultButton (1 OK, 2 Cancel, 0 none; lowered to Layout), Icon (0
// the application icon, 1 information, 2 warning, 3 question, 4 error), Monitor (index of the
// screen to centre on; 0: the owner window). The modal result: 1 OK (or Enter), 2 Cancel (or
// Escape, or the one button of layout 1), 0 closed by a close button.
int ShowTimedMessage(const std::string& Text, const std::string& Title, int Seconds, int Layout, int DefaultButton,
                     int Icon, int Monitor);

class TfrmTimedForm : public QDialog {
 public:
  explicit TfrmTimedForm(QWidget* owner = nullptr);

  // Steps 1 to 6 of showing: icon, message (the box grows with it), title, countdown, layout and
  // place. Exec() then shows it modally.
  void Prepare(const std::string& Text, const std::string& Title, int Seconds, int Layout, int DefaultButton, int Icon,
               int Monitor);

  // The parts a caller (and a test) may look at.
  QWidget* pnTitle = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbTitle = nullptr;
  TImgBtn* btnClose = nullptr;
  TImgBtn* btnClose1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* lbMsg = nullptr;
  TShapeProgress* Progress = nullptr;  // the countdown line, in the bounds of shp2
  QWidget* pnButton = nullptr;
  TImgBtn* btnOK = nullptr;
  TImgBtn* btnCancel = nullptr;
  QTimer Timer1;

  int Remaining = 0;
  int DefaultButton = 0;
  TImgBtn* ActiveButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void ApplySkin();
  void Timer1Timer();
  QString ActiveWord() const;

  QRect shp2_;  // where the progress line lies
  QImage imgInf_, imgWar_, imgQue_, imgErr_;
  TColor back_color_ = 0xF0CAA6;
  TColor border_color_ = 0xFF953D;
  int ticks_ = 0;
  QPoint drag_from_;
  bool dragging_ = false;
};

}  // namespace corvel
