#pragma once
// The copy list: a drop-down check list of targets (devices, cameras, plans) with "Select All",
// "Select None", "OK" and "Cancel", used to copy settings to other items. The owner fills lvTask
// (and owns any data it attaches to the rows), sets OnOK, places the pop-up, calls UncheckAll and
// shows it without waiting; OnOK reads the ticked rows. GUI thread only.

#include <functional>

#include "client/admin/widgets/DropDownForm.h"

class QTreeWidget;
namespace corvel {
class TKvLabel;
}

class TfrmCopyTask : public TDropDownForm {
 public:
  explicit TfrmCopyTask(QWidget* Owner);

  // "Select None".
  void UncheckAll();
  // Ticks (Tag 0) or unticks (Tag 1) every row.
  void OnSelectTask(int Tag);
  // "OK": with at least one ticked row OnOK runs once and the pop-up closes; with none nothing
  // happens.
  void jlCopyOKClick();
  void jlCopy1Click();
  // A right click on the frame empties the list.
  void shp1ContextPopup();

  QTreeWidget* lvTask = nullptr;
  corvel::TKvLabel* lbSelectAll = nullptr;
  corvel::TKvLabel* lbSelectNone = nullptr;
  corvel::TKvLabel* jlCopyOK = nullptr;
  corvel::TKvLabel* jlCopy1 = nullptr;
  std::function<void()> OnOK;

 protected:
  void contextMenuEvent(QContextMenuEvent* Event) override;
};
