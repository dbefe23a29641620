// The about box against an update list served by cpp-httplib on 127.0.0.1: the client's own
// version is the latest, V2.3.1 is offered with INFO or INFO_ENG as release notes, an unreachable
// list fails; "Update" starts a stand-in updater that decodes exactly the eight download members
// and posts 2000 to the HWND it was given, which reaches the test's window. About.ini read
// through the profile layer; the link opens only http(s).
#include <httplib.h>

#include <QPlainTextEdit>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "client/admin/setup/tests/AdminFixture.h"
#include "client/admin/setup/unAbout.h"
#include "client/admin/setup/unUpdateSoftUI.h"
#include "client/core/Translation.h"
#include "compat/codepage.h"
#include "compat/profile.h"
#include "tests/support/FreePort.h"

namespace {

using corvel::LoginUser;
using corvel::TRole;
using corvel::TUser;
using corvel::test::HomeDir;
// Builds a list with one item in which only VER varies. The text is converted to GB2312 because
// the XML declaration names that encoding and the INFO notes are Chinese.
std::string List(const std::string& version) {
  return compat::Utf8ToGb2312(
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<UPDATE><ITEM FILESIZE=\"10\" "
      "FILENAME=\"http://127.0.0.1:9/Corvel.cab\" VER=\"" +
      version +
      "\" REQVER=\"2.0.0\" UPDATETIME=\"45000.5\" MEMO=\"m\" MD5=\"0123456789abcdef0123456789abcdef\">"
      "<INFO><L1>修正了录像</L1><L2>二</L2></INFO><INFO_ENG><L1>recording fixed</L1><L2>two</L2></INFO_ENG>"
      "</ITEM></UPDATE>");
}

// Serves the two update lists from a thread of its own while the form under test runs on the
// test's thread. The translation language is a global that one test changes, so it is saved in
// SetUp and put back in TearDown.
class AboutTest : public corvel::test::AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    server_.Get("/latest.xml",
                [](const httplib::Request&, httplib::Response& r) { r.set_content(List(kClientVersion), "text/xml"); });
    server_.Get("/newer.xml",
                [](const httplib::Request&, httplib::Response& r) { r.set_content(List("V2.3.1"), "text/xml"); });
    // Binding apart from listening makes the port known before the thread starts, so Url() is
    // valid as soon as SetUp is done.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    language_ = corvel::CurrentLanguage;
  }
  void TearDown() override {
    // stop() makes listen_after_bind return, without which the join would never end. The thread is
    // not joinable when SetUp ended at the port assertion.
    server_.stop();
    if (thread_.joinable()) thread_.join();
    corvel::CurrentLanguage = language_;
    AdminTest::TearDown();
  }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string language_;
};

TEST_F(AboutTest, TheOwnVersionIsTheLatestAndAnUnreachableListFails) {
  TfrmAbout about(owner_.get());
  about.UpdateListURL = Url("/latest.xml");
  about.show();
  corvel::test::SaveShot(&about, "admin", "about.png");
  about.btnUpdateClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "The current version is the latest!");
  EXPECT_EQ(about.UpdateForm(), nullptr);
  EXPECT_FALSE(about.shpRed->isVisible());

  // Shown by hand, because the first check left the mark hidden: only from a visible state can the
  // last expectation tell that a failed fetch leaves it alone.
  about.shpRed->show();
  const corvel::test::ClosedLoopbackPort closed;
  about.UpdateListURL = "http://127.0.0.1:" + std::to_string(closed.port()) + "/none.xml";
  about.btnUpdateClick();
  EXPECT_EQ(corvel::LastAdminNotice(), "Get version information Fail!");
  EXPECT_TRUE(about.shpRed->isVisible());
}

TEST_F(AboutTest, ANewerVersionIsOfferedWithTheNotesOfTheLanguage) {
  // Each pass pairs a language with the first line of its own notes: "chs" must give L1 of INFO,
  // "eng" L1 of INFO_ENG.
  for (const auto& [language, first_line] :
       {std::pair<std::string, std::string>{"chs", "修正了录像"}, {"eng", "recording fixed"}}) {
    // Set before the form is made and the list is fetched, so the whole pass runs in this
    // language.
    corvel::CurrentLanguage = language;
    TfrmAbout about(owner_.get());
    about.UpdateListURL = Url("/newer.xml");
    about.show();
    about.btnUpdateClick();
    ASSERT_NE(about.UpdateForm(), nullptr) << language;
    EXPECT_TRUE(about.UpdateForm()->isVisible());
    EXPECT_EQ(about.UpdateForm()->lbOldVer->text(), QStringLiteral("V2.2.5866"));
    EXPECT_EQ(about.UpdateForm()->lbNewVer->text(), QStringLiteral("V2.3.1"));
    EXPECT_EQ(about.UpdateForm()->mmoInfo->toPlainText().split('\n').front().toStdString(), first_line);
    if (language == "eng") corvel::test::SaveShot(about.UpdateForm(), "admin", "update-offer.png");
  }
}

TEST_F(AboutTest, UpdateHandsTheEightMembersToTheUpdaterWhichReachesTheMainWindow) {
  // The updater of this folder: the stand-in, through a script named as the updater.
  const auto folder = HomeDir();
  const auto script = folder / "renovar";
  std::ofstream(script) << "#!/bin/sh\nexec '" << (corvel::test::BinDir() / "admin_capture_updater").string() << "' '"
                        << folder.string() << "' \"$@\"\n";
  // A file made by ofstream has no execute permission, so the script could not be started without
  // this.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder / "update");
  // A leftover package under the name the download will use; without it the later check that the
  // file is gone would pass even if nothing were deleted.
  std::ofstream(folder / "update" / "U4711.dat") << "left from before";

  QWidget main;
  std::atomic<int> got{0};
  // Counts only message 2000; other messages to the window are answered with 0 and ignored, so
  // they cannot end the wait below.
  const HWND handle = compat::WidgetHandle(&main, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == 2000) ++got;
    return 0;
  });
  TfrmAbout about(owner_.get());
  about.UpdateListURL = Url("/newer.xml");
  about.MainWindow = handle;
  about.UpdaterFolder = folder;
  about.show();
  about.btnUpdateClick();
  ASSERT_NE(about.UpdateForm(), nullptr);
  about.UpdateForm()->btnUpdateClick();
  EXPECT_FALSE(about.UpdateForm()->isVisible());
  EXPECT_FALSE(std::filesystem::exists(folder / "update" / "U4711.dat"));  // the old package went first
  // The updater is a separate process, so its message is awaited for up to 30 seconds. The
  // assertion ends the test on a timeout, before captured.json is read, since parsing a missing
  // file's empty text would throw.
  ASSERT_TRUE(corvel::test::Until([&] { return got.load() > 0; }, 30000));

  std::ifstream in(folder / "captured.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json args = nlohmann::json::parse(text.str());
  ASSERT_TRUE(args.is_object());
  // The count catches a surplus member, which the lookups by name below would not notice.
  EXPECT_EQ(args.size(), 8u);
  EXPECT_EQ(args["MODE"], 0);
  EXPECT_EQ(args["URL"], "http://127.0.0.1:9/Corvel.cab");
  EXPECT_EQ(args["SAVEFILE"], (folder / "update" / "U4711.dat").string());
  // The handle travels as a plain number in the JSON, so the pointer is widened to 64 bits for the
  // comparison.
  EXPECT_EQ(args["HWND"].get<uint64_t>(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
  EXPECT_EQ(args["ENDMSG"], 4024);
  EXPECT_EQ(args["UPDATEMSG"], 4024);
  EXPECT_EQ(args["NEWVER"], "V2.3.1");
  EXPECT_EQ(args["MD5"], "0123456789abcdef0123456789abcdef");
}

TEST_F(AboutTest, AboutIniTextsAndTheLinkOpensOnlyHttp) {
  compat::ProfileFile ini(HomeDir() / "About.ini");
  // Only Product and Http are written, so Version and Memo must come back as the defaults "V" and
  // "M": the fallback works key by key, not for the file as a whole.
  ASSERT_TRUE(ini.WriteString("COMMON", "Product", "视频监控"));
  ASSERT_TRUE(ini.WriteString("COMMON", "Http", "https://example.invalid/"));
  TUserVersion info;
  ReadAboutInfo({"P", "V", "H", "C", "M"}, info, HomeDir());
  EXPECT_EQ(info.Product, "视频监控");
  EXPECT_EQ(info.Http, "https://example.invalid/");
  EXPECT_EQ(info.Version, "V");
  EXPECT_EQ(info.Memo, "M");

  TfrmAbout about(owner_.get());
  // Covers a local file URL, a script URL, a bare path without a scheme and an empty link;
  // lbHttpClick must report false for each.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/bin/sh", ""}) {
    about.SetHttp(refused);
    EXPECT_FALSE(about.lbHttpClick()) << refused;
  }
}

}  // namespace
