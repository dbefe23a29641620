#pragma once
// The "User Manager" page of the settings hub: the roles and users of the global managers
// (AdminSession.h), added, changed and deleted through two small dialogs, the rights dialog of a
// role, and the users' export to CSV. What the logged-in user may do follows his role's rights
// (group 0) and his LEVEL: a smaller LEVEL is a higher rank.
//
// Every change is saved at once. A save that fails is undone in memory as well (the manager's
// objects go back to what the file holds), shown as "Save Failure!" and traced with the error,
// so the rights checks never run on a change the file did not take. GUI thread only.

#include <QFileDialog>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
namespace corvel {
class TImgBtn;
class TRole;
class TUser;
class TUserMgr;
}  // namespace corvel

// The CSV export of the users: the title line, the header and one line per user of five
// quoted fields each followed by a comma, CR LF after every line; quotes inside a value are
// doubled. UTF-8; the page writes it in GB2312.
std::string UsersCsvText(const corvel::TUserMgr& Users);

class TfrmUserManager : public QWidget {
 public:
  explicit TfrmUserManager(QWidget* Parent = nullptr);

  void FillUserList();

  void FormCreate();
  void FormShow();
  void btnUsersClick(corvel::TImgBtn* Sender);
  void lvUserRoleClick();
  void lvUserClick();
  void lvUserRoleDblClick();
  void lvUserDblClick();
  void btnAddGroupClick();
  void btnModifyGroupClick();
  void btnDelGroupClick();
  void btnRightClick();
  void btnAddClick();
  void btnModifyClick();
  void btnDelClick();
  void btnExportClick();
  void btn1Click() { close(); }

  corvel::TRole* SelectedRole() const;
  corvel::TUser* SelectedUser() const;

  QWidget* pnTitle = nullptr;
  QLabel* lbTitle = nullptr;
  QLabel* imgFlag = nullptr;
  corvel::TImgBtn* btnRoles = nullptr;  // Tag 0
  corvel::TImgBtn* btnUsers = nullptr;  // Tag 1
  QStackedWidget* pgcMain = nullptr;
  QTreeWidget* lvUserRole = nullptr;
  QTreeWidget* lvUser = nullptr;
  corvel::TImgBtn* btnAddGroup = nullptr;
  corvel::TImgBtn* btnModifyGroup = nullptr;
  corvel::TImgBtn* btnDelGroup = nullptr;
  corvel::TImgBtn* btnRight = nullptr;
  corvel::TImgBtn* btnAdd = nullptr;
  corvel::TImgBtn* btnModify = nullptr;
  corvel::TImgBtn* btnDel = nullptr;
  corvel::TImgBtn* btnExport = nullptr;
  corvel::TImgBtn* btn1 = nullptr;  // Close; the hub hides it
  QFileDialog* dlgSave1 = nullptr;
  // The export's file: runs dlgSave1 (in the export folder, AskExportFile) and gives its file, or
  // empty when it was cancelled. A test puts its own answer here.
  std::function<std::string()> AskSaveFile;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void FillRoleList();
  void SetRoleRow(QTreeWidgetItem* Row, corvel::TRole* Role, int Index);
  void SetUserRow(QTreeWidgetItem* Row, corvel::TUser* User);
  // The role's caption or memo as the lists show them: the first two roles translated.
  std::string RoleText(const corvel::TRole* Role, const std::string& Text) const;
  bool SaveRoles();
  bool SaveUsers();
  void SaveFailed(const std::string& File, const std::string& Error, QWidget* At);
};
