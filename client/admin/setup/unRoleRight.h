#pragma once
// The rights dialog of a role: one check list per rights group, whose items come from the
// rights catalogue RoleClient.dll beside the program (XML: Root, group elements with an ID,
// item elements with a Value caption, in order). Catalogue group 1 is rights group 0 (users), 2
// group 1 (set-up pages), 3 group 2 (matrix, shown disabled), 4 group 3 (preview), 6 group 5
// (logs) and 7 group 6 (other); item k of a list is bit k of its group.
//
// OK changes only the bits its lists show: a bit beyond a list's items, a group without a list
// and the groups the dialog does not edit keep their stored values. Without a catalogue there
// is nothing to edit and OK is disabled. GUI thread only.

#include <cstdint>
#include <filesystem>

#include "client/admin/widgets/FramedDialog.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QScrollArea;
namespace corvel {
class TImgBtn;
class TKvLabel;
class TRole;
}  // namespace corvel

// The catalogue's file: RoleClient.dll in the program folder.
std::filesystem::path RightsCatalogueFile();

class TfrmRoleRight : public TFramedDialog {
 public:
  explicit TfrmRoleRight(QWidget* Owner = nullptr, std::filesystem::path Catalogue = RightsCatalogueFile());

  void FormCreate();
  void FormShow();
  void btnOKClick();
  void lbSelectAllClick(int Tag);
  void OnSelectALL(int Tag);
  void btnCameraRoleClick();
  void imgBtnCloseClick() { reject(); }

  // Word with bit k set for each ticked item k and cleared for each unticked one; the bits
  // beyond the list's items are those of Stored.
  static uint32_t ListBits(const QListWidget* List, uint32_t Stored);

  // True when the catalogue gave at least one list an item.
  bool HasCatalogue() const { return has_catalogue_; }

  corvel::TRole* Role = nullptr;

  QScrollArea* sbRights = nullptr;
  QListWidget* chklstUser = nullptr;
  QListWidget* chklstDevice = nullptr;
  QListWidget* chklstMatrix = nullptr;
  QListWidget* chklstRecordPlay = nullptr;
  QListWidget* chklstLog = nullptr;
  QListWidget* chklstOther = nullptr;
  QCheckBox* chkOnlySub = nullptr;
  QComboBox* cmbWallTemplet = nullptr;
  corvel::TKvLabel* lbSelectAll = nullptr;     // Tag 0
  corvel::TKvLabel* lbSelectNone = nullptr;    // Tag 1
  corvel::TKvLabel* lbSelectTheAll = nullptr;  // Tag 2
  corvel::TKvLabel* lbSelectNotAll = nullptr;  // Tag 3
  corvel::TImgBtn* btnCameraRole = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  struct TGroupList {
    int CatalogueID;
    int Group;
    QListWidget* List;
  };
  std::vector<TGroupList> lists_;
  std::filesystem::path catalogue_;
  bool has_catalogue_ = false;
};
