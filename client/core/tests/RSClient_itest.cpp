// The relay client against the relay test server on loopback: logging in and out, heartbeats,
// logging in again after the server restarts, the server's commands (only while logged in, the
// clock and reboot behind their settings), and streams of parts through the sender.

#include "client/core/RSClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "client/core/LogCore.h"
#include "compat/clock.h"
#include "compat/datetime.h"
#include "compat/resolve.h"
#include "testbed/relaysrv/RelayServer.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using namespace corvel::relay;
using namespace std::chrono_literals;
using corvel::test::WaitFor;
namespace fs = std::filesystem;

bool HasLine(relaysrv::RelayServer& s, const std::string& prefix) {
  const auto log = s.Log();
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

int CountLines(relaysrv::RelayServer& s, const std::string& prefix) {
  const auto log = s.Log();
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The operation log lines written so far.
std::vector<std::string> OperationLines() {
  std::vector<std::string> lines;
  if (corvel::OperationLog == nullptr) return lines;
  corvel::OperationLog->Flush();
  int count = 0;
  corvel::TLogFilter all;
  all.to = compat::Now() + 1;
  auto q = corvel::OperationLog->OpenQuery(all, &count);
  corvel::TLogRecord r;
  while (q && corvel::OperationLog->NextRecord(q.get(), &r)) lines.push_back(r.DESC);
  corvel::OperationLog->CloseQuery(std::move(q));
  return lines;
}

class RSClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<relaysrv::RelayServer>(0, corvel::test::HomeDir() / "relay");
    ASSERT_TRUE(server_->Listening());
    fs::create_directories(corvel::test::HomeDir() / "logdata");
    corvel::OperationLog = new corvel::TLogClass((corvel::test::HomeDir() / "logdata" / "MSLog.db").string(), 3600000);
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    delete corvel::OperationLog;
    corvel::OperationLog = nullptr;
    compat::SetClockOverride({});
    compat::ClearResolverOverride();
  }
  // A client of three cameras, switched on against the server; waits for its login.
  void StartClient(bool wait_login = true) {
    client_ = std::make_unique<TRSClient>();
    client_->SetSettings({"127.0.0.1", server_->Port(), "值班员", "7"});
    for (int i = 0; i < 3; ++i) {
      auto c = client_->AddChannel();
      c->Host = "127.0.0.2";
      c->Port = 8000;
      c->CameraIndex = i;
      c->CameraName = i == 0 ? "大门" : "Camera 0" + std::to_string(i + 1);
    }
    client_->SetActive(true);
    if (wait_login) {
      ASSERT_TRUE(WaitFor([&] { return client_->LoggedIn.load(); }, 15s));
    }
  }

  std::unique_ptr<relaysrv::RelayServer> server_;
  std::unique_ptr<TRSClient> client_;
};

TEST_F(RSClientTest, OneByteLogsInHeartbeatsFollowAndSwitchingOffLogsOut) {
  StartClient();
  const auto logins = server_->Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].sid, "值班员");
  EXPECT_EQ(logins[0].author, "7");
  ASSERT_EQ(logins[0].entries.size(), 3u);
  EXPECT_EQ(logins[0].entries[0].name, "大门");
  EXPECT_EQ(logins[0].entries[2].name, "Camera 03");
  const auto start = std::chrono::steady_clock::now();
  const int first = server_->HeartbeatCount();
  ASSERT_TRUE(WaitFor([&] { return server_->HeartbeatCount() >= first + 10; }, 10s));
  // Every 100 ms or more: never faster (a lower bound only).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  client_->SetActive(false);
  EXPECT_TRUE(HasLine(*server_, "logout sid=值班员"));
  EXPECT_FALSE(client_->Socket.Connected);
  ASSERT_TRUE(WaitFor([&] { return server_->Control("state").rfind("ok control=0", 0) == 0; }, 5s));
}

TEST_F(RSClientTest, TwoBytesDoNotLogInAndCommandsBeforeLoginDoNothing) {
  ASSERT_EQ(server_->Control("login refuse"), "ok");
  std::atomic<int> clock_sets{0};
  compat::SetClockOverride([&](const SYSTEMTIME&) { return ++clock_sets > 0; });
  StartClient(false);
  client_->AllowRemoteClock = true;
  std::atomic<int> remote{0};
  std::atomic<int> ptz{0};
  client_->OnRemoteCommand = [&](TRSClient*, int) { remote++; };
  client_->OnPTZRequest = [&](TRSClient*, const TRelayPTZ&) { return ++ptz > 0; };
  ASSERT_TRUE(WaitFor([&] { return !server_->Logins().empty(); }, 15s));
  ASSERT_TRUE(WaitFor([&] { return server_->Control("state").rfind("ok control=1", 0) == 0; }, 5s));
  EXPECT_FALSE(client_->LoggedIn);
  EXPECT_EQ(server_->Control("time 2024 2 29 12 0 0"), "ok sent=1");
  EXPECT_EQ(server_->Control("remote 2"), "ok sent=1");
  EXPECT_EQ(server_->Control("ptz 0 0 21 4"), "ok sent=1");
  EXPECT_EQ(server_->Control("open 0 0"), "ok sent=1");
  // A marker behind them: the login is refused again 5 s later, and nothing has answered.
  ASSERT_TRUE(WaitFor([&] { return server_->Logins().size() >= 2; }, 15s));
  EXPECT_FALSE(HasLine(*server_, "answer"));
  EXPECT_FALSE(HasLine(*server_, "stream"));
  EXPECT_EQ(clock_sets, 0);
  EXPECT_EQ(remote, 0);
  EXPECT_EQ(ptz, 0);
  EXPECT_EQ(server_->HeartbeatCount(), 0);
}

TEST_F(RSClientTest, ARestartedServerSeesANewLoginAndAnUnresolvedHostNoConnection) {
  StartClient();
  const uint16_t port = server_->Port();
  server_.reset();
  ASSERT_TRUE(WaitFor([&] { return !client_->LoggedIn; }, 5s));
  server_ = std::make_unique<relaysrv::RelayServer>(port, corvel::test::HomeDir() / "relay2");
  ASSERT_TRUE(server_->Listening());
  ASSERT_TRUE(WaitFor([&] { return client_->LoggedIn.load(); }, 15s));
  EXPECT_EQ(server_->Logins().size(), 1u);
  client_.reset();

  // A name that does not resolve: no address, so no connection is tried at all.
  compat::SetResolverOverride({{"relay.test", "127.0.0.1"}});
  TRSClient named;
  named.SetPort(server_->Port());
  named.SetHost("nowhere.test");
  EXPECT_FALSE(named.Login());
  EXPECT_FALSE(named.Socket.Connected);
  named.SetHost("relay.test");
  EXPECT_TRUE(named.Login());
  EXPECT_EQ(server_->Logins().size(), 2u);
  named.SetHost("nowhere.test");
  named.Socket.SetConnected(false);
  EXPECT_FALSE(named.Login());
  EXPECT_EQ(server_->Logins().size(), 2u);
}

TEST_F(RSClientTest, ClockAndRebootFollowTheirSettingsAndTheOperationLog) {
  std::vector<SYSTEMTIME> clock;
  std::mutex clock_lock;
  compat::SetClockOverride([&](const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> g(clock_lock);
    clock.push_back(t);
    return true;
  });
  StartClient();
  std::atomic<int> time_set{0};
  std::vector<int> remote;
  std::mutex remote_lock;
  client_->OnTimeSet = [&](TRSClient*) { time_set++; };
  client_->OnRemoteCommand = [&](TRSClient*, int v) {
    std::lock_guard<std::mutex> g(remote_lock);
    remote.push_back(v);
  };
  auto answers = [&](const std::string& cmd) { return CountLines(*server_, "answer cmd=" + cmd); };

  // Off (the default): answered, nothing set, nothing rebooted, and the log says so.
  EXPECT_EQ(server_->Control("time 2024 2 29 13 45 30"), "ok sent=1");
  EXPECT_EQ(server_->Control("remote 2"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return answers("30009") == 1 && answers("30010") == 1; }, 5s));
  EXPECT_TRUE(HasLine(*server_, "answer cmd=30009 data=39"));
  // A 15-byte clock, a 1-byte remote command and a 7-byte PTZ get nothing.
  EXPECT_EQ(server_->Control("send 30009 e8070200000000000000000000000000"), "ok sent=1");
  EXPECT_EQ(server_->Control("send 30009 e80702000000000000000000000000"), "ok sent=1");
  EXPECT_EQ(server_->Control("send 30010 02"), "ok sent=1");
  EXPECT_EQ(server_->Control("send 30014 00000000150004"), "ok sent=1");
  EXPECT_EQ(server_->Control("raw 1975"), "ok sent=1");  // shorter than a frame head
  // The last of them (a full 16-byte clock, off) is answered once the ignored ones are behind.
  ASSERT_TRUE(WaitFor([&] { return answers("30009") == 2; }, 5s));
  EXPECT_EQ(answers("30010"), 1);
  {
    std::lock_guard<std::mutex> g(clock_lock);
    EXPECT_TRUE(clock.empty());
  }
  EXPECT_EQ(time_set, 0);
  {
    std::lock_guard<std::mutex> g(remote_lock);
    EXPECT_TRUE(remote.empty());
  }
  auto lines = OperationLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Relay platform clock change to 2024-02-29 13:45:30 refused: off in the settings"),
            1);
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "Relay platform reboot of the computer refused: off in the settings"), 1);

  // On: a valid time is set and OnTimeSet follows; one out of range sets nothing; value 1
  // restarts the client, 2 reboots.
  client_->SetActive(false);
  client_->AllowRemoteClock = true;
  client_->AllowRemoteReboot = true;
  client_->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return client_->LoggedIn.load(); }, 15s));
  EXPECT_EQ(server_->Control("time 2024 2 30 13 45 30"), "ok sent=1");
  EXPECT_EQ(server_->Control("time 2024 2 29 13 45 30 250"), "ok sent=1");
  EXPECT_EQ(server_->Control("remote 1"), "ok sent=1");
  EXPECT_EQ(server_->Control("remote 2"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return time_set == 1 && answers("30010") == 3; }, 5s));
  {
    std::lock_guard<std::mutex> g(clock_lock);
    ASSERT_EQ(clock.size(), 1u);
    EXPECT_EQ(clock[0].wDay, 29);
    EXPECT_EQ(clock[0].wMilliseconds, 250);
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(remote_lock);
        return remote.size() == 2;
      },
      5s));
  EXPECT_EQ(remote, (std::vector<int>{1, 2}));
  lines = OperationLines();
  for (const char* line :
       {"Relay platform clock change refused: not a valid time", "Relay platform set the clock to 2024-02-29 13:45:30",
        "Relay platform restart of the client", "Relay platform reboot of the computer"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
}

TEST_F(RSClientTest, PTZPayloadsAreReadAsTheTablesSay) {
  StartClient();
  std::vector<TRelayPTZ> seen;
  std::mutex lock;
  client_->OnPTZRequest = [&](TRSClient*, const TRelayPTZ& p) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(p);
    return true;
  };
  EXPECT_EQ(server_->Control("ptz 2 1 32 7"), "ok sent=1");
  EXPECT_EQ(server_->Control("send 30014 0100020015000300"), "ok sent=1");  // 8 bytes are enough
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size() == 2;
      },
      5s));
  EXPECT_EQ(seen[0].Camera, 2u);
  EXPECT_TRUE(seen[0].Stop);
  EXPECT_EQ(seen[0].Command, 32);
  EXPECT_EQ(seen[0].Speed, 7);
  EXPECT_EQ(seen[1].Camera, 2u);
  EXPECT_EQ(seen[1].Command, 0x15);
  EXPECT_EQ(seen[1].Speed, 3);
}

// The control thread held by a stream open whose handler waits (a device that takes its time),
// and every PTZ command it runs once free.
class RSHeldClientTest : public RSClientTest {
 protected:
  void StartHeld() {
    StartClient();
    client_->OnStreamRequest = [this](TRSClient*, bool open, TRSStream*) {
      if (!open) return true;
      std::unique_lock<std::mutex> g(hold_lock_);
      held_ = true;
      released_.wait_for(g, 30s, [&] { return release_; });
      held_ = false;
      return true;
    };
    client_->OnPTZRequest = [this](TRSClient*, const TRelayPTZ& p) {
      std::lock_guard<std::mutex> g(hold_lock_);
      ran_.push_back(Text(p));
      return true;
    };
  }
  void Hold() {
    {
      std::lock_guard<std::mutex> g(hold_lock_);
      release_ = false;
    }
    // Closed first: only a stream that opens raises the handler.
    ASSERT_EQ(server_->Control("close 0 0"), "ok sent=1");
    ASSERT_EQ(server_->Control("open 0 0"), "ok sent=1");
    ASSERT_TRUE(WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(hold_lock_);
          return held_;
        },
        10s));
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(hold_lock_);
      release_ = true;
    }
    released_.notify_all();
  }
  // Everything queued before it has run once the marker (a PTZ command of the first camera) ran:
  // what ran before it, in order.
  std::vector<std::string> RanUntilMarker() {
    EXPECT_EQ(server_->Control("ptz 0 0 29 99"), "ok sent=1");
    const std::string marker = "0:29/99";
    EXPECT_TRUE(WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(hold_lock_);
          return !ran_.empty() && ran_.back() == marker;
        },
        10s));
    std::lock_guard<std::mutex> g(hold_lock_);
    std::vector<std::string> out(ran_.begin(), ran_.end() - (ran_.empty() ? 0 : 1));
    ran_.clear();
    return out;
  }
  static std::string Text(const TRelayPTZ& p) {
    return std::to_string(p.Camera) + ":" + std::to_string(p.Command) + (p.Stop ? " stop" : "") + "/" +
           std::to_string(p.Speed);
  }

  std::mutex hold_lock_;
  std::condition_variable released_;
  bool release_ = false;          // guarded by hold_lock_
  bool held_ = false;             // guarded by hold_lock_
  std::vector<std::string> ran_;  // guarded by hold_lock_: "camera:command[ stop]/speed"
};

// Commands of one camera that arrive while the control thread is busy run in their order; only a
// continuous move right behind a move of the same direction of that camera takes its place.
TEST_F(RSHeldClientTest, PTZCommandsKeepTheirOrderAndOnlyMovesOfADirectionMerge) {
  StartHeld();
  struct Case {
    const char* what;
    std::string burst;             // groups of camera, stop, command, speed
    std::vector<std::string> ran;  // in order
  };
  const std::vector<Case> cases = {
      {"set preset, go to preset, a move and its stop",
       "1 0 30 3  1 0 32 3  1 0 10 50  1 1 10 50",
       {"1:30/3", "1:32/3", "1:10/50", "1:10 stop/50"}},
      {"presets of one number, set and cleared",
       "2 0 30 7  2 0 31 7  2 0 30 7  2 1 32 7",
       {"2:30/7", "2:31/7", "2:30/7", "2:32 stop/7"}},
      {"a stop behind a move keeps the move", "1 0 24 40  1 1 24 40", {"1:24/40", "1:24 stop/40"}},
      {"moves of one direction: the newest", "1 0 12 10  1 0 12 30  1 0 12 60", {"1:12/60"}},
      {"a stop between two moves of a direction",
       "1 0 12 10  1 1 12 10  1 0 12 60",
       {"1:12/10", "1:12 stop/10", "1:12/60"}},
      {"moves of two directions", "1 0 10 10  1 0 12 10  1 0 10 20", {"1:10/10", "1:12/10", "1:10/20"}},
      {"another camera's move between", "1 0 10 10  2 0 10 40  1 0 10 20", {"1:10/20", "2:10/40"}},
      {"a switch between two moves", "1 0 10 10  1 0 26 1  1 0 10 20", {"1:10/10", "1:26/1", "1:10/20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hold();
    EXPECT_EQ(server_->Control("ptz " + c.burst), "ok sent=1");
    // Every frame of the burst reached the client before the control thread is let go.
    ASSERT_TRUE(WaitFor([&] { return CountLines(*server_, "sent cmd=30014") > 0; }, 5s));
    std::this_thread::sleep_for(100ms);
    Release();
    EXPECT_EQ(RanUntilMarker(), c.ran);
    server_->Control("clear");
  }
}

// Commands the server sent to the session that is switched off never run under the next login.
TEST_F(RSHeldClientTest, CommandsQueuedBeforeASwitchOffNeverRun) {
  StartHeld();
  client_->AllowRemoteClock = true;
  std::atomic<int> remote{0};
  std::atomic<int> clock_sets{0};
  compat::SetClockOverride([&](const SYSTEMTIME&) { return ++clock_sets > 0; });
  client_->OnRemoteCommand = [&](TRSClient*, int) { remote++; };
  Hold();
  EXPECT_EQ(server_->Control("ptz 1 0 32 4  2 0 10 50"), "ok sent=1");
  EXPECT_EQ(server_->Control("remote 1"), "ok sent=1");
  EXPECT_EQ(server_->Control("time 2024 2 29 12 0 0"), "ok sent=1");
  EXPECT_EQ(server_->Control("open 1 0"), "ok sent=1");
  std::this_thread::sleep_for(200ms);  // the client reads them
  client_->SetActive(false);
  const size_t logins = server_->Logins().size();
  client_->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return client_->LoggedIn && server_->Logins().size() > logins; }, 15s));
  Release();
  EXPECT_EQ(RanUntilMarker(), std::vector<std::string>{});
  EXPECT_EQ(remote, 0);
  EXPECT_EQ(clock_sets, 0);
  EXPECT_FALSE(HasLine(*server_, "answer cmd=30010"));
  EXPECT_FALSE(HasLine(*server_, "answer cmd=30009"));
  EXPECT_EQ(CountLines(*server_, "stream login"), 1) << "the second open never ran";
}

// Streams without devices: the test plays the device thread and feeds SendStream.
// Every stream case runs with each call written at once and with the parts gathered.
class RSStreamTest : public RSClientTest, public ::testing::WithParamInterface<int> {
 protected:
  void StartStreams() {
    StartClient();
    client_->GatherMs = GetParam();
    client_->OnStreamRequest = [this](TRSClient*, bool open, TRSStream* s) {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back((open ? "open " : "close ") + std::to_string(s->Channel->Number) + "/" +
                          std::to_string(s->Index));
      if (open) {
        stream_ = s;
        s->ReaderAttached = true;  // as the publisher does once its reader is attached
      }
      return true;
    };
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  std::mutex lock_;
  std::vector<std::string> requests_;  // guarded by lock_
  TRSStream* stream_ = nullptr;        // guarded by lock_
};

TEST_P(RSStreamTest, OpenLogsInTheStreamThenHeaderPartsThenDataAndCloseReleases) {
  StartStreams();
  EXPECT_EQ(server_->Control("open 5 0"), "ok sent=1") << "out of range: nothing happens";
  EXPECT_EQ(server_->Control("open 1 1"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }, 10s));
  EXPECT_EQ(Requests()[0], "open 1/1");
  TRSStream* s = stream_;
  ASSERT_TRUE(s->Open);
  EXPECT_TRUE(HasLine(*server_, "stream login sid=值班员"));

  std::vector<uint8_t> header(5000);
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 13);
  EXPECT_TRUE(client_->SendStream(s, header.data(), true, 5000));
  std::vector<uint8_t> sent = header;
  for (int b = 0; b < 50; ++b) {
    std::vector<uint8_t> block(static_cast<size_t>(100 + b * 397), static_cast<uint8_t>(b));
    EXPECT_TRUE(client_->SendStream(s, block.data(), false, static_cast<int>(block.size())));
    sent.insert(sent.end(), block.begin(), block.end());
  }
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty() && server_->Streams()[0].data_blocks == 50; }, 10s));
  auto info = server_->Streams()[0];
  EXPECT_EQ(info.channel, 1u);
  EXPECT_EQ(info.sub, 1u);
  EXPECT_EQ(info.sid, "值班员");
  EXPECT_EQ(info.header_blocks, 1);
  EXPECT_EQ(info.errors, 0) << "lengths, short flags and totals as the tables say";
  std::ifstream in(info.file, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(file == sent) << "reassembled bytes differ";

  // A second open sends the stream login again and changes nothing else.
  EXPECT_EQ(server_->Control("open 1 1"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return CountLines(*server_, "stream login") == 2; }, 10s));
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(server_->Streams().size(), 1u);

  EXPECT_EQ(server_->Control("close 1 1"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 2; }, 10s));
  EXPECT_EQ(Requests()[1], "close 1/1");
  EXPECT_FALSE(s->Open);
  EXPECT_FALSE(client_->SendStream(s, header.data(), false, 100)) << "closed: nothing is sent";
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams()[0].open; }, 5s));
  // The close's broken-connection notice was handed to the control thread before the close
  // finished; a task queued now runs after it.
  std::atomic<bool> behind{false};
  client_->Post([&] { behind = true; });
  ASSERT_TRUE(WaitFor([&] { return behind.load(); }, 5s));
  EXPECT_EQ(Requests().size(), 2u) << "the reader is released once";
}

TEST_P(RSStreamTest, AServerThatStopsReadingNeverHoldsTheDeviceThreadAndStreamingResumes) {
  StartStreams();
  EXPECT_EQ(server_->Control("open 0 0"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }, 10s));
  TRSStream* s = stream_;
  std::vector<uint8_t> block(3896 * 2, 0x5A);
  ASSERT_TRUE(client_->SendStream(s, block.data(), false, static_cast<int>(block.size())));
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty(); }, 10s));
  EXPECT_EQ(server_->Control("stall 0 0 on"), "ok streams=1");
  // 64 MB: far more than the socket buffers and the queue hold. Each call returns; the queue
  // stays within its limit by dropping.
  int dropped = 0;
  uint32_t most = 0;
  for (int i = 0; i < 64 * 1024 * 1024 / static_cast<int>(block.size()); ++i) {
    if (!client_->SendStream(s, block.data(), false, static_cast<int>(block.size()))) dropped++;
    most = std::max(most, s->Queue.Bytes());
  }
  EXPECT_GT(dropped, 0);
  EXPECT_LE(most, 2048u * 1024u);
  const int parts = server_->Streams()[0].parts;
  EXPECT_EQ(server_->Control("stall 0 0 off"), "ok streams=1");
  ASSERT_TRUE(WaitFor([&] { return server_->Streams()[0].parts > parts + 100; }, 20s));
  ASSERT_TRUE(WaitFor([&] { return s->Queue.Count() == 0; }, 20s));
  const int before = server_->Streams()[0].data_blocks;
  ASSERT_TRUE(client_->SendStream(s, block.data(), false, static_cast<int>(block.size())));
  ASSERT_TRUE(WaitFor([&] { return server_->Streams()[0].data_blocks > before; }, 10s));
}

// Blocks written from the device's thread, cut by a full socket, queued behind the cut and sent
// by the sender once the server reads again: the server reassembles exactly the bytes sent, in
// order, with every part by the rules (no drop: the queue never nears its limit).
TEST_P(RSStreamTest, BlocksTheSocketCannotTakeAtOnceArriveWholeAndInOrder) {
  StartStreams();
  EXPECT_EQ(server_->Control("open 0 0"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }, 10s));
  TRSStream* s = stream_;
  std::vector<uint8_t> sent;
  int blocks = 0;
  auto send = [&](int size) {
    std::vector<uint8_t> block(static_cast<size_t>(size));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(blocks * 7 + i * 31 + i / 251);
    EXPECT_TRUE(client_->SendStream(s, block.data(), false, size));
    sent.insert(sent.end(), block.begin(), block.end());
    blocks++;
  };
  send(1000);
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty() && server_->Streams()[0].data_blocks == 1; }, 10s));
  EXPECT_EQ(server_->Control("stall 0 0 on"), "ok streams=1");
  // Until the socket buffers are full and 256 KB of blocks wait in the queue.
  for (int i = 0; i < 40000 && s->Queue.Bytes() < 256 * 1024; ++i) send(100 + i * 977 % 11000);
  ASSERT_GE(s->Queue.Bytes(), 256u * 1024u) << "never queued";
  for (int i = 0; i < 20; ++i) send(3896 + i);
  EXPECT_EQ(server_->Control("stall 0 0 off"), "ok streams=1");
  ASSERT_TRUE(WaitFor([&] { return server_->Streams()[0].data_blocks == blocks; }, 60s))
      << server_->Streams()[0].data_blocks << " of " << blocks;
  auto info = server_->Streams()[0];
  EXPECT_EQ(info.errors, 0);
  std::ifstream in(info.file, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file.size(), sent.size());
  EXPECT_TRUE(file == sent) << "reassembled bytes differ";
}

// A device that stops calling: what it sent last is written all the same, whole and in order,
// also when it waits in a gathering stream that nothing more follows.
TEST_P(RSStreamTest, TheLastBlocksBeforeTheDeviceFallsSilentArrive) {
  StartStreams();
  EXPECT_EQ(server_->Control("open 0 0"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }, 10s));
  TRSStream* s = stream_;
  std::vector<uint8_t> sent;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> block(5000, static_cast<uint8_t>(0x30 + i));
    ASSERT_TRUE(client_->SendStream(s, block.data(), false, static_cast<int>(block.size())));
    sent.insert(sent.end(), block.begin(), block.end());
    // The first reaches the server before the others are sent: a gathering sender then waits
    // with its time limit, and only it can write the last two.
    if (i == 0) {
      ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty() && server_->Streams()[0].data_blocks == 1; }, 10s));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return !server_->Streams().empty() && server_->Streams()[0].data_blocks == 3; }, 10s));
  const auto info = server_->Streams()[0];
  EXPECT_EQ(info.errors, 0);
  std::ifstream in(info.file, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(file == sent) << "reassembled bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Modes, RSStreamTest, ::testing::Values(0, 40), [](const auto& info) {
  return info.param == 0 ? std::string("EachCallAtOnce") : std::string("Gathered");
});

}  // namespace

namespace {

// Many cameras: a login over 4096 bytes goes as one message in pieces; one over 65535 bytes is
// refused before anything is sent, and the client stays logged out.
TEST_F(RSClientTest, LongLoginsGoInPiecesAndOversizedOnesAreRefused) {
  client_ = std::make_unique<TRSClient>();
  client_->SetSettings({"127.0.0.1", server_->Port(), "s", ""});
  for (int i = 0; i < 300; ++i) {
    auto c = client_->AddChannel();
    c->Host = "127.0.0.2";
    c->CameraName = "镜头 " + std::to_string(i);
  }
  ASSERT_TRUE(client_->Login());
  auto logins = server_->Logins();
  ASSERT_EQ(logins.size(), 1u);
  ASSERT_EQ(logins[0].entries.size(), 300u);
  EXPECT_EQ(logins[0].entries[299].name, "镜头 299");
  for (int i = 0; i < 1700; ++i) client_->AddChannel()->Host = "127.0.0.2";
  EXPECT_FALSE(client_->Login());
  EXPECT_FALSE(client_->LoggedIn);
  EXPECT_EQ(server_->Logins().size(), 1u);
  EXPECT_FALSE(HasLine(*server_, "bad frame"));
}

// A 30001 whose XML does not parse is a close of camera 0's sub stream.
TEST_P(RSStreamTest, AnUnreadableOpenClosesTheSubStreamOfTheFirstCamera) {
  StartStreams();
  EXPECT_EQ(server_->Control("open 0 1"), "ok sent=1");
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }, 10s));
  EXPECT_EQ(server_->Control("send 30001 3c524f4f54"), "ok sent=1");  // "<ROOT"
  ASSERT_TRUE(WaitFor([&] { return Requests().size() == 2; }, 10s));
  EXPECT_EQ(Requests()[1], "close 0/1");
}

}  // namespace
