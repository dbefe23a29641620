#include "compat/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestHome.h"

namespace {

TEST(Library, NamesMapToSharedObjects) {
  EXPECT_EQ(compat::LibraryFileName("HCNetSDK.dll"), "libHCNetSDK.so");
  EXPECT_EQ(compat::LibraryFileName("MARLIN.DLL"), "libMARLIN.so");
  EXPECT_EQ(compat::LibraryFileName("libsqlite3.so.0"), "libsqlite3.so.0");
  EXPECT_EQ(compat::LibraryFileName("/opt/x/libFoo.so"), "/opt/x/libFoo.so");
}

TEST(Library, MissingLibraryIsReportedByName) {
  std::string error;
  EXPECT_EQ(compat::Library::Load("NoSuchLibrary.dll", &error), nullptr);
  EXPECT_NE(error.find("NoSuchLibrary.dll"), std::string::npos);
}

TEST(Library, MissingRequiredEntryIsNamedAndOptionalOneIsNull) {
  std::string error;
  auto lib = compat::Library::Load("libcompat.so", &error);  // beside the test, in build/bin
  ASSERT_NE(lib, nullptr) << error;
  void* present = nullptr;
  void* absent = nullptr;
  void* optional = reinterpret_cast<void*>(1);
  const compat::EntryBinding table[] = {
      {"SysAllocString", &present, true},
      {"NoSuchEntry", &absent, true},
      {"NoOptionalEntry", &optional, false},
  };
  std::vector<std::string> missing;
  EXPECT_FALSE(compat::BindEntries(*lib, table, &missing));
  EXPECT_NE(present, nullptr);
  EXPECT_EQ(optional, nullptr);
  EXPECT_EQ(missing, std::vector<std::string>{"NoSuchEntry"});
}

TEST(Library, ImportsBoundAtLoadOrAtTheirFirstCall) {
  std::string error;
  EXPECT_EQ(compat::Library::Load("libcompat_unbound_import.so", &error), nullptr);
  EXPECT_NE(error.find("corvel_entry_defined_nowhere"), std::string::npos) << error;
  auto lib = compat::Library::Load("libcompat_unbound_import.so", &error, compat::Library::Binding::kAtFirstCall);
  ASSERT_NE(lib, nullptr) << error;
  const auto call = lib->Entry<int (*)(int)>("UnboundImportCall");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call(0), 7);
}

// A name found without regard to case is remembered; the remembered file is dropped once it is
// gone, so a file renamed to another case, or removed, is never answered from the memory.
TEST(Library, CaseBlindFindFollowsRenamesAndRemovals) {
  const auto folder = corvel::test::HomeDir() / "nocase";
  std::filesystem::create_directories(folder / "libCase.so.d");  // a folder is never the answer
  std::ofstream(folder / "LIBCASE.SO").put('x');
  EXPECT_EQ(compat::FindFileNoCase(folder, "libCase.so"), folder / "LIBCASE.SO");
  EXPECT_EQ(compat::FindFileNoCase(folder, "libCase.so"), folder / "LIBCASE.SO");
  std::filesystem::rename(folder / "LIBCASE.SO", folder / "LibCase.So");
  EXPECT_EQ(compat::FindFileNoCase(folder, "libCase.so"), folder / "LibCase.So");
  std::ofstream(folder / "libCase.so").put('x');  // the name as written wins
  EXPECT_EQ(compat::FindFileNoCase(folder, "libCase.so"), folder / "libCase.so");
  std::filesystem::remove(folder / "libCase.so");
  std::filesystem::remove(folder / "LibCase.So");
  EXPECT_EQ(compat::FindFileNoCase(folder, "libCase.so"), std::filesystem::path());
  EXPECT_EQ(compat::FindFileNoCase(folder / "absent", "libCase.so"), std::filesystem::path());
}

}  // namespace
