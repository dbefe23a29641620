// Download mode of the real program against the update server on 127.0.0.1, reporting to a named
// window of the test: the reports, the file left behind and the signature kept beside it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// The cases put a package on a local server, run the updater as a child process through
// RunDownload, and compare the posted reports, the exit code, the log and the update folder with
// what is expected. RunDownload fills in the receiver's window itself, which is why the cases pass
// nullptr for it. Package uses the length as the seed, so a given size gives the same bytes again.
std::string Package(size_t n) {
  return RandomBytes(n, static_cast<uint32_t>(n));
}

// The exit code starts at -1, which differs from the 0 that a finished run has to give.
struct DownloadRun {
  std::vector<TReportReceiver::Report> reports;
  int exit_code = -1;
  std::string log;
};

// One updater run in download mode; waits for the reports and for the program to end.
DownloadRun RunDownload(const TInstallTree& tree, const TUpdaterArgs& args, size_t reports = 1) {
  // The receiver has to exist before the child, since its window handle is part of the arguments
  // the child starts with. Declared first, it is also destroyed last.
  TReportReceiver receiver;
  TUpdaterArgs a = args;
  a.hWnd = receiver.hwnd();
  TChild child(tree.Renovar(), {WriteUpdaterArgs(a)}, RenovarEnv(false));
  DownloadRun run;
  receiver.WaitFor(reports, 60s);
  run.exit_code = child.Wait(60s);
  // Reports are read after the program has ended, so one too many is caught as well: with reports
  // = 1, a second report makes the size 2 and fails the caller's check.
  run.reports = receiver.Reports();
  run.log = child.Log();
  return run;
}

TEST(RenovarDownload, ReportsByMd5AndSignature) {
  TKeyPair key, stranger;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  // The 3145745 bytes are no multiple of a power-of-two buffer size, so the last piece is a
  // partial one.
  const std::string package = Package(3 * 1024 * 1024 + 17);
  const fs::path save = tree.dir / "update" / "U4711.dat";
  fs::create_directories(save.parent_path());
  const std::string good_sig = SigBytes(key.SignBytes(package));
  const std::string md5 = Md5Hex(package);
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // A refused package differs from an incomplete one: a body that came whole stays on disk even
  // when the MD5 or the signature is wrong, while a cut body leaves no file.
  struct Row {
    const char* what;
    TServe how;
    std::string md5;
    std::optional<std::string> sig;  // served at URL + ".sig"
    WPARAM code;
    bool file_kept;
  } rows[] = {
      {"md5 in lower case", TServe::kWhole, md5, good_sig, kReportReady, true},
      {"md5 in upper case", TServe::kWhole, upper, good_sig, kReportReady, true},
      {"wrong md5", TServe::kWhole, Md5Hex("other"), good_sig, kReportBadPackage, true},
      {"empty md5", TServe::kWhole, "", good_sig, kReportBadPackage, true},
      {"signature of another key", TServe::kWhole, md5, SigBytes(stranger.SignBytes(package)), kReportBadPackage, true},
      {"no signature", TServe::kWhole, md5, std::nullopt, kReportBadPackage, true},
      {"cut body", TServe::kCut, md5, good_sig, kReportIncomplete, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row has its own path, so a signature put for one row is not served to another. For "no
    // signature" nothing is ever put at /pkg/6/U4711.dat.sig.
    const std::string path = "/pkg/" + std::to_string(++n) + "/U4711.dat";
    server.Put(path, package, row.how);
    if (row.sig) server.Put(path + ".sig", *row.sig);
    // A package left by the row before would be renamed and kept, and its signature would still
    // lie there when the next row looks for one.
    fs::remove(save);
    fs::remove(SignatureFilePath(save.string()));
    const DownloadRun run = RunDownload(tree, DownloadArgs(server.Url(path), save, nullptr, row.md5));
    EXPECT_EQ(run.exit_code, 0) << run.log;
    ASSERT_EQ(run.reports.size(), 1u) << run.log;
    EXPECT_EQ(run.reports[0].msg, 4024u);
    EXPECT_EQ(run.reports[0].code, row.code) << run.log;
    EXPECT_EQ(fs::exists(save), row.file_kept);
    if (row.file_kept) {
      // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message.
      EXPECT_TRUE(ReadFile(save) == package);
    }
    // The signature is kept beside the package only when the package may be installed.
    EXPECT_EQ(fs::exists(SignatureFilePath(save.string())), row.code == kReportReady);
    if (row.code == kReportReady) {
      EXPECT_EQ(ReadFile(SignatureFilePath(save.string())), good_sig);
    }
  }
  // No partial file of the cut run is left anywhere in the folder.
  EXPECT_TRUE(fs::is_empty(save.parent_path()));
}

TEST(RenovarDownload, AnEarlierPackageIsKeptUnderANewName) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  const std::string package = Package(200 * 1024);
  const fs::path save = tree.dir / "update" / "U4711.dat";
  WriteFile(save, "the earlier package");
  server.PutSigned("/U4711.dat", package, TServe::kWhole, key);
  const DownloadRun run = RunDownload(tree, DownloadArgs(server.Url("/U4711.dat"), save, nullptr, Md5Hex(package)));
  ASSERT_EQ(run.reports.size(), 1u) << run.log;
  EXPECT_EQ(run.reports[0].code, kReportReady);
  EXPECT_TRUE(ReadFile(save) == package);
  int renamed = 0;
  for (const auto& e : fs::directory_iterator(save.parent_path())) {
    const std::string name = e.path().filename().string();
    // The whole name has to match: the old name, an underscore, 32 upper-case hex digits and
    // ".dat" again. The new package, plain U4711.dat, is therefore not counted.
    if (std::regex_match(name, std::regex("U4711\\.dat_[0-9A-F]{32}\\.dat"))) {
      ++renamed;
      EXPECT_EQ(ReadFile(e.path()), "the earlier package");
    }
  }
  EXPECT_EQ(renamed, 1);
}

TEST(RenovarDownload, HeadersThenAStallFailTheTransfer) {
  TKeyPair key;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  const std::string package = Package(1024 * 1024);
  server.Put("/U4711.dat", package, TServe::kStall);
  const fs::path save = tree.dir / "update" / "U4711.dat";
  fs::create_directories(save.parent_path());
  // The stall check gives the transfer up; the transfer's own end then reports once more.
  const DownloadRun run = RunDownload(tree, DownloadArgs(server.Url("/U4711.dat"), save, nullptr, Md5Hex(package)), 2);
  EXPECT_EQ(run.exit_code, 0) << run.log;
  ASSERT_EQ(run.reports.size(), 2u) << run.log;
  EXPECT_EQ(run.reports[0].code, kReportIncomplete);
  EXPECT_EQ(run.reports[1].code, kReportIncomplete);
  // The report code alone would be the same for a cut body; the log text ties this failure to the
  // stall check.
  EXPECT_NE(run.log.find("no progress for more than 15 s"), std::string::npos) << run.log;
  EXPECT_FALSE(fs::exists(save));
  EXPECT_TRUE(fs::is_empty(save.parent_path()));
}

}  // namespace
}  // namespace renovar
