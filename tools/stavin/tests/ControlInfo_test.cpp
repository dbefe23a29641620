/*
 * Checks the text handling and the decisions that precede an installation: device URLs, page
 * tokens, the version rule and the command line. The functions get literal input and their results
 * are compared directly, so no device, registry or dialog is needed. Several cases sit on both
 * sides of a limit, and refused input is also checked for leaving the caller's values alone. A
 * change to a limit or a message in the tested code has to be matched here.
 */
#include "tools/stavin/ControlInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/guid.h"

namespace {

using stavin::ArgsResult;
using stavin::BuildDeviceUrl;
using stavin::ParseControlInfo;

TEST(BuildDeviceUrl, PrefixAndSlashOnlyWhereMissing) {
  struct Case {
    const char* address;
    const char* file;
    const char* url;
  } cases[] = {
      {"192.168.1.64", "", "http://192.168.1.64/"},
      {"192.168.1.64", "Kiosk.CAB", "http://192.168.1.64/Kiosk.CAB"},
      {"127.0.0.2:8081", "ClientControl.cab", "http://127.0.0.2:8081/ClientControl.cab"},
      {"http://127.0.0.2:8081/", "", "http://127.0.0.2:8081/"},
      {"http://127.0.0.2:8081/", "Kiosk.CAB", "http://127.0.0.2:8081/Kiosk.CAB"},
      {"http:\\127.0.0.2", "Kiosk.CAB", "http:\\127.0.0.2/Kiosk.CAB"},
      {"camera.local/", "Kiosk.CAB", "http://camera.local/Kiosk.CAB"},
      // Only the exact lower-case prefix counts, as the device pages write it.
      {"HTTP://cam", "", "http://HTTP://cam/"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildDeviceUrl(c.address, c.file), c.url) << c.address << " + " << c.file;
}

TEST(ParseControlInfo, TakesTheFirstTokensAndTheVersionUpToWhiteSpace) {
  GUID clsid{};
  std::string version;
  // The second pair of tokens, inside the HTML comment, would give a zero CLSID and version
  // 9,9,9,9 if the parser took the last match.
  const std::string page =
      "<object classid=\"CLSID:5b7e3a41-9C2D-4F1E-8A6B-3D2C1E0F9A17\" codebase=\"Kiosk.CAB#version=1,0,0,1010\" "
      "width=0>\n<!-- CLSID:00000000-0000-0000-0000-000000000000 #version=9,9,9,9 -->";
  ASSERT_EQ(ParseControlInfo(page, &clsid, &version), 0);
  EXPECT_EQ(compat::GuidToString(clsid), "{5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17}");
  // The closing quote stays in the text because only white space or the length limit ends it.
  // ParseVersionNumbers must therefore cope with the trailing quote and still read 1010.
  EXPECT_EQ(version, "1,0,0,1010\"");
  uint32_t n[4] = {};
  ASSERT_TRUE(stavin::ParseVersionNumbers(version, n));
  EXPECT_EQ(n[3], 1010u);
  // A version text runs at most 29 characters; a tab ends it as a blank does.
  ASSERT_EQ(
      ParseControlInfo("CLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17 #version=" + std::string(40, '7'), &clsid, &version),
      0);
  // Of the 40 digits 29 are kept, and the parse still succeeds: a long version is cut, not
  // refused.
  EXPECT_EQ(version, std::string(29, '7'));
  // The version stands before the class here, so the parser may not depend on the order of the
  // tokens.
  ASSERT_EQ(ParseControlInfo("#version=2,0,0,1040\tCLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17", &clsid, &version), 0);
  EXPECT_EQ(version, "2,0,0,1040");
}

TEST(ParseControlInfo, MissingOrBrokenTokensGiveMinusOne) {
  // Each page breaks one thing. The last one has 36 characters after the token, but two of them
  // are braces, so the length alone does not make a CLSID.
  const char* pages[] = {
      "",
      "<html><body><h1>Not Found</h1></body></html>",
      "CLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17 no version here",
      "#version=1,0,0,1010 no class here",
      "clsid:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17 #version=1,0,0,1010",  // the token is upper case
      "#version=1,0,0,1010 CLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A1",   // 35 characters, then the end
      "#version=1,0,0,1010 CLSID:5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9AZZ",
      "#version=1,0,0,1010 CLSID:{5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A}",
  };
  for (const char* page : pages) {
    GUID clsid{};
    // A marker value: it shows that a failed parse does not write the version, even where the page
    // holds a readable one.
    std::string version = "untouched";
    EXPECT_EQ(ParseControlInfo(page, &clsid, &version), -1) << page;
    EXPECT_EQ(version, "untouched") << page;
  }
}

// The version rule and the decision of the registry and the versions, row by row.
TEST(VersionRule, AcceptableVersionsAndTheNineRows) {
  // Acceptable versions start at 1008, with 1030 as a single gap: 1029 and 1031 on either side of
  // it pass.
  EXPECT_FALSE(stavin::IsAcceptableVersion(1007));
  EXPECT_TRUE(stavin::IsAcceptableVersion(1008));
  EXPECT_TRUE(stavin::IsAcceptableVersion(1029));
  EXPECT_FALSE(stavin::IsAcceptableVersion(1030));
  EXPECT_TRUE(stavin::IsAcceptableVersion(1031));
  EXPECT_FALSE(stavin::IsAcceptableVersion(0));
  using stavin::LocalControl;
  using stavin::VersionAction;
  // Here d is the device's version and l the local one, which is 0 in the rows where none was
  // read. The failure text is set only in the kInstall rows, and it tells which local state led to
  // the installation.
  struct Row {
    LocalControl local;
    uint32_t d, l;
    VersionAction action;
    const char* failure;
  } rows[] = {
      {LocalControl::kNotRegistered, 1007, 0, VersionAction::kEndLowVersion, nullptr},
      {LocalControl::kNotRegistered, 1010, 0, VersionAction::kInstall, "The activeX is not regester!"},
      {LocalControl::kVersionUnreadable, 1030, 0, VersionAction::kEndLowVersion, nullptr},
      {LocalControl::kVersionUnreadable, 1010, 0, VersionAction::kInstall, "Get local activeX version failed"},
      {LocalControl::kVersionRead, 1007, 1010, VersionAction::kUseLocal, nullptr},
      {LocalControl::kVersionRead, 1007, 1007, VersionAction::kEndLowVersion, nullptr},
      {LocalControl::kVersionRead, 1030, 1020, VersionAction::kEndLowVersion, nullptr},
      {LocalControl::kVersionRead, 1030, 1007, VersionAction::kEndLowVersion, nullptr},
      {LocalControl::kVersionRead, 1040, 1020, VersionAction::kInstall, "DownLoad activeX or regster activeX failed"},
      {LocalControl::kVersionRead, 1010, 1007, VersionAction::kInstall, "DownLoad activeX or regster activeX failed"},
      {LocalControl::kVersionRead, 1010, 1020, VersionAction::kUseLocal, nullptr},
      {LocalControl::kVersionRead, 1030, 1040, VersionAction::kUseLocal, nullptr},
      {LocalControl::kVersionRead, 1030, 1030, VersionAction::kUseLocal, nullptr},  // refused at the final test
  };
  // A newer acceptable device version is installed: 1040 over 1020. A newer one that is not
  // acceptable ends the run even when the local control would do: 1030 over 1020. An older device
  // version leaves the local control in use, as with 1007 against 1010.
  for (const auto& r : rows) {
    const auto decision = stavin::DecideVersion(r.local, r.d, r.l);
    EXPECT_EQ(decision.action, r.action) << "D=" << r.d << " L=" << r.l;
    // EXPECT_STREQ takes two null pointers as equal, so the rows without a failure text are
    // checked too.
    EXPECT_STREQ(decision.install_failure, r.failure) << "D=" << r.d << " L=" << r.l;
  }
}

TEST(StavinArgs, CountsFieldsAndRefusesWhatIsTooLong) {
  stavin::StavinArgs a;
  std::string why;
  const char* five[] = {"stavin", "http://192.168.1.100", "admin", "12345", "8000"};
  ASSERT_EQ(stavin::ParseArgs(5, five, &a, &why), ArgsResult::kOk);
  EXPECT_EQ(a.address, "http://192.168.1.100");  // 20 characters, kept whole
  EXPECT_EQ(a.password, "12345");
  EXPECT_EQ(a.port, 8000);
  // Four entries mean that the password was left out, so the last one is the port. Its leading
  // digits count: "80x" gives 80.
  const char* four[] = {"stavin", "127.0.0.2", "admin", "80x"};
  ASSERT_EQ(stavin::ParseArgs(4, four, &a, &why), ArgsResult::kOk);
  // The same object held "12345" from the parse before, so this also shows that an omitted
  // password clears the old one.
  EXPECT_EQ(a.password, "");
  EXPECT_EQ(a.port, 80);
  EXPECT_EQ(stavin::ParseArgs(3, four, &a, &why), ArgsResult::kWrongCount);
  // The array has five entries while the count says six, so the count must be refused before any
  // entry is read.
  EXPECT_EQ(stavin::ParseArgs(6, five, &a, &why), ArgsResult::kWrongCount);
  // User and password are one character over the limit: 32 is refused here, and a user of 31 is
  // accepted at the end of the test.
  const std::string long_user(32, 'u'), long_password(32, 'p'), long_address(256, 'a');
  struct Case {
    std::vector<const char*> argv;
    const char* field;
  } cases[] = {
      {{"stavin", long_address.c_str(), "admin", "8000"}, "address"},
      {{"stavin", "127.0.0.2", long_user.c_str(), "8000"}, "user"},
      {{"stavin", "127.0.0.2", "admin", long_password.c_str(), "8000"}, "password"},
  };
  for (const auto& c : cases) {
    stavin::StavinArgs untouched;
    untouched.user = "before";
    EXPECT_EQ(stavin::ParseArgs(static_cast<int>(c.argv.size()), c.argv.data(), &untouched, &why),
              ArgsResult::kTooLong);
    // The message must name the field at fault, since the result code is the same for all three.
    EXPECT_NE(why.find(c.field), std::string::npos) << why;
    // A refused command line leaves the caller's arguments as they were, with no field half filled
    // in.
    EXPECT_EQ(untouched.user, "before");
  }
  const std::string user31(31, 'u');
  const char* fits[] = {"stavin", "127.0.0.2", user31.c_str(), "8000"};
  EXPECT_EQ(stavin::ParseArgs(4, fits, &a, &why), ArgsResult::kOk);
}

}  // namespace
