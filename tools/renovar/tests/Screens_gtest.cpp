// The window mid-download in both languages, on a real X server (run under xvfb-run by the test
// renovar_screens_xvfb; skipped without a display). The pictures go to test-output/tools.
#include <gtest/gtest.h>

#include <QImage>

#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;

// Runs the real updater once per language against a throttled local server, with the Qt window on
// an X display. Each round starts a download, waits for one report and exit code 0, then checks
// the child's log for that language's texts and loads the picture the child saved. Key, install
// tree and server are shared by the rounds, while the receiver, child and picture path are new in
// each.
TEST(RenovarScreens, MidDownloadInEnglishAndChinese) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run by renovar_screens_xvfb)";
  TKeyPair key;
  TInstallTree tree("client", &key);
  TUpdateServer server;
  // At 64 KiB per 40 ms, the 4 MiB body takes 64 pieces, about 2.5 seconds, which leaves the
  // window time to be seen mid-download.
  const std::string package = RandomBytes(4 * 1024 * 1024, 11);
  server.PutSigned("/U4711.dat", package, TServe::kSlow, key);
  fs::create_directories(tree.dir / "update");
  struct Language {
    bool chinese;
    const char* file;
    std::vector<std::string> texts;  // trace lines the run must show
  } languages[] = {
      {false, "renovar-download-en.png", {"balloon: Update: Downing...", "tray hint: Downloading ", "Completed"}},
      {true, "renovar-download-zh_CN.png", {"balloon: 智能升级: 正在下载...", "tray hint: 正在下载 ", "完成"}},
  };
  for (const Language& language : languages) {
    SCOPED_TRACE(language.file);
    const fs::path shot = corvel::test::OutputDir("tools") / language.file;
    // A picture left by an earlier run would otherwise pass the checks below even if this child
    // saved none.
    fs::remove(shot);
    TReportReceiver receiver;
    std::vector<std::string> env = RenovarEnv(language.chinese);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("RENOVAR_SHOT_FILE=" + shot.string());
    TChild renovar(tree.Renovar(),
                   {WriteUpdaterArgs(DownloadArgs(server.Url("/U4711.dat"), tree.dir / "update" / "U4711.dat",
                                                  receiver.hwnd(), Md5Hex(package)))},
                   env);
    EXPECT_TRUE(receiver.WaitFor(1, 60s));
    EXPECT_EQ(renovar.Wait(60s), 0);
    const std::string log = renovar.Log();
    for (const std::string& text : language.texts) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    const QImage picture(QString::fromStdString(shot.string()));
    ASSERT_FALSE(picture.isNull()) << log;
    EXPECT_EQ(picture.size(), QSize(437, 35));
  }
}

}  // namespace
}  // namespace renovar
