// Install mode's work without the window: real packages made with CompressFile, real install
// trees, the fake client started at the end. Every failure leaves the tree as it was.
#include <gtest/gtest.h>

#include <mutex>

#include "compat/debug.h"
#include "compat/named_mutex.h"
#include "compat/registry.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/UpdateInstall.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// TUpdateInstall runs inside the test process here, so its outcome, its window changes and its
// traces can be checked directly. A case writes the old files, packs and signs a package, takes a
// snapshot with Tree, and lets an installer from MakeInstall work through InstallPackages. The
// callbacks record into members of the fixture, which the case reads afterwards. After a run that
// starts the client, ClientArguments has to be awaited before the tree is compared, because the
// client writes into it.
class InstallRun : public testing::Test {
 protected:
  // The outside_ folder lies beside the tree, where a DESTDIR of "\..\outside" would lead; a stray
  // write shows up in its snapshot.
  void SetUp() override {
    // The client copied into the tree finds its libraries in the build.
    setenv("LD_LIBRARY_PATH", corvel::test::BinDir().c_str(), 1);
    tree_ = std::make_unique<TInstallTree>("client", &key_);
    windows_ = corvel::test::HomeDir() / "windows";
    outside_ = corvel::test::HomeDir() / "outside";
    fs::create_directories(windows_);
    fs::create_directories(outside_);
    WriteFile(outside_ / "x", "outside");
    package_ = tree_->dir / "update" / "U4711.dat";
  }

  // The installer as install mode makes it, its window's changes recorded.
  TUpdateInstall MakeInstall() {
    TInstallSettings s;
    // The order matters: the first base takes entries without DIRTYPE, the second those with
    // DIRTYPE="1".
    s.Bases = {tree_->dir, windows_};
    s.MUTEX = "Global\\Vantor.PRO.Ver1.0";
    s.EXEFILE = tree_->Client().string();
    s.English = true;
    s.UpdateKey = key_.PublicKey();
    // The default 0 does not mean a bound of zero bytes: the first case unpacks a file of 300 KB
    // with it.
    s.UnpackLimit = unpack_limit_;
    TInstallUi ui;
    ui.SetProgress = [this](int max, int position) { progress_.emplace_back(max, position); };
    ui.ShowBalloon = [this](const std::string& text) { balloons_.push_back(text); };
    ui.StartClose = [this](int seconds) { close_seconds_ = seconds; };
    return TUpdateInstall(s, ui);
  }

  // The fake client's arguments once it has run; nullopt when it was not started.
  std::optional<std::string> ClientArguments() {
    const fs::path started = tree_->dir / "started.txt";
    for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(started)) return std::nullopt;
    return ReadFile(started);
  }

  // Left out are the folders the run works in or reads its package from, and the client's answer
  // file. What remains must be equal before and after a failed run.
  std::map<std::string, std::string> Tree() { return TreeFiles(tree_->dir, {"temp", "update", "started.txt"}); }

  TKeyPair key_;
  // Read by MakeInstall, so a case must set it before it makes the installer.
  uint64_t unpack_limit_ = 0;
  std::unique_ptr<TInstallTree> tree_;
  fs::path windows_, outside_, package_;
  // Pairs of maximum and position, in the order of the calls.
  std::vector<std::pair<int, int>> progress_;
  std::vector<std::string> balloons_;
  int close_seconds_ = 0;
};

// A real library that can be registered. Installed under several names, it shows by its registered
// path which entries were taken.
std::string Server() {
  return ReadFile(corvel::test::BinDir() / "librenovar_testserver.so");
}

TEST_F(InstallRun, FilesFoldersAndRegistrations) {
  WriteFile(tree_->dir / "Corvel.dat", "old client data");
  // No entry of the list names this file, so it must come through the installation unchanged.
  WriteFile(tree_->dir / "plugins" / "keep.so", "untouched");
  MakePackage(package_,
              {{"Corvel.dat", "new client data"},
               {"readme.txt", RandomBytes(300 * 1024, 1)},
               {"中文.txt", "汉字"},
               {"srv_yes.so", Server()},
               {"srv_true.so", Server()},
               {"srv_one.so", Server()},
               {"sys.dll", "system file"}},
              R"(<?xml version="1.0" encoding="utf-8"?>
<UpdateFiles>
  <File FILENAME="Corvel.dat" DESTDIR=""/>
  <File FILENAME="readme.txt" DESTDIR="\doc\en"/>
  <File FILENAME="absent.bin" DESTDIR="\doc"/>
  <File FILENAME="中文.txt" DESTDIR="\doc\中文"/>
  <File FILENAME="srv_yes.so" DESTDIR="\plugins" ISREGISTER="Yes"/>
  <File FILENAME="srv_true.so" DESTDIR="\plugins" ISREGISTER="true"/>
  <File FILENAME="srv_one.so" DESTDIR="\plugins" ISREGISTER="1"/>
  <File FILENAME="sys.dll" DIRTYPE="1" DESTDIR="\system32"/>
</UpdateFiles>)",
              &key_);
  TUpdateInstall install = MakeInstall();
  EXPECT_EQ(install.InstallPackages({package_.string()}), kOutcomeInstalled);

  EXPECT_EQ(ReadFile(tree_->dir / "Corvel.dat"), "new client data");
  // The same length and seed give the same bytes again, so the expected content need not be kept.
  EXPECT_EQ(ReadFile(tree_->dir / "doc" / "en" / "readme.txt"), RandomBytes(300 * 1024, 1));
  EXPECT_EQ(ReadFile(tree_->dir / "doc" / "中文" / "中文.txt"), "汉字");
  EXPECT_EQ(ReadFile(tree_->dir / "plugins" / "keep.so"), "untouched");
  EXPECT_EQ(ReadFile(windows_ / "system32" / "sys.dll"), "system file");
  EXPECT_FALSE(fs::exists(tree_->dir / "doc" / "absent.bin"));
  // The entry missing from the package is skipped, and the bar still moves over it.
  const std::vector<std::pair<int, int>> bar{{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7}, {8, 8}};
  // The list has eight entries and the package seven files. The bar starts at (8, 0) and moves
  // once for each entry, absent.bin included, so it still ends at (8, 8).
  EXPECT_EQ(progress_, bar);
  const auto registered =
      compat::RegistryKey::Open(compat::RegistryRoot::kClassesRoot, "RenovarTestServers").ValueNames();
  const std::string plugins = (tree_->dir / "plugins").string() + "/";
  // Compared as sets, so the order of the registry's value names does not matter. "Yes" and "true"
  // lead to a registration, "1" does not.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()),
            (std::set<std::string>{plugins + "srv_yes.so", plugins + "srv_true.so"}));
  EXPECT_EQ(balloons_.back(), "Update Successful");
  EXPECT_EQ(close_seconds_, 3);
  EXPECT_EQ(ClientArguments(), "updateok\n");
  // Nothing of the run stays in temp: the unpack folder and the backups are gone.
  EXPECT_TRUE(fs::is_empty(tree_->dir / "temp"));
}

// Each row spoils one thing and must end alike: outcome restored, tree and outside folder
// unchanged, temp empty, and the client started without "updateok". A new way to fail needs only a
// new row, with a trace text if the reason is to be checked.
TEST_F(InstallRun, AFailedPackageLeavesTheTreeAsItWas) {
  // Two files share a name but not their content. Backups kept by file name alone would give one
  // folder the other's file when they are put back.
  WriteFile(tree_->dir / "one" / "A.dll", "A of one");
  WriteFile(tree_->dir / "two" / "A.dll", "A of two");
  WriteFile(tree_->dir / "Corvel.dat", "old client data");
  // With folder "two" read-only, the last entry fails after B.dll went to a new folder and
  // Corvel.dat and one/A.dll were replaced. Restoring must therefore remove what was added as well
  // as put old files back.
  const std::string good_list = R"(<L>
  <F FILENAME="B.dll" DESTDIR="\new\deep"/>
  <F FILENAME="Corvel.dat"/>
  <F FILENAME="A.dll" DESTDIR="\one"/>
  <F FILENAME="A.dll" DESTDIR="\two"/>
</L>)";
  const std::vector<TPackageFile> files{{"A.dll", "new A"}, {"B.dll", "new B"}, {"Corvel.dat", "new data"}};
  TKeyPair stranger;
  // One flipped bit in the middle leaves the length as it was, so the size cannot give the change
  // away.
  auto flip = [this] {
    std::string bytes = ReadFile(package_);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    WriteFile(package_, bytes);
  };
  struct Row {
    const char* what;
    // With nullopt the package gets no updateInfo.xml at all, unlike a list that is there but does
    // not parse.
    std::optional<std::string> list;
    // With nullptr no signature file is written.
    const TKeyPair* signer;
    bool read_only_two = false;
    std::function<void()> spoil;         // before signing: the signer signed these bytes
    std::function<void()> spoil_signed;  // after signing
    const char* trace = nullptr;         // what the run's traces must show
    uint64_t unpack_limit = 0;
  } rows[] = {
      {"no updateInfo.xml", std::nullopt, &key_, false, {}, {}},
      {"updateInfo.xml does not parse", std::string("<L><F FILENAME=\"A.dll\""), &key_, false, {}, {}},
      {"a read-only folder met after one name was replaced in two folders", good_list, &key_, true, {}, {}},
      {"a \"../x\" entry", "<L><F FILENAME=\"Corvel.dat\"/><F FILENAME=\"../x\"/></L>", &key_, false, {}, {}},
      {"a DESTDIR leaving the tree", "<L><F FILENAME=\"A.dll\" DESTDIR=\"\\..\\outside\"/></L>", &key_, false, {}, {}},
      {"no signature", good_list, nullptr, false, {}, {}, "no signature file"},
      {"the signature of another key", good_list, &stranger, false, {}, {}, "bad signature"},
      {"a package changed after signing", good_list, &key_, false, {}, flip, "bad signature"},
      // Signed as it is: the unpacker meets the damage.
      {"a damaged archive",
       good_list,
       &key_,
       false,
       [this] { fs::resize_file(package_, fs::file_size(package_) - 30); },
       {},
       "damaged archive"},
      {"an archive climbing out of its folder",
       good_list,
       &key_,
       false,
       [&] {
         // The list itself is good; the climbing name is in the archive. The refusal must
         // therefore come from the unpacker and not from the check of the entries.
         MakeRawPackage(package_, {{"updateInfo.xml", good_list}, {"A.dll", "new A"}, {"../x", "escaped"}});
       },
       {},
       "its path leaves the target folder"},
      {"an archive inflating past the bound",
       good_list,
       &key_,
       false,
       [&] {
         // The 2097152 zero bytes pack into very little, so the size of the package says nothing
         // about the size unpacked. The row's bound is 1048576.
         std::vector<TPackageFile> big = files;
         big.push_back({"zeros.bin", std::string(2 << 20, '\0')});
         MakePackage(package_, big, good_list, nullptr);
       },
       {},
       "unpacks past 1048576 bytes",
       1 << 20},
      {"the package is missing", good_list, &key_, false, {}, [this] { fs::remove(package_); }, "is missing"},
  };
  // Guards the collected text, whichever thread a trace comes from.
  std::mutex traces_lock;
  std::string traces;
  const compat::DebugSink old_sink = compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(traces_lock);
    traces += line + "\n";
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without this, ClientArguments would return at once with the answer of the row before.
    fs::remove(tree_->dir / "started.txt");
    // An old signature file left here would spoil the "no signature" row, which relies on there
    // being none.
    fs::remove(SignatureFilePath(package_.string()));
    // Packed without a key on purpose: signing follows separately, so that a row can change the
    // package before or after it.
    MakePackage(package_, files, row.list, nullptr);
    if (row.spoil) row.spoil();
    if (row.signer != nullptr)
      WriteFile(SignatureFilePath(package_.string()), SigBytes(row.signer->SignFile(package_)));
    if (row.spoil_signed) row.spoil_signed();
    const auto before = Tree();
    const auto outside_before = TreeFiles(outside_);
    // Held in an optional so that the folder is read-only for the run alone; reset() ends it
    // before the checks.
    std::optional<TReadOnlyFolder> read_only;
    if (row.read_only_two) {
      read_only.emplace(tree_->dir / "two");
      // If the folder could not be made read-only, the run would succeed and the row would prove
      // nothing.
      ASSERT_TRUE(read_only->ok());
    }
    // The balloons of earlier rows are still in the list, and back() could otherwise show one of
    // theirs.
    balloons_.clear();
    {
      std::lock_guard<std::mutex> hold(traces_lock);
      traces.clear();
    }
    unpack_limit_ = row.unpack_limit;
    TUpdateInstall install = MakeInstall();
    EXPECT_EQ(install.InstallPackages({package_.string()}), kOutcomeRestored);
    read_only.reset();
    // The client is started again, without "updateok"; its answer file is awaited before the tree is
    // looked at, since the client writes it beside itself while it starts.
    EXPECT_EQ(ClientArguments(), "");
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(TreeFiles(outside_), outside_before);
    EXPECT_TRUE(fs::is_empty(tree_->dir / "temp"));
    EXPECT_EQ(balloons_.back(), "Update Failed");
    // The outcome is the same for the whole table, so only the trace shows that a row failed for
    // its own reason.
    if (row.trace != nullptr) {
      std::lock_guard<std::mutex> hold(traces_lock);
      EXPECT_NE(traces.find(row.trace), std::string::npos) << traces;
    }
  }
  compat::SetDebugSink(old_sink);
}

TEST_F(InstallRun, TheClientStillRunningAfterSixtySecondsStopsEverything) {
  WriteFile(tree_->dir / "Corvel.dat", "old client data");
  MakePackage(package_, {{"Corvel.dat", "new data"}}, "<L><F FILENAME=\"Corvel.dat\"/></L>", &key_);
  // The test holds the mutex itself until the case ends, so the installer's wait can end only by
  // its limit.
  auto client = compat::NamedMutex::Create("Global\\Vantor.PRO.Ver1.0");
  ASSERT_TRUE(client);
  TUpdateInstall install = MakeInstall();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(install.InstallPackages({package_.string()}), kOutcomeClientRunning);
  // Shows that the installer did not give up early. The steady clock is not moved by changes of
  // the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kClientWaitLimit);
  EXPECT_EQ(ReadFile(tree_->dir / "Corvel.dat"), "old client data");
  // Tells at once that no client was started, without waiting for a file that should not come.
  EXPECT_EQ(install.StartedClient(), nullptr);
  EXPECT_FALSE(fs::exists(tree_->dir / "started.txt"));
  EXPECT_EQ(balloons_.back(), "Update Failed");
}

TEST_F(InstallRun, TheFirstBackupOfAPathIsTheOneRestored) {
  // Two packages write one file; the second one fails: the file gets its state before the run.
  WriteFile(tree_->dir / "Corvel.dat", "original");
  const fs::path second = tree_->dir / "update" / "U4712.dat";
  MakePackage(package_, {{"Corvel.dat", "first"}}, "<L><F FILENAME=\"Corvel.dat\"/></L>", &key_);
  // Corvel.dat is named before the entry that leaves the tree. A backup taken anew for this
  // package would hold "first", while the file has to come back as "original".
  MakePackage(second, {{"Corvel.dat", "second"}}, "<L><F FILENAME=\"Corvel.dat\"/><F FILENAME=\"../x\"/></L>", &key_);
  const auto before = Tree();
  TUpdateInstall install = MakeInstall();
  EXPECT_EQ(install.InstallPackages({package_.string(), second.string()}), kOutcomeRestored);
  // The first package counts as processed although its files are taken back with the second's.
  EXPECT_EQ(install.ProcessedCount(), 1);
  EXPECT_EQ(ClientArguments(), "");  // awaited first: the client writes its answer into the tree
  EXPECT_EQ(Tree(), before);
}

}  // namespace
}  // namespace renovar
