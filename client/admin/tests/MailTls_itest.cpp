// The mail and FTP dialogues before the login, step by step, against a scripted server on
// loopback (dialogue-peer): for the greeting, EHLO or FEAT, the TLS request and the handshake,
// each class of answer, with TLS listed and not. Where the server listed TLS, no credential may
// leave before TLS holds (and TLS never holds with this peer); only a server that lists none
// gets the plain login.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "client/admin/MailCore.h"
#include "compat/atomicfile.h"
#include "testbed/peers/ScriptPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::test::HomeDir;
using corvel::testbed::DialoguePeer;
using namespace std::chrono_literals;

// Long enough for a loaded machine to answer, short enough for the silent rows.
constexpr auto kTimeout = 3000ms;

struct Row {
  std::string name;
  DialoguePeer::Options script;
  bool ok;             // the mail was taken / the login went through
  bool login;          // a credential went (in plain: only where nothing was listed)
  std::string reason;  // in the error text when not ok
};

// One answer of each class, and the three misbehaviours.
struct Answer {
  const char* what;
  std::string action;
};

std::vector<Answer> Classes(const std::string& two_hundred, const std::string& three_hundred) {
  return {{"1xx", "150 wait"},
          {"2xx", two_hundred},
          {"3xx", three_hundred},
          {"4xx", "450 not now"},
          {"5xx", "554 no"},
          {"close", DialoguePeer::kClose},
          {"garbage", DialoguePeer::kGarbage},
          {"silence", DialoguePeer::kSilence}};
}

// What the client names for each misbehaviour of the server before the session's login.
std::string ProbeReason(const std::string& step, const Answer& a) {
  if (a.action == DialoguePeer::kClose) return step + ": the connection closed";
  if (a.action == DialoguePeer::kGarbage) return step + ": not a reply";
  if (a.action == DialoguePeer::kSilence) return step + ": no answer within 3000 ms";
  return step + ": the server answered \"" + a.action + "\"";
}

// What differs between the two protocols' dialogues.
struct Dialect {
  const char* protocol;
  const char* list;      // the command that lists TLS: EHLO, FEAT
  const char* tls;       // the TLS request as the script names it: STARTTLS, AUTH
  const char* tls_name;  // and as the error text does
  std::string listed, unlisted;
  const char* greeting_2xx;  // answers of a class that are not the expected ones
  const char* other_3xx;
  const char* tls_2xx;
  const char* tls_3xx;
  bool tls_3xx_starts;        // libcurl takes 334 to AUTH TLS for a start: the handshake must then hold
  bool unknown_list_logs_in;  // a server without the command: FTP logs in plain, SMTP goes by HELO
};

std::vector<Row> Rows(const Dialect& d) {
  std::vector<Row> rows;
  auto script = [&](std::map<std::string, std::string> answers, std::string greeting = {},
                    std::string hello = DialoguePeer::kClose) {
    return DialoguePeer::Options{d.protocol, std::move(greeting), std::move(answers), std::move(hello)};
  };
  const std::string list = d.list, tls = d.tls;
  for (const Answer& a : Classes(d.greeting_2xx, d.other_3xx)) {
    for (const auto& [what, listing] : {std::pair{"listed", d.listed}, std::pair{"unlisted", d.unlisted}})
      rows.push_back({"greeting " + std::string(a.what) + ", TLS " + what, script({{list, listing}}, a.action), false,
                      false, ProbeReason("greeting", a)});
  }
  for (const Answer& a : Classes("", d.other_3xx)) {
    if (a.action.empty()) continue;  // the 2xx answers are the rows below
    // A server that does not know the command lists nothing.
    const bool unknown = a.what == std::string("5xx");
    rows.push_back({list + " " + a.what, script({{list, a.action}}), unknown, unknown && d.unknown_list_logs_in,
                    unknown ? "" : ProbeReason(list, a)});
  }
  rows.push_back({list + " 2xx, TLS unlisted", script({{list, d.unlisted}}), true, true, ""});
  for (const Answer& a : Classes(d.tls_2xx, d.tls_3xx)) {
    const std::string reason = a.action[0] == '<' ? "no answer to " + std::string(d.tls_name)
                               : a.action[0] == '3' && d.tls_3xx_starts
                                   ? "the TLS handshake failed"
                                   : "offered TLS and then did not start it (server: " + a.action + ")";
    rows.push_back({std::string(d.tls_name) + " " + a.what + ", TLS listed",
                    script({{list, d.listed}, {tls, a.action}}), false, false, reason});
    rows.push_back({std::string(d.tls_name) + " " + a.what + ", TLS unlisted",
                    script({{list, d.unlisted}, {tls, a.action}}), true, true, ""});
  }
  for (const Answer& a : Classes(d.tls_2xx, d.tls_3xx)) {
    rows.push_back({"handshake " + std::string(a.what) + ", TLS listed", script({{list, d.listed}}, {}, a.action),
                    false, false, "the TLS handshake failed"});
    rows.push_back({"handshake " + std::string(a.what) + ", TLS unlisted", script({{list, d.unlisted}}, {}, a.action),
                    true, true, ""});
  }
  return rows;
}

const Dialect kMail = {"smtp",
                       "EHLO",
                       "STARTTLS",
                       "STARTTLS",
                       "250-peer\n250-AUTH PLAIN\n250 STARTTLS",
                       "250-peer\n250 AUTH PLAIN",
                       "250 hello",
                       "354 what",
                       "250 ok",
                       "354 go ahead",
                       false,
                       false};
const Dialect kFtp = {"ftp",
                      "FEAT",
                      "AUTH",
                      "AUTH TLS",
                      "211-Features:\n AUTH TLS\n SIZE\n211 End",
                      "211-Features:\n SIZE\n211 End",
                      "200 hello",
                      "331 what",
                      "200 ok",
                      "334 go on",
                      true,
                      true};

bool StartsWith(const std::string& line, const char* prefix) {
  return line.size() >= std::strlen(prefix) && std::equal(prefix, prefix + std::strlen(prefix), line.begin(),
                                                          [](char a, char b) { return a == std::toupper(b); });
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

void RunMailRow(const Row& row, const std::filesystem::path& folder) {
  SCOPED_TRACE("mail: " + row.name);
  DialoguePeer peer(corvel::test::BinDir(), folder, row.script);
  ASSERT_TRUE(peer.Start()) << peer.error();
  TMailServerInfo server;
  server.Host = "127.0.0.1";
  server.Port = peer.port();
  server.UserName = "alarm";
  server.Password = "S3cret";
  server.Timeout = kTimeout;
  std::string error;
  const int rc =
      SendMail(server, {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr, &error);
  const auto log = peer.Log();
  EXPECT_EQ(rc, row.ok ? 0 : 2) << error << "\n" << Joined(log);
  if (!row.ok) {
    EXPECT_NE(error.find(row.reason), std::string::npos) << "wanted: " << row.reason << "\ngot: " << error;
  }
  EXPECT_EQ(error.find("S3cret"), std::string::npos);
  // "AUTH PLAIN" and the base64 of "\0alarm\0S3cret", on one line or two.
  const bool login = std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return StartsWith(l, "AUTH") || l.find("AGFsYXJtAFMzY3JldA==") != std::string::npos;
  });
  EXPECT_EQ(login, row.login) << Joined(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "<message>") > 0, row.ok) << Joined(log);
}

void RunFtpRow(const Row& row, const std::filesystem::path& folder) {
  SCOPED_TRACE("ftp: " + row.name);
  DialoguePeer peer(corvel::test::BinDir(), folder, row.script);
  ASSERT_TRUE(peer.Start()) << peer.error();
  const auto file = folder / "a.bin";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "queued bytes"));
  TFTPThread::TTimings timings;
  timings.FirstWait = 0ms;
  timings.Interval = 50ms;
  timings.ConnectFailWait = 50ms;
  timings.BeforeQuit = 0ms;
  timings.Timeout = kTimeout;
  const auto queue = folder / "FTPInfo.dat";
  std::string error;
  {
    TFTPThread worker(queue, timings);
    ASSERT_TRUE(worker.AddFile(file.string(), "h\\d", true));
    worker.SetServer({"127.0.0.1", peer.port(), "user", "password", false, ""});
    // The cycle running as the server was set may have had none: the one after it had.
    const int64_t set_at = worker.Cycles();
    ASSERT_TRUE(corvel::test::WaitFor([&] { return worker.Cycles() >= set_at + 2; }, 60s));
    error = worker.LastError();
  }
  const auto log = peer.Log();
  const bool connect_failed = error.find("ftp connect fail") != std::string::npos;
  EXPECT_EQ(!connect_failed, row.ok) << error << "\n" << Joined(log);
  if (!row.ok) {
    EXPECT_NE(error.find(row.reason), std::string::npos) << "wanted: " << row.reason << "\ngot: " << error;
  }
  const bool login = std::any_of(log.begin(), log.end(),
                                 [](const std::string& l) { return StartsWith(l, "USER") || StartsWith(l, "PASS"); });
  EXPECT_EQ(login, row.login) << Joined(log);
  // The scripted peer takes no upload: the file stays queued whatever the row.
  EXPECT_EQ(mailcore::TFileInfo(queue).List().size(), 1u);
}

TEST(LoginDialogue, NoCredentialLeavesBeforeTlsHoldsWhereTheServerListedIt) {
  struct Job {
    const Row* row;
    bool mail;
  };
  const std::vector<Row> mail = Rows(kMail), ftp = Rows(kFtp);
  std::vector<Job> jobs;
  for (const Row& r : mail) jobs.push_back({&r, true});
  for (const Row& r : ftp) jobs.push_back({&r, false});
  // The silent rows each wait out a time-out: the rows run side by side.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        const auto folder = HomeDir() / ("row" + std::to_string(i));
        if (jobs[i].mail)
          RunMailRow(*jobs[i].row, folder);
        else
          RunFtpRow(*jobs[i].row, folder);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
