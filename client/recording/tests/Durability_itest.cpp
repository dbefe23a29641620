// The recorder killed with SIGKILL at random moments (while writing, splitting, renaming and
// cleaning up, and in some rounds while another process holds the index locked) and started
// again, in a bounded loop: after each recovery the index passes its integrity check, rows (as
// the sqlite3 shell reads them) and files match one to one, every file's name carries its real
// length within a second, and every file holds the device's stream header and then exactly a run
// of the bytes the simulator sent; the files open at the kill lack at most its last second.
//
// CORVEL_KILL_LOOPS sets the number of kills (20 by default); every one of them must run.
// CORVEL_REC_HOST names the host program when it is not the build's own.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/base/tests/SqliteShell.h"
#include "client/core/FileIndex.h"
#include "client/recording/tests/SentTap.h"
#include "compat/drives.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rectest::ReadAll;
using rectest::Sent;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One child: rec-host with the given arguments, its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return {};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  return {pid, to[1], from[0]};
}

// Reads the child's output until the line comes (or the bound passes).
bool WaitLine(const Child& c, const std::string& want, std::chrono::milliseconds bound) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(c.out, &set);
    timeval tv{0, 100000};
    if (select(c.out + 1, &set, nullptr, nullptr, &tv) > 0) {
      char buf[256];
      const ssize_t n = read(c.out, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
      if (got.find(want + "\n") != std::string::npos) return true;
    }
  }
  return false;
}

int Reap(Child& c, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
      close(c.in);
      close(c.out);
      return status;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(c.pid, SIGKILL);
  waitpid(c.pid, &status, 0);
  close(c.in);
  close(c.out);
  return -1;
}

// The recorder's host program; CORVEL_REC_HOST names another build of it (to compare one).
std::string RecHost() {
  const char* other = std::getenv("CORVEL_REC_HOST");
  return other != nullptr && *other != '\0' ? std::string(other) : (test::BinDir() / "rec-host").string();
}

class RecorderDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = test::HomeDir() / "rec";
    disk_ = test::HomeDir() / "diskD";
    taps_ = test::HomeDir() / "taps";
    fs::create_directories(home_ / "data");
    fs::create_directories(disk_);
    fs::create_directories(taps_);
    compat::SetDriveOverride({{4, disk_, 1ull << 36, compat::DRIVE_FIXED}});
  }
  void TearDown() override { compat::ClearDriveOverride(); }

  // Days of old files with their rows under the device folder "seed", for the clean-ups.
  void Seed(int days, int per_day) {
    TFileIndex index((home_ / "fiData2.idx").string());
    std::vector<TFileInfo> rows;
    for (int d = 0; d < days; ++d) {
      for (int n = 0; n < per_day; ++n) {
        TFileNameData name{'D', "seed", 0, 1, 44000.0 + d + n / 1440.0, 60, "MPG"};
        const std::string path = index.BuildFilePath(name);
        const fs::path local = LocalFilePath(path);
        fs::create_directories(local.parent_path());
        std::ofstream(local) << "seed";
        TFileInfo row;
        row.FILE = path;
        row.LOGHOST = "seed";
        row.TYPE = 1;
        row.DT = name.start;
        rows.push_back(row);
      }
    }
    ASSERT_TRUE(index.AddFiles(rows.data(), static_cast<int>(rows.size()), -1));
  }

  std::vector<std::string> Env() const {
    return {"CORVEL_HOME=" + home_.string(), "CORVEL_DRIVES=D=" + disk_.string() + ":65536"};
  }

  // The checks after a recovery; kill_ms is when the recorder was killed, cameras how many
  // channels it recorded in that run (files of all four from earlier runs are checked too).
  // every_second: the files must hold what was sent up to a second before the kill (false when
  // the kill may have come before the recording started).
  void Check(int64_t kill_ms, const std::string& host, int round, int cameras = 4, bool every_second = true) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(test::RunSqliteShell(home_ / "fiData2.idx", "PRAGMA integrity_check;\n"), "ok\n");
    // The rows as another program sees the file: nothing the recorder keeps in memory counts.
    std::multiset<std::string> in_index, on_disk;
    std::istringstream rows(test::RunSqliteShell(home_ / "fiData2.idx", "SELECT FILE FROM Data;\n"));
    for (std::string line; std::getline(rows, line);) in_index.insert(line);
    std::error_code ec;
    for (const auto& dev : fs::directory_iterator(disk_ / "FDB", ec)) {
      for (const auto& f : fs::directory_iterator(dev.path(), ec))
        on_disk.insert("D:\\FDB\\" + dev.path().filename().string() + "\\" + f.path().filename().string());
    }
    EXPECT_EQ(in_index, on_disk);
    std::map<int, Sent> sent;
    std::map<int, int64_t> latest;  // the time of the last block in a file, by channel
    for (int ch = 0; ch < 4; ++ch) sent[ch].Load(taps_ / ("ch" + std::to_string(ch)));
    devsim::StreamHeaderInfo main_stream;
    main_stream.width = 640;
    main_stream.height = 360;
    const std::vector<uint8_t> header_bytes = devsim::EncodeStreamHeader(main_stream);
    const std::string header(header_bytes.begin(), header_bytes.end());
    for (const auto& f : fs::directory_iterator(disk_ / "FDB" / host, ec)) {
      const std::string name = f.path().filename().string();
      SCOPED_TRACE(name);
      ASSERT_EQ(name.size(), 23u);
      EXPECT_EQ(fs::hard_link_count(f.path()), 1u) << "one name for each file";
      const int ch = std::stoi(name.substr(1, 2)) - 1;
      const int seconds = std::stoi(name.substr(15, 4));
      const std::string content = ReadAll(f.path());
      ASSERT_GE(content.size(), 10240u);
      ASSERT_EQ(content.substr(0, 40), header) << "the device's stream header";
      const std::string body = content.substr(40);
      const Sent& s = sent[ch];
      // The body is a run of the sent bytes that begins with a block. Each connection's blocks
      // start again from the clip's first frame, so the run is looked for wherever its first
      // bytes were sent.
      // bytes were sent, and the run taken is the one whose last block was sent closest before the
      // file's last change.
      struct stat st {};
      ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
      const int64_t mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
      const std::string lead = body.substr(0, std::min<size_t>(body.size(), 256));
      size_t at = std::string::npos;
      int64_t best = INT64_MAX;
      for (size_t p = s.bytes.find(lead); p != std::string::npos; p = s.bytes.find(lead, p + 1)) {
        if (s.BlockAt(p) < 0 || s.bytes.compare(p, body.size(), body) != 0) continue;
        const int64_t end_ms = std::get<2>(s.blocks[static_cast<size_t>(s.BlockOf(p + body.size() - 1))]);
        const int64_t gap = std::llabs(mtime_ms - end_ms);
        if (gap < best) {
          best = gap;
          at = p;
        }
      }
      ASSERT_NE(at, std::string::npos) << "not a run of the sent bytes";
      const int first = s.BlockAt(at);
      const int last = s.BlockOf(at + body.size() - 1);
      const double length =
          (std::get<2>(s.blocks[static_cast<size_t>(last)]) - std::get<2>(s.blocks[static_cast<size_t>(first)])) /
          1000.0;
      EXPECT_NEAR(seconds, length, 1.5) << "its length";
      latest[ch] = std::max(latest[ch], std::get<2>(s.blocks[static_cast<size_t>(last)]));
    }
    // The files written until the kill hold everything sent up to a second before it (a file
    // that had not reached 10240 bytes went at the recovery; it held less than a second).
    if (!every_second) return;
    for (int ch = 0; ch < cameras; ++ch) EXPECT_GE(latest[ch], kill_ms - 1100) << "channel " << ch << " lost more";
  }

  // The simulator with the taps of the first four channels' main streams.
  devsim::Simulator::Endpoint StartDevice() {
    sim_ = devsim::testing::StartSimulator(devsim::testing::HikDeviceConfig());
    EXPECT_TRUE(sim_);
    if (!sim_) return {};
    const auto ep = *sim_->DeviceEndpoint("dvr");
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(
          sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 " + (taps_ / ("ch" + std::to_string(ch))).string()),
          "ok");
    return ep;
  }

  // The recorder started, killed `after` its first pass (or, with at_start, after its start:
  // while its plan opens and starts the files), while the index is held by another process for
  // the last `busy` of that time when busy is not zero; then the index settled by a recovery run.
  // The kill's time.
  int64_t KillAndRecover(const std::vector<std::string>& run, std::chrono::milliseconds after,
                         std::chrono::milliseconds busy, int round, bool at_start = false) {
    Child c = Spawn(run, Env());
    EXPECT_GT(c.pid, 0);
    if (c.pid <= 0) return 0;
    if (!at_start) {
      EXPECT_TRUE(WaitLine(c, "recording", 30s)) << "round " << round;
    }
    std::this_thread::sleep_for(after - busy);
    std::unique_ptr<test::ShellLock> lock;
    if (busy.count() > 0) {
      lock = std::make_unique<test::ShellLock>(home_ / "fiData2.idx");
      EXPECT_TRUE(lock->locked()) << "round " << round;
      std::this_thread::sleep_for(busy);
    }
    const int64_t kill_ms = NowMs();
    kill(c.pid, SIGKILL);
    const int status = Reap(c, 10s);
    EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round;
    lock.reset();
    Child r = Spawn({run[0], "--recover-only"}, Env());
    EXPECT_TRUE(WaitLine(r, "recovered", 30s)) << "round " << round;
    EXPECT_EQ(Reap(r, 10s), 0) << "round " << round;
    return kill_ms;
  }

  fs::path home_, disk_, taps_;
  std::unique_ptr<devsim::Simulator> sim_;
};

// Files closed while the index is locked by another program have their rows only in the
// recorder's queue: a kill then must lose none of them.
TEST_F(RecorderDurability, KillWhileIndexBusy) {
  const auto ep = StartDevice();
  ASSERT_FALSE(HasFailure());
  const std::string rec_host = RecHost();
  const std::vector<std::string> run = {
      rec_host, "--device", ep.address + ":" + std::to_string(ep.port), "--cameras", "2", "--split", "3"};
  // Two splits of each camera fall inside the lock.
  const int64_t kill_ms = KillAndRecover(run, 9500ms, 8000ms, 0);
  ASSERT_FALSE(HasFailure());
  Check(kill_ms, ep.address, 0, 2);
  std::error_code ec;
  int files = 0;
  for (const auto& f : fs::directory_iterator(disk_ / "FDB" / ep.address, ec)) files += f.is_regular_file() ? 1 : 0;
  EXPECT_GE(files, 4);
}

TEST_F(RecorderDurability, KillNineLoop) {
  const char* loops_env = std::getenv("CORVEL_KILL_LOOPS");
  const int loops = loops_env ? std::max(1, std::atoi(loops_env)) : 20;
  const auto ep = StartDevice();
  ASSERT_FALSE(HasFailure());
  Seed(30, 100);
  const std::string rec_host = RecHost();
  const std::vector<std::string> run = {
      rec_host,        "--device", ep.address + ":" + std::to_string(ep.port), "--cameras", "4", "--split", "3",
      "--clean-every", "2"};
  // Busy rounds: two cameras and no clean-up, so that files start and stop while the index is
  // locked (their rows only queued), as a clean-up waiting for the lock would hold the splits.
  std::vector<std::string> busy_run(run.begin(), run.end() - 2);
  busy_run[4] = "2";
  std::mt19937 random(23);
  int done = 0;
  for (int round = 0; round < loops; ++round) {
    // Kills while the plan starts the files (every fourth round from round 1: the files hold
    // what came since their start, so only their content and names are checked), 1.2 to 4 s into
    // a run, and every fourth round from round 3 with the index held by another process for all
    // but the first second before the kill.
    const bool busy_round = round % 4 == 3;
    const bool at_start = round % 4 == 1;
    const auto after = std::chrono::milliseconds(busy_round ? std::uniform_int_distribution<int>(8500, 10000)(random)
                                                 : at_start ? std::uniform_int_distribution<int>(300, 2500)(random)
                                                            : std::uniform_int_distribution<int>(1200, 4000)(random));
    const int64_t kill_ms =
        KillAndRecover(busy_round ? busy_run : run, after, busy_round ? after - 1000ms : 0ms, round, at_start);
    if (HasFailure()) break;
    Check(kill_ms, ep.address, round, busy_round ? 2 : 4, !at_start);
    if (HasFailure()) break;
    ++done;
  }
  EXPECT_EQ(done, loops) << "every planned kill runs and passes";
  RecordProperty("kills", done);
}

// On a drive that refuses the rename's flag, a stop moves a file by a hard link to its real
// length's name and an unlink of the planned one; the recorder killed between the two, 20 times
// (CORVEL_KILL_LOOPS), and recovered each time: every file has one name, one row, and its length.
TEST_F(RecorderDurability, KillBetweenTheLinkAndTheUnlinkOfAStop) {
  const char* loops_env = std::getenv("CORVEL_KILL_LOOPS");
  const int loops = loops_env ? std::max(1, std::atoi(loops_env)) : 20;
  const auto ep = StartDevice();
  ASSERT_FALSE(HasFailure());
  const std::string rec_host = RecHost();
  // No split: the files' planned length is 30 minutes, so the stop renames each of them.
  const std::vector<std::string> run = {rec_host,    "--device", ep.address + ":" + std::to_string(ep.port),
                                        "--cameras", "2",        "--drive-refuses",
                                        "flags",     "--die-at", "linked"};
  std::mt19937 random(58);
  int done = 0;
  for (int round = 0; round < loops; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child c = Spawn(run, Env());
    ASSERT_GT(c.pid, 0);
    EXPECT_TRUE(WaitLine(c, "recording", 30s));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 4000)(random)));
    // The stop: it ends itself at the first file's link (a stuck one is killed after the bound).
    const int64_t kill_ms = NowMs();
    close(c.in);
    c.in = -1;
    const int status = Reap(c, 30s);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at the link";
    Child r = Spawn({rec_host, "--recover-only", "--drive-refuses", "flags"}, Env());
    EXPECT_TRUE(WaitLine(r, "recovered", 30s));
    EXPECT_EQ(Reap(r, 10s), 0);
    Check(kill_ms, ep.address, round, 2);
    if (HasFailure()) break;
    ++done;
  }
  EXPECT_EQ(done, loops);
  RecordProperty("kills", done);
}

// The recorder with a clean-up every second while another program takes the index's write lock
// (or the whole index) for random stretches, for 140 s (CORVEL_BUSY_SECONDS): each clean-up takes
// the closed files of the day, among them files whose rows still wait for their new names. At
// the end no recording is on the drive without its row and no row is left without its file.
TEST_F(RecorderDurability, CleanUpsEverySecondBesideABusyIndexLeaveNoFileWithoutItsRow) {
  const char* seconds_env = std::getenv("CORVEL_BUSY_SECONDS");
  const int seconds = seconds_env ? std::max(1, std::atoi(seconds_env)) : 140;
  const auto ep = StartDevice();
  ASSERT_FALSE(HasFailure());
  const std::vector<std::string> run = {
      RecHost(),       "--device", ep.address + ":" + std::to_string(ep.port), "--cameras", "2", "--split", "1",
      "--clean-every", "1"};
  Child c = Spawn(run, Env());
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(WaitLine(c, "recording", 30s));
  std::mt19937 random(69);
  int stretches = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    {
      test::ShellLock lock(home_ / "fiData2.idx", random() % 4 == 0 ? "EXCLUSIVE" : "IMMEDIATE");
      stretches += lock.locked() ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 2500)(random)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2000)(random)));
  }
  EXPECT_GT(stretches, 0);
  close(c.in);  // the recorder stops every recording and ends
  c.in = -1;
  EXPECT_EQ(Reap(c, 30s), 0);
  ASSERT_FALSE(HasFailure());
  Check(0, ep.address, 0, 2, false);
  RecordProperty("lock_stretches", stretches);
}

// The data home (the index and the journal) on a file system of 1 MB of the test's own, filled
// up 6 s into a run of 26 s of two cameras splitting every 2 s: neither the index nor the journal
// can be written from then on, while the record drive goes on taking files. The process then ends
// (its stop), or is killed; the space is freed and the recorder started again: every file on the
// drive has its row and every row its file.
TEST_F(RecorderDurability, ADataHomeThatFilledUpLosesNoRowAtTheEndOrAtAKill) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here (needs root): " << std::strerror(errno);
  const auto ep = StartDevice();
  ASSERT_FALSE(HasFailure());
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    fs::remove_all(disk_);
    fs::create_directories(disk_);
    fs::create_directories(home_);
    ASSERT_EQ(mount("tmpfs", home_.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    fs::create_directories(home_ / "data");
    Child c = Spawn(
        {RecHost(), "--device", ep.address + ":" + std::to_string(ep.port), "--cameras", "2", "--split", "2"}, Env());
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(WaitLine(c, "recording", 30s));
    std::this_thread::sleep_for(6s);
    // Every block the file system has goes to one file.
    {
      std::FILE* filler = std::fopen((home_ / "filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
      }
      std::fclose(filler);
    }
    std::this_thread::sleep_for(20s);
    const int64_t end_ms = NowMs();
    if (killed) {
      kill(c.pid, SIGKILL);
      EXPECT_TRUE(WIFSIGNALED(Reap(c, 10s)));
    } else {
      close(c.in);  // the recorder stops every recording and ends
      c.in = -1;
      EXPECT_EQ(Reap(c, 30s), 0);
    }
    fs::remove(home_ / "filler");
    Child r = Spawn({RecHost(), "--recover-only"}, Env());
    EXPECT_TRUE(WaitLine(r, "recovered", 30s));
    EXPECT_EQ(Reap(r, 10s), 0);
    std::error_code ec;
    int files = 0;
    for (const auto& f : fs::directory_iterator(disk_ / "FDB" / ep.address, ec)) files += f.is_regular_file() ? 1 : 0;
    EXPECT_GE(files, 16) << "the files of the whole run";
    Check(end_ms, ep.address, 0, 2, killed);
    umount2(home_.c_str(), MNT_DETACH);
    fs::remove_all(home_);
  }
}

// A row whose file was renamed before the kill is found again by its name's stem, but only when
// one file of that stem is left for it: a file another row names is never taken, and two candidates
// leave the row out rather than guess (both files stay).
TEST_F(RecorderDurability, TheRecoveryAdoptsAFileOfTheStemOnlyWhenItIsTheOneLeft) {
  struct Case {
    const char* name;
    bool other_claimed;   // the 30-second file has a row of another recording
    const char* adopted;  // the length the journaled row ends with; empty: no row
  };
  const Case cases[] = {
      {"the file another row names is passed over", true, "0045"},
      {"two candidates: none is taken", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::remove_all(disk_);
    fs::create_directories(home_ / "data");
    fs::create_directories(disk_);
    std::string planned, claimed_path, free_path;
    {
      TFileIndex index((home_ / "fiData2.idx").string());
      TFileNameData name{'D', "stem", 0, 1, 44000.5, 1800, "MPG"};
      planned = index.BuildFilePath(name);
      name.seconds = 30;
      claimed_path = index.BuildFilePath(name);
      name.seconds = 45;
      free_path = index.BuildFilePath(name);
      for (const auto& p : {claimed_path, free_path}) {
        fs::create_directories(LocalFilePath(p).parent_path());
        std::ofstream(LocalFilePath(p)) << std::string(20000, 'r');
      }
      if (c.other_claimed) {
        TFileInfo row;
        row.GUID = "{OTHER}";
        row.FILE = claimed_path;
        row.LOGHOST = "stem";
        row.TYPE = 1;
        row.DT = 44000.5;
        ASSERT_TRUE(index.AddFiles(&row, 1, -1));
      }
    }
    ASSERT_EQ(planned.substr(0, planned.size() - 8), free_path.substr(0, free_path.size() - 8)) << "one stem";
    // The kill came after the file was renamed to its length, before the row was stored.
    std::ofstream(home_ / "recordings.jnl")
        << "{MINE}\t44000.5\t1\t0\t45\t" << NowMs() << '\t' << planned << "\tstem\n";
    Child r = Spawn({RecHost(), "--recover-only"}, Env());
    EXPECT_TRUE(WaitLine(r, "recovered", 30s));
    EXPECT_EQ(Reap(r, 10s), 0);
    const std::string mine =
        test::RunSqliteShell(home_ / "fiData2.idx", "SELECT FILE FROM Data WHERE GUID = '{MINE}';\n");
    EXPECT_EQ(mine, *c.adopted ? free_path + "\n" : std::string());
    if (c.other_claimed) {
      EXPECT_EQ(test::RunSqliteShell(home_ / "fiData2.idx", "SELECT FILE FROM Data WHERE GUID = '{OTHER}';\n"),
                claimed_path + "\n");
    }
    EXPECT_TRUE(fs::exists(LocalFilePath(claimed_path)));
    EXPECT_TRUE(fs::exists(LocalFilePath(free_path)));
  }
}

}  // namespace
}  // namespace corvel
