#include "compat/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestHome.h"
#include "compat/paths.h"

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

// Every answer of the export table is the system loader's: the library's own plain definitions
// read from its table, and what the table does not answer plainly (an indirect function,
// thread-local data, a name only a library it links defines, an absent one) through the loader.
TEST(Library, ExportTableFindsWhatTheLoaderFinds) {
  for (const char* file : {"libcompat_exports.so", "libcompat_exports_sysv.so"}) {
    std::string error;
    auto lib = compat::Library::Load(file, &error);
    ASSERT_NE(lib, nullptr) << error;
    const compat::ExportTable exports(*lib);
    for (const char* name : {"ExportedCall", "exported_value", "ExportedWeakCall", "exported_per_thread",
                             "ExportedIndirectCall", "malloc", "NoSuchEntry", ""})
      EXPECT_EQ(exports.Find(name), lib->Symbol(name)) << file << ": " << name;
    const auto call = [&](const char* name) { return reinterpret_cast<int (*)()>(exports.Find(name))(); };
    EXPECT_EQ(call("ExportedCall"), 11);
    EXPECT_EQ(call("ExportedWeakCall"), 12);
    EXPECT_EQ(call("ExportedIndirectCall"), 13);
    EXPECT_EQ(*static_cast<int*>(exports.Find("exported_value")), 7);
  }
}

// A library the process holds is taken again from its folder without a search (even once its
// file is gone); a folder without the file answers nothing and reports nothing; a file that is
// not a library is reported.
TEST(Library, LoadFromFolderTakesAHeldLibraryAndReportsABrokenOne) {
  const auto folder = corvel::test::HomeDir() / "plugins";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(compat::ProgramDir() / "libcompat_exports.so", folder / "libcompat_exports.so");
  std::string error;
  auto first = compat::Library::LoadFromFolder(folder, "compat_exports.dll", &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(first->path(), (folder / "libcompat_exports.so").string());
  std::filesystem::remove(folder / "libcompat_exports.so");
  auto again = compat::Library::LoadFromFolder(folder, "compat_exports.dll", &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->Symbol("ExportedCall"), first->Symbol("ExportedCall"));
  first.reset();
  again.reset();
  EXPECT_EQ(compat::Library::LoadFromFolder(folder, "compat_exports.dll", &error), nullptr);
  EXPECT_EQ(error, "");
  std::ofstream(folder / "libJunk.so") << "not a library";
  EXPECT_EQ(compat::Library::LoadFromFolder(folder, "JUNK.DLL", &error), nullptr);
  EXPECT_NE(error.find("JUNK.DLL"), std::string::npos) << error;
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
