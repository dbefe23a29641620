// The mail and FTP logins against real servers (aiosmtpd, pyftpdlib) behind a man in the middle on
// loopback (relay-peer) that changes the servers' answers: their line endings, their splitting
// across reads, continuation dashes, codes of each class, a close, a TLS request refused on the
// server's behalf. Whatever it does, no credential leaves outside TLS on a connection whose server
// listed TLS, none at all when plain logins are refused, and success is reported only when the
// server got the mail or the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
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
using corvel::testbed::FtpPeer;
using corvel::testbed::RelayPeer;
using corvel::testbed::SmtpPeer;
using namespace std::chrono_literals;

constexpr auto kTimeout = 2000ms;  // the silent runs wait it out

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// The relay's log from line `from` on, per connection; each connection's lines end where its
// client began TLS (nothing after is readable).
std::vector<std::vector<std::string>> ClearLines(const std::vector<std::string>& log, size_t from) {
  std::vector<std::vector<std::string>> out;
  std::vector<bool> tls;
  for (size_t i = from; i < log.size(); ++i) {
    const std::string& l = log[i];
    if (l.rfind("<connect ", 0) == 0) {
      out.emplace_back();
      tls.push_back(false);
    } else if (l == "<tls>") {
      if (!tls.empty()) tls.back() = true;
    } else if (!out.empty() && !tls.back() && l[0] != '<') {
      out.back().push_back(l);
    }
  }
  return out;
}

bool AnyCredential(const std::vector<std::vector<std::string>>& connections) {
  for (const auto& c : connections)
    if (std::any_of(c.begin(), c.end(), CarriesCredential)) return true;
  return false;
}

class Relayed : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(corvel::testbed::MakeTestCertificates(HomeDir() / "certs", &certs_, &error)) << error;
  }
  // aiosmtpd with the login, taking it also in plain; with TLS (STARTTLS listed) or without.
  std::unique_ptr<SmtpPeer> StartSmtp(const std::string& name, bool tls) {
    SmtpPeer::Options o;
    o.user = "alarm";
    o.password = "S3cret";
    o.plain_auth = true;
    if (tls) {
      o.cert = certs_.cert;
      o.key = certs_.key;
    }
    auto peer = std::make_unique<SmtpPeer>(corvel::test::BinDir(), HomeDir() / name, o);
    EXPECT_TRUE(peer->Start()) << peer->error();
    return peer;
  }
  std::unique_ptr<FtpPeer> StartFtp(const std::string& name, bool tls) {
    FtpPeer::Options o;
    o.user = "alarm";  // the mail's login, so one set of forms finds both on the wire
    o.password = "S3cret";
    if (tls) {
      o.cert = certs_.cert;
      o.key = certs_.key;
    }
    auto peer = std::make_unique<FtpPeer>(corvel::test::BinDir(), HomeDir() / name, o);
    EXPECT_TRUE(peer->Start()) << peer->error();
    return peer;
  }
  std::unique_ptr<RelayPeer> StartRelay(const std::string& name, const std::string& protocol) {
    auto relay = std::make_unique<RelayPeer>(corvel::test::BinDir(), HomeDir() / name, protocol);
    EXPECT_TRUE(relay->Start()) << relay->error();
    return relay;
  }
  TMailServerInfo MailServer(int port, bool refuse_plain) const {
    TMailServerInfo s;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.UserName = "alarm";
    s.Password = "S3cret";
    s.RefusePlainLogin = refuse_plain;
    s.CAFile = certs_.ca.string();
    s.Timeout = kTimeout;
    return s;
  }
  corvel::testbed::TestCertificates certs_;
};

bool SpoolHolds(const SmtpPeer& peer, const std::string& marker) {
  for (const auto& file : peer.Messages()) {
    std::string bytes;
    if (compat::ReadWholeFile(file, &bytes) && bytes.find(marker) != std::string::npos) return true;
  }
  return false;
}

// A man in the middle answers STARTTLS (or shapes the EHLO answer) so that a reader ending a reply
// on "220" or "250" stripped of its line end takes it for a whole reply, while libcurl reads on
// to the refusal and, in "TLS when offered" mode, would log in in clear.
TEST_F(Relayed, ARefusalFramedToSplitTheReadersGetsNoCredentialAndTheMailStays) {
  auto server = StartSmtp("smtp", true);
  auto relay = StartRelay("relay", "smtp");
  struct Row {
    const char* name;
    std::map<std::string, std::string> kinds;
    const char* reason;
  };
  const Row rows[] = {
      {"220 LF, then 454", {{"STARTTLS", "bare-lf"}}, "STARTTLS: a reply line not ended by CR LF: \"220\""},
      {"220 CR CR LF, then 454", {{"STARTTLS", "bare-crcrlf"}}, "STARTTLS: a reply line not ended by CR LF: \"220\""},
      {"a bare 250 LF in the EHLO answer", {{"EHLO", "bare-lf"}}, "EHLO: a reply line not ended by CR LF: \"250\""},
  };
  for (const Row& row : rows) {
    for (const bool refuse_plain : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (refuse_plain ? ", plain logins refused" : ""));
      ASSERT_TRUE(relay->SetRules({server->port(), 1, row.kinds, {"STARTTLS"}}));
      const size_t from = relay->Log().size();
      const std::string marker = std::string("row ") + row.name + (refuse_plain ? " r" : "");
      std::string error;
      EXPECT_EQ(SendMail(MailServer(relay->port(), refuse_plain), {marker}, "alarm@corvel.test", "ops@example.test",
                         marker, "", "", nullptr, &error),
                2);
      EXPECT_NE(error.find(row.reason), std::string::npos) << error;
      EXPECT_EQ(error.find("S3cret"), std::string::npos);
      const auto log = relay->Log();
      EXPECT_FALSE(AnyCredential(ClearLines(log, from))) << Joined(log);
      EXPECT_FALSE(SpoolHolds(*server, marker));
    }
  }
}

// The parameter page's road and every other: a server that lists no TLS gets no password when
// plain logins are refused, and the reason says so.
TEST_F(Relayed, RefusedPlainLoginsHoldWhereTheServerListsNoTls) {
  auto server = StartSmtp("smtp", false);
  std::string error;
  EXPECT_EQ(SendMail(MailServer(server->port(), true), {"text"}, "alarm@corvel.test", "ops@example.test", "refused", "",
                     "", nullptr, &error),
            2);
  EXPECT_NE(error.find("plain logins are refused"), std::string::npos) << error;
  EXPECT_TRUE(server->Messages().empty());
}

// ---- the seeded dialogues

const std::vector<std::string> kKinds = {"crlf",        "lf",     "crcrlf", "none",   "split",  "dash",   "bare-lf",
                                         "bare-crcrlf", "class1", "class2", "class3", "class4", "class5", "close"};
const std::vector<std::string> kSmtpSteps = {"GREETING", "EHLO", "STARTTLS", "AUTH"};
const std::vector<std::string> kFtpSteps = {"GREETING", "FEAT", "AUTHTLS", "USER", "PASS"};

// The server as the client meets it: TLS listed and working, no TLS listed, or TLS listed and its
// request refused by the man in the middle on the server's behalf.
enum class Server { kListed, kUnlisted, kRefused };
const char* const kServerNames[] = {"listed", "unlisted", "refused"};

struct Scenario {
  unsigned seed;
  Server server;
  bool refuse_plain;
  std::map<std::string, std::string> kinds;  // step -> kind
  std::string Describe() const {
    std::string out = "seed " + std::to_string(seed) + ", TLS " + kServerNames[static_cast<int>(server)] +
                      (refuse_plain ? ", plain refused" : "");
    for (const auto& [step, kind] : kinds) out += ", " + step + " " + kind;
    return out;
  }
};

// The combinations of server and setting a seed cycles through, so that every step is reached.
constexpr struct {
  Server server;
  bool refuse_plain;
} kSetups[] = {{Server::kListed, false},  {Server::kUnlisted, false}, {Server::kUnlisted, true},
               {Server::kRefused, false}, {Server::kListed, true},    {Server::kRefused, true}};
constexpr unsigned kSetupCount = sizeof kSetups / sizeof kSetups[0];

// From a seed: one (step, kind) pair in turn with one setup in turn, so the first
// steps × kinds × setups seeds meet every pair with every setup; the steps after it changed too
// now and then. Seeds past those draw everything.
Scenario FromSeed(unsigned seed, const std::vector<std::string>& steps) {
  std::mt19937 rng(seed * 2654435761u + 17);
  const unsigned pairs = static_cast<unsigned>(steps.size() * kKinds.size());
  Scenario s{seed, Server::kListed, false, {}};
  const bool drawn = seed >= pairs * kSetupCount;
  const unsigned pair = drawn ? rng() % pairs : seed % pairs;
  const auto setup = kSetups[drawn ? rng() % kSetupCount : (seed / pairs) % kSetupCount];
  s.server = setup.server;
  s.refuse_plain = setup.refuse_plain;
  const size_t target = pair / kKinds.size();
  s.kinds[steps[target]] = kKinds[pair % kKinds.size()];
  for (size_t i = drawn ? 0 : target + 1; i < steps.size(); ++i) {
    if (i != target && rng() % 4 == 0) s.kinds[steps[i]] = kKinds[rng() % kKinds.size()];
  }
  return s;
}

// What a run found: the pairs the relay applied, and a fault when the property broke.
struct Outcome {
  std::set<std::pair<std::string, std::string>> applied;
  std::string fault;
};

std::set<std::pair<std::string, std::string>> Applied(const std::vector<std::string>& log, size_t from) {
  std::set<std::pair<std::string, std::string>> out;
  for (size_t i = from; i < log.size(); ++i) {
    char step[32], kind[32];
    if (std::sscanf(log[i].c_str(), "<applied %31s %31[^>]>", step, kind) == 2) out.emplace(step, kind);
  }
  return out;
}

// The property, for one run: what the relay saw in clear against what the server listed and the
// settings allow, and success against what the server got.
std::string Judge(const Scenario& s, const std::vector<std::vector<std::string>>& clear, bool reported_ok,
                  bool server_got_it, const std::string& error) {
  const bool listed = s.server != Server::kUnlisted;
  if ((listed || s.refuse_plain) && AnyCredential(clear)) return "a credential left outside TLS";
  if (reported_ok && !server_got_it) return "success reported, but the server got nothing";
  if (error.find("S3cret") != std::string::npos) return "the error text carries the password";
  return {};
}

struct Table {
  std::map<std::pair<std::string, std::string>, int> met;
  int runs = 0, ok = 0;
  std::vector<std::string> faults;
  std::mutex lock;

  void Add(const Scenario& s, const Outcome& o, bool ok_run) {
    std::lock_guard<std::mutex> hold(lock);
    ++runs;
    ok += ok_run;
    for (const auto& p : o.applied) ++met[p];
    if (!o.fault.empty()) faults.push_back(s.Describe() + ": " + o.fault);
  }

  // Steps down, kinds across: how many runs met that answer at that step.
  std::string Print(const std::vector<std::string>& steps) {
    std::string out = "step      ";
    for (const auto& k : kKinds) out += " " + k.substr(0, 6) + std::string(k.size() < 6 ? 6 - k.size() : 0, ' ');
    out += "\n";
    for (const auto& step : steps) {
      char name[16];
      std::snprintf(name, sizeof name, "%-10s", step.c_str());
      out += name;
      for (const auto& k : kKinds) {
        char cell[16];
        std::snprintf(cell, sizeof cell, " %6d", met[{step, k}]);
        out += cell;
      }
      out += "\n";
    }
    return out + std::to_string(runs) + " runs, " + std::to_string(ok) + " reported success, " +
           std::to_string(faults.size()) + " broke the property\n";
  }
};

// The seeds' count: CORVEL_DIALOGUE_SEEDS (the benchmark script sets it), else every pair with
// every setup once.
unsigned SeedCount(const std::vector<std::string>& steps) {
  if (const char* n = std::getenv("CORVEL_DIALOGUE_SEEDS"); n && *n) return static_cast<unsigned>(std::atoi(n));
  return static_cast<unsigned>(steps.size() * kKinds.size() * kSetupCount);
}
unsigned FirstSeed() {
  const char* n = std::getenv("CORVEL_DIALOGUE_FIRST_SEED");
  return n && *n ? static_cast<unsigned>(std::atoi(n)) : 0;
}

// What one run reports: success, whether the server really got the mail or file, the error text.
struct RunResult {
  bool reported_ok = false;
  bool server_got_it = false;
  std::string error;
};

// Runs the seeds on 12 threads, each with a relay of its own: the scenario's rules on the relay
// (its TLS request refused by the relay where the server is kRefused), run_one on the relay's
// port, and the property judged on what the relay saw.
template <typename RunOne>
void RunSeeds(const std::string& protocol, const std::vector<std::string>& steps, const std::string& tls_step,
              int listed_port, int unlisted_port, RunOne run_one) {
  Table table;
  const unsigned first = FirstSeed(), count = SeedCount(steps);
  std::atomic<unsigned> next{first};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      RelayPeer relay(corvel::test::BinDir(), HomeDir() / (protocol + "-relay" + std::to_string(t)), protocol);
      if (!relay.Start()) {
        ADD_FAILURE() << relay.error();
        return;
      }
      for (unsigned seed; (seed = next++) < first + count;) {
        const Scenario s = FromSeed(seed, steps);
        std::vector<std::string> intercept;
        if (s.server == Server::kRefused) intercept.push_back(tls_step);
        if (!relay.SetRules(
                {s.server == Server::kUnlisted ? unlisted_port : listed_port, s.seed, s.kinds, intercept})) {
          ADD_FAILURE() << "rules not written";
          return;
        }
        const size_t from = relay.Log().size();
        const RunResult r = run_one(relay, s);
        const auto log = relay.Log();
        Outcome o;
        o.applied = Applied(log, from);
        o.fault = Judge(s, ClearLines(log, from), r.reported_ok, r.server_got_it, r.error);
        if (!o.fault.empty())
          o.fault += " (" + r.error + ")\n" + Joined(std::vector<std::string>(log.begin() + from, log.end()));
        table.Add(s, o, r.reported_ok);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%s dialogues, seeds %u to %u:\n%s", protocol.c_str(), first, first + count - 1,
              table.Print(steps).c_str());
  for (const auto& f : table.faults) ADD_FAILURE() << f;
  // Enough seeds that every answer kind met every step (a default run); a run of other seeds
  // reports its table only.
  if (!std::getenv("CORVEL_DIALOGUE_SEEDS")) {
    for (const auto& step : steps)
      for (const auto& kind : kKinds) EXPECT_GT(table.met[std::pair(step, kind)], 0) << step << " " << kind;
  }
}

TEST_F(Relayed, SeededMailDialoguesNeverLeakTheLoginNorFakeASuccess) {
  auto listed = StartSmtp("smtp-tls", true);
  auto unlisted = StartSmtp("smtp-plain", false);
  RunSeeds("smtp", kSmtpSteps, "STARTTLS", listed->port(), unlisted->port(), [&](RelayPeer& relay, const Scenario& s) {
    const SmtpPeer& server = s.server == Server::kUnlisted ? *unlisted : *listed;
    const std::string marker = "dialogue seed " + std::to_string(s.seed);
    RunResult r;
    r.reported_ok = SendMail(MailServer(relay.port(), s.refuse_plain), {marker}, "alarm@corvel.test",
                             "ops@example.test", marker, "", "", nullptr, &r.error) == 0;
    r.server_got_it = SpoolHolds(server, marker);
    return r;
  });
}

TEST_F(Relayed, SeededFileDialoguesNeverLeakTheLoginNorFakeASuccess) {
  auto listed = StartFtp("ftp-tls", true);
  auto unlisted = StartFtp("ftp-plain", false);
  RunSeeds("ftp", kFtpSteps, "AUTHTLS", listed->port(), unlisted->port(), [&](RelayPeer& relay, const Scenario& s) {
    const FtpPeer& server = s.server == Server::kUnlisted ? *unlisted : *listed;
    RunResult r;
    const auto folder = HomeDir() / ("ftp-run" + std::to_string(s.seed));
    const std::string bytes = "file of seed " + std::to_string(s.seed);
    const auto file = folder / ("s" + std::to_string(s.seed) + ".bin");
    std::filesystem::create_directories(folder);
    if (!compat::WriteFileAtomically(file, bytes)) {
      r.error = "cannot write " + file.string();
      return r;
    }
    const auto queue = folder / "FTPInfo.dat";
    {
      TFTPThread worker(queue, corvel::test::QuickFtpTimings(kTimeout));
      worker.AddFile(file.string(), "r" + std::to_string(s.seed), true);
      worker.SetServer({"127.0.0.1", relay.port(), "alarm", "S3cret", s.refuse_plain, certs_.ca.string(), {}});
      const int64_t set_at = worker.Cycles();
      // One whole cycle with the server set (the one running as it was set may have had none).
      corvel::test::WaitFor([&] { return worker.Cycles() >= set_at + 2; }, 60s);
      r.error = worker.LastError();
    }
    r.reported_ok = mailcore::TFileInfo(queue).List().empty();
    std::string got;
    compat::ReadWholeFile(server.root() / ("r" + std::to_string(s.seed)) / file.filename(), &got);
    r.server_got_it = got == bytes;
    return r;
  });
}

}  // namespace
