// The users and roles page through its handlers: what each rank may do (one table), the role and
// user dialogs' checks, a role's deletion taking its users out of Users.xml, the CSV bytes with
// quotes doubled, and a save the file refuses undone in memory. Files are read back from the
// data home. Pictures in build/test-output/admin.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unRoleProperty.h"
#include "client/admin/setup/unRoleRight.h"
#include "client/admin/setup/unUserManager.h"
#include "client/admin/setup/unUserProperty.h"
#include "compat/codepage.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;
using corvel::test::WithDialog;

// Reads in binary mode so that line ends and GB2312 bytes arrive unchanged. A file that cannot be
// opened comes back as an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares the caption as the list shows it, not the stored name, which differs for the built-in
// roles. Without a match the selection stays as it was; with several, the last one wins.
void SelectRow(QTreeWidget* list, const std::string& caption) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0).toStdString() == caption) list->setCurrentItem(list->topLevelItem(i));
}

class UserManagerTest : public corvel::test::AdminTest {
 protected:
  // The page is given owner_ as its parent and is also held by the returned pointer. It has to be
  // destroyed before owner_, so callers that rebuild the fixture let the page go before TearDown.
  std::unique_ptr<TfrmUserManager> Page() {
    auto page = std::make_unique<TfrmUserManager>(owner_.get());
    page->setGeometry(owner_->rect());
    page->show();
    return page;
  }
};

// One action of the page: true when it went past its rank check (its dialog or its
// confirmation opened, and is cancelled here), false when it was refused with a balloon.
enum TAction { kAddRole, kModifyRole, kDeleteRole, kRights, kAddUser, kModifyUser, kDeleteUser };

// Runs the seven handlers for nine pairs of login and target level. A row reads from left to right
// in TAction order: at login 2 and target 2, modifying the role is allowed and deleting it is
// refused, while the user of that level may be modified but not deleted.
TEST_F(UserManagerTest, RankMatrixOfTheSevenActions) {
  struct Case {
    int login, target;
    bool allowed[7];  // in TAction order
  };
  const Case cases[] = {
      // login LEVEL 1 may do all but change a LEVEL-1 role or delete his equals.
      {1, 1, {true, false, false, false, true, true, false}},
      {1, 2, {true, true, true, true, true, true, true}},
      {1, 3, {true, true, true, true, true, true, true}},
      // LEVEL 2 may modify users of level 2 and more, delete those of 3 and more.
      {2, 1, {true, false, false, false, true, false, false}},
      {2, 2, {true, true, false, true, true, true, false}},
      {2, 3, {true, true, true, true, true, true, true}},
      // LEVEL 3 adds nothing and opens no rights; modifies and deletes nothing.
      {3, 2, {false, false, false, false, false, false, false}},
      {3, 3, {false, false, false, false, false, false, false}},
      {3, 4, {false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("login " + std::to_string(c.login) + " target " + std::to_string(c.target));
    // Rebuilds the fixture by hand so that roles, users and files of one row do not reach the
    // next. The pair keeps the framework's own SetUp before the loop and TearDown after it in
    // balance.
    TearDown();
    SetUp();
    Login(c.login);
    TRole* target = AddRole("target", c.target, {{0, 1}});
    AddUser("someone", target, c.target);
    SaveAll();
    auto page = Page();
    SelectRow(page->lvUserRole, "target");
    SelectRow(page->lvUser, "someone");
    // The order must match TAction and the allowed columns, since one index a is used for both
    // arrays.
    const std::function<void()> run[7] = {[&] { page->btnAddGroupClick(); }, [&] { page->btnModifyGroupClick(); },
                                          [&] { page->btnDelGroupClick(); }, [&] { page->btnRightClick(); },
                                          [&] { page->btnAddClick(); },      [&] { page->btnModifyClick(); },
                                          [&] { page->btnDelClick(); }};
    for (int a = 0; a < 7; ++a) {
      // Cleared before the action, so that the balloon checked below belongs to this action and
      // not to the one before.
      corvel::ClearAdminNotice();
      // Any dialog that opens is closed at once with result 2, which is not QDialog::Accepted, so
      // nothing is carried out. The return value tells whether a dialog opened at all.
      const bool opened = WithDialog<QDialog>(run[a], [](QDialog* d) { d->done(2); });
      EXPECT_EQ(opened, c.allowed[a]) << "action " << a << ": " << corvel::LastAdminNotice();
      // Checks the other side of the same rule: an allowed action leaves no balloon, and a refused
      // one must leave its reason.
      EXPECT_EQ(corvel::LastAdminNotice().empty(), c.allowed[a]) << "action " << a;
    }
    // Three built-in roles plus the operator's and the target make five. The users are the
    // operator and "someone".
    EXPECT_EQ(roles_->Count(), 3 + 2);  // nothing changed
    EXPECT_EQ(users_->Count(), 2);
  }
}

TEST_F(UserManagerTest, RefusalsNameTheirRankProblem) {
  struct Case {
    int login;
    TAction action;
    const char* text;
  } const cases[] = {
      {3, kAddRole, "Do not increase, because you are not level!"},
      {2, kModifyRole, "Cannot modify, because you are not level!"},
      {2, kDeleteRole, "Cannot be removed, because you are not level!"},
      {3, kRights, "Your level is too low!"},
      {2, kModifyUser, "Do not increase, because you are not level!"},
      {2, kDeleteUser, "Cannot be removed, because you are not level!"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Login(c.login);
    // The target has level 1, above both logins used here, 2 and 3. The lower number is the higher
    // rank.
    TRole* target = AddRole("target", 1);
    AddUser("someone", target, 1);
    auto page = Page();
    SelectRow(page->lvUserRole, "target");
    SelectRow(page->lvUser, "someone");
    switch (c.action) {
      case kAddRole:
        page->btnAddGroupClick();
        break;
      case kModifyRole:
        page->btnModifyGroupClick();
        break;
      case kDeleteRole:
        page->btnDelGroupClick();
        break;
      case kRights:
        page->btnRightClick();
        break;
      case kModifyUser:
        page->btnModifyClick();
        break;
      case kDeleteUser:
        page->btnDelClick();
        break;
      // kAddUser has no row in the table and would end here without calling a handler.
      default:
        break;
    }
    EXPECT_EQ(corvel::LastAdminNotice(), c.text) << c.action;
  }
  // Own role and an unrestricted one.
  TearDown();
  SetUp();
  Login(1)->Role->LEVEL = 2;  // his role ranks below him, so only the self check stops him
  TRole* admin = roles_->FindSuperAdmin();
  auto page = Page();
  SelectRow(page->lvUserRole, LoginUser->Role->NAME);
  page->btnDelGroupClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "Can not delete yourself!");
  // Selected by index because the list shows this role under its translated caption, so SelectRow
  // with the stored NAME would not find it. Rows stand in the order of roles_.
  page->lvUserRole->setCurrentItem(page->lvUserRole->topLevelItem(roles_->IndexOfID(admin->ID)));
  page->btnRightClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "Super administrator does not need to set!");
}

// All four steps run in one open dialog: a refusal leaves it open for the next try, and the
// accepted step closes it. Level 0 counts as missing data, level 1 has its own refusal, and 2 is
// accepted.
TEST_F(UserManagerTest, RoleDialogRefusesLevelOneAndEmptyNamesAndAddsALevelTwoRole) {
  Login(1);
  SaveAll();
  auto page = Page();
  struct Step {
    const char* name;
    int level;
    const char* refusal;  // null: accepted
  } const steps[] = {{"", 5, "Please input the data integrity!"},
                     {"guards", 0, "Please input the data integrity!"},
                     {"guards", 1, "Level cannot be 1."},
                     {"guards", 2, nullptr}};
  EXPECT_TRUE(WithDialog<TfrmRoleProperty>([&] { page->btnAddGroupClick(); },
                                           [&](TfrmRoleProperty* d) {
                                             corvel::test::SaveShot(d, "admin", "role-property.png");
                                             for (const Step& s : steps) {
                                               corvel::ClearAdminNotice();
                                               d->edRoleName->setText(QString::fromUtf8(s.name));
                                               // Name and level are both set again in each step, so
                                               // no step depends on what the last one left in the
                                               // fields.
                                               d->seLevel->setValue(s.level);
                                               d->edMemo->setText(QStringLiteral("night shift"));
                                               d->btnOKClick();
                                               EXPECT_EQ(corvel::LastAdminNotice(), s.refusal ? s.refusal : "");
                                               EXPECT_EQ(d->isVisible(), s.refusal != nullptr);
                                             }
                                           }));
  // A new role is appended, so it is the last one.
  TRole* added = roles_->GetRole(roles_->Count() - 1);
  EXPECT_EQ(added->NAME, "guards");
  EXPECT_EQ(added->LEVEL, 2);
  EXPECT_EQ(added->ID.size(), 32u);
  // Loaded into a separate manager, so the checks see what reached the file and not the page's own
  // objects.
  corvel::TRoleMgr reread(HomeDir() / "Roles.xml");
  ASSERT_TRUE(reread.Load());
  ASSERT_NE(reread.FindByID(added->ID), nullptr);
  EXPECT_EQ(reread.FindByID(added->ID)->DESC, "night shift");
  EXPECT_EQ(page->lvUserRole->topLevelItemCount(), roles_->Count());
}

// The built-in roles are stored in Chinese and shown in the program's language (English here); a
// modify that leaves the shown texts as they were keeps the stored ones.
TEST_F(UserManagerTest, BuiltInRolesShowTranslatedAndAnUnchangedModifyKeepsTheStoredTexts) {
  Login(1);
  SaveAll();
  auto page = Page();
  TRole* ordinary = roles_->GetRole(2);
  // Copied before the dialog runs, because the role object itself is what a modify would change.
  const std::string name = ordinary->NAME, desc = ordinary->DESC;
  ASSERT_EQ(name, "普通用户");
  QTreeWidgetItem* row = page->lvUserRole->topLevelItem(2);
  EXPECT_EQ(row->text(0), "Ordinary user");
  EXPECT_EQ(row->text(1), "Restricted operator whose rights the administrator sets");
  EXPECT_EQ(page->lvUserRole->topLevelItem(0)->text(0), "Super administrator");
  page->lvUserRole->setCurrentItem(row);
  EXPECT_TRUE(WithDialog<TfrmRoleProperty>([&] { page->btnModifyGroupClick(); },
                                           [&](TfrmRoleProperty* d) {
                                             // "Ordinary user" has 13 characters and the field
                                             // takes 12, so the text in the field is already
                                             // shorter than the caption. OK must still count it as
                                             // unchanged, or the cut English text would replace
                                             // the stored Chinese name.
                                             EXPECT_EQ(d->edRoleName->text(), "Ordinary use");  // 12 at most
                                             d->btnOKClick();
                                           }));
  EXPECT_EQ(ordinary->NAME, name);
  EXPECT_EQ(ordinary->DESC, desc);
}

// Walks one add dialog through its refusals. Each step mends just the field last complained about,
// so the next balloon shows which check comes next: empty name, no role, super administrator's
// role, name taken, passwords that differ.
TEST_F(UserManagerTest, UserDialogChecksInOrderAndModifyTakesTheRoleLevel) {
  Login(1);
  TRole* staff = AddRole("staff", 4);
  TUser* worker = AddUser("Worker", staff, 9);  // a level that is not his role's
  SaveAll();
  auto page = Page();
  // Adding: the checks in their order, then a user with a password.
  EXPECT_TRUE(WithDialog<TfrmUserProperty>([&] { page->btnAddClick(); },
                                           [&](TfrmUserProperty* d) {
                                             EXPECT_EQ(d->cmbRole->currentIndex(), 1);  // the second role
                                             corvel::test::SaveShot(d, "admin", "user-property.png");
                                             // Presses OK and compares the balloon; null stands
                                             // for acceptance, where no balloon may appear. The
                                             // clearing first keeps an earlier refusal from
                                             // passing as this one.
                                             const auto check = [&](const char* expected) {
                                               corvel::ClearAdminNotice();
                                               d->btnOKClick();
                                               EXPECT_EQ(corvel::LastAdminNotice(), expected ? expected : "");
                                             };
                                             check("Please input the data integrity!");
                                             d->edName->setText(QStringLiteral("worker"));
                                             // Index -1 leaves the combo box without a choice. The
                                             // name is filled by now, so the role check is the one
                                             // that answers.
                                             d->cmbRole->setCurrentIndex(-1);
                                             check("You must select a role!");
                                             d->cmbRole->setCurrentIndex(0);  // the super administrator's role
                                             check("There can be only one super administrator role!");
                                             d->cmbRole->setCurrentIndex(d->cmbRole->findText(QStringLiteral("staff")));
                                             // The change handler is called directly to carry the
                                             // chosen role's level, 4, into the level field.
                                             d->cmbRoleChange();
                                             EXPECT_EQ(d->edLevel->text(), QStringLiteral("4"));
                                             check("User name already exists!");  // "Worker" without regard to case
                                             d->edName->setText(QStringLiteral("clerk"));
                                             d->edPWD->setText(QStringLiteral("abc123"));
                                             d->edPWD1->setText(QStringLiteral("abc12"));
                                             check("Two input passwords do not match!");
                                             d->edPWD1->setText(QStringLiteral("abc123"));
                                             check(nullptr);
                                           }));
  TUser* clerk = users_->FindByName("clerk");
  ASSERT_NE(clerk, nullptr);
  EXPECT_EQ(clerk->LEVEL, 4);
  // INHERIT ties a user to his role by the role's ID, not by its name.
  EXPECT_EQ(clerk->INHERIT, staff->ID);
  EXPECT_TRUE(clerk->CheckPassword("abc123"));
  EXPECT_EQ(ReadFile(HomeDir() / "Users.xml").find("abc123"), std::string::npos);  // no clear password

  // Modifying: the role list is fixed, the level becomes the role's, the password stays.
  SelectRow(page->lvUser, "Worker");
  EXPECT_TRUE(WithDialog<TfrmUserProperty>([&] { page->btnModifyClick(); },
                                           [&](TfrmUserProperty* d) {
                                             EXPECT_FALSE(d->cmbRole->isEnabled());
                                             // The password field opens empty, and OK with it
                                             // empty is accepted here.
                                             EXPECT_TRUE(d->edPWD->text().isEmpty());
                                             d->btnOKClick();
                                           }));
  // Only OK was pressed, yet the level goes from 9 to 4, because a modify takes over the role's
  // level.
  EXPECT_EQ(worker->LEVEL, 4);
  corvel::TUserMgr reread(HomeDir() / "Users.xml");
  ASSERT_TRUE(reread.Load());
  EXPECT_EQ(reread.FindByName("Worker")->LEVEL, 4);
}

TEST_F(UserManagerTest, DeletingARoleDeletesItsUsersFromTheFile) {
  Login(1);
  TRole* night = AddRole("night", 3);
  AddUser("ann", night, 3);
  AddUser("bob", night, 3);
  TRole* day = AddRole("day", 3);
  AddUser("cid", day, 3);
  SaveAll();
  auto page = Page();
  SelectRow(page->lvUserRole, "night");
  // The first answer is Cancel, the second OK, on the same selected row, so the cancelled run must
  // leave the role selected as well as stored.
  ASSERT_TRUE(corvel::test::Confirming(false, [&] { page->btnDelGroupClick(); }));
  // Three built-in roles, the operator's, "night" and "day" make six.
  EXPECT_EQ(roles_->Count(), 6);  // Cancel keeps everything
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { page->btnDelGroupClick(); }));
  corvel::TUserMgr users(HomeDir() / "Users.xml");
  ASSERT_TRUE(users.Load());
  // Of four users, ann and bob go with their role; the operator and cid stay.
  EXPECT_EQ(users.Count(), 2);
  EXPECT_EQ(users.FindByName("ann"), nullptr);
  EXPECT_NE(users.FindByName("cid"), nullptr);
  corvel::TRoleMgr roles(HomeDir() / "Roles.xml");
  ASSERT_TRUE(roles.Load());
  EXPECT_EQ(roles.FindByID("ID-night"), nullptr);
  EXPECT_EQ(page->lvUser->topLevelItemCount(), 2);
}

TEST_F(UserManagerTest, ExportWritesTheCsvBytesWithQuotesDoubled) {
  Login(1);
  TRole* staff = AddRole("值班", 4);
  // The quote inside the name is the case of interest: a"b has to be written as "a""b" so that a
  // CSV reader does not end the field early.
  TUser* q = AddUser("a\"b", staff, 4);
  q->SetPassword("x");
  q->CANPWD = 1;
  SaveAll();
  auto page = Page();
  page->btnUsersClick(page->btnUsers);
  corvel::test::SaveShot(page.get(), "admin", "user-manager.png");
  const std::filesystem::path file = HomeDir() / "users.csv";
  const auto export_to = [&](const std::filesystem::path& target) {
    bool asked = false;
    page->AskSaveFile = [&] {
      asked = true;
      return target.string();
    };
    corvel::test::Confirming(true, [&] { page->btnExportClick(); });
    return asked;
  };
  ASSERT_TRUE(export_to(file));
  const std::string bytes = ReadFile(HomeDir() / "users.csv");
  const std::string expected =
      "\"User information\"\r\n"
      "\"User\",\"Role\",\"Level\",\"Password\",\"Can ModifyPass\"\r\n"
      "\"operator1\",\"login1\",\"1\",\"No\",\"0\",\r\n"
      "\"a\"\"b\",\"值班\",\"4\",\"Yes\",\"1\",\r\n";
  // Decoded first, so that a difference can be read as text. The data rows end with a comma and
  // the heading rows do not; "Yes" or "No" stands for whether a password is set, and the password
  // itself is not written.
  EXPECT_EQ(compat::Gb2312ToUtf8(bytes), expected);
  // The bytes are compared too. The two characters of the role name take four bytes in GB2312 but
  // six in UTF-8, so a file in the wrong encoding would not match.
  EXPECT_EQ(bytes, compat::Utf8ToGb2312(expected));  // ANSI (GB2312) on disk

  // A level-3 operator is refused before the save dialog opens.
  page.reset();
  // The page is already destroyed at this point, as its parent belongs to the fixture that is now
  // rebuilt.
  TearDown();
  SetUp();
  Login(3);
  auto low = Page();
  bool asked = false;
  low->AskSaveFile = [&] {
    asked = true;
    return std::string();
  };
  low->btnExportClick();
  // Shows the order: the rank is checked before a file name is asked for, so the refusal comes
  // without a dialog.
  EXPECT_FALSE(asked);
  EXPECT_EQ(corvel::LastAdminNotice(), "Level value less than 3 to have this permission!");
}

// Takes modify, add, delete user and delete role in turn against a user file that cannot be
// written. After each, the objects in memory must be as before, or the page would show a state the
// file does not hold.
TEST_F(UserManagerTest, ASaveTheFileRefusesIsShownAndUndoneInMemory) {
  Login(1);
  TRole* staff = AddRole("staff", 4);
  TUser* worker = AddUser("worker", staff, 4);
  SaveAll();
  auto page = Page();
  // The file's place taken by a folder: every save fails, whoever runs the test.
  std::filesystem::remove(HomeDir() / "Users.xml");
  std::filesystem::create_directory(HomeDir() / "Users.xml");
  SelectRow(page->lvUser, "worker");
  EXPECT_TRUE(WithDialog<TfrmUserProperty>([&] { page->btnModifyClick(); },
                                           [&](TfrmUserProperty* d) {
                                             d->edName->setText(QStringLiteral("renamed"));
                                             d->btnOKClick();
                                           }));
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Failure!");
  EXPECT_EQ(worker->NAME, "worker");
  EXPECT_EQ(page->lvUser->currentItem()->text(0), QStringLiteral("worker"));

  // The next failure gives the same text, so without this the add could pass on the balloon of the
  // modify.
  corvel::ClearAdminNotice();
  EXPECT_TRUE(WithDialog<TfrmUserProperty>([&] { page->btnAddClick(); },
                                           [&](TfrmUserProperty* d) {
                                             // No role is picked, since the dialog opens with the
                                             // second role chosen. The name alone is enough to
                                             // pass the checks and reach the save.
                                             d->edName->setText(QStringLiteral("newcomer"));
                                             d->btnOKClick();
                                           }));
  EXPECT_EQ(corvel::LastAdminNotice(), "Save Failure!");
  EXPECT_EQ(users_->FindByName("newcomer"), nullptr);

  ASSERT_TRUE(corvel::test::Confirming(true, [&] { page->btnDelClick(); }));
  EXPECT_EQ(users_->Count(), 2);
  // The same object must return at index 1, not a copy at the end. Pointers to the user then stay
  // valid, and the order still matches the list's rows.
  EXPECT_EQ(users_->GetUser(1), worker);  // back in its place

  // A role deletion that Users.xml refuses puts the role and its users back.
  SelectRow(page->lvUserRole, "staff");
  ASSERT_TRUE(corvel::test::Confirming(true, [&] { page->btnDelGroupClick(); }));
  EXPECT_EQ(roles_->FindByID(staff->ID), staff);
  EXPECT_EQ(users_->FindByName("worker"), worker);
  // Roles.xml can still be written while Users.xml refuses, so memory alone proves too little. The
  // role file is read again to see that the two files still agree.
  corvel::TRoleMgr reread(HomeDir() / "Roles.xml");
  ASSERT_TRUE(reread.Load());
  EXPECT_NE(reread.FindByID(staff->ID), nullptr);  // the file holds the role again
}

}  // namespace
