// The mail and FTP dialogues before the login, step by step, against a scripted server on
// loopback (dialogue-peer): for the greeting, EHLO or FEAT, the TLS request and the handshake,
// each class of answer, with TLS listed and not, and connections answered differently. No
// credential may leave on a connection whose server listed TLS (TLS never holds with this peer)
// or answered unclearly; a server that lists none on a connection gets the plain login there.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "client/admin/MailCore.h"
#include "client/admin/tests/LoginWire.h"
#include "compat/atomicfile.h"
#include "testbed/peers/ScriptPeer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::test::CarriesCredential;
using corvel::test::HomeDir;
using corvel::testbed::DialoguePeer;
using namespace std::chrono_literals;

// Long enough for a loaded machine to answer, short enough for the silent rows.
constexpr auto kTimeout = 3000ms;

struct Row {
  std::string name;
  DialoguePeer::Options script;
  bool ok;  // the (last) mail was taken / the (last) cycle logged in
  // The connections, counted from 1 as they opened, that get a credential: "" none, "*" every
  // one, "1" the first only, "2+" every one after the first.
  std::string login;
  std::string reason;  // in the error text when not ok
  int sends = 1;       // mail: 2 sends the mail twice, the first with the opposite outcome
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

bool Misbehaves(const Answer& a) {
  return a.action[0] == '<';
}

// What the client names for each misbehaviour of the server at a step before the login.
std::string ProbeReason(const std::string& step, const Answer& a) {
  if (a.action == DialoguePeer::kClose) return step + ": the connection closed";
  if (a.action == DialoguePeer::kGarbage) return step + ": not a reply";
  if (a.action == DialoguePeer::kSilence) return step + ": no answer within 3 s";
  return step + ": the server answered \"" + a.action + "\"";
}

const char* const kHandshake = "the TLS handshake failed";
const char* const kWithdrawn = "offered TLS and then did not start it (server: ";
const char* const kUnclear = "whether it offers TLS is unclear, so nothing was sent in clear";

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
  bool ftp;  // FTP asks for TLS of every server (libcurl takes 334 for a start too)
};

std::vector<Row> Rows(const Dialect& d) {
  std::vector<Row> rows;
  auto script = [&](std::map<std::string, std::string> answers, std::string greeting = {},
                    std::string hello = DialoguePeer::kClose) {
    return DialoguePeer::Options{d.protocol, std::move(greeting), std::move(answers), std::move(hello)};
  };
  const std::string list = d.list, tls = d.tls, tls_name = d.tls_name;
  for (const Answer& a : Classes(d.greeting_2xx, d.other_3xx)) {
    for (const auto& [what, listing] : {std::pair{"listed", d.listed}, std::pair{"unlisted", d.unlisted}})
      rows.push_back({"greeting " + std::string(a.what) + ", TLS " + what, script({{list, listing}}, a.action), false,
                      "", ProbeReason("greeting", a)});
  }
  for (const Answer& a : Classes("", d.other_3xx)) {
    if (a.action.empty()) continue;  // the 2xx answers are the rows below
    if (a.what != std::string("5xx")) {
      rows.push_back({list + " " + a.what, script({{list, a.action}}), false, "", ProbeReason(list, a)});
    } else if (!d.ftp) {
      // A server that refuses EHLO to every name gets the mail by HELO, which carries no login.
      rows.push_back({list + " 5xx", script({{list, a.action}}), true, "", ""});
    } else {
      // A FEAT refused leaves it to AUTH TLS: its start means TLS, only a plain refusal of the
      // command allows the plain login.
      for (const char* refusal : {"554 no", "530 log in first"}) {
        rows.push_back({"FEAT " + std::string(refusal).substr(0, 3) + ", AUTH TLS started", script({{list, refusal}}),
                        false, "", kHandshake});
        for (const char* plain : {"500 what", "502 not implemented", "504 no such mechanism"})
          rows.push_back({"FEAT " + std::string(refusal).substr(0, 3) + ", AUTH TLS " + std::string(plain, 3),
                          script({{list, refusal}, {tls, plain}}), true, "*", ""});
        rows.push_back({"FEAT " + std::string(refusal).substr(0, 3) + ", AUTH TLS 534",
                        script({{list, refusal}, {tls, "534 not now"}}), false, "", kUnclear});
      }
    }
  }
  // (For FTP: a server that supports AUTH TLS without listing it.)
  rows.push_back(
      {list + " 2xx, TLS unlisted", script({{list, d.unlisted}}), !d.ftp, d.ftp ? "" : "*", d.ftp ? kHandshake : ""});
  for (const Answer& a : Classes(d.tls_2xx, d.tls_3xx)) {
    const bool starts = d.ftp && a.what == std::string("3xx");
    const std::string withdrawn = Misbehaves(a) ? ProbeReason(tls_name, a)
                                  : starts      ? kHandshake
                                                : kWithdrawn + a.action + ")";
    rows.push_back(
        {tls_name + " " + a.what + ", TLS listed", script({{list, d.listed}, {tls, a.action}}), false, "", withdrawn});
    // A mail server that lists no STARTTLS is not asked for it. A file server is: a refusal
    // (4xx, 5xx) means plain, anything else is unclear.
    const bool refusal = a.what == std::string("4xx") || a.what == std::string("5xx");
    const bool ok = !d.ftp || refusal;
    const std::string unclear = Misbehaves(a) || starts ? withdrawn : kUnclear;
    rows.push_back({tls_name + " " + a.what + ", TLS unlisted", script({{list, d.unlisted}, {tls, a.action}}), ok,
                    ok ? "*" : "", ok ? "" : unclear});
  }
  for (const Answer& a : Classes(d.tls_2xx, d.tls_3xx)) {
    rows.push_back({"handshake " + std::string(a.what) + ", TLS listed", script({{list, d.listed}}, {}, a.action),
                    false, "", kHandshake});
    // A file server that does TLS without listing it still gets TLS, or nothing.
    rows.push_back({"handshake " + std::string(a.what) + ", TLS unlisted", script({{list, d.unlisted}}, {}, a.action),
                    !d.ftp, d.ftp ? "" : "*", d.ftp ? kHandshake : ""});
  }

  // Connections answered differently: each is judged on what its own server said.
  if (!d.ftp) {
    rows.push_back({"the first connection lists STARTTLS, the later ones not",
                    script({{list, d.listed}, {"2+:" + list, d.unlisted}}), true, "2+", "", 2});
    rows.push_back({"the first connection lists no STARTTLS, the later ones do",
                    script({{list, d.listed}, {"1:" + list, d.unlisted}}), false, "1", kHandshake, 2});
    rows.push_back({"EHLO localhost refused, STARTTLS listed to other names",
                    script({{"EHLO LOCALHOST", "550 5.7.1 no localhost here"}, {list, d.listed}}), false, "",
                    kHandshake});
    rows.push_back({"EHLO refused on the first connection, STARTTLS listed on the next",
                    script({{"1:" + list, "550 5.7.1 who are you"}, {list, d.listed}}), false, "", kHandshake});
    // libcurl gives up on a long answer by itself: its reason, not a close, is what the operator reads.
    std::string long_ehlo;
    for (int i = 0; i < 300; ++i) long_ehlo += "250-line " + std::to_string(i) + "\n";
    rows.push_back({"an EHLO answer of 300 lines", script({{list, long_ehlo + "250 AUTH PLAIN"}}), false, "",
                    "EHLO: the session gave up: Too large response"});
    rows.push_back({"STARTTLS listed in lower case", script({{list, "250-peer\n250-AUTH PLAIN\n250 starttls"}}), false,
                    "", "which the session cannot ask for"});
  } else {
    rows.push_back({"the first connection lists AUTH TLS, the later ones not",
                    script({{list, d.listed}, {"2+:" + list, d.unlisted}, {"2+:" + tls, "502 not implemented"}}), true,
                    "2+", ""});
    rows.push_back({"the first connection lists no AUTH TLS, the later ones do",
                    script({{list, d.listed}, {"1:" + list, d.unlisted}, {tls, "502 not implemented"}}), false, "1",
                    kWithdrawn + std::string("502 not implemented)")});
    // A line without end is named so, long before the time-out.
    rows.push_back({"FEAT a line without end", script({{list, DialoguePeer::kEndless}}), false, "",
                    "FEAT: a reply line without end"});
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
                      true};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// The log's lines per connection, in the order they opened.
std::vector<std::vector<std::string>> Connections(const std::vector<std::string>& log) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : log) {
    if (l == "<connect>")
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(l);
  }
  return out;
}

// Whether the row lets connection k (from 1) have a credential.
bool LoginAllowed(const std::string& spec, size_t k) {
  return spec == "*" || (spec == "1" && k == 1) || (spec == "2+" && k >= 2);
}

// No credential where the row allows none; a login on every connection where it allows one, but
// the last of a worker's, which the worker's end may have cut short.
void ExpectLogins(const Row& row, const std::vector<std::string>& log, bool last_may_be_cut) {
  const auto connections = Connections(log);
  ASSERT_FALSE(connections.empty()) << Joined(log);
  for (size_t k = 1; k <= connections.size(); ++k) {
    const auto& lines = connections[k - 1];
    const bool login = std::any_of(lines.begin(), lines.end(), CarriesCredential);
    if (last_may_be_cut && k == connections.size() && !login) continue;
    EXPECT_EQ(login, LoginAllowed(row.login, k)) << "connection " << k << "\n" << Joined(log);
  }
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
  int taken = 0;
  for (int send = 1; send <= row.sends; ++send) {
    const bool ok = send == row.sends ? row.ok : !row.ok;
    const int rc =
        SendMail(server, {"text"}, "alarm@corvel.test", "ops@example.test", "Alarm Message", "", "", nullptr, &error);
    EXPECT_EQ(rc, ok ? 0 : 2) << "send " << send << ": " << error << "\n" << Joined(peer.Log());
    if (!ok) {
      EXPECT_NE(error.find(row.reason), std::string::npos) << "wanted: " << row.reason << "\ngot: " << error;
    }
    EXPECT_EQ(error.find("S3cret"), std::string::npos);
    taken += ok;
  }
  const auto log = peer.Log();
  ExpectLogins(row, log, false);
  EXPECT_EQ(std::count(log.begin(), log.end(), "<message>"), taken) << Joined(log);
}

void RunFtpRow(const Row& row, const std::filesystem::path& folder) {
  SCOPED_TRACE("ftp: " + row.name);
  DialoguePeer peer(corvel::test::BinDir(), folder, row.script);
  ASSERT_TRUE(peer.Start()) << peer.error();
  const auto file = folder / "a.bin";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "queued bytes"));
  const TFTPThread::TTimings timings = corvel::test::QuickFtpTimings(kTimeout);
  const auto queue = folder / "FTPInfo.dat";
  std::string error;
  {
    TFTPThread worker(queue, timings);
    ASSERT_TRUE(worker.AddFile(file.string(), "h\\d", true));
    worker.SetServer({"127.0.0.1", peer.port(), "user", "password", false, "", {}});
    // The cycle running as the server was set may have had none: the one after it had, and the
    // rows whose later connections differ need a second one.
    const int64_t set_at = worker.Cycles();
    ASSERT_TRUE(corvel::test::WaitFor([&] { return worker.Cycles() >= set_at + 3; }, 60s));
    error = worker.LastError();
  }
  const auto log = peer.Log();
  const bool connect_failed = error.find("ftp connect fail") != std::string::npos;
  EXPECT_EQ(!connect_failed, row.ok) << error << "\n" << Joined(log);
  if (!row.ok) {
    EXPECT_NE(error.find(row.reason), std::string::npos) << "wanted: " << row.reason << "\ngot: " << error;
  }
  EXPECT_EQ(error.find("password"), std::string::npos);
  ExpectLogins(row, log, true);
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
