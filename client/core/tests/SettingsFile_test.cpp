/*
 * Checks that settings written by key come back as written, and that the XML file holding them has
 * the right form on disk. The tests write and read through the settings functions, then look at
 * the file's raw bytes or load it with XmlDataFile to see what those functions would hide. Values
 * of older files are planted with SetAttr and Save, which go past the settings functions. The file
 * at SettingsFilePath() is the state the calls share, and several tests count on finding none when
 * they start.
 */
#include "client/core/SettingsFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "client/core/Des.h"
#include "client/core/RegParams.h"
#include "client/core/XmlDataFile.h"
#include "client/core/tests/CoreTestFiles.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/paths.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

using test::FileBytes;
using test::WriteBytes;
using test::WriteGb;

TEST(Settings, NoFileReadsDefaultsAndCreatesNothing) {
  EXPECT_EQ(ReadSettingString("AutoUser", "admin"), "admin");
  EXPECT_EQ(ReadSettingInt("PlatformPort", 10003), 10003);
  EXPECT_TRUE(ReadSettingBool("VideoBack", true));
  EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
}

// The file is loaded as a tree because a read by key would not reveal an extra attribute or a
// second element. The pugi handles turn false when there is no such node or attribute.
TEST(Settings, FirstWriteCreatesOnlyItsKey) {
  WriteSettingInt("DevWidth", 300);
  XmlDataFile file(SettingsFilePath());
  ASSERT_EQ(file.Load(), XmlLoadResult::kLoaded);
  pugi::xml_node root = file.document().document_element();
  EXPECT_STREQ(root.name(), "Root");
  EXPECT_FALSE(root.first_attribute());
  pugi::xml_node parameter = root.first_child();
  EXPECT_STREQ(parameter.name(), "Parameter");
  EXPECT_FALSE(parameter.next_sibling());
  ASSERT_TRUE(parameter.first_attribute());
  EXPECT_STREQ(parameter.first_attribute().name(), "DevWidth");
  EXPECT_STREQ(parameter.first_attribute().value(), "300");
  EXPECT_FALSE(parameter.first_attribute().next_attribute());
  EXPECT_NE(FileBytes(SettingsFilePath()).find("encoding=\"gb2312\""), std::string::npos);
}

TEST(Settings, KeysMatchWithoutRegardToCase) {
  WriteSettingInt("AutoLogin", 1);
  EXPECT_EQ(ReadSettingInt("autologin", 0), 1);
  WriteSettingInt("AUTOLOGIN", 0);  // rewrites the one attribute, no second one
  // The default 7 differs from the stored 0, so a key that was not found cannot pass for a match.
  EXPECT_EQ(ReadSettingInt("AutoLogin", 7), 0);
  EXPECT_EQ(FileBytes(SettingsFilePath()).find("AUTOLOGIN"), std::string::npos);
}

TEST(Settings, NumbersAndBooleansFromStoredText) {
  // The whole text has to be a number that fits an int: "12x" has a tail and 99999999999 is above
  // 2147483647, so both give the default. No row stores 5, which keeps the default apart from a
  // value read. As a boolean, a number other than 0 is true, also -1.
  struct Case {
    const char* stored;
    int as_int;    // read with default 5
    bool as_bool;  // read with default false
  } cases[] = {{"2", 2, true}, {"0", 0, false},   {"-1", -1, true},         {"abc", 5, false},
               {"", 5, false}, {"12x", 5, false}, {"99999999999", 5, false}};
  for (const Case& c : cases) {
    WriteSettingString("Quality", c.stored);
    EXPECT_EQ(ReadSettingInt("Quality", 5), c.as_int) << c.stored;
    EXPECT_EQ(ReadSettingBool("Quality", false), c.as_bool) << c.stored;
  }
  WriteSettingBool("PTZLock", true);
  EXPECT_EQ(ReadSettingString("PTZLock", ""), "1");
}

TEST(Settings, TruncatedFileGivesDefaultsIsKeptAsideAndNextWriteStartsAnew) {
  WriteSettingString("MailAddr", "smtp.example.org");
  WriteSettingInt("DevWidth", 300);
  std::string whole = FileBytes(SettingsFilePath());
  // Half of the file lacks its closing markup, so it no longer parses as XML.
  std::string truncated = whole.substr(0, whole.size() / 2);
  WriteBytes(SettingsFilePath(), truncated);

  // It is this read, not a later write, that moves the damaged file aside. The caller's 222 comes
  // back, not the 300 written before.
  EXPECT_EQ(ReadSettingInt("DevWidth", 222), 222);
  std::filesystem::path bad = SettingsFilePath();
  // Appends to the file name itself; /= would make a path inside it.
  bad += ".bad";
  ASSERT_TRUE(std::filesystem::exists(bad));
  EXPECT_EQ(FileBytes(bad), truncated);  // kept as it was, not deleted

  WriteSettingInt("SKINUI", 2);
  EXPECT_EQ(ReadSettingInt("SKINUI", 0), 2);
  // The write that started a new file must not touch the copy kept aside.
  EXPECT_EQ(FileBytes(bad), truncated);
}

// Both threads change one file, so a write based on a copy read before the other's change would
// wipe out the other's key. Each thread has 40 keys of its own, and all 80 must be there at the
// end.
TEST(Settings, ConcurrentWritersOfDifferentKeysLoseNothing) {
  constexpr int kRounds = 40;
  auto writer = [](const char* prefix) {
    for (int i = 0; i < kRounds; ++i) WriteSettingInt(std::string(prefix) + std::to_string(i), i);
  };
  std::thread a(writer, "A"), b(writer, "B");
  // The result is ignored, as A0 may not be written yet. The reads are there to meet a file in the
  // middle of being replaced.
  for (int i = 0; i < kRounds; ++i) ReadSettingInt("A0", 0);  // readers run beside the writers
  a.join();
  b.join();
  for (int i = 0; i < kRounds; ++i) {
    // Neither writer stores -1, so it can only mean a lost key.
    EXPECT_EQ(ReadSettingInt("A" + std::to_string(i), -1), i);
    EXPECT_EQ(ReadSettingInt("B" + std::to_string(i), -1), i);
  }
}

TEST(Settings, ChineseValuesAreGb2312OnDisk) {
  const std::string name = "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xA4\xA7\xE5\x8E\x85";  // 北京大厅 in UTF-8
  WriteSettingString("PlatformUser", name);
  EXPECT_EQ(ReadSettingString("PlatformUser", ""), name);
  // 北 B1B1, 京 BEA9, 大 B4F3, 厅 CCFC in GB2312.
  const std::string gb("\xB1\xB1\xBE\xA9\xB4\xF3\xCC\xFC");
  std::string bytes = FileBytes(SettingsFilePath());
  EXPECT_NE(bytes.find("PlatformUser=\"" + gb + "\""), std::string::npos);
  // The name takes 12 bytes in UTF-8 and 8 in GB2312, and just the shorter form may be in the
  // file.
  EXPECT_EQ(bytes.find(name), std::string::npos);
  // An outside decoder reads the whole file as GB2312.
  std::string command = "iconv -f GB2312 -t UTF-8 '" + SettingsFilePath().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) decoded.append(buf, n);
  // iconv ends with a status other than 0 when it meets bytes that are not valid GB2312, so 0
  // covers the whole file and not just this value. The pipe is read to its end first, so that
  // iconv can finish writing.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_NE(decoded.find("PlatformUser=\"" + name + "\""), std::string::npos) << decoded;
}

TEST(Settings, CharactersOutsideGb2312SurviveAsReferences) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x93\xB7";  // "café 📷"
  WriteSettingString("MailSendUser", text);
  EXPECT_EQ(ReadSettingString("MailSendUser", ""), text);
  // The bytes F0 9F 93 B7 are U+1F4F7, which GB2312 cannot hold, so the file carries its number as
  // a character reference.
  EXPECT_NE(FileBytes(SettingsFilePath()).find("&#x1F4F7;"), std::string::npos);
}

TEST(Settings, SecretKeysAreProtectedAndAClearOldValueIsProtectedOnItsFirstRead) {
  WriteSettingString("MailPassword", "m@il-S3cret");
  // Spelt in lower case here and in mixed case when read back, so the choice of protected keys has
  // to ignore case as well.
  WriteSettingString("ftppassword", "ftp-S3cret");
  WriteSettingString("UserInfo", "admin&&login-S3cret");
  WriteSettingString("HttpToken", "http-S3cret");
  std::string bytes = FileBytes(SettingsFilePath());
  // All four values share this ending, so one search covers them.
  EXPECT_EQ(bytes.find("S3cret"), std::string::npos);
  EXPECT_EQ(ReadSettingString("MailPassword", ""), "m@il-S3cret");
  EXPECT_EQ(ReadSettingString("FTPPassWord", ""), "ftp-S3cret");
  EXPECT_EQ(ReadSettingString("UserInfo", ""), "admin&&login-S3cret");
  EXPECT_EQ(ReadSettingString("HttpToken", ""), "http-S3cret");

  // Values of an older file held in clear are read as they are, and the file then holds them
  // protected.
  XmlDataFile file(SettingsFilePath());
  ASSERT_EQ(file.Load(), XmlLoadResult::kLoaded);
  // Puts the clear text straight into the tree, past the protection that WriteSettingString
  // applies.
  SetAttr(FindChild(file.Root(), "Parameter"), "MailPassword", "plain1-Old");
  SetAttr(FindChild(file.Root(), "Parameter"), "HttpToken", "tok-Old");
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadSettingString("MailPassword", ""), "plain1-Old");
  EXPECT_EQ(ReadSettingString("HttpToken", ""), "tok-Old");
  // Read again because the two reads above are expected to have rewritten the file.
  bytes = FileBytes(SettingsFilePath());
  EXPECT_EQ(bytes.find("-Old"), std::string::npos) << bytes;
  EXPECT_EQ(ReadSettingString("MailPassword", ""), "plain1-Old");
  EXPECT_EQ(ReadSettingString("HttpToken", ""), "tok-Old");
  const std::string protected_bytes = FileBytes(SettingsFilePath());
  EXPECT_EQ(ReadSettingString("HttpToken", ""), "tok-Old");
  EXPECT_EQ(FileBytes(SettingsFilePath()), protected_bytes);  // protected once, not on every read
}

TEST(Settings, RememberedLoginOfNewAndOlderFiles) {
  EXPECT_EQ(ReadUserInfoSetting(), "");
  WriteSettingString("UserInfo", "ops&&Relog-9");
  EXPECT_EQ(ReadUserInfoSetting(), "ops&&Relog-9");
  EXPECT_EQ(FileBytes(SettingsFilePath()).find("Relog-9"), std::string::npos);
  // An older file holds the DES hex text under the deployment's key.
  XmlDataFile file(SettingsFilePath());
  ASSERT_EQ(file.Load(), XmlLoadResult::kLoaded);
  SetAttr(FindChild(file.Root(), "Parameter"), "UserInfo", DesEncryptHex("old&&Pass-1", SettingDefault("UserInfoKey")));
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadUserInfoSetting(), "old&&Pass-1");
  // The result does not matter. What counts is that the call leaves the stored text in a form the
  // next line can still decode.
  ReadSettingString("UserInfo", "");  // a plain read leaves the older form to its own reader
  EXPECT_EQ(ReadUserInfoSetting(), "old&&Pass-1");
  SetAttr(FindChild(file.Root(), "Parameter"), "AutoPwd", "b2xkLXB3ZA==");  // Base64 of "old-pwd"
  // The tree was loaded once and is not reloaded, so each Save writes the older values planted
  // earlier along with the new one.
  ASSERT_TRUE(file.Save());
  ReadSettingString("AutoPwd", "");
  std::string stored;
  // Gives the text as the file holds it, which shows that the plain read before it did not convert
  // the Base64 form.
  EXPECT_TRUE(ReadStoredSetting("AutoPwd", &stored));
  EXPECT_EQ(stored, "b2xkLXB3ZA==");
  SetAttr(FindChild(file.Root(), "Parameter"), "UserInfo", "not hex at all");
  ASSERT_TRUE(file.Save());
  // Text that cannot be decoded counts as no remembered login and raises nothing.
  EXPECT_EQ(ReadUserInfoSetting(), "");
}

TEST(Settings, FileThatCannotBeReplacedMakesWriterRaise) {
  // A folder where the file should be: no read or rename can succeed (also for root, which
  // file permissions do not stop).
  std::filesystem::create_directories(SettingsFilePath());
  try {
    WriteSettingInt("DevWidth", 2);
    // Reached only if the write returns normally, which would hide the failure from the caller.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("settings"), std::string::npos) << e.what();
  }
  // The writer must not clear the folder away to make room for its file.
  EXPECT_TRUE(std::filesystem::is_directory(SettingsFilePath()));
}

TEST(Settings, KeyTableAndDeploymentDefaults) {
  EXPECT_EQ(SettingDefault("PlatformPort"), "10003");
  EXPECT_EQ(SettingDefault("devwidth"), "222");
  EXPECT_EQ(SettingDefault("RPlayTime"), "2");
  // The deployment's values come from Deploy.xml beside the program, not from the code.
  EXPECT_EQ(SettingDefault("DefaultAdminPwd"), "30597");
  EXPECT_EQ(SettingDefault("UserInfoKey"), "TOLV");
  EXPECT_EQ(SettingDefault("AutoPwd"), "30597");
  // The default of AutoPwd follows the DefaultAdminPwd setting: once that is written, it takes the
  // place of the deployment's value.
  WriteSettingString("DefaultAdminPwd", "site-own");
  EXPECT_EQ(SettingDefault("AutoPwd"), "site-own");
}

TEST(Settings, StartupLanguageTakesRegistryDefaultOnlyWhenMissing) {
  EXPECT_EQ(ReadStartupLanguage(), 0);
  EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));  // no QVTDefaultLU: left alone
  WriteRegInt("QVTDefaultLU", 2);
  EXPECT_EQ(ReadStartupLanguage(), 2);
  // The registry's 2 was also stored as the Language setting. That is why the later change to 3
  // has no effect.
  EXPECT_EQ(ReadSettingInt("Language", -1), 2);
  WriteRegInt("QVTDefaultLU", 3);
  EXPECT_EQ(ReadStartupLanguage(), 2);  // the setting now exists
}

}  // namespace
}  // namespace corvel
