#include "compat/library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "compat/paths.h"
#include "tests/support/TestHome.h"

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

bool SystemHolds(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Every Library of one path, however it was asked for, shares one reference of the system's: the
// library stays loaded while any of them lives and is freed with the last.
TEST(Library, LoadsOfOnePathShareOneReference) {
  const auto folder = corvel::test::HomeDir() / "shared";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(compat::ProgramDir() / "libcompat_exports.so", folder / "libShared.so");
  const std::string path = (folder / "libShared.so").string();
  std::string error;
  auto first = compat::Library::Load(path, &error);
  ASSERT_NE(first, nullptr) << error;
  auto second = compat::Library::LoadFromFolder(folder, "SHARED.dll", &error);
  auto third = compat::Library::Load(path, &error, compat::Library::Binding::kAtFirstCall);
  ASSERT_NE(second, nullptr) << error;
  ASSERT_NE(third, nullptr) << error;
  EXPECT_EQ(second->path(), path);
  first.reset();
  second.reset();
  ASSERT_TRUE(SystemHolds(path));
  EXPECT_EQ(third->Entry<int (*)()>("ExportedCall")(), 11);
  third.reset();
  EXPECT_FALSE(SystemHolds(path));
}

// A list of names is answered as the export table finds each, from memory while the library
// stays loaded, and afresh once it was freed and another file took its place.
TEST(Library, FindAllAnswersTheLibraryLoadedNow) {
  const auto folder = corvel::test::HomeDir() / "swap";
  std::filesystem::create_directories(folder);
  const auto file = folder / "libSwap.so";
  const std::string path = file.string();
  static constexpr char kList[] = "ExportedCall\0UnboundImportCall\0NoSuchEntry";  // its own 0 ends the last
  constexpr std::string_view kNames(kList, sizeof kList);
  const auto find = [&](const compat::Library& lib, std::string_view names) {
    std::vector<void*> found(4, reinterpret_cast<void*>(1));
    lib.FindAll(names, found);
    return found;
  };
  const auto bound = compat::Library::Binding::kAtFirstCall;
  std::filesystem::copy_file(compat::ProgramDir() / "libcompat_exports.so", file);
  std::string error;
  auto lib = compat::Library::Load(path, &error, bound);
  ASSERT_NE(lib, nullptr) << error;
  const std::vector<void*> exports{lib->Symbol("ExportedCall"), nullptr, nullptr, nullptr};
  ASSERT_NE(exports[0], nullptr);
  EXPECT_EQ(find(*lib, kNames), exports);
  auto again = compat::Library::Load(path, &error, bound);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(find(*again, kNames), exports);
  // A name without its 0 is not looked up.
  EXPECT_EQ(find(*lib, "ExportedCall"), std::vector<void*>(4, nullptr));
  lib.reset();
  again.reset();
  std::filesystem::remove(file);
  std::filesystem::copy_file(compat::ProgramDir() / "libcompat_unbound_import.so", file);
  auto swapped = compat::Library::Load(path, &error, bound);
  ASSERT_NE(swapped, nullptr) << error;
  const std::vector<void*> unbound{nullptr, swapped->Symbol("UnboundImportCall"), nullptr, nullptr};
  ASSERT_NE(unbound[1], nullptr);
  EXPECT_EQ(find(*swapped, kNames), unbound);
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
