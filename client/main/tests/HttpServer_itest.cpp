// The local HTTP snapshot server against the simulated NVR, asked by the real curl program: the
// "/do" codes with their JSON, the files of home with their one answer outside it, HEAD, and the
// picture read by ffprobe with its index row read by the sqlite3 shell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "client/base/tests/SqliteShell.h"
#include "client/core/DeviceTree.h"
#include "client/core/SnapshotName.h"
#include "client/main/HttpServer.h"
#include "client/recording/tests/RecorderFixture.h"
#include "client/sessions/StreamMgr.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvel::mainwnd::THttpServer;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t got = 0;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
    pclose(pipe);
  }
  return out;
}

class HttpServerTest : public corvel::rectest::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    Start();
    home_ = corvel::test::HomeDir() / "home";
    fs::create_directories(home_);
    tree_ = std::make_unique<corvel::TDeviceManager>(corvel::test::HomeDir() / "DevData.xml");
    corvel::TNetDVR* d = tree_->AddLayer(true)->AddDevice();
    d->Host = session_->Host;
    d->Port = static_cast<uint16_t>(session_->Port);
    corvel::TNetDVR* offline = tree_->AddLayer(false)->AddDevice();
    offline->Host = "127.0.0.9";
    offline->Port = 8000;
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    {
      std::lock_guard<std::mutex> g(cells_lock_);
      for (auto* r : cells_) {
        streams_->RemoveReader(r);
        streams_->ReleaseReader(r);
      }
      cells_.clear();
    }
    if (session_) session_->SetActive(false);
    RecorderFixture::TearDown();
  }
  // A cell showing Channel with a player into the window; cells beyond the layout count too.
  void ShowInCell(int channel) {
    auto* r = new TNetDVRDirect;
    r->Attach(session_.get(), static_cast<int>(cells_.size()), true);
    r->Host = session_->Host;
    r->Port = static_cast<uint16_t>(session_->Port);
    r->Channel = channel;
    windows_.push_back(std::make_unique<sdktest::TestWindow>(160, 90));
    r->Window = windows_.back()->hwnd;
    ASSERT_TRUE(streams_->AddReader(r));
    ASSERT_TRUE(streams_->OpenSubChannel(r, false, true));
    std::lock_guard<std::mutex> g(cells_lock_);
    cells_.push_back(r);
  }
  void StartServer(THttpServer::TSettings settings = {}) {
    THttpServer::TParts parts;
    parts.Tree = tree_.get();
    parts.Sessions = devices_.get();
    parts.Home = home_;
    parts.CellReader = [this](const std::string& host, int port, int channel,
                              const std::function<void(TNetDVRDataBase&)>& capture) {
      std::lock_guard<std::mutex> g(cells_lock_);
      for (auto* r : cells_)
        if (r->Host == host && r->Port == port && r->Channel == channel) {
          capture(*r);
          return true;
        }
      return false;
    };
    settings.Port = 0;
    server_ = std::make_unique<THttpServer>(parts, settings);
    ASSERT_TRUE(server_->Start());
    base_ = "http://127.0.0.1:" + std::to_string(server_->BoundPort());
  }
  std::string Curl(const std::string& args) { return Shell("curl -s --max-time 30 " + args); }
  std::string Code(const std::string& args) { return Curl("-o /dev/null -w '%{http_code}' " + args); }
  std::string Do(const std::string& query) { return Curl("'" + base_ + "/do?" + query + "'"); }
  // The last cell's player has shown pictures.
  bool Shown() {
    sdktest::TestWindow* w = windows_.back().get();
    return corvel::test::WaitFor([w] { return w->surface->PresentedCount() >= 3; }, 30s);
  }

  std::unique_ptr<corvel::TDeviceManager> tree_;
  std::vector<std::unique_ptr<sdktest::TestWindow>> windows_;
  std::mutex cells_lock_;
  std::vector<TNetDVRDirect*> cells_;
  std::unique_ptr<THttpServer> server_;
  fs::path home_;
  std::string base_;
};

TEST_F(HttpServerTest, DoAnswersEveryCodeWithItsJson) {
  StartServer();
  const std::string host = session_->Host;
  const std::string port = std::to_string(session_->Port);
  EXPECT_EQ(Do("id=10.9.9.9&port=0"), R"({"error_code":8001,"error_msg":"id error"})");
  EXPECT_EQ(Do(""), R"({"error_code":8001,"error_msg":"id error"})");
  EXPECT_EQ(Do("id=" + host + "&port=1"), R"({"error_code":8001,"error_msg":"id error"})");
  EXPECT_EQ(Do("id=127.0.0.9"), R"({"error_code":8010,"id":"127.0.0.9"})");
  // Port 0 or a non-number finds the node whatever its port; no cell shows camera 1 yet.
  EXPECT_EQ(Do("id=" + host + "&port=x"), R"({"error_code":8011,"id":")" + host + "\"}");
  ShowInCell(1);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Do("id=" + host + "&port=" + port), R"({"error_code":8011,"id":")" + host + "\"}");

  ShowInCell(0);
  ASSERT_TRUE(Shown());
  const std::string ok = Do("id=" + host + "&port=" + port);
  const std::string prefix = R"({"error_code":0,"id":")" + host + R"(","imgfile":"http://127.0.0.1:)" +
                             std::to_string(server_->BoundPort()) + "/images/4";
  ASSERT_EQ(ok.rfind(prefix, 0), 0u) << ok;
  const std::string name = ok.substr(ok.find("/images/") + 8, ok.size() - ok.find("/images/") - 8 - 2);
  EXPECT_EQ(name.size(), std::string("401YYMMDDHHMMSS0000.JPG").size()) << name;
  const fs::path picture = home_ / "images" / name;
  EXPECT_EQ(sdktest::ProbeImageSize(picture), "640x360");
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + picture.string() + "'"),
            "mjpeg\n");
  const std::string row = corvel::test::RunSqliteShell(
      corvel::SnapshotIndexFile(), "SELECT LOGHOST, SNO, TYPE FROM Data WHERE FILE = '" + picture.string() + "';");
  EXPECT_EQ(row, host + "|0|4\n");
  // The picture is served back, and HEAD gives its length without a body.
  EXPECT_EQ(Curl("'" + base_ + "/images/" + name + "' | cmp - '" + picture.string() + "' && echo same"), "same\n");
  const std::string head = Curl("-I '" + base_ + "/images/" + name + "'");
  EXPECT_NE(head.find("Content-Length: " + std::to_string(fs::file_size(picture))), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: image/jpeg"), std::string::npos) << head;

  // HTTP/1.0 without a Host header: the name follows three slashes. /DO matches, /do/ is a file.
  const std::string bare = Curl("-0 -H 'Host:' '" + base_ + "/DO?id=" + host + "'");
  EXPECT_EQ(bare.find(R"("imgfile":"http:///images/4)"), bare.find("\"imgfile\"")) << bare;
  EXPECT_NE(bare.find("\"error_code\":0"), std::string::npos) << bare;
  EXPECT_EQ(Code("'" + base_ + "/do/?id=" + host + "'"), "404");

  // A failing player: 8012 and no row.
  ASSERT_TRUE(fs::remove_all(home_ / "images") > 0);
  std::ofstream(home_ / "images") << "a file where the folder should be";
  EXPECT_EQ(Do("id=" + host), R"({"error_code":8012,"id":")" + host + "\"}");
  fs::remove(home_ / "images");

  // A row the index refuses: the picture is not reported as taken.
  const std::string index = corvel::SnapshotIndexFile();
  corvel::test::RunSqliteShell(index, "CREATE TRIGGER refuse BEFORE INSERT ON Data WHEN NEW.LOGHOST = '" + host +
                                          "' BEGIN SELECT RAISE(ABORT, 'refused'); END;\n");
  EXPECT_EQ(Do("id=" + host), R"({"error_code":8012,"id":")" + host + "\"}");
  corvel::test::RunSqliteShell(index, "DROP TRIGGER refuse;\n");
  fs::remove_all(home_ / "images");

  // Twenty at once: twenty whole pictures of their own, each with its one index row.
  std::vector<std::thread> threads;
  std::vector<std::string> answers(20);
  for (int i = 0; i < 20; ++i) threads.emplace_back([&, i] { answers[i] = Do("id=" + host); });
  for (auto& t : threads) t.join();
  std::set<std::string> named;
  for (const auto& a : answers) {
    EXPECT_NE(a.find("\"error_code\":0"), std::string::npos) << a;
    const size_t at = a.find("/images/");
    if (at != std::string::npos) named.insert((home_ / "images" / a.substr(at + 8, a.size() - at - 8 - 2)).string());
  }
  EXPECT_EQ(named.size(), 20u);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(home_ / "images")) {
    EXPECT_EQ(sdktest::ProbeImageSize(e.path()), "640x360") << e.path();
    files.insert(e.path().string());
  }
  EXPECT_EQ(files, named);
  std::string rows, list;
  for (const std::string& f : named) {
    rows += host + "|0|4|" + f + "\n";
    list += (list.empty() ? "'" : ",'") + f + "'";
  }
  EXPECT_EQ(corvel::test::RunSqliteShell(
                index, "SELECT LOGHOST, SNO, TYPE, FILE FROM Data WHERE FILE IN (" + list + ") ORDER BY FILE;\n"),
            rows);
}

TEST_F(HttpServerTest, FilesOnlyFromInsideHome) {
  StartServer();
  const fs::path outside = corvel::test::HomeDir() / "secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_directories(corvel::test::HomeDir() / "homework");
  std::ofstream(corvel::test::HomeDir() / "homework" / "a.txt") << "sibling";
  std::ofstream(home_ / "page.html") << "<p>hi</p>";
  fs::create_directories(home_ / "sub");
  std::error_code ec;
  fs::create_symlink(outside, home_ / "link.txt", ec);
  fs::create_symlink(corvel::test::HomeDir() / "nothing.txt", home_ / "dead.txt", ec);
  fs::create_directory_symlink(corvel::test::HomeDir(), home_ / "up", ec);
  const std::string missing = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
  // Outside home one answer, the one for a missing file, whether the file is there or not: a
  // caller learns nothing of the files outside.
  for (const char* path : {"/none.html", "/sub", "/", "/../secret.txt", "/../nothing.txt", "/%2e%2e/secret.txt",
                           "/..%2fsecret.txt", "/../homework/a.txt", "/link.txt", "/dead.txt", "/up/secret.txt",
                           "/up/nothing.txt", "/%00", "/none/../up/secret.txt", "/m../../up/secret.txt"}) {
    const std::string url = "'" + base_ + path + "'";
    EXPECT_EQ(Code("--path-as-is " + url), "404") << path;
    EXPECT_EQ(Curl("--path-as-is " + url), missing) << path;
  }
  for (const char* path : {"/page.html", "/sub/../page.html", "/%70age.html", "/up/home/page.html"})
    EXPECT_EQ(Code("--path-as-is '" + base_ + path + "'"), "200") << path;
  EXPECT_EQ(Curl("'" + base_ + "/page.html'"), "<p>hi</p>");
  const std::string head = Curl("-I '" + base_ + "/page.html'");
  EXPECT_NE(head.find("Content-Length: 9"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
}

TEST_F(HttpServerTest, TokenAndPeerLimit) {
  THttpServer::TSettings s;
  s.Token = "s3cret";
  s.DoPerMinute = 3;
  StartServer(s);
  std::ofstream(home_ / "page.html") << "x";
  EXPECT_EQ(Code("'" + base_ + "/page.html'"), "403");
  EXPECT_EQ(Code("'" + base_ + "/page.html?token=s3cre'"), "403");
  EXPECT_EQ(Code("'" + base_ + "/page.html?token=s3cret'"), "200");
  EXPECT_EQ(Code("-H 'X-Corvel-Token: s3cret' '" + base_ + "/page.html'"), "200");
  EXPECT_EQ(Code("'" + base_ + "/do?id=x'"), "403");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Code("'" + base_ + "/do?id=x&token=s3cret'"), "200");
  EXPECT_EQ(Code("'" + base_ + "/do?id=x&token=s3cret'"), "429");
  EXPECT_EQ(Code("'" + base_ + "/page.html?token=s3cret'"), "200");  // files stay served
}

TEST(HttpServer, ListensOnLoopbackUnlessSetAndFailsOnABusyPort) {
  THttpServer::TParts parts;
  parts.Home = corvel::test::HomeDir() / "home2";
  THttpServer::TSettings s;
  s.Port = 0;
  THttpServer a(parts, s);
  ASSERT_TRUE(a.Start());
  EXPECT_EQ(s.Address, "127.0.0.1");
  // Room for many connections at once in the listen queue (ss shows its length as Send-Q): a
  // queue of a few drops the rest, and their clients try again only a second later. Only this
  // process's sockets count: another test may listen on the same port of another address.
  const std::string listen = Shell("ss -ltnpH 'sport = :" + std::to_string(a.BoundPort()) +
                                   "' | grep 'pid=" + std::to_string(::getpid()) + ",' | awk '{print $1, $3, $4}'");
  EXPECT_EQ(listen, "LISTEN 128 127.0.0.1:" + std::to_string(a.BoundPort()) + "\n");
  s.Port = a.BoundPort();
  THttpServer b(parts, s);
  EXPECT_FALSE(b.Start());
  EXPECT_EQ(b.BoundPort(), 0);
}

}  // namespace
