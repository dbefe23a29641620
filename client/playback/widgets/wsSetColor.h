#pragma once
// TfrmSetColor: the picture-colour panel of the live-view tool panel. Four vertical track bars,
// 0..100 with the minimum at the bottom, for brightness, contrast, saturation and chroma (hue)
// of the current camera, the value above each, and "Default", which puts all four back to 50. It
// only shows and reports the values (OnColorChange); its owner applies them to the camera.
// UI thread only.

#include <QFrame>
#include <QLabel>
#include <cstdint>
#include <functional>

#include "client/controls/KvStdCtrls.h"
#include "client/controls/TrackBar.h"

namespace corvel {

class TfrmSetColor : public QFrame {
 public:
  explicit TfrmSetColor(QWidget* parent = nullptr);

  // The bars' positions.
  int GetBrightness() const { return sbBright->Position(); }
  int GetContrast() const { return sbContrast->Position(); }
  int GetSaturation() const { return sbSaturation->Position(); }
  int GetHue() const { return sbColor->Position(); }
  // Post TBM_SETPOS to the bar (it moves once the UI thread takes the message) and show the
  // value in its label; no OnColorChange comes of it.
  void SetBrightness(int value) { Set(sbBright, Edit2, value); }
  void SetContrast(int value) { Set(sbContrast, Edit1, value); }
  void SetSaturation(int value) { Set(sbSaturation, Edit3, value); }
  void SetHue(int value) { Set(sbColor, Edit4, value); }
  // Translates the icons' hints and the frame's texts.
  void Translate();

  // Sender, ApplyAll (0 the current camera, 1 every shown camera).
  std::function<void(TfrmSetColor* Sender, uint8_t ApplyAll)> OnColorChange;

  QFrame* gbVideo = nullptr;
  QLabel* imgB = nullptr;
  QLabel* imgC = nullptr;
  QLabel* imgS = nullptr;
  QLabel* imgH = nullptr;
  QLabel* Edit2 = nullptr;            // brightness
  QLabel* Edit1 = nullptr;            // contrast
  QLabel* Edit3 = nullptr;            // saturation
  QLabel* Edit4 = nullptr;            // chroma
  TTrackBar* sbBright = nullptr;      // Tag 101
  TTrackBar* sbContrast = nullptr;    // Tag 100
  TTrackBar* sbSaturation = nullptr;  // Tag 102
  TTrackBar* sbColor = nullptr;       // Tag 103
  TKvLabel* lbDefault = nullptr;
  TKvLabel* lbAppAll = nullptr;  // hidden
  TKvLabel* lbClose = nullptr;   // hidden

  void lbDefaultClick();
  void lbAppAllClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Set(TTrackBar* bar, QLabel* label, int value);
  void BarChange();
};

}  // namespace corvel
