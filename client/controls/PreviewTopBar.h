#pragma once
// TfrmPreviewTopBar: the see-through, topmost strip that the preview frame lays over the top
// edge of each cell: a record mark and an alarm mark. Only the marks' pixels are part of the
// window (a shaped window), so it needs no compositor. UI thread only.

#include <QLabel>
#include <QWidget>

namespace corvel {

class TfrmPreviewTopBar : public QWidget {
 public:
  // The background colour, which is the see-through key.
  static constexpr QRgb kKeyColor = 0x141414;

  explicit TfrmPreviewTopBar(QWidget* parent = nullptr);

  QWidget* pnTop = nullptr;
  QLabel* lbRec = nullptr;    // "录"
  QLabel* lbAlarm = nullptr;  // "警"

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void LayoutMarks();
  void UpdateMask();
};

}  // namespace corvel
