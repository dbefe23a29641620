#pragma once
// TShapeProgress: a thin progress bar painted as a white-to-blue gradient with an optional
// percentage text; the timed message box uses it as its 1-pixel countdown line. UI thread only.

#include <QWidget>

#include "client/controls/ControlTypes.h"

namespace corvel {

enum class TTextAlign { taLeft, taRight, taCenter };

class TShapeProgress : public QWidget {
 public:
  explicit TShapeProgress(QWidget* parent = nullptr);

  // Max := n, 0 becoming 1; no repaint.
  void SetMax(int n) { Max = n == 0 ? 1 : n; }
  // Position := n and repaint.
  void SetPosition(int n);

  int Position = 0;
  TTextAlign TextAlign = TTextAlign::taLeft;
  bool ShowText = false;
  int Max = 100;
  TColor BackColor = clWhite;
  uint8_t FadeR = 255, FadeG = 255, FadeB = 0;

  // Filled columns for the current Position, Max and width.
  int FilledWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvel
