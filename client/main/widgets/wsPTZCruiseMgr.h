#pragma once
// TfrmPTZCruiseMgr (unit wsPTZCruiseMgr): the dialog that edits the 16 cruise tracks of one
// camera (CruiseMgr.h): the track list with rename and clear, the points of the selected track
// (presets with their dwell) with add (a panel of the 255 presets and one dwell), delete, clear,
// copy and paste, and reordering by dragging. Every edit stays in memory; only "OK" writes
// ptzcruise.xml. User-interface thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvel {

namespace mainwnd {
class TCruiseMgr;
class TCruiseNode;
}  // namespace mainwnd

class TfrmPTZCruiseMgr : public QDialog {
 public:
  explicit TfrmPTZCruiseMgr(QWidget* Parent = nullptr);
  ~TfrmPTZCruiseMgr() override;

  // Loads the camera's tracks and lists them, the first selected (what showing the dialog does).
  void Prepare(const std::string& Host, int Channel);
  // Runs the dialog modally for the camera.
  int Show(const std::string& Host, int Channel);

  // The steps, as the controls call them.
  void SelectTrack();
  void ModifyClick();
  void RenameOK();
  void RenameCancel();
  void ClearTracksClick();
  void AddClick();
  void PointCfgOK();
  void PointCfgCancel();
  void DeleteClick();
  void ClearPointsClick();
  void CopyClick();
  void PasteClick();
  void SelectAllPoints(bool On);
  // Moves the selected point to the row Target (a drop); nothing without a target.
  void MoveSelectedTo(QTreeWidgetItem* Target);
  void OKClick();

  // The confirmations (yes/no); a test answers them.
  std::function<bool(const std::string& Text)> Confirm;

  mainwnd::TCruiseMgr& Tracks() { return *tracks_; }
  mainwnd::TCruiseNode* CurrentTrack() const { return current_; }
  QTreeWidget* lvGroup = nullptr;
  QTreeWidget* lvCamera = nullptr;
  QWidget* pnGroup = nullptr;
  QLineEdit* edGroupName = nullptr;
  QLabel* lbCruiseNo = nullptr;
  QWidget* pnPointCfg = nullptr;
  QListWidget* chklstPoint = nullptr;
  QSpinBox* seTime = nullptr;
  QLabel* lbGroup = nullptr;
  QLabel* lbCount = nullptr;
  QPushButton* btnPaste = nullptr;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  void ListPoints();
  void UpdateCount();
  std::unique_ptr<mainwnd::TCruiseMgr> tracks_;
  mainwnd::TCruiseNode* current_ = nullptr;
  std::vector<std::pair<int, int>> copied_;  // (preset index, dwell)
  QLabel* title_ = nullptr;
};

}  // namespace corvel
