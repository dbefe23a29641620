// The update list fetched from a cpp-httplib server on 127.0.0.1 through Webfetch, over HTTP and
// over HTTPS with a self-signed certificate.

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "client/core/UpdateList.h"
#include "compat/codepage.h"
#include "sdk/Webfetch/Webfetch.h"
#include "tests/support/TestHome.h"

namespace {

using corvel::TSoftUpdateInfo;

// The item attributes go inside the ITEM tag and the children between its tags. Nothing is
// converted here, so text beyond ASCII must already be GB2312 bytes, as the declaration says.
std::string List(const std::string& item_attrs, const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<UPDATE><ITEM " + item_attrs + ">" + children +
         "</ITEM></UPDATE>";
}

// The two language blocks differ in wording and in length, three lines against two, so a reader
// that took the wrong one would show in the joined text.
const std::string kFull = List(
    "FILESIZE=\"123456\" FILENAME=\"http://127.0.0.1/Corvel.cab\" VER=\"V2.1.10\" REQVER=\"2.0.0\" "
    "UPDATETIME=\"45000.5\" MEMO=\"fixes\" MD5=\"d41d8cd98f00b204e9800998ecf8427e\"",
    "<INFO><L1>one</L1><L2>two</L2><L3>three</L3></INFO><INFO_ENG><L1>first</L1><L2>second</L2></INFO_ENG>");

// A server of fixed answers on a port the kernel chooses, stopped and joined at the end.
template <class Server>
class Running {
 public:
  // Whatever the server type needs is passed on: nothing for the plain server, the certificate and
  // key paths for the SSL one.
  template <class... Args>
  explicit Running(Args&&... args) : server_(std::forward<Args>(args)...) {}
  // The stop makes listen_after_bind return, which lets the join end. Without the join, destroying
  // a running std::thread would terminate the program; the joinable check covers an object that
  // was never started.
  ~Running() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Server& server() { return server_; }
  // The bind happens on the calling thread, so the port is known before the loop begins. The
  // thread keeps this object's address, so the object must stay in place until the destructor has
  // joined it.
  int Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens from the bind on: a request before the loop runs waits in the backlog.
    return port_;
  }
  // The handler keeps its own copy of the body, because it runs later on a server thread, when a
  // temporary passed by the caller is gone.
  void Serve(const std::string& path, const std::string& body) {
    server_.Get(path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/xml"); });
  }

 private:
  Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Googletest makes a new fixture for each test, so each has its own server and port. The paths are
// registered before Start, so the lists are in place when the first request arrives.
class UpdateListTest : public testing::Test {
 protected:
  void SetUp() override {
    // The literals here are UTF-8, while List declares gb2312, so they are converted before they
    // become part of a body.
    const std::string gb = compat::Utf8ToGb2312("<L1>修正了录像</L1><L2>摄像机01</L2>");
    http_.Serve("/full", kFull);
    http_.Serve("/no-eng", List("VER=\"2.2\"", "<INFO><L1>only</L1></INFO>"));
    http_.Serve("/gb2312",
                List("VER=\"2.2\" MEMO=\"" + compat::Utf8ToGb2312("说明") + "\"", "<INFO>" + gb + "</INFO>"));
    http_.Serve("/comma", List("UPDATETIME=\"45000,25\"", "<INFO><L1>x</L1></INFO>"));
    http_.Serve("/dot", List("UPDATETIME=\"45000.25\"", "<INFO><L1>x</L1></INFO>"));
    http_.Serve("/missing", List("", "<INFO><L1>x</L1></INFO>"));
    // The two closing tags after the children take 16 bytes, so cutting 20 also takes the last
    // four of the INFO_ENG end tag. The INFO block asked for is still whole, and the list must
    // fail all the same.
    http_.Serve("/half", kFull.substr(0, kFull.size() - 20));
    http_.Serve("/no-item", "<?xml version=\"1.0\"?><UPDATE><OTHER/></UPDATE>");
    http_.Serve("/empty-root", "<?xml version=\"1.0\"?><UPDATE/>");
    // A well-formed list padded past the 4096 bytes the client takes.
    http_.Serve("/5000", List("MEMO=\"" + std::string(5000, 'm') + "\"", "<INFO><L1>x</L1></INFO>"));
    port_ = http_.Start();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  Running<httplib::Server> http_;
  int port_ = 0;
};

TEST_F(UpdateListTest, ReadsEveryFieldAndJoinsTheLinesOfTheChosenLanguage) {
  TSoftUpdateInfo info;
  ASSERT_TRUE(corvel::FetchUpdateInfo(Url("/full"), info, false));
  EXPECT_EQ(info.Info, "one\r\ntwo\r\nthree");
  EXPECT_EQ(info.FILESIZE, 123456u);
  EXPECT_EQ(info.FILENAME, "http://127.0.0.1/Corvel.cab");
  EXPECT_EQ(info.VER, "V2.1.10");
  EXPECT_EQ(info.REQVER, "2.0.0");
  EXPECT_DOUBLE_EQ(info.UPDATETIME, 45000.5);
  EXPECT_EQ(info.MEMO, "fixes");
  EXPECT_EQ(info.MD5, "d41d8cd98f00b204e9800998ecf8427e");
  // The same record is filled a second time and ends with the two English lines alone: Info is
  // replaced, not appended to.
  ASSERT_TRUE(corvel::FetchUpdateInfo(Url("/full"), info, true));
  EXPECT_EQ(info.Info, "first\r\nsecond");
}

TEST_F(UpdateListTest, ListsWithoutTheAskedLanguageOrThatAreBrokenGiveFalseAndLeaveTheOffer) {
  struct Case {
    const char* path;
    bool english;
    bool expected;
  };
  const Case cases[] = {
      {"/no-eng", true, false},        {"/no-eng", false, true},      {"/half", false, false},
      {"/no-item", false, false},      {"/empty-root", false, false}, {"/5000", false, false},
      {"/nothing-here", false, false},
  };
  for (const Case& c : cases) {
    TSoftUpdateInfo info;
    info.VER = "kept";
    EXPECT_EQ(corvel::FetchUpdateInfo(Url(c.path), info, c.english), c.expected) << c.path;
    // The marker is checked on failures only, since a successful /no-eng fetch puts 2.2 in its
    // place.
    if (!c.expected) {
      EXPECT_EQ(info.VER, "kept") << c.path;
    }
  }
  // Nothing listens on the port once the server is gone: a failed fetch, not a hang.
  TSoftUpdateInfo info;
  EXPECT_FALSE(corvel::FetchUpdateInfo("http://127.0.0.1:1/list.xml", info, false));
}

TEST_F(UpdateListTest, Gb2312TextsDecodeAndBothDecimalMarksRead) {
  TSoftUpdateInfo info;
  ASSERT_TRUE(corvel::FetchUpdateInfo(Url("/gb2312"), info, false));
  EXPECT_EQ(info.Info, "修正了录像\r\n摄像机01");
  EXPECT_EQ(info.MEMO, "说明");
  for (const char* path : {"/comma", "/dot"}) {
    ASSERT_TRUE(corvel::FetchUpdateInfo(Url(path), info, false)) << path;
    EXPECT_DOUBLE_EQ(info.UPDATETIME, 45000.25) << path;
  }
  // UPDATETIME still holds 45000.25 from /dot, so the zero below shows that an absent attribute
  // resets its field instead of leaving the old value.
  ASSERT_TRUE(corvel::FetchUpdateInfo(Url("/missing"), info, false));
  EXPECT_EQ(info.FILESIZE, 0u);
  EXPECT_EQ(info.VER, "");
  EXPECT_EQ(info.UPDATETIME, 0);
}

TEST_F(UpdateListTest, HttpGetTextGivesTheBodyOrNothing) {
  EXPECT_EQ(corvel::HttpGetText(Url("/full")), kFull);
  // A body over the limit gives an empty string, not its first 4096 bytes.
  EXPECT_EQ(corvel::HttpGetText(Url("/5000")), "");
  EXPECT_EQ(corvel::HttpGetText(Url("/nothing-here")), "");
}

// HTTPS: a self-signed certificate for 127.0.0.1 is refused until its authority is configured.
TEST(UpdateListHttpsTest, ASelfSignedServerIsRefusedUnlessItsAuthorityIsConfigured) {
  const auto dir = corvel::test::HomeDir();
  const std::string cert = (dir / "server.pem").string(), key = (dir / "server.key").string();
  // The key is left without a passphrase (-nodes) so that the server can open it unattended. The
  // address stands in subjectAltName as an IP entry, which is what a client compares when the URL
  // names an address.
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Running<httplib::SSLServer> https(cert.c_str(), key.c_str());
  https.Serve("/list.xml", kFull);
  const int port = https.Start();
  ASSERT_GT(port, 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/list.xml";

  // A value inherited from the environment could let the first fetch succeed, so it is cleared.
  // Between the two fetches only this variable changes, and it must take effect within the running
  // process.
  unsetenv("CORVEL_CA_FILE");
  TSoftUpdateInfo info;
  EXPECT_FALSE(corvel::FetchUpdateInfo(url, info, false));
  setenv("CORVEL_CA_FILE", cert.c_str(), 1);
  EXPECT_TRUE(corvel::FetchUpdateInfo(url, info, false));
  EXPECT_EQ(info.VER, "V2.1.10");

  // A redirect keeps to https; one to plain http is a failure that says so.
  Running<httplib::Server> http;
  http.Serve("/list.xml", kFull);
  const int http_port = http.Start();
  auto redirect = [&](const std::string& from, const std::string& to) {
    https.server().Get(from, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
  };
  redirect("/to-http", "http://127.0.0.1:" + std::to_string(http_port) + "/list.xml");
  // A target with only a path is resolved against the server that sent it, so the scheme stays
  // https.
  redirect("/to-https", "/list.xml");
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  char buffer[4096];
  // The size goes in as the room in the buffer and comes back as the length of the text, which on
  // failure is the error message. It is therefore set again before the next call.
  int32_t size = sizeof buffer;
  EXPECT_EQ(HTTPGet((base + "/to-http").c_str(), buffer, &size, 0), 0);
  EXPECT_NE(std::string(buffer, static_cast<size_t>(size)).find("redirect from https to plain http refused"),
            std::string::npos)
      << std::string(buffer, static_cast<size_t>(size));
  EXPECT_FALSE(corvel::FetchUpdateInfo(base + "/to-http", info, false));
  size = sizeof buffer;
  EXPECT_EQ(HTTPGet((base + "/to-https").c_str(), buffer, &size, 0), 1);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), kFull);
  // The variable belongs to the whole process, so it is removed for the tests that run after this
  // one.
  unsetenv("CORVEL_CA_FILE");
}

}  // namespace
