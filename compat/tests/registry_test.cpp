/*
 * Exercises the registry emulation by writing through key handles and then checking both what the
 * handles read back and the JSON file that each root is stored in. The folder of those files comes
 * from CORVEL_REGISTRY, so tests can also damage, replace or lock a file behind the library's
 * back. Handles hold a path rather than a snapshot: a change or deletion made elsewhere shows at
 * the next read. Several tests count on starting with no file for their root, so state left by one
 * test would upset another.
 */
#include "compat/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using compat::RegistryKey;
using compat::RegistryRoot;

// CORVEL_REGISTRY must be set, because a path cannot be built from the null that getenv returns
// otherwise.
fs::path RootFile(const char* name = "HKEY_CURRENT_USER") {
  return fs::path(std::getenv("CORVEL_REGISTRY")) / (std::string(name) + ".json");
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Registry, ValuesOfEveryTypeReachTheFileAndReadBack) {
  auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Quorvane\\Corvel", true);
  ASSERT_TRUE(key.IsOpen());
  std::vector<uint8_t> all_bytes;
  // The bytes run 0 to 255 in order, so embedded zeros and high bytes are covered and the stored
  // hex has a known start.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<uint8_t>(i));
  EXPECT_TRUE(key.WriteDword("Port", 0xFFFFFFFFu));
  EXPECT_TRUE(key.WriteString("Name", "摄像机01"));
  EXPECT_TRUE(key.WriteString("", "default text"));
  EXPECT_TRUE(key.WriteString("Empty", ""));
  EXPECT_TRUE(key.WriteBinary("Blob", all_bytes));
  // Empty data is a value in its own right: it must read back as an empty vector, not as missing.
  EXPECT_TRUE(key.WriteBinary("NoBytes", {}));

  EXPECT_EQ(key.ReadDword("Port"), 0xFFFFFFFFu);
  EXPECT_EQ(key.ReadString("Name"), "摄像机01");
  EXPECT_EQ(key.ReadString(""), "default text");
  EXPECT_EQ(key.ReadString("Empty"), "");
  EXPECT_EQ(key.ReadBinary("Blob"), all_bytes);
  EXPECT_EQ(key.ReadBinary("NoBytes"), std::vector<uint8_t>{});
  // Another type under the name reads as missing.
  EXPECT_EQ(key.ReadString("Port"), std::nullopt);
  EXPECT_EQ(key.ReadDword("Name"), std::nullopt);
  EXPECT_EQ(key.ReadDword("Missing"), std::nullopt);
  // Names come back in the order they were first written, with the unnamed value listed as an
  // empty string.
  EXPECT_EQ(key.ValueNames(), (std::vector<std::string>{"Port", "Name", "", "Empty", "Blob", "NoBytes"}));

  auto doc = nlohmann::json::parse(Slurp(RootFile()));
  EXPECT_EQ(doc["format"], "corvel-registry 1");
  auto& values = doc["root"]["keys"]["Software"]["keys"]["Quorvane"]["keys"]["Corvel"]["values"];
  // 0xFFFFFFFF must be stored as the unsigned 4294967295, not as -1.
  EXPECT_EQ(values["Port"]["dword"], 4294967295u);
  EXPECT_EQ(values["Name"]["sz"], "摄像机01");
  // Two hex digits stand for each byte, so bytes 0, 1, 2 and 3 give 00010203.
  EXPECT_EQ(values["Blob"]["binary"].get<std::string>().substr(0, 8), "00010203");
  for (const auto& entry : fs::directory_iterator(RootFile().parent_path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  // Masking with all leaves the nine rwx bits; the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(fs::status(RootFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  auto key = RegistryKey::Open(RegistryRoot::kLocalMachine, "Software\\Quorvane", true);
  ASSERT_TRUE(key.WriteDword("MaxCount", 1));
  ASSERT_TRUE(key.WriteDword("MAXCOUNT", 2));
  // Creating through another spelling must add Sub below the existing key instead of starting a
  // second tree.
  ASSERT_TRUE(RegistryKey::Open(RegistryRoot::kLocalMachine, "SOFTWARE\\quorvane\\Sub", true).IsOpen());
  // Leading, doubled and trailing separators are ignored, so this is the same path as
  // Software\Quorvane.
  auto again = RegistryKey::Open(RegistryRoot::kLocalMachine, "\\software\\\\QUORVANE\\");
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.ReadDword("maxcount"), 2u);
  EXPECT_EQ(again.ValueNames(), std::vector<std::string>{"MaxCount"});
  EXPECT_EQ(again.SubKeys(), std::vector<std::string>{"Sub"});
  auto top = RegistryKey::Open(RegistryRoot::kLocalMachine, "");
  EXPECT_EQ(top.SubKeys(), std::vector<std::string>{"Software"});
  // The roots are apart.
  EXPECT_FALSE(RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Quorvane").IsOpen());
}

TEST(Registry, AMissingKeyReadsNothingAndTakesNoWrite) {
  // Without the create argument, opening a missing path gives a closed key whose calls all fail
  // softly.
  auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Nobody");
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.ReadString("x"), std::nullopt);
  EXPECT_FALSE(key.WriteString("x", "y"));
  EXPECT_TRUE(key.SubKeys().empty());
  // Neither the failed open nor the refused write may leave a file behind. This holds only if no
  // earlier test wrote this root in the same folder.
  EXPECT_FALSE(fs::exists(RootFile()));
}

TEST(Registry, DeletingValuesAndTrees) {
  auto key = RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID\\{X}\\InprocServer32", true);
  ASSERT_TRUE(key.WriteString("", "libMarlin.so"));
  ASSERT_TRUE(key.WriteString("ThreadingModel", "Apartment"));
  EXPECT_TRUE(key.DeleteValue("threadingmodel"));
  // The value went under its other spelling just above, so a second delete finds nothing and says
  // so.
  EXPECT_FALSE(key.DeleteValue("ThreadingModel"));
  EXPECT_EQ(key.ValueNames(), std::vector<std::string>{""});

  // An empty path names the root itself, which cannot be deleted.
  EXPECT_FALSE(compat::DeleteRegistryTree(RegistryRoot::kClassesRoot, ""));
  EXPECT_FALSE(compat::DeleteRegistryTree(RegistryRoot::kClassesRoot, "CLSID\\{Y}"));
  EXPECT_TRUE(compat::DeleteRegistryTree(RegistryRoot::kClassesRoot, "clsid\\{x}"));
  EXPECT_FALSE(RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID\\{X}").IsOpen());
  // Only the named key and what lies below it go; the parent stays, even when left empty.
  EXPECT_TRUE(RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID").IsOpen());
  // A key opened before its tree went reads nothing and takes no write.
  EXPECT_EQ(key.ReadString(""), std::nullopt);
  EXPECT_FALSE(key.WriteDword("x", 1));
}

TEST(Registry, AMalformedFileIsNotUsedAndIsKeptAside) {
  // Each document breaks a different rule: JSON syntax, the format name, a dword below zero, a key
  // that is not an object, hex with an odd number of digits (abc is three), and depth.
  const std::string bad_docs[] = {
      "{ not json",
      R"({"format": "something else", "root": {"keys": {}, "values": {}}})",
      R"({"format": "corvel-registry 1", "root": {"keys": {}, "values": {"x": {"dword": -1}}}})",
      R"({"format": "corvel-registry 1", "root": {"keys": {"a": 5}, "values": {}}})",
      R"({"format": "corvel-registry 1", "root": {"keys": {}, "values": {"b": {"binary": "abc"}}}})",
      // Nested deeper than any key path may go: refused before the deep tree is built.
      [] {
        std::string doc = R"({"format": "corvel-registry 1", "root": )";
        // Every round opens two braces, and the matching round of the later loop closes both, so
        // the text is valid JSON and only its depth can be the reason for refusal.
        for (int i = 0; i < 1000; ++i) doc += R"({"keys": {"a": )";
        doc += R"({"keys": {}, "values": {}})";
        for (int i = 0; i < 1000; ++i) doc += R"(}, "values": {}})";
        return doc + "}";
      }(),
  };
  for (const auto& bad : bad_docs) {
    SCOPED_TRACE(bad);
    // The copy from the previous round must go first, or the comparison below could be made
    // against an old one.
    fs::remove(RootFile().string() + ".bad");
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the key is opened.
    std::ofstream(RootFile(), std::ios::trunc) << bad;
    auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "");
    EXPECT_TRUE(key.SubKeys().empty());
    EXPECT_TRUE(key.WriteDword("Fresh", 7));
    // The refused text must survive byte for byte, even though a new file has taken its place.
    EXPECT_EQ(Slurp(RootFile().string() + ".bad"), bad);
    EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, "").ReadDword("Fresh"), 7u);
  }
}

TEST(Registry, AKeyPathDeeperThanTheBoundIsNotMade) {
  std::string path = "Software";
  // Software is already one level, so counting from 1 makes the path exactly kRegistryMaxKeyDepth
  // levels deep: the last depth that is allowed.
  for (size_t i = 1; i < compat::kRegistryMaxKeyDepth; ++i) path += "\\k";
  EXPECT_TRUE(RegistryKey::Open(RegistryRoot::kCurrentUser, path, true).WriteDword("Deepest", 1));
  EXPECT_FALSE(RegistryKey::Open(RegistryRoot::kCurrentUser, path + "\\one-more", true).IsOpen());
  EXPECT_EQ(RegistryKey::Open(RegistryRoot::kCurrentUser, path).ReadDword("Deepest"), 1u);
}

TEST(Registry, TextThatIsNotUtf8IsRefusedAndTheFileStays) {
  auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software", true);
  ASSERT_TRUE(key.WriteString("Name", "ok"));
  std::string before = Slurp(RootFile());
  EXPECT_FALSE(key.WriteString("Name", "\xC9\xE3\xCF\xF1"));  // GB2312 bytes, not UTF-8
  // Value names and key paths are checked like text: 0xFF occurs nowhere in UTF-8, and C0 80 below
  // is an overlong form of NUL, which UTF-8 forbids.
  EXPECT_FALSE(key.WriteDword("\xFF", 1));
  EXPECT_FALSE(RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\\xC0\x80", true).IsOpen());
  // Comparing the whole file shows that the refused calls changed nothing at all, not just that
  // the value survived.
  EXPECT_EQ(Slurp(RootFile()), before);
  EXPECT_EQ(key.ReadString("Name"), "ok");
}

TEST(Registry, ChangesByAnotherWriterAreSeen) {
  auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software", true);
  ASSERT_TRUE(key.WriteDword("Count", 1));
  EXPECT_EQ(key.ReadDword("Count"), 1u);
  // Another program rewrites the file (a new file renamed over the old one, as the writer does).
  std::string text = Slurp(RootFile());
  // The pattern is 10 characters long and relies on the writer's space after the colon. Were it
  // not found, replace would throw on the npos position.
  text.replace(text.find("\"dword\": 1"), 10, "\"dword\": 2");
  std::ofstream(RootFile().string() + ".new") << text;
  fs::rename(RootFile().string() + ".new", RootFile());
  // The key was opened before the swap and has already read 1, so it has to notice the new file by
  // itself.
  EXPECT_EQ(key.ReadDword("Count"), 2u);
}

TEST(Registry, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  // The key is made up front because the writers open it without asking for creation.
  ASSERT_TRUE(RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Load", true).IsOpen());
  constexpr int kEach = 40;
  auto write_all = [](const std::string& prefix) {
    auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Load");
    // Results are not checked here; a write that failed or was overwritten shows up as a missing
    // name in the final count.
    for (int i = 0; i < kEach; ++i) key.WriteDword(prefix + std::to_string(i), static_cast<uint32_t>(i));
  };
  pid_t child = ::fork();  // before any thread starts, so the child holds no lock
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit leaves without running the test framework's own shutdown a second time in the child.
    write_all("child");
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  // Prefixes keep the names apart, e.g. thread3-39, so no writer can hide another's loss by
  // writing the same name.
  for (int t = 0; t < 4; ++t) threads.emplace_back(write_all, "thread" + std::to_string(t) + "-");
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  auto key = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software\\Load");
  // One child and four threads make five writers of 40 values each: 200 names.
  EXPECT_EQ(key.ValueNames().size(), static_cast<size_t>(5 * kEach));
  EXPECT_EQ(key.ReadDword("child39"), 39u);
  EXPECT_EQ(key.ReadDword("thread3-39"), 39u);
}

// A key of a root this process may not write: opened for writing it is refused, as Windows refuses
// a non-administrator the machine's keys; opened for reading it reads, and takes no write.
TEST(Registry, AccessForReadingWorksWhereWritingIsRefused) {
  {
    auto key = RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID\\{X}\\InprocServer32", true);
    ASSERT_TRUE(key.WriteString("", "/opt/x.dll"));
  }
  const fs::path folder = std::getenv("CORVEL_REGISTRY");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Test assertions in the child would not reach the parent's results, so each failed step has its
  // own exit code, from 10 to 13, which the parent compares with 0.
  if (child == 0) {
    // Without write rights: another user's folder when we are root, else our own made read-only.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(RootFile("HKEY_CLASSES_ROOT"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root is not held back by permission bits, so the child must give up its identity for the
    // refusal to be real.
    if (geteuid() == 0) {
      // The new user needs the execute bit on each folder above to reach the file at all; without
      // it the read-only open would fail too.
      for (fs::path p = folder.parent_path(); p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
      // The group goes first, because after the user is dropped the process no longer has the
      // right to change its group.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    }
    auto rw = RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID\\{X}\\InprocServer32", false,
                                compat::RegistryAccess::kReadWrite);
    if (rw.IsOpen()) _exit(11);
    auto ro = RegistryKey::Open(RegistryRoot::kClassesRoot, "CLSID\\{X}\\InprocServer32", false,
                                compat::RegistryAccess::kRead);
    if (!ro.IsOpen() || ro.ReadString("") != std::optional<std::string>("/opt/x.dll")) _exit(12);
    if (ro.WriteString("", "/tmp/evil.dll")) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Where writing is allowed, both open; the read-only key still refuses writes.
  auto rw = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software", true, compat::RegistryAccess::kReadWrite);
  EXPECT_TRUE(rw.IsOpen());
  EXPECT_TRUE(rw.WriteDword("A", 1));
  auto ro = RegistryKey::Open(RegistryRoot::kCurrentUser, "Software", false, compat::RegistryAccess::kRead);
  EXPECT_EQ(ro.ReadDword("A"), std::optional<uint32_t>(1));
  // Here the file itself is writable, so it is the access asked for at opening that refuses the
  // write and the delete.
  EXPECT_FALSE(ro.WriteDword("A", 2));
  EXPECT_FALSE(ro.DeleteValue("A"));
}

}  // namespace
