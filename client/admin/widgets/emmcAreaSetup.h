#pragma once
// TfrmAreaSetup: the property dialog of an area-link label of the e-map ("属性"): its text, size,
// font size, font and background colours, and the map it links to. Every change of a size or a
// colour is applied to the label at once; "取消" puts the label back as it was when the dialog
// opened, "确定" gives the label and its record the values and the link (SubMap, 0 for none).
// The client holds one map, so the link list offers no other map. In view mode every field and
// OK are disabled. GUI thread only.

#include <QDialog>
#include <cstdint>

#include "client/admin/EMapFile.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TEMapObj;

class TfrmAreaSetup : public QDialog {
 public:
  // The area link NodeId of Map.
  TfrmAreaSetup(TEMapObj* Map, int NodeId, QWidget* Owner = nullptr);

  void FormShow();
  void btnOKClick();
  void btnCancelClick();
  // A size, font size or colour changed: the label takes the fields at once.
  void ApplyToLabel();
  // The colour swatches (the colour dialog's answer; a test calls them with its colour).
  void SetFontColor(int Color);
  void SetBackColor(int64_t Color);

  // The values the fields hold, as a record of the node.
  TSiteInfo FieldValues() const;

  QLineEdit* edtName = nullptr;
  QSpinBox* seWidth = nullptr;
  QSpinBox* seHeight = nullptr;
  QSpinBox* seFontSize = nullptr;
  QPushButton* spColor = nullptr;
  QPushButton* shpBack = nullptr;
  QComboBox* cmbSubArea = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TEMapObj* map_;
  int node_id_;
  TSiteInfo copy_;  // the label as it was when the dialog opened
  int font_color_ = 255;
  int64_t back_color_ = 0;
  int sub_map_ = 0;
  bool filling_ = false;
};
