// The package's file list: attributes, their defaults, the bases, and the entries refused.
#include <gtest/gtest.h>

#include "compat/codepage.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/UpdateInstall.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;

// Feeds small XML file lists to the parser and checks the copy entries it returns. The fixture
// creates an application folder and a Windows folder under the test home, and Parse wraps the
// given entries in a complete document and resolves them against these two bases. Accepted lists
// are checked field by field. Refused ones must give the right result code and leave the list
// empty.
class UpdateInfo : public testing::Test {
 protected:
  void SetUp() override {
    bases_.AppDir = corvel::test::HomeDir() / "app";
    bases_.WindowsDir = corvel::test::HomeDir() / "windows";
    fs::create_directories(bases_.AppDir);
    fs::create_directories(bases_.WindowsDir);
  }
  // The XML declaration names gb2312, so entries with non-ASCII text must be passed in as GB2312
  // bytes, not UTF-8. Tests of the document's own structure call ParseUpdateInfo directly instead.
  TUpdateInfoResult Parse(const std::string& entries, std::vector<TCopyInfo>& list, std::string* error = nullptr) {
    return ParseUpdateInfo("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Files>" + entries + "</Files>", bases_, list,
                           error);
  }
  TInstallBases bases_;
};

TEST_F(UpdateInfo, AttributesAndTheirDefaults) {
  std::vector<TCopyInfo> list;
  // Encoded to match the declaration that Parse adds; the parser hands the name back as UTF-8, as
  // the check on list[4] shows.
  const std::string chinese = compat::Utf8ToGb2312("中文.dll");
  ASSERT_EQ(Parse("<!-- a comment -->"
                  "<File FILENAME=\"Corvel.exe\"/>"
                  "<x FILENAME=\"a.dll\" DESTDIR=\"\\plugins\\xm\" ISREGISTER=\"Yes\" FILETIME=\"45123,75\"/>"
                  "<File FILENAME=\"b.dll\" DIRTYPE=\"1\" DESTDIR=\"\\system32\" ISREGISTER=\"true\"/>"
                  "<File FILENAME=\"c.dll\" DIRTYPE=\"x\" DESTDIR=\"/lib/./c\" ISREGISTER=\"1\"/>"
                  "<File FILENAME=\"" +
                      chinese + "\" ISREGISTER=\"no\" FILETIME=\"45123.5\"/>",
                  list),
            TUpdateInfoResult::kRead);
  // The comment is skipped, and the element called x counts like those called File, so five
  // entries remain.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].FileName, "Corvel.exe");
  EXPECT_EQ(list[0].DestDir, bases_.AppDir);
  EXPECT_FALSE(list[0].IsRegister);
  EXPECT_EQ(list[0].FileTime, 0);
  EXPECT_EQ(list[1].DestDir, bases_.AppDir / "plugins" / "xm");
  // Backup folders are relative: "app" or "sys" stands for the base, followed by the same
  // subfolders as in the destination.
  EXPECT_EQ(list[1].BackupDir, fs::path("app") / "plugins" / "xm");
  EXPECT_TRUE(list[1].IsRegister);
  // The fraction may follow a comma, as here, or a point, as in the last entry: "45123,75" reads
  // as 45123.75.
  EXPECT_DOUBLE_EQ(list[1].FileTime, 45123.75);
  EXPECT_EQ(list[2].DestDir, bases_.WindowsDir / "system32");
  EXPECT_EQ(list[2].BackupDir, fs::path("sys") / "system32");
  EXPECT_TRUE(list[2].IsRegister);
  EXPECT_EQ(list[3].DestDir, bases_.AppDir / "lib" / "c");  // an unreadable DIRTYPE reads 0
  EXPECT_FALSE(list[3].IsRegister);                         // "1" is not a Boolean text
  EXPECT_EQ(list[4].FileName, "中文.dll");
  EXPECT_DOUBLE_EQ(list[4].FileTime, 45123.5);
}

// Only a leading Y or T, in either case, switches registration on; digits do not, so "1" is as
// false as "0".
TEST_F(UpdateInfo, RegisterFlagByItsFirstLetter) {
  const std::pair<const char*, bool> rows[] = {{"Yes", true}, {"yes", true}, {"T", true}, {"true", true}, {"No", false},
                                               {"F", false},  {"1", false},  {"", false}, {"0", false},   {"x", false}};
  for (const auto& [text, expected] : rows) {
    std::vector<TCopyInfo> list;
    ASSERT_EQ(Parse(std::string("<F FILENAME=\"a\" ISREGISTER=\"") + text + "\"/>", list), TUpdateInfoResult::kRead);
    EXPECT_EQ(list.at(0).IsRegister, expected) << text;
  }
}

// One bad entry refuses the whole list. File names must be a single plain component, and the
// destination must stay under its base both as written and after links are followed.
TEST_F(UpdateInfo, EntriesThatWouldWriteOutsideTheirBaseRefuseTheList) {
  fs::create_directories(corvel::test::HomeDir() / "outside");
  // A destination of \link has no ".." in it and looks like a subfolder of the base, but it leads
  // outside through the link.
  fs::create_symlink(corvel::test::HomeDir() / "outside", bases_.AppDir / "link");
  // Both kinds of slash act as separators. In \a\..\..\outside the first ".." only cancels "a";
  // the second leaves the base and lands in the "outside" folder made above.
  const char* rows[] = {
      R"(<F FILENAME="../x"/>)",
      R"(<F FILENAME="..\x"/>)",
      R"(<F FILENAME="a/b"/>)",
      R"(<F FILENAME=".."/>)",
      R"(<F FILENAME="."/>)",
      R"(<F FILENAME=""/>)",
      R"(<F/>)",
      R"(<F FILENAME="x" DESTDIR="\..\outside"/>)",
      R"(<F FILENAME="x" DESTDIR="\a\..\..\outside"/>)",
      R"(<F FILENAME="x" DIRTYPE="1" DESTDIR="/../.."/>)",
      R"(<F FILENAME="x" DESTDIR="\link"/>)",
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    std::vector<TCopyInfo> list;
    std::string error;
    // The valid entry comes first, so the empty list below proves that entries already accepted
    // are dropped when a later one is refused.
    EXPECT_EQ(Parse(std::string(R"(<F FILENAME="good.dll"/>)") + row, list, &error), TUpdateInfoResult::kUnsafe);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(UpdateInfo, MissingOrDamagedLists) {
  std::vector<TCopyInfo> list;
  EXPECT_EQ(ParseUpdateInfo("", bases_, list), TUpdateInfoResult::kDamaged);
  // The root element is never closed, so the list is damaged even though its one entry is
  // complete.
  EXPECT_EQ(ParseUpdateInfo("<Files><F FILENAME=\"a\"/>", bases_, list), TUpdateInfoResult::kDamaged);
  EXPECT_EQ(ParseUpdateInfo("plain text", bases_, list), TUpdateInfoResult::kDamaged);
  EXPECT_TRUE(list.empty());
  // A well-formed list without entries is a success, unlike the damaged ones above, though both
  // leave the list empty.
  EXPECT_EQ(ParseUpdateInfo("<Files/>", bases_, list), TUpdateInfoResult::kRead);
  EXPECT_TRUE(list.empty());
  TInstallSettings settings;
  settings.Bases = bases_;
  TUpdateInstall install(settings, {});
  // No test writes this file, so a list that cannot be found is told apart from one that is there
  // but unreadable.
  EXPECT_EQ(install.ReadUpdateInfo(bases_.AppDir / "updateInfo.xml", list), TUpdateInfoResult::kMissing);
  EXPECT_EQ(install.ReadUpdateInfo("", list), TUpdateInfoResult::kMissing);
}

}  // namespace
}  // namespace renovar
