// The mail and FTP workers against real servers on loopback: aiosmtpd (smtp-peer) and pyftpdlib
// (ftp-peer); mails are read back by Python's email module.

#include "client/admin/MailCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "compat/atomicfile.h"
#include "testbed/peers/ScriptPeer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::test::HomeDir;
using corvel::test::WaitFor;
using corvel::testbed::FtpPeer;
using corvel::testbed::SmtpPeer;
using corvel::testbed::SocksPeer;
using namespace std::chrono_literals;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::filesystem::path WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  EXPECT_TRUE(compat::WriteFileAtomically(file, bytes));
  return file;
}

std::string Hex(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::string bytes;
  compat::ReadWholeFile(file, &bytes);
  return bytes;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The log's lines per connection (each opens with "CONNECT"), in the order they opened.
std::vector<std::vector<std::string>> PerConnection(const std::vector<std::string>& log) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : log) {
    if (l == "CONNECT")
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(l);
  }
  return out;
}

// Where the first line beginning with prefix stands; lines.size() when none does.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
      lines.begin());
}

// On every connection of a TLS server's log that logged in (its login command starting with
// login), TLS held before it: the peers log "TLS" once the handshake is done.
void ExpectLoginsOnlyUnderTls(const std::vector<std::string>& log, const std::string& login) {
  for (const auto& connection : PerConnection(log)) {
    if (IndexOf(connection, login) == connection.size()) continue;  // no login on it
    EXPECT_LT(IndexOf(connection, "TLS"), IndexOf(connection, login));
  }
}

// The proxy route of the process's environment (what libcurl follows) for one test: every
// protocol through the SOCKS proxy on that port, no exceptions; the old values come back after.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(int socks_port) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("ALL_PROXY", ("socks5://127.0.0.1:" + std::to_string(socks_port)).c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static constexpr const char* kNames[] = {"ALL_PROXY",   "all_proxy",  "ftp_proxy",  "FTP_PROXY",
                                           "NO_PROXY",    "no_proxy",   "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "smtp_proxy", "SMTP_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The environment's route through a SOCKS proxy that leads both the plain server's port and a
// port where nothing listens (so the proxy is the only way out) to the TLS server.
class ProxyToTls {
 public:
  ProxyToTls(int plain_port, int tls_port)
      : proxy_(corvel::test::BinDir(), HomeDir() / "socks", {{plain_port, tls_port}, {closed_.port(), tls_port}}) {}
  bool Start() {
    if (!proxy_.Start()) return false;
    route_.emplace(proxy_.port());
    return true;
  }
  const std::string& error() const { return proxy_.error(); }
  int nowhere() const { return closed_.port(); }
  std::vector<std::string> Log() const { return proxy_.Log(); }

 private:
  const corvel::test::ClosedLoopbackPort closed_;  // held: nothing listens there while the test runs
  SocksPeer proxy_;
  std::optional<ProxyEnvironment> route_;
};

// A mail as Python's email module reads it.
nlohmann::json ReadMail(const std::filesystem::path& eml) {
  const auto script = HomeDir() / "readmail.py";
  WriteFile(script, R"(import sys, json, email, email.policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
body = m.get_body(preferencelist=('plain', 'html'))
out = {"from": str(m["From"]), "reply_to": str(m["Reply-To"]), "to": str(m["To"]), "subject": str(m["Subject"]),
       "x_priority": str(m["X-Priority"]), "importance": str(m["Importance"]),
       "body_type": body.get_content_type(), "body_hex": body.get_payload(decode=True).hex(), "files": []}
for a in m.iter_attachments():
    out["files"].append({"name": a.get_filename(), "type": a.get_content_type(),
                         "hex": a.get_payload(decode=True).hex()})
json.dump(out, open(sys.argv[2], "w"))
)");
  const auto out = HomeDir() / "mail.json";
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + eml.string() + "' '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return nlohmann::json::parse(ReadAll(out), nullptr, false);
}

// A server that lists TLS and then answers its request with a line of its own, or with the start
// of TLS and a close as the handshake begins.
struct TlsNotStarted {
  std::string answer;  // to the TLS request; empty: its start and a broken handshake
  std::string name() const { return answer.empty() ? "broken-handshake" : answer.substr(0, 3); }
  // What the send's error text says.
  std::string reason() const {
    return answer.empty() ? "the TLS handshake failed" : "offered TLS and then did not start it (server: " + answer;
  }
};

class Mail : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(corvel::testbed::MakeTestCertificates(HomeDir() / "certs", &certs_, &error)) << error;
  }
  std::unique_ptr<SmtpPeer> StartPeer(const std::string& name, SmtpPeer::Options options) {
    auto peer = std::make_unique<SmtpPeer>(corvel::test::BinDir(), HomeDir() / name, options);
    EXPECT_TRUE(peer->Start()) << peer->error();
    return peer;
  }
  TMailServerInfo Server(const SmtpPeer& peer, const std::string& user = "alarm", const std::string& pwd = "S3cret") {
    TMailServerInfo s;
    s.Host = "127.0.0.1";
    s.Port = peer.port();
    s.UserName = user;
    s.Password = pwd;
    s.CAFile = certs_.ca.string();
    return s;
  }
  // A server without TLS that takes the login in plain, as old LAN servers do.
  static SmtpPeer::Options PlainAuth() {
    SmtpPeer::Options o;
    o.user = "alarm";
    o.password = "S3cret";
    o.plain_auth = true;
    return o;
  }
  SmtpPeer::Options TlsAuth() const {
    SmtpPeer::Options o;
    o.user = "alarm";
    o.password = "S3cret";
    o.cert = certs_.cert;
    o.key = certs_.key;
    return o;
  }
  corvel::testbed::TestCertificates certs_;
};

TEST_F(Mail, AMailWithItsAttachmentsArrivesWholeOverStartTlsAndAuth) {
  auto peer = StartPeer("smtp", TlsAuth());
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + RandomBytes(3000, 1) + "\xFF\xD9";
  const auto a = WriteFile(HomeDir() / "snap" / "a.jpg", jpeg);
  const auto b = WriteFile(HomeDir() / "snap" / "报警图片.jpg", RandomBytes(1500, 2));
  const std::vector<std::string> files = {a.string(), b.string()};
  const std::vector<std::string> body = {"视频设备 127.0.0.1, 通道 3, 类型 外部报警", "second line", ".a dot line"};
  std::string error;
  ASSERT_EQ(SendMail(Server(*peer), body, "alarm@corvel.test", "Ops <ops@example.test>; boss@example.test",
                     "Alarm Message", "", "", &files, &error),
            0)
      << error;
  ASSERT_EQ(peer->Messages().size(), 1u);
  const auto mail = ReadMail(peer->Messages()[0]);
  ASSERT_FALSE(mail.is_discarded());
  EXPECT_EQ(mail["from"], "alarm@corvel.test");
  EXPECT_EQ(mail["reply_to"], mail["from"]);
  EXPECT_EQ(mail["to"], "ops@example.test, boss@example.test");
  EXPECT_EQ(mail["subject"], "Alarm Message");
  EXPECT_EQ(mail["x_priority"], "2 (High)");
  EXPECT_EQ(mail["importance"], "high");
  EXPECT_EQ(mail["body_type"], "text/plain");
  EXPECT_EQ(mail["body_hex"], Hex(body[0] + "\r\n" + body[1] + "\r\n" + body[2]));
  ASSERT_EQ(mail["files"].size(), 2u);
  EXPECT_EQ(mail["files"][0]["name"], "a.jpg");
  EXPECT_EQ(mail["files"][0]["type"], "image/jpeg");
  EXPECT_EQ(mail["files"][0]["hex"], Hex(jpeg));
  EXPECT_EQ(mail["files"][1]["name"], "报警图片.jpg");
  EXPECT_EQ(mail["files"][1]["hex"], Hex(ReadAll(b)));
  // The login went only under TLS.
  const auto log = peer->Log();
  const auto tls = std::find(log.begin(), log.end(), "STARTTLS");
  const auto auth = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("AUTH", 0) == 0; });
  ASSERT_NE(tls, log.end());
  ASSERT_NE(auth, log.end());
  EXPECT_LT(tls - log.begin(), auth - log.begin());
}

TEST_F(Mail, FailuresAreReportedWithTheServersText) {
  struct Case {
    const char* name;
    SmtpPeer::Options options;
    std::string password;
    bool refuse_plain;
    const char* error_part;  // in the error text
    bool auth_seen;          // the server saw an AUTH command
  };
  SmtpPeer::Options refuse = TlsAuth();
  refuse.refuse_all = true;
  SmtpPeer::Options self_signed = TlsAuth();
  self_signed.cert = certs_.self_cert;
  self_signed.key = certs_.self_key;
  const SmtpPeer::Options plain = PlainAuth();
  // A server (or a man in the middle) that lists STARTTLS and then refuses it gets no password.
  SmtpPeer::Options withdrawn = plain;
  withdrawn.tls_answer = "454 4.7.0 TLS not available due to temporary reason";
  const Case cases[] = {
      {"tls-withdrawn", withdrawn, "S3cret", false, "offered TLS and then did not start it (server: 454", false},
      {"wrong-password", TlsAuth(), "wrong", false, "535", true},
      {"refuse-all", refuse, "S3cret", false, "550 5.7.1 Refused by the test peer", true},
      {"self-signed", self_signed, "S3cret", false, "SSL", false},
      {"plain-refused", plain, "S3cret", true, "TLS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = StartPeer(c.name, c.options);
    TMailServerInfo server = Server(*peer, "alarm", c.password);
    server.RefusePlainLogin = c.refuse_plain;
    std::string error;
    EXPECT_EQ(
        SendMail(server, {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr, &error),
        2);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(error.find("S3cret"), std::string::npos);
    EXPECT_TRUE(peer->Messages().empty());
    EXPECT_EQ(CountLines(peer->Log(), "AUTH") > 0, c.auth_seen);
  }
}

TEST_F(Mail, AnOldPlainLanServerStillTakesMail) {
  const SmtpPeer::Options plain = PlainAuth();
  auto peer = StartPeer("plain", plain);
  std::string error;
  EXPECT_EQ(SendMail(Server(*peer), {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr,
                     &error),
            0)
      << error;
  EXPECT_EQ(peer->Messages().size(), 1u);
  EXPECT_EQ(CountLines(peer->Log(), "STARTTLS"), 0u);  // it lists none: nothing asks for it
  // Without a login nothing asks for AUTH, even where the server offers it.
  EXPECT_EQ(SendMail(Server(*peer, "", ""), {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "",
                     nullptr, &error),
            2);
  EXPECT_EQ(CountLines(peer->Log(), "AUTH PLAIN"), 2u);  // the command and its result, once
}

// A server (or a man in the middle) that lists STARTTLS and answers it with anything but the start
// of TLS, or breaks the handshake, gets neither the login nor the mail, and the mail stays queued.
TEST_F(Mail, AServerListingStartTlsThatDoesNotStartItGetsNoCredentialAndTheMailStaysQueued) {
  for (const TlsNotStarted& c : {TlsNotStarted{"250 ok"}, TlsNotStarted{"354 go ahead"}, TlsNotStarted{""}}) {
    SCOPED_TRACE(c.name());
    SmtpPeer::Options options;
    options.user = "alarm";
    options.password = "S3cret";
    options.plain_auth = true;  // it would take the login in plain
    options.tls_answer = c.answer;
    options.tls_break = c.answer.empty();
    auto peer = StartPeer(c.name(), options);
    TMailServerInfo server = Server(*peer);
    server.Timeout = 5s;
    std::string error;
    EXPECT_EQ(
        SendMail(server, {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr, &error),
        2);
    EXPECT_NE(error.find(c.reason()), std::string::npos) << error;
    EXPECT_EQ(error.find("S3cret"), std::string::npos);
    {
      TMailThread worker;
      worker.SetServer(server, "alarm@corvel.test", "ops@example.test", "Corvel");
      worker.SetRetry({1000, 20ms, 50ms, 1000});
      ASSERT_TRUE(worker.AddMail("alarm text"));
      ASSERT_TRUE(WaitFor([&] { return CountLines(peer->Log(), "STARTTLS") >= 4; }, 60s));
      EXPECT_EQ(worker.QueueCount(), 1u);
    }
    EXPECT_EQ(CountLines(peer->Log(), "AUTH"), 0u);
    EXPECT_EQ(CountLines(peer->Log(), "MAIL"), 0u);
    EXPECT_TRUE(peer->Messages().empty());
  }
}

TEST_F(Mail, ARefusedMailHoldsUpNoOtherAndIsDroppedAfterItsTries) {
  SmtpPeer::Options options = TlsAuth();
  options.refuse_word = "POISON";
  auto peer = StartPeer("smtp", options);
  TMailThread worker;
  worker.SetServer(Server(*peer), "alarm@corvel.test", "ops@example.test", "Corvel");
  worker.SetRetry({3, 100ms, 400ms, 1000});
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> dropped;
  worker.SetOnMailDropped([&](const std::string& text, const std::string& error) {
    std::lock_guard<std::mutex> hold(lock);
    dropped.emplace_back(text, error);
  });
  ASSERT_TRUE(worker.AddMail("POISON first"));
  ASSERT_TRUE(worker.AddMail("second"));
  ASSERT_TRUE(worker.AddMail("third"));
  ASSERT_TRUE(WaitFor([&] { return peer->Messages().size() == 2; }, 30s));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> hold(lock);
        return !dropped.empty();
      },
      30s));
  EXPECT_EQ(worker.QueueCount(), 0u);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].first, "POISON first");
  EXPECT_NE(dropped[0].second.find("550"), std::string::npos) << dropped[0].second;
  EXPECT_EQ(CountLines(peer->Log(), "REFUSED DATA"), 3u);
}

// A burst of 20 alarms while the server is down for 30 s: every mail arrives once, after it.
TEST_F(Mail, ABurstDuringThirtySecondsOfDowntimeLosesNothing) {
  auto peer = StartPeer("smtp", TlsAuth());
  peer->Stop();
  TMailThread worker;  // the default back-off
  worker.SetServer(Server(*peer), "alarm@corvel.test", "ops@example.test", "Corvel");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(worker.AddMail("alarm " + std::to_string(i)));
  std::this_thread::sleep_for(30s);  // the downtime itself, not a wait for a result
  EXPECT_EQ(worker.QueueCount(), 20u);
  ASSERT_TRUE(peer->Start()) << peer->error();
  ASSERT_TRUE(WaitFor([&] { return worker.QueueCount() == 0; }, 120s));
  const auto messages = peer->Messages();
  ASSERT_EQ(messages.size(), 20u);
  std::set<std::string> bodies;
  for (const auto& m : messages) bodies.insert(ReadMail(m)["body_hex"].get<std::string>());
  EXPECT_EQ(bodies.size(), 20u);
}

// Two servers behind one name, one with STARTTLS and one without: each mail's connection lands on
// either, and is judged on what that server said: the TLS one gets the login only under TLS, the
// plain one in plain, and every mail arrives.
TEST_F(Mail, APoolBehindOneNameIsJudgedConnectionByConnection) {
  const SmtpPeer::Options plain = PlainAuth();
  auto plain_peer = StartPeer("plain", plain);
  SmtpPeer::Options tls = TlsAuth();
  tls.host = "127.0.0.2";
  tls.port = plain_peer->port();
  auto tls_peer = StartPeer("tls", tls);
  TMailServerInfo server = Server(*plain_peer);
  server.Host = "localhost";  // the certificate's name
  server.Addresses = {"127.0.0.1", "127.0.0.2"};
  TMailThread worker;
  worker.SetServer(server, "alarm@corvel.test", "ops@example.test", "Corvel");
  worker.SetRetry({3, 20ms, 50ms, 1000});
  size_t sent = 0;
  // Until both servers had mail: each has one chance in two a mail, so 40 leave it to chance
  // once in 2^39.
  while (sent < 40 && (plain_peer->Messages().empty() || tls_peer->Messages().empty())) {
    ASSERT_TRUE(worker.AddMail("pool " + std::to_string(sent++)));
    ASSERT_TRUE(WaitFor([&] { return worker.QueueCount() == 0; }, 30s));
  }
  EXPECT_EQ(plain_peer->Messages().size() + tls_peer->Messages().size(), sent);
  EXPECT_FALSE(plain_peer->Messages().empty());
  EXPECT_FALSE(tls_peer->Messages().empty());
  ExpectLoginsOnlyUnderTls(tls_peer->Log(), "AUTH");
  EXPECT_GE(CountLines(tls_peer->Log(), "AUTH PLAIN OK"), 1u);
  EXPECT_EQ(CountLines(plain_peer->Log(), "STARTTLS"), 0u);
  EXPECT_GE(CountLines(plain_peer->Log(), "AUTH PLAIN"), 1u);
}

// The session's route is the environment's proxy: a SOCKS proxy that leads to a server with
// STARTTLS while the direct route leads to a plain one gets the mail over TLS, login after it; and
// where the proxy is the only way out, the mail goes through it.
TEST_F(Mail, TheProxyRouteIsTheOneJudgedAndItCarriesTheMail) {
  const SmtpPeer::Options plain = PlainAuth();
  auto plain_peer = StartPeer("plain", plain);
  auto tls_peer = StartPeer("tls", TlsAuth());
  ProxyToTls proxy(plain_peer->port(), tls_peer->port());
  ASSERT_TRUE(proxy.Start()) << proxy.error();
  const int nowhere = proxy.nowhere();
  for (const int port : {plain_peer->port(), nowhere}) {
    SCOPED_TRACE(port == nowhere ? "the proxy only" : "the proxy to TLS, the direct route plain");
    TMailServerInfo server = Server(*tls_peer);
    server.Port = port;
    std::string error;
    EXPECT_EQ(
        SendMail(server, {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr, &error),
        0)
        << error;
  }
  EXPECT_EQ(tls_peer->Messages().size(), 2u);
  EXPECT_TRUE(plain_peer->Log().empty());  // never reached, not even looked at
  EXPECT_EQ(PerConnection(tls_peer->Log()).size(), 2u);
  ExpectLoginsOnlyUnderTls(tls_peer->Log(), "AUTH PLAIN");
  EXPECT_EQ(CountLines(tls_peer->Log(), "AUTH PLAIN OK"), 2u);
  EXPECT_EQ(CountLines(proxy.Log(), "CONNECT 127.0.0.1:" + std::to_string(nowhere) +
                                        " -> 127.0.0.1:" + std::to_string(tls_peer->port())),
            1u);
}

// ---- FTP

class Ftp : public ::testing::Test {
 protected:
  // An FTPS server's options with this test's certificates (made on first use; certs_.ca for the
  // client's trust).
  FtpPeer::Options Ftps() {
    if (certs_.ca.empty()) {
      std::string error;
      EXPECT_TRUE(corvel::testbed::MakeTestCertificates(HomeDir() / "certs", &certs_, &error)) << error;
    }
    FtpPeer::Options o;
    o.cert = certs_.cert;
    o.key = certs_.key;
    return o;
  }
  std::unique_ptr<FtpPeer> StartPeer(FtpPeer::Options options = {}, const std::string& name = "ftp") {
    auto peer = std::make_unique<FtpPeer>(corvel::test::BinDir(), HomeDir() / name, options);
    EXPECT_TRUE(peer->Start()) << peer->error();
    return peer;
  }
  static TFTPThread::TTimings Fast() {
    TFTPThread::TTimings t;
    t.FirstWait = 0ms;
    t.Interval = 50ms;
    t.ConnectFailWait = 50ms;
    t.BeforeQuit = 0ms;
    return t;
  }
  static TFTPServerInfo Server(const FtpPeer& peer, const std::string& password = "password") {
    TFTPServerInfo s;
    s.Host = "127.0.0.1";
    s.Port = peer.port();
    s.UserName = "user";
    s.Password = password;
    return s;
  }
  const std::filesystem::path queue_file_ = HomeDir() / "FTPInfo.dat";
  corvel::testbed::TestCertificates certs_;
};

TEST_F(Ftp, UploadsByteIdenticalIntoHostAndDateMadeLevelByLevel) {
  auto peer = StartPeer();
  const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(300000, 3));
  const auto b = WriteFile(HomeDir() / "rec" / "报警 01.jpg", RandomBytes(5000, 4));
  TFTPThread worker(queue_file_, Fast());
  ASSERT_TRUE(worker.AddFile(a.string(), "127.0.0.1\\2026-12-18", true));
  ASSERT_TRUE(worker.AddFile(b.string(), "127.0.0.1\\2026-12-18", true));
  worker.SetServer(Server(*peer));
  ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
  const auto folder = peer->root() / "127.0.0.1" / "2026-12-18";
  EXPECT_EQ(ReadAll(folder / "a.bin"), ReadAll(a));
  EXPECT_EQ(ReadAll(folder / "报警 01.jpg"), ReadAll(b));
  // The levels were made one after the other under the root.
  const auto log = peer->Log();
  std::vector<std::string> walk;
  for (const auto& l : log)
    if (l.rfind("CWD", 0) == 0 || l.rfind("MKD", 0) == 0) walk.push_back(l);
  // "/" at the login, "/" again before the levels.
  const std::vector<std::string> want = {"CWD /",         "CWD /",          "CWD 127.0.0.1",  "MKD 127.0.0.1",
                                         "CWD 127.0.0.1", "CWD 2026-12-18", "MKD 2026-12-18", "CWD 2026-12-18"};
  ASSERT_GE(walk.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(walk.begin(), walk.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(CountLines(log, "PASV"), CountLines(log, "STOR"));
  EXPECT_EQ(CountLines(log, "EPSV"), 0u);
  // Its FEAT (on the session's connection, first) lists no TLS and it refuses AUTH TLS, as a server
  // without TLS does: then the plain login.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
            (std::vector<std::string>{"CONNECT", "FEAT", "AUTH TLS", "AUTH SSL", "USER user"}));
  EXPECT_GE(CountLines(log, "PASS"), 1u);
}

TEST_F(Ftp, ALargerRemoteFileMeansNoStorAndAShorterOneIsReplaced) {
  auto peer = StartPeer();
  const auto folder = peer->root() / "h" / "d";
  WriteFile(folder / "big.bin", RandomBytes(2000, 5));
  WriteFile(folder / "short.bin", RandomBytes(100, 6));
  const auto big = WriteFile(HomeDir() / "rec" / "big.bin", RandomBytes(1000, 7));
  const auto shorter = WriteFile(HomeDir() / "rec" / "short.bin", RandomBytes(4000, 8));
  TFTPThread worker(queue_file_, Fast());
  worker.AddFile(big.string(), "h\\d", true);
  worker.AddFile(shorter.string(), "h\\d", true);
  worker.SetServer(Server(*peer));
  ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
  EXPECT_EQ(ReadAll(folder / "big.bin"), RandomBytes(2000, 5));
  EXPECT_EQ(ReadAll(folder / "short.bin"), ReadAll(shorter));
  EXPECT_EQ(CountLines(peer->Log(), "STOR big.bin"), 0u);
  EXPECT_EQ(CountLines(peer->Log(), "STOR short.bin"), 1u);
}

TEST_F(Ftp, TheQueueSurvivesARestartAndADeletedFileLeavesIt) {
  const auto kept = WriteFile(HomeDir() / "rec" / "kept.bin", RandomBytes(1000, 9));
  const auto gone = WriteFile(HomeDir() / "rec" / "gone.bin", RandomBytes(1000, 10));
  {
    TFTPThread worker(queue_file_, Fast());  // no server yet: nothing is tried
    worker.AddFile(kept.string(), "h\\d", true);
    worker.AddFile(gone.string(), "h\\d", true);
    ASSERT_TRUE(WaitFor([&] { return worker.Cycles() >= 2; }, 10s));
  }
  EXPECT_EQ(mailcore::TFileInfo(queue_file_).List().size(), 2u);
  std::filesystem::remove(gone);
  auto peer = StartPeer();
  TFTPThread worker(queue_file_, Fast());
  worker.SetServer(Server(*peer));
  ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
  EXPECT_EQ(ReadAll(peer->root() / "h" / "d" / "kept.bin"), ReadAll(kept));
  EXPECT_EQ(CountLines(peer->Log(), "STOR gone.bin"), 0u);
}

TEST_F(Ftp, WithoutSizeEachFileIsUploadedOnce) {
  FtpPeer::Options options;
  options.no_size = true;
  auto peer = StartPeer(options);
  const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(7000, 11));
  const auto b = WriteFile(HomeDir() / "rec" / "b.bin", RandomBytes(9000, 12));
  TFTPThread worker(queue_file_, Fast());
  worker.AddFile(a.string(), "h\\d", true);
  worker.AddFile(b.string(), "h\\d", true);
  worker.SetServer(Server(*peer));
  ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
  const int64_t after = worker.Cycles();
  ASSERT_TRUE(WaitFor([&] { return worker.Cycles() >= after + 3; }, 30s));
  EXPECT_EQ(CountLines(peer->Log(), "STOR a.bin"), 1u);
  EXPECT_EQ(CountLines(peer->Log(), "STOR b.bin"), 1u);
  EXPECT_EQ(ReadAll(peer->root() / "h" / "d" / "b.bin"), ReadAll(b));
}

TEST_F(Ftp, ARefusedLoginAndAnUnwritableFolderAreReportedAndRetried) {
  FtpPeer::Options options;
  options.read_only = {"locked"};
  auto peer = StartPeer(options);
  const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(2000, 13));
  const auto b = WriteFile(HomeDir() / "rec" / "b.bin", RandomBytes(2000, 14));
  TFTPThread worker(queue_file_, Fast());
  worker.AddFile(a.string(), "h\\d", true);
  worker.AddFile(b.string(), "locked", true);
  worker.SetServer(Server(*peer, "wrong"));
  ASSERT_TRUE(WaitFor([&] { return CountLines(peer->Log(), "PASS") >= 2; }, 30s));
  EXPECT_NE(worker.LastError().find("530"), std::string::npos) << worker.LastError();
  EXPECT_EQ(worker.LastError().find("wrong"), std::string::npos);
  EXPECT_EQ(mailcore::TFileInfo(queue_file_).List().size(), 2u);

  worker.SetServer(Server(*peer));
  ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().size() == 1; }, 30s));
  ASSERT_TRUE(WaitFor([&] { return CountLines(peer->Log(), "STOR b.bin") >= 2; }, 30s));
  EXPECT_NE(worker.LastError().find("put file b.bin fail"), std::string::npos) << worker.LastError();
  EXPECT_EQ(mailcore::TFileInfo(queue_file_).List()[0].first, b.string());
  EXPECT_FALSE(std::filesystem::exists(peer->root() / "locked" / "b.bin"));
}

TEST_F(Ftp, FtpsIsUsedWhereverItWorksListedOrNotAndItsCertificateIsChecked) {
  const FtpPeer::Options good = Ftps();
  const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(50000, 15));

  FtpPeer::Options self_signed;
  self_signed.cert = certs_.self_cert;
  self_signed.key = certs_.self_key;
  auto bad = StartPeer(self_signed, "self");
  {
    TFTPThread worker(queue_file_, Fast());
    worker.AddFile(a.string(), "h\\d", true);
    TFTPServerInfo server = Server(*bad);
    server.CAFile = certs_.ca.string();
    worker.SetServer(server);
    ASSERT_TRUE(WaitFor([&] { return worker.Cycles() >= 2 && CountLines(bad->Log(), "AUTH TLS") >= 2; }, 30s));
    EXPECT_NE(worker.LastError().find("ftp connect fail"), std::string::npos) << worker.LastError();
    EXPECT_EQ(CountLines(bad->Log(), "USER"), 0u);  // no login over the unchecked connection
  }

  // One that lists AUTH TLS in its FEAT, and one that does FTPS without listing it: both get TLS.
  for (const bool unlisted : {false, true}) {
    SCOPED_TRACE(unlisted ? "unlisted" : "listed");
    FtpPeer::Options options = good;
    options.tls_unlisted = unlisted;
    auto peer = StartPeer(options, unlisted ? "unlisted" : "listed");
    TFTPThread worker(queue_file_, Fast());
    worker.AddFile(a.string(), "h\\d", true);
    TFTPServerInfo server = Server(*peer);
    server.CAFile = certs_.ca.string();
    worker.SetServer(server);
    ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
    EXPECT_EQ(ReadAll(peer->root() / "h" / "d" / "a.bin"), ReadAll(a));
    // The session's connection: FEAT, TLS, and only then its USER; the files' connections under
    // TLS too.
    const auto log = peer->Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"CONNECT", "FEAT", "AUTH TLS", "TLS", "USER user"}));
    EXPECT_GE(CountLines(log, "PROT P"), 1u);
  }
}

TEST_F(Ftp, APasswordNeverGoesInPlainTextWhenThatIsRefused) {
  auto peer = StartPeer();
  const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(100, 16));
  TFTPThread worker(queue_file_, Fast());
  worker.AddFile(a.string(), "h\\d", true);
  TFTPServerInfo server = Server(*peer);
  server.RefusePlainLogin = true;
  worker.SetServer(server);
  ASSERT_TRUE(WaitFor([&] { return worker.Cycles() >= 2; }, 30s));
  EXPECT_EQ(CountLines(peer->Log(), "PASS"), 0u);
  EXPECT_EQ(mailcore::TFileInfo(queue_file_).List().size(), 1u);
}

// A server (or a man in the middle) that lists AUTH TLS and answers it with anything but 234, or
// breaks the handshake, gets no login, cycle after cycle, and the file stays queued.
TEST_F(Ftp, AServerListingAuthTlsThatDoesNotStartItGetsNoCredentialAndTheFileStaysQueued) {
  for (const TlsNotStarted& c :
       {TlsNotStarted{"200 ok"}, TlsNotStarted{"534 Request denied for policy reasons."}, TlsNotStarted{""}}) {
    SCOPED_TRACE(c.name());
    FtpPeer::Options options;
    options.tls_answer = c.answer;
    options.tls_break = c.answer.empty();
    auto peer = StartPeer(options, c.name());
    const auto a = WriteFile(HomeDir() / "rec" / "a.bin", RandomBytes(100, 17));
    const auto queue = HomeDir() / (c.name() + ".dat");
    {
      TFTPThread worker(queue, Fast());
      worker.AddFile(a.string(), "h\\d", true);
      worker.SetServer(Server(*peer));
      // Two cycles, each ended before the login.
      ASSERT_TRUE(WaitFor([&] { return worker.Cycles() >= 2 && CountLines(peer->Log(), "AUTH TLS") >= 2; }, 60s));
      EXPECT_NE(worker.LastError().find("ftp connect fail"), std::string::npos) << worker.LastError();
      EXPECT_NE(worker.LastError().find(c.reason()), std::string::npos) << worker.LastError();
    }
    EXPECT_EQ(CountLines(peer->Log(), "USER"), 0u);
    EXPECT_EQ(CountLines(peer->Log(), "PASS"), 0u);
    EXPECT_EQ(mailcore::TFileInfo(queue).List().size(), 1u);
  }
}

// Two servers behind one name, one with FTPS and one without: each cycle's connection is judged
// on what its own server said, the login under TLS on the one, in plain on the other, and every
// file arrives.
TEST_F(Ftp, APoolBehindOneNameIsJudgedConnectionByConnection) {
  auto plain_peer = StartPeer({}, "plain");
  FtpPeer::Options tls = Ftps();
  tls.host = "127.0.0.2";
  tls.port = plain_peer->port();
  auto tls_peer = StartPeer(tls, "tls");
  TFTPServerInfo server = Server(*plain_peer);
  server.Host = "localhost";
  server.Addresses = {"127.0.0.1", "127.0.0.2"};
  server.CAFile = certs_.ca.string();
  TFTPThread worker(queue_file_, Fast());
  worker.SetServer(server);
  auto received = [](const FtpPeer& peer) { return CountLines(peer.Log(), "RECEIVED"); };
  int files = 0;
  while (files < 40 && (received(*plain_peer) == 0 || received(*tls_peer) == 0)) {
    const auto file = WriteFile(HomeDir() / "rec" / ("f" + std::to_string(files) + ".bin"), RandomBytes(500, files));
    ++files;
    ASSERT_TRUE(worker.AddFile(file.string(), "h\\d", true));
    ASSERT_TRUE(WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s)) << worker.LastError();
  }
  EXPECT_EQ(received(*plain_peer) + received(*tls_peer), static_cast<size_t>(files));
  EXPECT_GE(received(*plain_peer), 1u);
  EXPECT_GE(received(*tls_peer), 1u);
  ExpectLoginsOnlyUnderTls(tls_peer->Log(), "USER");
  EXPECT_EQ(CountLines(plain_peer->Log(), "TLS"), 0u);
}

// The session's route is the environment's proxy: a SOCKS proxy that leads to an FTPS server while
// the direct route leads to a plain one gets the files over TLS; where the proxy is the only way
// out, they go through it.
TEST_F(Ftp, TheProxyRouteIsTheOneJudgedAndItCarriesTheFiles) {
  auto plain_peer = StartPeer({}, "plain");
  auto tls_peer = StartPeer(Ftps(), "tls");
  ProxyToTls proxy(plain_peer->port(), tls_peer->port());
  ASSERT_TRUE(proxy.Start()) << proxy.error();
  const int nowhere = proxy.nowhere();
  int n = 0;
  for (const int port : {plain_peer->port(), nowhere}) {
    SCOPED_TRACE(port == nowhere ? "the proxy only" : "the proxy to TLS, the direct route plain");
    const std::string name = "f" + std::to_string(n++) + ".bin";
    const auto file = WriteFile(HomeDir() / "rec" / name, RandomBytes(30000, static_cast<unsigned>(port)));
    TFTPThread worker(queue_file_, Fast());
    ASSERT_TRUE(worker.AddFile(file.string(), "h\\d", true));
    TFTPServerInfo server = Server(*tls_peer);
    server.Port = port;
    server.CAFile = certs_.ca.string();
    worker.SetServer(server);
    const bool done = WaitFor([&] { return mailcore::TFileInfo(queue_file_).List().empty(); }, 30s);
    ExpectLoginsOnlyUnderTls(tls_peer->Log(), "USER");
    EXPECT_EQ(CountLines(tls_peer->Log(), "PROT P"), CountLines(tls_peer->Log(), "USER"));  // the files' too
    ASSERT_TRUE(done) << worker.LastError();
    EXPECT_EQ(ReadAll(tls_peer->root() / "h" / "d" / name), ReadAll(file));
  }
  EXPECT_TRUE(plain_peer->Log().empty());  // never reached, not even looked at
}

}  // namespace
