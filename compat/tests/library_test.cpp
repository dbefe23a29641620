#include "compat/library.h"

#include <gtest/gtest.h>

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

}  // namespace
