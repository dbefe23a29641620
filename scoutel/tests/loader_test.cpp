// The make loader on the real plug-ins: the entries each make's table binds, the sub-folder tried
// first (names matched without regard to case), and a table the file does not satisfy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "compat/paths.h"
#include "scoutel/lib/DHDVRsdk.h"
#include "scoutel/lib/MakeTables.h"
#include "scoutel/lib/XMDVRsdk.h"

namespace scoutel {
namespace {

TEST(MakeLoader, TablesBindTheirEntries) {
  struct Case {
    TMakeLibrary* library;
    int required, optional;
  };
  // The family's counts: the common 40 with each make's extras (HB looks DecoderCleanup up twice).
  const Case cases[] = {
      {&DHLibrary(), 39, 12},  {&MarlinLibrary(), 44, 11}, {&LCLibrary(), 40, 6},  {&HXLibrary(), 40, 7},
      {&HBLibrary(), 40, 15},  {&HHLibrary(), 44, 6},      {&JBLibrary(), 40, 6},  {&GRTLibrary(), 43, 7},
      {&WWALibrary(), 40, 6},  {&TPSLibrary(), 40, 6},     {&DLKLibrary(), 40, 6}, {&IPNCLibrary(), 40, 6},
      {&TMCLibrary(), 40, 6},  {&QVLibrary(), 40, 6},      {&TDLibrary(), 40, 12}, {&GSLibrary(), 40, 0},
      {&AntsLibrary(), 42, 6}, {&ABLibrary(), 40, 6},      {&HWLibrary(), 40, 0},  {&TALibrary(), 43, 16},
      {&BSTLibrary(), 40, 6},  {&APLLibrary(), 40, 6},     {&HYLibrary(), 39, 14}, {&CSLibrary(), 43, 6},
  };
  for (const Case c : cases) {
    c.library->Bind();
    ASSERT_TRUE(c.library->Loaded()) << c.library->Table().Unit;
    EXPECT_EQ(c.library->BoundRequired(), c.required) << c.library->Table().Unit;
    EXPECT_EQ(c.library->BoundOptional(), c.optional) << c.library->Table().Unit;
    // The DH and HY makes bind no GetChannelName (the plug-ins all export it).
    const bool names = c.library != &DHLibrary() && c.library != &HYLibrary();
    EXPECT_EQ(c.library->Api().GetChannelName != nullptr, names) << c.library->Table().Unit;
    c.library->Unload();
    EXPECT_FALSE(c.library->Loaded());
  }
}

// A folder under the program folder for the test's own copy, removed at the end.
struct SubFolder {
  SubFolder() : name("scoutel-loader-" + std::to_string(getpid())), path(compat::ProgramDir() / name) {
    std::filesystem::create_directories(path);
  }
  ~SubFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string name;
  std::filesystem::path path;
};

TEST(MakeLoader, SubFolderFirstAndMissingRequiredEntries) {
  SubFolder sub;
  std::filesystem::copy_file(compat::ProgramDir() / "libDHPlugin.so", sub.path / "LIBDHPLUGIN.SO");
  const TMakeTable shadowed{"TestDVRsdk", "DHPlugin.dll", "NVR_", sub.name.c_str(), DHEntryTable.Rows};
  TMakeLibrary library(shadowed);
  library.Bind();
  ASSERT_TRUE(library.Loaded());
  EXPECT_EQ(std::filesystem::path(library.Path()), sub.path / "LIBDHPLUGIN.SO");
  library.Unload();

  // A required entry the file lacks: the unit and the entry named, nothing kept, the same again.
  static const TEntryRow rows[] = {SCOUTEL_REQUIRED(Startup), SCOUTEL_OPTIONAL(GetChannelName),
                                   SCOUTEL_REQUIRED(NetConfig)};
  const TMakeTable wrong{"OtherDVRsdk", "DHPlugin.dll", "NVR_", nullptr, rows};
  TMakeLibrary other(wrong);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      other.Bind();
      ADD_FAILURE() << "bound without NVR_NetConfig";
    } catch (const TLoaderError& e) {
      EXPECT_NE(std::string(e.what()).find("Assertion failure (OtherDVRsdk, line "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("NVR_NetConfig"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(other.Loaded());
  }
}

}  // namespace
}  // namespace scoutel
