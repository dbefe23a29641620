#pragma once
// TfrmPreviewTB: the small toolbar that the preview frame floats over the cell under the mouse.
// It has no controls of its own; its user gives it a panel. UI thread only.

#include <QWidget>

namespace corvel {

class TChannel;

class TfrmPreviewTB : public QWidget {
 public:
  explicit TfrmPreviewTB(QWidget* parent = nullptr);

  // Makes the panel a child at (0, 0), shows it, and sizes the toolbar to it.
  void SetToolPanel(QWidget* panel);

  TChannel* Channel = nullptr;  // the cell it was last shown on
};

}  // namespace corvel
