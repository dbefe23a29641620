#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/codepage.h"
#include "sdk/Packvault/Packvault.h"
#include "sdk/Packvault/PackvaultArchive.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A file's entry in a snapshot: short enough to print when a comparison fails.
std::string File(const std::string& bytes) {
  if (bytes.size() <= 32) return "file:" + bytes;
  return "file of " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// Every path under root (links not followed) with what it is: a file's bytes, a link's target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    if (e.is_symlink())
      tree[rel] = "link:" + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      tree[rel] = "folder";
    else
      tree[rel] = File(ReadFile(e.path()));
  }
  return tree;
}

// The path list of CompressFile: one 260-byte GB2312 slot per path.
std::string SlotList(const std::vector<fs::path>& paths) {
  std::string list;
  for (const fs::path& p : paths) {
    std::string slot = compat::Utf8ToGb2312(p.string());
    slot.resize(260, '\0');
    list += slot;
  }
  return list;
}

int32_t Compress(const std::vector<fs::path>& paths, const fs::path& archive) {
  const std::string list = SlotList(paths);
  return CompressFile(list.data(), static_cast<int32_t>(list.size()), compat::Utf8ToGb2312(archive.string()).c_str());
}

struct RawEntry {
  std::string name;
  unsigned type = AE_IFREG;
  std::string content;  // a file's bytes, a link's target
  bool is_hardlink = false;
};

// An archive with exactly the entries given, names and types unchecked, as a hostile sender makes it.
void WriteRawArchive(const fs::path& path, const std::vector<RawEntry>& entries, bool as_tar = false) {
  archive* a = archive_write_new();
  ASSERT_EQ(as_tar ? archive_write_set_format_pax_restricted(a) : archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const RawEntry& r : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, r.name.c_str());
    archive_entry_set_perm(e, 0644);
    if (r.is_hardlink) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, r.content.c_str());
      archive_entry_set_size(e, 0);
    } else if (r.type == AE_IFLNK) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, r.content.c_str());
    } else {
      archive_entry_set_filetype(e, r.type);
      archive_entry_set_size(e, static_cast<la_int64_t>(r.content.size()));
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << r.name;
    if (r.type == AE_IFREG && !r.is_hardlink && !r.content.empty()) {
      ASSERT_EQ(archive_write_data(a, r.content.data(), r.content.size()), static_cast<la_ssize_t>(r.content.size()));
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Packvault, CompressFilePacksPlainNamesAndUnpacksByteForByte) {
  const fs::path home = corvel::test::HomeDir();
  const std::map<std::string, std::string> files = {
      {"updateInfo.xml", "<root><f FILENAME=\"Corvel\"/></root>"},
      {"Corvel", RandomBytes(300000, 1)},
      {"空.txt", ""},
      {"配置.ini", "[PUBLIC]\r\nCount=2\r\n"},
  };
  std::vector<fs::path> paths;
  int i = 0;
  for (const auto& [name, bytes] : files) {
    paths.push_back(home / ("src" + std::to_string(i++)) / "deep" / name);
    WriteFile(paths.back(), bytes);
  }
  fs::permissions(paths[0], fs::perms::owner_exec, fs::perm_options::add);  // "Corvel" sorts first

  const fs::path archive = home / "中文" / "pack.qpak";
  fs::create_directories(archive.parent_path());
  ASSERT_EQ(Compress(paths, archive), 4);

  if (HaveProgram("unzip")) {  // an outside reader sees a plain zip with the plain names
    const fs::path listing = home / "listing.txt";
    ASSERT_EQ(std::system(("unzip -Z1 '" + archive.string() + "' > '" + listing.string() + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(listing), "Corvel\nupdateInfo.xml\n空.txt\n配置.ini\n");
  }

  const fs::path target = home / "out";
  WriteFile(target / "Corvel", "old bytes");
  EXPECT_EQ(DecompressFile(compat::Utf8ToGb2312(archive.string()).c_str(), target.string().c_str()), 4);
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : files) expected[name] = File(bytes);
  EXPECT_EQ(Snapshot(target), expected);
  EXPECT_NE(fs::status(target / "Corvel").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Packvault, CompressFileRefusalsKeepTheOlderArchive) {
  const fs::path home = corvel::test::HomeDir();
  WriteFile(home / "a" / "same.dat", "one");
  WriteFile(home / "b" / "same.dat", "two");
  WriteFile(home / "c" / "other.dat", "three");
  const fs::path archive = home / "pack.qpak";
  ASSERT_EQ(Compress({home / "c" / "other.dat"}, archive), 1);
  const std::string before = ReadFile(archive);

  const std::string good = SlotList({home / "c" / "other.dat"});
  std::string unterminated(260, 'x');
  struct Case {
    const char* what;
    std::string list;
    int32_t length;
  } cases[] = {
      {"two of one name", SlotList({home / "a" / "same.dat", home / "b" / "same.dat"}), 520},
      {"a missing file", SlotList({home / "c" / "other.dat", home / "nothing.dat"}), 520},
      {"a folder", SlotList({home / "c"}), 260},
      {"an empty slot", good + std::string(260, '\0'), 520},
      {"an unterminated slot", unterminated, 260},
      {"a length off the slots", good, 259},
      {"a zero length", good, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressFile(c.list.data(), c.length, archive.c_str()), -1) << c.what;
    EXPECT_EQ(ReadFile(archive), before) << c.what;
  }
  EXPECT_EQ(CompressFile(nullptr, 260, archive.c_str()), -1);
  EXPECT_EQ(CompressFile(good.data(), 260, nullptr), -1);
  // Nothing half-written is left beside the archive.
  for (const auto& e : fs::directory_iterator(home)) EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST(Packvault, CompressDirKeepsTheTreeAndLeavesLinksOut) {
  const fs::path home = corvel::test::HomeDir();
  const fs::path src = home / "cfg";
  WriteFile(src / "top.ini", "t");
  WriteFile(src / "sub" / "deeper" / "map.bmp", RandomBytes(5000, 2));
  fs::create_directories(src / "empty");
  WriteFile(home / "secret", "outside");
  fs::create_symlink(home / "secret", src / "link");
  fs::create_directory_symlink(home, src / "loop");

  const fs::path archive = src / "0.dir";  // inside the packed folder: not packed into itself
  ASSERT_EQ(CompressDir(src.c_str(), archive.c_str()), 2);
  const fs::path target = home / "restored";
  ASSERT_EQ(DecompressFile(archive.c_str(), target.c_str()), 2);
  EXPECT_EQ(Snapshot(target), (std::map<std::string, std::string>{
                                  {"empty", "folder"},
                                  {"sub", "folder"},
                                  {"sub/deeper", "folder"},
                                  {"sub/deeper/map.bmp", File(ReadFile(src / "sub" / "deeper" / "map.bmp"))},
                                  {"top.ini", "file:t"},
                              }));
  EXPECT_EQ(CompressDir((home / "absent").c_str(), (home / "x.dir").c_str()), -1);
  EXPECT_FALSE(fs::exists(home / "x.dir"));
}

// Archives that would write outside the target are refused whole: nothing in the target changes
// and nothing appears outside it.
TEST(Packvault, EntriesLeavingTheTargetRefuseTheArchive) {
  const fs::path home = corvel::test::HomeDir();
  const fs::path target = home / "box" / "target";
  const fs::path outside = home / "box" / "outside";
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    bool as_tar = false;
  } cases[] = {
      {"dot-dot", {{"good.txt", AE_IFREG, "new"}, {"../escaped", AE_IFREG, "x"}}},
      {"dot-dot deeper", {{"a/b/../../../escaped", AE_IFREG, "x"}}},
      {"backslash dot-dot", {{"..\\escaped", AE_IFREG, "x"}}},
      {"absolute", {{(outside / "escaped").string(), AE_IFREG, "x"}}, true},
      {"drive letter", {{"C:/escaped", AE_IFREG, "x"}}},
      {"symlink out", {{"link", AE_IFLNK, outside.string()}, {"link/escaped", AE_IFREG, "x"}}, true},
      {"symlink in", {{"link", AE_IFLNK, "good.txt"}}, true},
      {"hard link", {{"hard", AE_IFREG, (outside / "keep").string(), true}}, true},
      {"through a link already there", {{"via/escaped", AE_IFREG, "x"}}},
      {"fifo", {{"pipe", AE_IFIFO, ""}}, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(home / "box");
    WriteFile(target / "good.txt", "old");
    WriteFile(outside / "keep", "keep");
    fs::create_directory_symlink(outside, target / "via");
    const auto before_target = Snapshot(target);
    const auto before_outside = Snapshot(outside);
    const fs::path archive = home / "hostile.pak";
    WriteRawArchive(archive, c.entries, c.as_tar);
    std::string error;
    EXPECT_EQ(packvault::Unpack(archive, target, &error, packvault::DefaultUnpackBound(0)), -1) << c.what;
    EXPECT_NE(error.find("refused"), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(DecompressFile(archive.c_str(), target.c_str()), -1) << c.what;
    EXPECT_EQ(Snapshot(target), before_target) << c.what;
    EXPECT_EQ(Snapshot(outside), before_outside) << c.what;
    EXPECT_FALSE(fs::exists(home / "escaped")) << c.what;
  }
}

// A damaged archive is named as such and changes nothing, even when its first entries are sound.
TEST(Packvault, DamagedArchivesAreRejectedAndChangeNothing) {
  const fs::path home = corvel::test::HomeDir();
  WriteFile(home / "src" / "a.txt", "new a");
  WriteFile(home / "src" / "b.bin", RandomBytes(200000, 3));
  const fs::path sound = home / "sound.pak";
  ASSERT_EQ(Compress({home / "src" / "a.txt", home / "src" / "b.bin"}, sound), 2);
  const std::string bytes = ReadFile(sound);
  std::string flipped = bytes;
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x55);  // inside b.bin's data

  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"cut in half", bytes.substr(0, bytes.size() / 2)},
      {"cut before the end", bytes.substr(0, bytes.size() - 30)},
      {"a flipped byte", flipped},
      {"not an archive", RandomBytes(4096, 4)},
      {"empty", ""},
  };
  const fs::path target = home / "target";
  WriteFile(target / "a.txt", "old a");
  const auto before = Snapshot(target);
  for (const Case& c : cases) {
    const fs::path archive = home / "damaged.pak";
    WriteFile(archive, c.content);
    std::string error;
    EXPECT_EQ(packvault::Unpack(archive, target, &error, packvault::DefaultUnpackBound(0)), -1) << c.what;
    EXPECT_NE(error.find("damaged archive"), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(DecompressFile(archive.c_str(), target.c_str()), -1) << c.what;
    EXPECT_EQ(Snapshot(target), before) << c.what;
  }
  EXPECT_EQ(DecompressFile((home / "absent.pak").c_str(), target.c_str()), -1);
  EXPECT_EQ(DecompressFile(nullptr, target.c_str()), -1);
  EXPECT_EQ(Snapshot(target), before);
}

TEST(Packvault, AnArchiveInflatingPastTheBoundIsRefusedAndChangesNothing) {
  const fs::path home = corvel::test::HomeDir();
  const fs::path archive = home / "inflating.pak";
  WriteRawArchive(archive, {{"a.txt", AE_IFREG, "new a"}, {"zeros.bin", AE_IFREG, std::string(3 << 20, '\0')}});
  ASSERT_LT(fs::file_size(archive), 64u * 1024);
  const fs::path target = home / "target";
  WriteFile(target / "a.txt", "old a");
  const auto before = Snapshot(target);
  const int64_t total = (3 << 20) + 5;
  for (const int64_t bound : {total - 1, int64_t{1} << 20}) {
    std::string error;
    EXPECT_EQ(packvault::Unpack(archive, target, &error, static_cast<uint64_t>(bound)), -1) << bound;
    EXPECT_NE(error.find("unpacks past " + std::to_string(bound) + " bytes"), std::string::npos) << error;
    EXPECT_EQ(DecompressFileBounded(archive.c_str(), target.c_str(), bound), -1) << bound;
    EXPECT_EQ(Snapshot(target), before) << bound;
  }
  // Unbounded by the caller: ten times the archive, at least 64 MiB.
  const fs::path bomb = home / "bomb.pak";
  WriteRawArchive(bomb, {{"zeros.bin", AE_IFREG, std::string(65 << 20, '\0')}});
  EXPECT_EQ(DecompressFile(bomb.c_str(), target.c_str()), -1);
  EXPECT_EQ(Snapshot(target), before);

  EXPECT_EQ(DecompressFileBounded(archive.c_str(), target.c_str(), total), 2);
  EXPECT_EQ(ReadFile(target / "a.txt"), "new a");
  EXPECT_EQ(fs::file_size(target / "zeros.bin"), 3u << 20);
}

TEST(Packvault, ArchivesOfTheUsualProgramsUnpack) {
  const fs::path home = corvel::test::HomeDir();
  WriteFile(home / "src" / "dir" / "f.txt", "from a program");
  WriteFile(home / "src" / "g.bin", RandomBytes(10000, 5));
  const auto expected = Snapshot(home / "src");
  struct Case {
    const char* program;
    std::string command;
    const char* archive;
  } cases[] = {
      {"tar", "tar -czf ../made.tgz dir g.bin", "made.tgz"},
      {"zip", "zip -qr ../made.zip dir g.bin", "made.zip"},
  };
  for (const Case& c : cases) {
    if (!HaveProgram(c.program)) continue;
    ASSERT_EQ(std::system(("cd '" + (home / "src").string() + "' && " + c.command).c_str()), 0) << c.program;
    const fs::path target = home / (std::string("out-") + c.program);
    EXPECT_EQ(DecompressFile((home / c.archive).c_str(), target.c_str()), 2) << c.program;
    EXPECT_EQ(Snapshot(target), expected) << c.program;
  }
}

}  // namespace
