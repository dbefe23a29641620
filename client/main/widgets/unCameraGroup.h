#pragma once
// TfrmCameraGroup (unit unCameraGroup): the camera groups as a tree beside the device tree
// (a node per group, under it a node per camera) and the start and stop of a group switch, over
// the whole layout ("Switch Group") or in the selected cell ("Switch Group To Select"). The
// switch itself is TGroupSwitch (PreviewThread.h); the running group's node is drawn red.
// User-interface thread only.

#include <QFrame>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvel {

class TCameraGroup;
class TCameraGroupMgr;
class TCameraItem;
namespace mainwnd {
class TGroupSwitch;
}

class TfrmCameraGroup : public QFrame {
 public:
  struct THost {
    mainwnd::TGroupSwitch* Switch = nullptr;
    std::function<int()> CurrentCell;             // the selected cell's position
    std::function<bool()> FrameVisible;           // the preview frame is shown
    std::function<void(const std::string&)> Log;  // an operation-log row of the logged-in user
  };
  TfrmCameraGroup(QWidget* Parent, THost Host);
  ~TfrmCameraGroup() override;  // stops the switch without restore

  // Reads CameraGroup.xml into the groups and shows them.
  void LoadTree();
  // Shows the groups as they are now (after the device page changed them in place).
  void ShowGroups();
  void StartGroupSwitch(TCameraGroup* Group, QTreeWidgetItem* Node, bool Whole, bool KeepSaved = false);
  void StopGroupSwitch(bool Restore);
  // KeepSaved: a switch resumed from the saved desktop keeps the cells saved before it.
  void SwitchGroupByIndex(int Index, bool Whole, bool KeepSaved = false);
  void mniGroupExecClick();
  void mniGroup2SelClick();
  bool keep_saved_ = false;  // the next start keeps "Group" (a resumed switch)
  void pmCameraGroupPopup();
  void tvCameraGroupDblClick();

  TCameraGroup* CurrentGroup() const { return current_; }
  // The camera of the selected camera node, or null.
  TCameraItem* SelectedCamera() const;
  QTreeWidget* Tree() const { return tvCameraGroup; }
  QMenu* Menu() const { return pmCameraGroup; }
  TCameraGroupMgr& Groups() { return *groups_; }
  QAction* mniGroupExec = nullptr;
  QAction* mniGroup2Sel = nullptr;

 private:
  TCameraGroup* SelectedGroup() const;
  void PaintRunning();
  THost host_;
  std::unique_ptr<TCameraGroupMgr> groups_;
  QTreeWidget* tvCameraGroup = nullptr;
  QMenu* pmCameraGroup = nullptr;
  TCameraGroup* current_ = nullptr;
  QTreeWidgetItem* running_node_ = nullptr;
  bool allow_expand_ = false;
};

}  // namespace corvel
