#pragma once
// The wait overlay: one small semi-transparent window with an animated picture, a text and
// optionally a progress bar, centred on the control that is busy. It never takes the focus and
// stays above all windows; there is at most one in the process, made on first use and freed when
// hidden. GUI thread only (callers run the slow work through ExecInThread and call these
// routines before and after it).

#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <string>

#include "client/controls/ControlTypes.h"
#include "compat/library.h"

namespace corvel {

// Kinds: 0 picture only; 1 picture with the text on its right; 2 text above a progress bar from
// 0 to MaxSteps. Show false frees the overlay. Showing again re-applies kind and place to the
// same form.
void ShowWaitForm(bool Show, QWidget* OwnerControl, int Kind, int MaxSteps);
// Sets the caption and/or the text (an empty one is left as it is); nothing without an overlay.
// A text wider than the overlay widens it, centred again on its control.
void SetWaitFormText(const std::string& Caption, const std::string& Text);
// Advances the bar by N; nothing without an overlay.
void StepWaitForm(int N);

// Unit-wide values the main window sets at its creation: the overlay colour ($1E1E1E) and the
// animation (a GIF file; empty: the skin's "Waiting.gif").
void SetWaitFormColor(TColor color);
void SetWaitFormPicture(const std::string& gif_file);

class TfrmWaitForm : public QWidget {
 public:
  TfrmWaitForm();
  ~TfrmWaitForm() override;

  void ShowKind(QWidget* owner, int kind, int max_steps);
  void SetText(const std::string& caption, const std::string& text);
  void Step(int n);

  QWidget* pnGIF = nullptr;  // hidden; its size still sets the layout
  QWidget* shp1 = nullptr;
  QLabel* ani1 = nullptr;
  QLabel* lbText = nullptr;
  QProgressBar* pbMain = nullptr;
  QMovie* Movie = nullptr;
  int Kind = 0;
  QPointer<QWidget> Owner;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Centre();
  void FitBar();
  std::unique_ptr<compat::Library> skinpack_;  // kept loaded while the overlay exists
};

// The overlay while it exists (tests and benchmarks look at it).
TfrmWaitForm* WaitForm();

}  // namespace corvel
