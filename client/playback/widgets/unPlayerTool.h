#pragma once
// The record search panel of the playback page (TfrmPlayerTool), docked in the main window's
// left tool panel: a month calendar for the day, the record type, the search type and the search
// button; and the modal make chooser (TfrmSelFileType) for files opened from disk, so the page
// knows which player decodes them. UI thread only.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <functional>

#include "client/controls/KvCalendar.h"
#include "client/controls/KvStdCtrls.h"
#include "compat/datetime.h"

namespace corvel {

// Search types: 0 "Auto" and 1 "Record Server" read the local indexes, 2 "Remote DVR" the device.
inline constexpr int kSearchAuto = 0;
inline constexpr int kSearchRecordServer = 1;
inline constexpr int kSearchRemoteDVR = 2;

class TfrmPlayerTool : public QWidget {
 public:
  // Selects the record type of the setting PlaySearchRecType and the search type of SearchType.
  explicit TfrmPlayerTool(QWidget* parent = nullptr);

  // The calendar's day (midnight).
  compat::TDateTime GetDate() const;
  void SetDate(compat::TDateTime day);
  // The item of cmbRecType (0 all, 1..4 a type, 5 "Event Record").
  int GetRecordType() const { return cmbRecType->currentIndex(); }
  int GetSearchType() const { return cmbSearchType->currentIndex(); }

  // Raised by the search button; the record type is then stored (PlaySearchRecType).
  std::function<void(QObject* Sender)> OnSearch;
  void btnSearchFileClick();

  QFrame* clbrPTZ = nullptr;
  TImgBtn* btnPTZ = nullptr;
  QLabel* lbtoolBar = nullptr;
  QFrame* pnCad = nullptr;
  TKvCalendar* Calendar = nullptr;
  QLabel* lbRecType = nullptr;
  QComboBox* cmbRecType = nullptr;
  QLabel* lb4 = nullptr;
  QComboBox* cmbSearchType = nullptr;
  TImgBtn* btnSearchFile = nullptr;
  QLabel* lbFileCount = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The height its controls take (title, calendar, the two choices, the button, the count): the
  // panel asks for no less, so that a layout it is put in leaves every control whole.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

class TfrmSelFileType : public QDialog {
 public:
  // Centred on its owner; skin faces on the buttons.
  explicit TfrmSelFileType(QWidget* owner = nullptr);

  // Fills the combo with the makes (name, code) and selects the first.
  void SetMakes(const std::vector<std::pair<std::string, int>>& makes);
  // The code of the selected make; -1 when none.
  int SelectedMake() const;

  QLabel* lb12 = nullptr;
  QComboBox* cmbVendor = nullptr;
  TImgBtn* btnOK = nullptr;
  TImgBtn* btnCancel = nullptr;
  QCheckBox* chkDefault = nullptr;  // hidden
};

}  // namespace corvel
