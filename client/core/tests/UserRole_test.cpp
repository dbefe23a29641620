/*
 * Exercises the role and user stores through Roles.xml and Users.xml in the data home. Most tests
 * write a file by hand or save one from memory, then load it into a manager and check rights,
 * levels, camera masks and passwords. A user names its role by the ID in INHERIT, and the round
 * trip test links the two itself by setting Role from FindByID. The outcome of a load matters for
 * what follows: a missing role file brings defaults, a damaged file is set aside, and an
 * unreadable one blocks saving. Tests that expect a missing file need a data home without files
 * from another test.
 */
#include "client/core/UserRole.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <set>

#include "client/core/SettingsFile.h"
#include "client/core/tests/CoreTestFiles.h"
#include "client/core/unBase64.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

using test::FileBytes;
using test::WriteBytes;
using test::WriteGb;

TEST(Roles, MissingFileGivesTheThreeDefaultsSavedAtOnce) {
  TRoleMgr roles;
  // False means that no file was read; the manager is still filled with the defaults. The second
  // manager proves that they also reached the disk.
  EXPECT_FALSE(roles.Load());
  ASSERT_TRUE(std::filesystem::exists(compat::DataHome() / "Roles.xml"));
  TRoleMgr again;
  ASSERT_TRUE(again.Load());
  ASSERT_EQ(again.Count(), 3);
  const char* names[] = {"超级管理员", "管理员", "普通用户"};
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(again.GetRole(i)->NAME, names[i]);
    EXPECT_EQ(again.GetRole(i)->LEVEL, i + 1);
    EXPECT_TRUE(std::regex_match(again.GetRole(i)->ID, std::regex("[0-9A-F]{32}")));
    ids.insert(again.GetRole(i)->ID);
  }
  EXPECT_EQ(ids.size(), 3u);
  for (int g = 0; g < 16; ++g) EXPECT_EQ(again.GetRole(2)->GetRight(g), 0u);
  EXPECT_EQ(again.GetRole(1)->GetRight(15), 0xFFFFFFFFu);
  std::string bytes = FileBytes(roles.file());
  EXPECT_NE(bytes.find(compat::Utf8ToGb2312("<!--注意，不能自行修改内容！-->")), std::string::npos);
  EXPECT_NE(bytes.find("<R03 "), std::string::npos);
}

TEST(Roles, RightsByLevelAndPosition) {
  // The attributes level and right are also given in lower case, to show that both spellings are
  // read.
  WriteGb(compat::DataHome() / "Roles.xml", R"(<?xml version="1.0" encoding="gb2312"?>
<Root>
  <R01 ID="A" NAME="super" LEVEL="1"><I01 RIGHT="0"/><I02 RIGHT="0"/></R01>
  <R02 ID="B" NAME="op" level="3"><X RIGHT="1"/><Y right="4"/><CAMERA><C1 HOST="10.0.0.2" VIEW="5"/></CAMERA></R02>
  <R03 ID="C" NAME="nolevel"><I01 RIGHT="4294967295"/></R03>
  <R04 ID="D" NAME="zero" LEVEL="0"/>
  <R05 ID="E" NAME="wrap" LEVEL="257"/>
  <R06 ID="F" NAME="junk" LEVEL="x"><CAMERA><C1 HOST="h"/></CAMERA></R06>
</Root>)");
  TRoleMgr roles;
  ASSERT_TRUE(roles.Load());
  ASSERT_EQ(roles.Count(), 6);
  TRole* super = roles.FindByID("A");
  // Both masks of this role are 0 in the file, yet level 1 passes the check and reads as a full
  // mask.
  EXPECT_TRUE(super->HasRight(3, 7));
  EXPECT_EQ(super->GetRight(0), 0xFFFFFFFFu);
  TRole* op = roles.FindByID("B");
  EXPECT_EQ(op->GetRight(0), 1u);  // by position, not by name
  // Rights within a group count from 1: the mask 4 has only its third bit set, so right 3 is
  // granted and right 1 is not.
  EXPECT_TRUE(op->HasRight(1, 3));
  EXPECT_FALSE(op->HasRight(1, 1));
  // A group outside the table, above or below, answers with no right instead of failing.
  EXPECT_FALSE(op->HasRight(16, 1));
  EXPECT_EQ(op->GetRight(-1), 0u);
  // A missing or invalid LEVEL is an ordinary user, never unrestricted.
  for (const char* id : {"C", "D", "E", "F"}) {
    EXPECT_EQ(roles.FindByID(id)->LEVEL, 3) << id;
    EXPECT_FALSE(roles.FindByID(id)->IsUnrestricted()) << id;
  }
  EXPECT_FALSE(roles.FindByID("D")->HasRight(3, 7));
  // A camera right without VIEW grants nothing.
  EXPECT_TRUE(roles.FindByID("F")->GetCameraView("h", 4).none());
  EXPECT_EQ(roles.FindSuperAdmin(), super);
  EXPECT_EQ(roles.IndexOfID("C"), 2);
  EXPECT_EQ(roles.IndexOfID("none"), -1);
}

TEST(Roles, CameraViewAndMoreThan32Cameras) {
  TRoleMgr roles;
  TRole* role = roles.AddRole();
  role->ID = "R";
  // A host without a camera entry is fully visible, so the view has one bit for each camera asked
  // about: 4 cameras give binary 1111, which is 15, and 0 cameras give none.
  EXPECT_EQ(role->GetCameraView("nohost", 4).to_ulong(), 15u);
  EXPECT_EQ(role->GetCameraView("nohost", 0).count(), 0u);
  EXPECT_EQ(role->GetCameraView("nohost", 64).count(), 64u);
  TCameraRight* right = role->AddCameraRight();
  right->HOST = "nvr";
  // The bits lie below 32, above 32 and far above 64, so a mask cut to 32 or 64 bits on its way
  // through the file would lose some.
  right->VIEW.set(0);
  right->VIEW.set(40);
  right->VIEW.set(255);
  ASSERT_TRUE(roles.Save());
  TRoleMgr back;
  ASSERT_TRUE(back.Load());
  TRole* r = back.FindByID("R");
  ASSERT_NE(r->FindCameraRight("nvr"), nullptr);
  EXPECT_TRUE(r->CanViewCamera("nvr", 40, 64));
  EXPECT_FALSE(r->CanViewCamera("nvr", 8, 64));  // camera 40 no longer stands for camera 8
  EXPECT_TRUE(r->CanViewCamera("nvr", 255, 256));
  // The camera count limits only the view made for a host without an entry. The stored mask comes
  // back whole, with bit 255 still set though 64 cameras were asked for.
  EXPECT_EQ(r->GetCameraView("nvr", 64), right->VIEW);
}

TEST(Roles, OlderFilesCameraRightsReadAsBefore) {
  WriteGb(compat::DataHome() / "Roles.xml", R"(<?xml version="1.0" encoding="gb2312"?>
<Root><R01 ID="A" NAME="old" LEVEL="3"><CAMERA><C1 HOST="nvr" VIEW="5"/><C2 HOST="all"/></CAMERA></R01></Root>)");
  TRoleMgr roles;
  ASSERT_TRUE(roles.Load());
  TRole* r = roles.GetRole(0);
  // Cameras 0 and 2, and (as the single 32-bit mask always meant) 32, 34, 64, 66...
  for (int ch : {0, 2, 32, 34, 64, 66}) EXPECT_TRUE(r->CanViewCamera("nvr", ch, 81)) << ch;
  for (int ch : {1, 3, 33}) EXPECT_FALSE(r->CanViewCamera("nvr", ch, 81)) << ch;
  // An entry without VIEW shows no camera, unlike a host with no entry at all, which shows every
  // one.
  EXPECT_EQ(r->GetCameraView("all", 4).count(), 0u);
}

TEST(Roles, DamagedFileIsKeptAsideNotOverwritten) {
  // The text breaks off inside an attribute value, so it cannot parse. The copy set aside must
  // match it byte for byte.
  const std::string damaged = "<?xml version=\"1.0\"?><Root><R01 ID=\"A\" NAME=\"op";
  std::ofstream(compat::DataHome() / "Roles.xml", std::ios::binary) << damaged;
  TRoleMgr roles;
  EXPECT_FALSE(roles.Load());
  EXPECT_EQ(roles.LastLoad(), XmlLoadResult::kDamaged);
  EXPECT_EQ(FileBytes(compat::DataHome() / "Roles.xml.bad"), damaged);
}

TEST(Users, RoundTripWithRightsAndNoClearPassword) {
  TRoleMgr roles;
  // The result is ignored because a missing file gives false; the call is made for the three
  // defaults, of which index 2 is the ordinary user.
  roles.Load();
  TRole* op = roles.GetRole(2);
  op->SetRight(1, 4);
  // The lowest and the highest bit of the mask are set, so rights 1 and 32 are granted and right
  // 2, checked below, is not.
  op->SetRight(5, 0x80000001u);
  op->SUBVIDEO = true;
  op->WallTemplet = 3;
  TCameraRight* cam = op->AddCameraRight();
  cam->HOST = "192.168.1.64";
  cam->VIEW.set(1);
  cam->VIEW.set(33);
  ASSERT_TRUE(roles.Save());

  TUserMgr users;
  EXPECT_FALSE(users.Load());
  TUser* u = users.AddUser();
  u->NAME = "值班员";
  u->INHERIT = op->ID;
  u->LEVEL = 3;
  u->CANPWD = 1;
  // Times are stored with one decimal, so 41640.7389 comes back as 41640.7.
  u->ST = 41640.7389;
  u->ET = 46000.25;
  u->NOREPEAT = true;
  u->SetPassword("Night-Shift-42");
  ASSERT_TRUE(users.Save());

  TRoleMgr roles2;
  ASSERT_TRUE(roles2.Load());
  TUserMgr users2;
  ASSERT_TRUE(users2.Load());
  TUser* back = users2.FindByName("值班员");
  ASSERT_NE(back, nullptr);
  // The file holds only the role's ID, so the pointer is set here from the loaded roles, which
  // must outlive its use.
  back->Role = roles2.FindByID(back->INHERIT);
  ASSERT_NE(back->Role, nullptr);
  EXPECT_TRUE(back->CheckPassword("Night-Shift-42"));
  EXPECT_FALSE(back->CheckPassword("night-shift-42"));
  EXPECT_DOUBLE_EQ(back->ST, 41640.7);
  EXPECT_EQ(back->CANPWD, 1);
  EXPECT_TRUE(back->NOREPEAT);
  EXPECT_FALSE(back->INNER);
  EXPECT_TRUE(back->Role->HasRight(1, 3));
  EXPECT_TRUE(back->Role->HasRight(5, 32));
  EXPECT_FALSE(back->Role->HasRight(5, 2));
  EXPECT_TRUE(back->Role->SUBVIDEO);
  EXPECT_EQ(back->Role->WallTemplet, 3);
  EXPECT_TRUE(back->Role->CanViewCamera("192.168.1.64", 33, 64));
  // Camera 65 would fall on bit 1 if the mask repeated every 32 cameras as in older files. A mask
  // saved now must not repeat.
  EXPECT_FALSE(back->Role->CanViewCamera("192.168.1.64", 1 + 64, 81));
  std::string bytes = FileBytes(users.file());
  EXPECT_NE(bytes.find(compat::Utf8ToGb2312("NAME=\"值班员\"")), std::string::npos);
  EXPECT_NE(bytes.find("ST=\"41640.7\""), std::string::npos);
  EXPECT_EQ(bytes.find("Night-Shift-42"), std::string::npos);
}

TEST(Users, NamesCompareAsciiLettersWithoutCase) {
  TUserMgr users;
  TUser* admin = users.AddUser();
  admin->NAME = "admin";
  TUser* accented = users.AddUser();
  accented->NAME = "\xC3\xA9ric";  // éric
  EXPECT_EQ(users.FindByName("ADMIN"), admin);
  // The two spellings differ in the second byte of a UTF-8 letter, and only ASCII letters are
  // folded, so they count as different names.
  EXPECT_EQ(users.FindByName("\xC3\x89ric"), nullptr);  // Éric
  // The second argument is the user to leave out of the search, so that a user can keep its own
  // name, even in another case, without clashing with itself.
  EXPECT_TRUE(users.NameTaken("Admin", accented));
  EXPECT_FALSE(users.NameTaken("Admin", admin));
}

TEST(Users, ManyUsersKeepDocumentOrderAndRoleRemoval) {
  TUserMgr users;
  TRole a(16), b(16);
  TUser hashed;
  hashed.SetPassword("p");  // one hash shared by all keeps the load from hashing 120 times
  for (int i = 0; i < 120; ++i) {
    TUser* u = users.AddUser();
    u->NAME = "u" + std::to_string(i);
    u->PWD = hashed.PWD;
    u->Role = i == 3 || i == 7 ? &b : &a;
  }
  ASSERT_TRUE(users.Save());
  std::string bytes = FileBytes(users.file());
  // Element names have at least two digits and grow to three from 100 on. Sorted as text, R100
  // would come before R11, so the order must come from the document.
  EXPECT_NE(bytes.find("<R01 "), std::string::npos);
  EXPECT_NE(bytes.find("<R99 "), std::string::npos);
  EXPECT_NE(bytes.find("<R120 "), std::string::npos);
  TUserMgr back;
  ASSERT_TRUE(back.Load());
  ASSERT_EQ(back.Count(), 120);
  EXPECT_EQ(back.GetUser(119)->NAME, "u119");

  auto removed = users.RemoveUsersOfRole(&b);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(users.Count(), 118);
  // With the users at 3 and 7 gone, the later ones close up: u4 moves to index 3 and u8, behind
  // both gaps, to index 6. Index 118 is then one past the end and gives null.
  EXPECT_EQ(users.GetUser(3)->NAME, "u4");
  EXPECT_EQ(users.GetUser(6)->NAME, "u8");
  EXPECT_EQ(users.GetUser(118), nullptr);
}

TEST(Users, ClearPasswordOfOlderFileIsCheckedThenHashed) {
  WriteGb(compat::DataHome() / "Users.xml", R"(<?xml version="1.0" encoding="gb2312"?>
<Root><R01 PWD="Old-Pass" NAME="old" LEVEL="3"/></Root>)");
  TUserMgr users;
  ASSERT_TRUE(users.Load());
  TUser* u = users.GetUser(0);
  // The hash is already there after the load, before any login or save, and the save below writes
  // that hash in place of the clear text.
  EXPECT_TRUE(u->HasHashedPassword());
  EXPECT_TRUE(u->CheckPassword("Old-Pass"));
  EXPECT_FALSE(u->CheckPassword("old-pass"));
  ASSERT_TRUE(users.Save());
  EXPECT_EQ(FileBytes(users.file()).find("Old-Pass"), std::string::npos);
}

// A user's LEVEL that is missing or out of range reads as the least level, as a role's does: a
// user whose role is gone is then unrestricted only when the file says so.
TEST(Users, AMissingOrInvalidLevelReadsAsTheLeastLevel) {
  WriteGb(compat::DataHome() / "Users.xml", R"(<?xml version="1.0" encoding="gb2312"?>
<Root><R01 NAME="none"/><R02 NAME="zero" LEVEL="0"/><R03 NAME="big" LEVEL="300"/><R04 NAME="text" LEVEL="x"/>
<R05 NAME="top" LEVEL="1"/><R06 NAME="clerk" LEVEL="4"/></Root>)");
  TUserMgr users;
  ASSERT_TRUE(users.Load());
  // Level 4 is kept as it stands, so a valid level above 3 is not pulled down to it; the value 3
  // replaces only what is missing or invalid.
  const std::pair<const char*, int> cases[] = {{"none", 3}, {"zero", 3}, {"big", 3},
                                               {"text", 3}, {"top", 1},  {"clerk", 4}};
  for (const auto& [name, level] : cases) {
    ASSERT_NE(users.FindByName(name), nullptr) << name;
    EXPECT_EQ(users.FindByName(name)->LEVEL, level) << name;
  }
  EXPECT_EQ(TUser().LEVEL, 3);  // one made in code without a level grants nothing either
}

// A stored entry may ask for up to ten times the rounds SetPassword uses; one that asks for more
// is damaged: its login is refused, with a trace line, and the rest of the file is unharmed.
TEST(Users, AnEntryAskingForTooManyRoundsIsDamaged) {
  const std::string salt = "0123456789abcdef";
  // The entry is built with OpenSSL directly, so the password check is measured against a separate
  // calculation. Its parts are the scheme, the rounds, the salt and the hash, the last two in
  // Base64, each after a dollar sign.
  auto stored = [&](int rounds, const std::string& password) {
    std::string hash(32, '\0');
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                rounds, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(hash.data())),
              1);
    std::string salt64, hash64;
    EncodeBase64(salt, salt64);
    EncodeBase64(hash, hash64);
    return "$pbkdf2-sha256$" + std::to_string(rounds) + "$" + salt64 + "$" + hash64;
  };
  // The first entry sits exactly on the limit and the second one round above it. The prefix with a
  // round count of 1 is 17 characters long, so substr(17) keeps just the salt and hash, which are
  // then put behind the larger count.
  WriteGb(compat::DataHome() / "Users.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root><R01 PWD=\"" +
                                                stored(1000000, "edge-pw") + "\" NAME=\"edge\"/><R02 PWD=\"" +
                                                "$pbkdf2-sha256$1000001$" + stored(1, "x").substr(17) +
                                                "\" NAME=\"greedy\"/><R03 PWD=\"$pbkdf2-sha256$100000000$AAAA$AAAA\" "
                                                "NAME=\"stall\"/></Root>");
  TUserMgr users;
  ASSERT_TRUE(users.Load());
  ASSERT_EQ(users.Count(), 3);
  std::string trace;
  // The sink is set after the load, so the trace holds only what the password checks write. It
  // refers to the local string and is removed before that string goes away.
  compat::SetDebugSink([&](const std::string& line) { trace += line + "\n"; });
  EXPECT_TRUE(users.FindByName("edge")->CheckPassword("edge-pw")) << "ten times the default is still read";
  EXPECT_EQ(trace, "");
  EXPECT_FALSE(users.FindByName("greedy")->CheckPassword("x"));
  EXPECT_FALSE(users.FindByName("stall")->CheckPassword("x"));
  compat::SetDebugSink(nullptr);
  // A wrong password would also give false, so the trace line is what shows that the round count
  // was the reason.
  EXPECT_NE(trace.find("greedy asks for 1000001 rounds"), std::string::npos) << trace;
  EXPECT_NE(trace.find("stall asks for 100000000 rounds"), std::string::npos) << trace;
}

TEST(Users, DamagedFileIsKeptAsideAndNotReplaced) {
  const std::string damaged = "<Root><R01 PWD=\"x\" NAME=";
  std::ofstream(compat::DataHome() / "Users.xml", std::ios::binary) << damaged;
  TUserMgr users;
  EXPECT_FALSE(users.Load());
  EXPECT_EQ(users.LastLoad(), XmlLoadResult::kDamaged);
  EXPECT_EQ(FileBytes(compat::DataHome() / "Users.xml.bad"), damaged);
  // The damaged file was moved, not copied, and the load put no new file in its place.
  EXPECT_FALSE(std::filesystem::exists(compat::DataHome() / "Users.xml"));
}

TEST(Users, FileThatCannotBeReadIsNeverReplaced) {
  // A folder where the file should be cannot be read, also by root.
  std::filesystem::create_directories(compat::DataHome() / "Users.xml");
  TUserMgr users;
  EXPECT_FALSE(users.Load());
  EXPECT_EQ(users.LastLoad(), XmlLoadResult::kUnreadable);
  // Users can still be added in memory after the failed load; only the save is refused, with a
  // reason in the error text.
  users.AddUser()->NAME = "x";
  std::string error;
  EXPECT_FALSE(users.Save(&error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  std::filesystem::create_directories(compat::DataHome() / "Roles.xml");
  TRoleMgr roles;
  EXPECT_FALSE(roles.Load());
  EXPECT_EQ(roles.Count(), 0);  // no defaults saved over it
  EXPECT_FALSE(roles.Save());
}

TEST(Users, BuiltInAdministratorTakesTheConfiguredPassword) {
  TRoleMgr roles;
  // The administrator takes its role from the manager passed in, so the default roles must be
  // there first.
  roles.Load();
  TUserMgr users;
  ASSERT_FALSE(users.Load());
  TUser* admin = users.AddBuiltInAdmin(roles);
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->INHERIT, roles.FindSuperAdmin()->ID);
  EXPECT_EQ(admin->LEVEL, 1);
  EXPECT_NEAR(admin->ST, NowAsDateTime(), 0.01);
  EXPECT_TRUE(admin->CheckPassword(SettingDefault("DefaultAdminPwd")));

  // A site that set its own initial password gets that one.
  WriteSettingString("DefaultAdminPwd", "Site-Initial-9");
  // A second file name gives a store of its own without the administrator added above. The setting
  // is read when the administrator is made, so the value written just before applies.
  TUserMgr other(compat::DataHome() / "Users2.xml");
  TUser* admin2 = other.AddBuiltInAdmin(roles);
  ASSERT_NE(admin2, nullptr);
  EXPECT_TRUE(admin2->CheckPassword("Site-Initial-9"));
  EXPECT_FALSE(admin2->CheckPassword(SettingDefault("DefaultAdminPwd")));
}

// Every file the code wrote in the data home and the registry: no password in clear.
TEST(Users, NoFileWrittenHoldsAPasswordInClear) {
  const std::vector<std::string> secrets = {"Adm1n-Secret", "Mail-Secret",  "Ftp-Secret",
                                            "Auto-Secret",  "Relog-Secret", SettingDefault("DefaultAdminPwd")};
  TRoleMgr roles;
  roles.Load();
  TUserMgr users;
  users.Load();
  users.AddBuiltInAdmin(roles);
  TUser* u = users.AddUser();
  u->NAME = "ops";
  u->SetPassword("Adm1n-Secret");
  ASSERT_TRUE(users.Save());
  WriteSettingString("MailPassword", "Mail-Secret");
  WriteSettingString("FTPPassWord", "Ftp-Secret");
  WriteSettingString("AutoPwd", "Auto-Secret");
  // The password is only the part after the two ampersands, and the search below looks for that
  // part alone, so it would be found in any surrounding text.
  WriteSettingString("UserInfo", "ops&&Relog-Secret");

  int files = 0;
  // The walk starts at the test home, above the individual files, so files written as a side
  // effect are searched too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corvel::test::HomeDir())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string bytes = FileBytes(entry.path());
    for (const std::string& secret : secrets) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
  // A walk that found nothing would pass the search without having checked anything, so a minimum
  // number of files is required.
  EXPECT_GE(files, 4);  // settings, users, roles and the protection key at least
}

}  // namespace
}  // namespace corvel
