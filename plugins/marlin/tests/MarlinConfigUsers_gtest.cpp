// Tab 8 against the simulator's user store: the list, the name rule, adds, changes, deletions
// and password changes, each checked on the device and in the page's copy.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "plugins/marlin/config/UserPages.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "sdk/common/xm/DevicePasswordDigest.h"
#include "testbed/devsim/XmPersonality.h"

namespace marlin::test {
namespace {

using C = DeviceUserConfig;

// Drives the user page through its real dialogs. Answer must be called before the page method that
// opens the dialog, because it only installs the hook that fills it. A test then compares three
// views: the boxes shown, the device's store from Device, and the page's own copy from Config.
class UsersTest : public ConfigTest {
 public:
  // Starts the device, logs in and only then selects the tab, so the page fills from the device's
  // users. A test that needs its own store must call Seed first.
  CSysSettingUserManager* Users(const std::string& extra = {}) {
    Start(extra);
    LoginOk();
    dlg_->SelectTab(8);
    return Page<CSysSettingUserManager>(8);
  }
  // Runs one of the page's dialogs: fill sets its fields, then OK (or nothing when ok is false).
  template <class T>
  void Answer(CSysSettingUserManager* page, std::function<void(T&)> fill, bool ok = true) {
    // The hook holds its own copy of fill and stays installed until the next one replaces it.
    // Whatever fill captures by reference must still exist when the dialog runs. A dialog of
    // another type than T fails the test before fill touches it.
    page->SetDialogHook([fill, ok](QDialog& d) {
      auto* dialog = dynamic_cast<T*>(&d);
      ASSERT_NE(dialog, nullptr);
      fill(*dialog);
      if (ok) Ctl<QPushButton>(dialog, 1)->click();
    });
  }
  // The device's own store.
  C Device() const {
    // Read afresh from the simulator on each call, so it shows what the device holds even where
    // the page's copy differs.
    C c;
    c.Bytes() = Stored(1, -1);
    return c;
  }
  // Counts from the last cleared log, so a test either expects 0 or takes the difference around
  // one action.
  size_t UserCommands() const { return LogLines("users").size(); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    return out;
  }
};

std::string StoredPassword(const C& c, const char* name) {
  // An unknown name gives an empty text instead of a read at index -1, so comparing it with a
  // digest fails plainly.
  const int u = c.FindUser(name);
  return u < 0 ? std::string() : C::Text(c.User(u), C::kUserPassword).toStdString();
}

TEST_F(UsersTest, ListsTheDeviceUsersAndTheGroupDialogHeadsItsRightsWithTheirCount) {
  auto* page = Users();
  ASSERT_EQ(page->List()->topLevelItemCount(), 3);
  EXPECT_EQ(page->List()->topLevelItem(1)->text(1), "guest");
  EXPECT_EQ(page->List()->topLevelItem(1)->text(2), "user");
  Shot(dlg_.get(), "tab08-users.png");
  Answer<CUserAddGroupDlg>(
      page,
      [](CUserAddGroupDlg& d) {
        EXPECT_EQ(d.Rights()->headerItem()->text(0), "32");
        EXPECT_EQ(d.Rights()->topLevelItemCount(), 32);
        // isVisibleTo asks about the control relative to its dialog, so the answer does not depend
        // on the dialog being on screen. The same combo box picks the group when ModifyGroup opens
        // this dialog.
        EXPECT_FALSE(Ctl(&d, 4012)->isVisibleTo(&d));
      },
      false);
  page->AddGroup();
  // Logged out, every button but the refresh does nothing.
  dlg_->Logout();
  int runs = 0;
  // Replaces the earlier hook with a counter: a button that still opened a dialog would show up in
  // runs, one that only complained would show up in boxes_.
  page->SetDialogHook([&](QDialog&) { ++runs; });
  for (int id : {4002, 4003, 4006, 4004, 4005, 4007, 4228}) Ctl<QPushButton>(page, id)->click();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UsersTest, NameRuleDuplicatesAndRightsAreCheckedBeforeTheDevice) {
  auto* page = Users();
  struct Case {
    const char* name;
    const char* key;
  };
  // The name is judged without its outer blanks: "   " counts as empty, and " guest " collides
  // with the existing guest.
  const Case cases[] = {{"", "AccountMSG.EmptyName"},     {"   ", "AccountMSG.EmptyName"},
                        {"&bob", "AccountMSG.ErrorName"}, {"b.ob", "AccountMSG.ErrorName"},
                        {"b[ob", "AccountMSG.ErrorName"}, {"bob]", "AccountMSG.ErrorName"},
                        {"b%b", "AccountMSG.ErrorName"},  {" guest ", "AccountMSG.AddUserExist"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    // Both password fields match in every case, so the name alone can cause the refusal. Capturing
    // c by reference works because AddUser runs the dialog before the loop moves on.
    Answer<CUserAddDlg>(page, [&](CUserAddDlg& d) {
      Type(&d, 1002, c.name);
      Type(&d, 4010, "1");
      Type(&d, 4011, "1");
    });
    page->AddUser();
    EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey(c.key)});
  }
  // No right: refused; a confirmation that differs: refused.
  boxes_.clear();
  Answer<CUserAddDlg>(page, [](CUserAddDlg& d) {
    Type(&d, 1002, "bob");
    for (int i = 0; i < d.Rights()->topLevelItemCount(); ++i)
      d.Rights()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  });
  page->AddUser();
  Answer<CUserAddDlg>(page, [](CUserAddDlg& d) {
    Type(&d, 1002, "bob");
    // The confirmation 4011 is left untouched, so it differs from "1".
    Type(&d, 4010, "1");
  });
  page->AddUser();
  // boxes_ is not cleared between the two attempts, so both refusals appear here in order.
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{TranslateKey("AccountMSG.EmptyAuthority"), TranslateKey("Error.PwdErr")}));
  // Covers the whole test: none of the refused adds sent a user command to the device.
  EXPECT_EQ(UserCommands(), 0u);
}

TEST_F(UsersTest, AddKeepsTheDigestSoAPasswordChangeRightAfterWorks) {
  auto* page = Users();
  Answer<CUserAddDlg>(page, [](CUserAddDlg& d) {
    // The blanks around the name are dropped before it is stored; the list and the lookups below
    // find plain "bob".
    Type(&d, 1002, "  bob ");
    Type(&d, 4010, "abc");
    Type(&d, 4011, "abc");
    Type(&d, 4013, "night shift");
    Ctl<QCheckBox>(&d, 4009)->setChecked(true);
  });
  page->AddUser();
  EXPECT_EQ(boxes_.back().text, TranslateKey("AccountMSG.AddUserSuccess"));
  ASSERT_EQ(page->List()->topLevelItemCount(), 4);
  EXPECT_EQ(page->List()->topLevelItem(3)->text(1), "bob");
  // The device digested the typed password; the copy holds that digest, not the typed text.
  EXPECT_EQ(StoredPassword(Device(), "bob"), xm::DevicePasswordDigest("abc"));
  // The password change below depends on this: the old password is checked without asking the
  // device, so a copy holding the typed "abc" would not match its digest.
  EXPECT_EQ(StoredPassword(page->Config(), "bob"), xm::DevicePasswordDigest("abc"));

  struct Case {
    const char *old_password, *fresh, *confirm, *key;
    bool sent;
  };
  // The refusals come first because the last case really changes the password, after which "abc"
  // would no longer be the old one. "abd" fails on the old password, "xy" on the confirmation, and
  // neither sends a command.
  const Case cases[] = {{"abd", "xyz", "xyz", "Error.PwdErr", false},
                        {"abc", "xyz", "xy", "Error.PasswordMismatch", false},
                        {"abc", "xyz", "xyz", "Error.SaveSuccess", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    boxes_.clear();
    const size_t before = UserCommands();
    Answer<CUserModifyPswDlg>(page, [&](CUserModifyPswDlg& d) {
      Choose(&d, 4019, "bob");
      Type(&d, 4012, c.old_password);
      Type(&d, 4022, c.fresh);
      Type(&d, 4011, c.confirm);
    });
    page->ModifyPassword();
    EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey(c.key)});
    // Separates a refusal made by the page from one made by the device, which the box text alone
    // would not show.
    EXPECT_EQ(UserCommands() - before, c.sent ? 1u : 0u);
  }
  EXPECT_EQ(StoredPassword(Device(), "bob"), xm::DevicePasswordDigest("xyz"));
  EXPECT_EQ(StoredPassword(page->Config(), "bob"), xm::DevicePasswordDigest("xyz"));

  // A change keeps the stored password and may keep the user's own name.
  boxes_.clear();
  Answer<CUserModifyDlg>(page, [](CUserModifyDlg& d) {
    Choose(&d, 4019, "bob");
    // Choosing the user loads the stored memo into the field, so this must be read before the new
    // text is typed.
    EXPECT_EQ(Ctl<QLineEdit>(&d, 4013)->text(), "night shift");
    Type(&d, 4013, "day shift");
  });
  page->ModifyUser();
  EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey("AccountMSG.ModUserSuccess")});
  const C device = Device();
  EXPECT_EQ(C::Text(device.User(device.FindUser("bob")), C::kUserMemo), "day shift");
  // The dialog was given no password, yet the digest of "xyz" survives the memo change.
  EXPECT_EQ(StoredPassword(device, "bob"), xm::DevicePasswordDigest("xyz"));
  // A refused add joins the failure text and the SDK's text.
  Control("fault xm 2 0 write=-11300");
  boxes_.clear();
  // The name is valid and no password is typed, so the add passes the page's own checks and it is
  // the injected device error that refuses it.
  Answer<CUserAddDlg>(page, [](CUserAddDlg& d) { Type(&d, 1002, "carl"); });
  page->AddUser();
  EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey("User.AddUserFailed") + TranslateKey("Error.NoPower")});
  // A refused add must leave the page's copy as it was, or the copy would list a user the device
  // lacks.
  EXPECT_EQ(page->Config().FindUser("carl"), -1);
}

TEST_F(UsersTest, DeletionSparesReservedUsersAndNamesTheDevicesRefusal) {
  auto* page = Users();
  auto select = [&](int row) {
    page->List()->setCurrentItem(page->List()->topLevelItem(row));
    page->List()->topLevelItem(row)->setSelected(true);
  };
  page->DeleteUser();
  EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey("User.SelectOneUser")});
  // "admin" is reserved, "default" is so by its name.
  for (int row : {0, 2}) {
    boxes_.clear();
    select(row);
    page->DeleteUser();
    EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey("AccountMSG.TryDeleteResvUser")});
  }
  // A row once selected and then deselected is no target.
  select(1);
  // Only the selection is taken away here, after the row was made current, so DeleteUser has to go
  // by the selection.
  page->List()->topLevelItem(1)->setSelected(false);
  boxes_.clear();
  page->DeleteUser();
  EXPECT_EQ(Texts(), std::vector<std::string>{TranslateKey("User.SelectOneUser")});
  EXPECT_EQ(UserCommands(), 0u);

  // Two codes share the in-use text. -11402 ends in the unknown-error text here, whereas
  // ShowSdkError gives Error.SetConfigFail for it.
  const std::pair<int, const char*> refusals[] = {
      {-11312, "Error.InUsing"}, {-11305, "Error.InUsing"}, {-11300, "Error.NoPower"}, {-11402, "Error.UnkownErr"}};
  for (const auto& [code, key] : refusals) {
    SCOPED_TRACE(code);
    Control("fault xm 4 0 write=" + std::to_string(code));
    boxes_.clear();
    // Each question uses up its answer, so it is set again every round; with none left the
    // question would get No and no command would go out.
    answers_ = {kIdYes};
    select(1);
    page->DeleteUser();
    // Box 0 is the confirmation question, box 1 the outcome.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, TranslateKey("AccountMSG.Failed") + " " + TranslateKey(key));
  }
  Control("fault xm 4 0 clear");
  // Four refused deletions have left the list whole; the fault had to be cleared for the next one
  // to succeed.
  ASSERT_EQ(page->List()->topLevelItemCount(), 3);
  answers_ = {kIdYes};
  select(1);
  boxes_.clear();
  page->DeleteUser();
  EXPECT_EQ(boxes_.back().text, TranslateKey("AccountMSG.DeleteUserSuccess"));
  ASSERT_EQ(page->List()->topLevelItemCount(), 2);
  EXPECT_EQ(page->List()->topLevelItem(1)->text(0), "3");  // not renumbered until the next fill
  EXPECT_EQ(Device().FindUser("guest"), -1);
}

TEST_F(UsersTest, GroupsInUseStayAndRenamesAreCheckedAgainstTheOthers) {
  auto* page = Users();
  Answer<CUserDeleteGroupDlg>(
      page,
      [&](CUserDeleteGroupDlg& d) {
        Choose(&d, 4012, "user");
        // OK is clicked inside the hook because the dialog stays open after a refusal. The hook
        // then closes it with done(0), and the false passed to Answer prevents a second click.
        Ctl<QPushButton>(&d, 1)->click();
        EXPECT_EQ(boxes_.back().text, TranslateKey("AccountMSG.DeleteInuseGroup"));
        d.done(0);
      },
      false);
  page->DeleteGroup();
  Answer<CUserAddGroupDlg>(page, [](CUserAddGroupDlg& d) {
    Type(&d, 4021, "ops");
    Type(&d, 4013, "operators");
  });
  page->AddGroup();
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
  EXPECT_GE(Device().FindGroup("ops"), 0);
  // Renamed to another group's name: refused; to its own: accepted.
  boxes_.clear();
  // OK is clicked twice in one run: here with "admin", which is refused and leaves the dialog
  // open, then by Answer with "ops". That gives the two texts checked below.
  Answer<CUserAddGroupDlg>(page, [](CUserAddGroupDlg& d) {
    Choose(&d, 4012, "ops");
    EXPECT_EQ(Ctl<QLineEdit>(&d, 4013)->text(), "operators");
    Type(&d, 4021, "admin");
    Ctl<QPushButton>(&d, 1)->click();
    Type(&d, 4021, "ops");
  });
  page->ModifyGroup();
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{TranslateKey("AccountMSG.AddUserExist"), TranslateKey("Error.SaveSuccess")}));
  // A group no one belongs to goes; the dialog shows the next at once.
  boxes_.clear();
  answers_ = {kIdYes};
  Answer<CUserDeleteGroupDlg>(
      page,
      [&](CUserDeleteGroupDlg& d) {
        Choose(&d, 4012, "ops");
        Ctl<QPushButton>(&d, 1)->click();
        // With "ops" gone two groups remain, and the name field must already follow the combo
        // box's new choice.
        EXPECT_EQ(Ctl<QComboBox>(&d, 4012)->count(), 2);
        EXPECT_EQ(Ctl<QLineEdit>(&d, 4021)->text(), Ctl<QComboBox>(&d, 4012)->currentText());
        d.done(0);
      },
      false);
  page->DeleteGroup();
  // Index 0 is the confirmation question answered Yes above.
  EXPECT_EQ(boxes_.at(1).text, TranslateKey("AccountMSG.DeleteGroupSuccess"));
  EXPECT_EQ(Device().FindGroup("ops"), -1);
  EXPECT_EQ(page->Config().FindGroup("ops"), -1);
}

TEST_F(UsersTest, CountsBeyondTheRecordsAreClamped) {
  // The store is built with one user, then its three counts are overwritten with values far above
  // what the records can hold. It must be seeded before Users starts the device.
  Bytes store = devsim::xm::UserStore({{"admin", "admin", "1", true}});
  SetI32(store, 0, 5000);         // rights
  SetI32(store, 6404, 999);       // groups
  SetI32(store, 329808, 100000);  // users
  Seed(1, -1, store);
  auto* page = Users();
  // 100000 users are cut to 60, 5000 rights to 200 and 999 groups to 50. The list has 60 rows
  // although one user was given, so it follows the clamped count and not the names.
  EXPECT_EQ(page->List()->topLevelItemCount(), 60);
  EXPECT_EQ(page->Config().RightCount(), 200);
  EXPECT_EQ(page->Config().GroupCount(), 50);
}

}  // namespace
}  // namespace marlin::test
