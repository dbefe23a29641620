// The publisher's side of the real program: a key made with --make-key, its public half put into
// Deploy.xml, packages signed with --sign and served by the update server, then downloaded and
// installed by the updater as the client starts it.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// The fixture lets the program make a key and writes its public half into the tree's Deploy.xml,
// and that has to happen before the updater runs. A case then takes the publisher's steps,
// packing, signing and putting both files on the server, and goes on with Download and Install.
// These two are joined by Saved(): what Download leaves there is what Install reads. Install also
// keeps the program's log in last_log_, so the reason of a refusal can be checked afterwards.
constexpr char kList[] = "<Root><Item FILENAME=\"Corvel.dat\"/><Item FILENAME=\"A.dll\" DESTDIR=\"\\lib\"/></Root>";

// A key pair made by the program in the folder; the public half's Base64 text.
std::string MakeKey(const TInstallTree& tree, const fs::path& folder) {
  TChild make(tree.Renovar(), {"--make-key", folder.string()}, RenovarEnv(false));
  EXPECT_EQ(make.Wait(30s), 0) << make.Log();
  // Line breaks at the end are cut off below, because the text goes into an XML attribute and its
  // length is checked.
  std::string text = ReadFile(folder / kUpdatePublicKeyFile);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The signature is left beside the package, at SignatureFilePath, where the cases pick it up for
// the server.
void Sign(const TInstallTree& tree, const fs::path& package, const fs::path& key_folder) {
  TChild sign(tree.Renovar(), {"--sign", package.string(), (key_folder / kUpdateKeyFile).string()}, RenovarEnv(false));
  EXPECT_EQ(sign.Wait(30s), 0) << sign.Log();
}

class RenovarPublish : public testing::Test {
 protected:
  void SetUp() override {
    // The tree starts without a key, since the key to be used is made by the program itself a few
    // lines on.
    tree_ = std::make_unique<TInstallTree>("client", nullptr);
    keys_ = corvel::test::HomeDir() / "publisher";
    public_key_ = MakeKey(*tree_, keys_);
    // What the README tells the publisher: the public half goes into Deploy.xml.
    WriteFile(tree_->dir / "Deploy.xml",
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n  <Parameter UpdatePublicKey=\"" + public_key_ +
                  "\"/>\n</Root>\n");
    WriteFile(tree_->dir / "Corvel.dat", "old data");
    outbox_ = corvel::test::HomeDir() / "outbox";
  }

  // Download mode fetches the package and its signature; the report code.
  WPARAM Download(const std::string& path, const std::string& bytes) {
    TReportReceiver receiver;
    // The folder may be there already from an earlier download, which is no error for
    // create_directories.
    fs::create_directories(tree_->dir / "update");
    TChild child(tree_->Renovar(),
                 {WriteUpdaterArgs(DownloadArgs(server_.Url(path), Saved(), receiver.hwnd(), Md5Hex(bytes)))},
                 RenovarEnv(false));
    EXPECT_TRUE(receiver.WaitFor(1, 60s)) << child.Log();
    EXPECT_EQ(child.Wait(60s), 0);
    const auto reports = receiver.Reports();
    // Without a report there is no element to read; the failed wait above has already been
    // recorded by then.
    return reports.empty() ? 0 : reports[0].code;
  }

  // Install mode over the package in update/; the fake client's arguments once it ran.
  std::string Install() {
    // MUTEX stays at its default, since no client is running in these cases.
    TUpdaterArgs a;
    a.MODE = 1;
    a.SAVEFILE = Saved().string();
    a.EXEFILE = tree_->Client().string();
    std::vector<std::string> env = RenovarEnv(false);
    env.push_back("CORVEL_WINDOWS_DIR=" + (corvel::test::HomeDir() / "windows").string());
    TChild child(tree_->Renovar(), {WriteUpdaterArgs(a)}, env);
    EXPECT_EQ(child.Wait(60s), 0);
    const fs::path started = tree_->dir / "started.txt";
    for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
    // The text in brackets keeps "not started" apart from an empty answer, which means started
    // without arguments.
    std::string arguments = fs::exists(started) ? ReadFile(started) : "(not started)";
    // A later Install in the same case would otherwise take this answer for its own.
    fs::remove(started);
    last_log_ = child.Log();
    return arguments;
  }

  fs::path Saved() const { return tree_->dir / "update" / "U4711.dat"; }
  // Leaves out the work folders and the client's answer file, so that only installed files are
  // compared.
  std::map<std::string, std::string> Tree() const { return TreeFiles(tree_->dir, {"temp", "update", "started.txt"}); }

  std::unique_ptr<TInstallTree> tree_;
  fs::path keys_, outbox_;
  std::string public_key_, last_log_;
  TUpdateServer server_;
};

TEST_F(RenovarPublish, AKeyMadeAndAPackageSignedByTheProgramInstallThroughTheUpdater) {
  // The 32 bytes of the key make 11 Base64 groups of 4 characters, the last one padded.
  EXPECT_EQ(public_key_.size(), 44u);
  // Mode 0600: the private half may be read by its owner alone.
  EXPECT_EQ(fs::status(keys_ / kUpdateKeyFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second --make-key into the folder keeps the key there.
  const std::string pem = ReadFile(keys_ / kUpdateKeyFile);
  TChild again(tree_->Renovar(), {"--make-key", keys_.string()}, RenovarEnv(false));
  // A non-zero exit tells the publisher that no key was made. Replacing the old one would leave
  // clients with a public half that no longer fits.
  EXPECT_NE(again.Wait(30s), 0);
  EXPECT_EQ(ReadFile(keys_ / kUpdateKeyFile), pem);

  const fs::path package = outbox_ / "U4711.dat";
  MakePackage(package, {{"Corvel.dat", "new data"}, {"A.dll", "new A"}}, std::string(kList), nullptr);
  Sign(*tree_, package, keys_);
  // The program writes the raw form of the signature, not Base64 text.
  ASSERT_EQ(fs::file_size(SignatureFilePath(package.string())), 64u);
  const std::string bytes = ReadFile(package);
  server_.Put("/U4711.dat", bytes);
  server_.Put("/U4711.dat.sig", ReadFile(SignatureFilePath(package.string())));
  // The order is needed: Install finds its package only because Download has saved it, with the
  // signature beside it.
  EXPECT_EQ(Download("/U4711.dat", bytes), kReportReady);
  EXPECT_EQ(Install(), "updateok\n") << last_log_;
  EXPECT_EQ(ReadFile(tree_->dir / "Corvel.dat"), "new data");
  EXPECT_EQ(ReadFile(tree_->dir / "lib" / "A.dll"), "new A");
}

TEST_F(RenovarPublish, PackagesTheKeyDidNotSignOrThatReachOutAreRefusedAndChangeNothing) {
  const fs::path other_keys = corvel::test::HomeDir() / "stranger";
  MakeKey(*tree_, other_keys);
  const std::vector<TPackageFile> files{{"Corvel.dat", "new data"}, {"A.dll", "new A"}};
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;  // the package, signed or not
    // The first two rows fail at the signature, which download mode already checks. The other two
    // carry a good signature, so they are downloaded and must be stopped by the unpacking.
    bool downloads;                             // download mode takes it
    const char* trace;                          // the install's reason (the unpacker's own is in Install_itest)
  } rows[] = {
      {"signed by another key",
       [&](const fs::path& p) {
         MakePackage(p, files, std::string(kList), nullptr);
         Sign(*tree_, p, other_keys);
       },
       false, "bad signature"},
      {"changed after signing",
       [&](const fs::path& p) {
         MakePackage(p, files, std::string(kList), nullptr);
         Sign(*tree_, p, keys_);
         std::string b = ReadFile(p);
         b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 1);
         WriteFile(p, b);
       },
       false, "bad signature"},
      {"an archive climbing out of its folder",
       [&](const fs::path& p) {
         MakeRawPackage(p, {{"updateInfo.xml", kList}, {"Corvel.dat", "new data"}, {"../../escaped.txt", "x"}});
         Sign(*tree_, p, keys_);
       },
       true, "could not be unpacked"},
      {"an archive inflating past the bound",
       [&](const fs::path& p) {
         // The 73400320 zero bytes pack into a small file. No bound is set here, so the row relies
         // on the program's own being lower than that.
         MakePackage(p, {{"Corvel.dat", "new data"}, {"A.dll", std::string(70 << 20, '\0')}}, std::string(kList),
                     nullptr);
         Sign(*tree_, p, keys_);
       },
       true, "could not be unpacked"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Numbered folders and URLs keep the rows apart: the first row uses outbox/1 and
    // "/1/U4711.dat".
    const fs::path package = outbox_ / std::to_string(++n) / "U4711.dat";
    row.make(package);
    // Read after the row has made its changes, so the MD5 handed to the updater fits the served
    // bytes. The signature is then the only thing left to refuse a changed package.
    const std::string bytes = ReadFile(package);
    const std::string path = "/" + std::to_string(n) + "/U4711.dat";
    server_.Put(path, bytes);
    server_.Put(path + ".sig", ReadFile(SignatureFilePath(package.string())));
    // Both files of the row before have to go, or Install could work on them instead of this row's
    // package.
    fs::remove(Saved());
    fs::remove(SignatureFilePath(Saved().string()));
    EXPECT_EQ(Download(path, bytes), row.downloads ? kReportReady : kReportBadPackage);
    // What download mode refused is put in place by hand, as a hostile local user might.
    if (!row.downloads) {
      fs::copy_file(package, Saved(), fs::copy_options::overwrite_existing);
      fs::copy_file(SignatureFilePath(package.string()), SignatureFilePath(Saved().string()),
                    fs::copy_options::overwrite_existing);
    }
    const auto before = Tree();
    // The client is started again even after a refusal, but without "updateok".
    EXPECT_EQ(Install(), "");
    // Checks the reason, since the empty answer is the same for the whole table.
    EXPECT_NE(last_log_.find(row.trace), std::string::npos) << last_log_;
    EXPECT_EQ(Tree(), before);
    EXPECT_FALSE(fs::exists(corvel::test::HomeDir() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(tree_->dir / "escaped.txt"));
    // A refused package must leave no unpacked files or backups behind.
    EXPECT_TRUE(fs::is_empty(tree_->dir / "temp"));
  }
}

}  // namespace
}  // namespace renovar
