// Random sequences of what operators and the recorder's timers do, run against the simulator:
// Record and Stop on two preview cells (quick pairs among them), alarms with the pre-record ring
// on three cameras, the plan switched on and off, files split every second (up to every 3 s on
// drives that refuse the rename's flag), clean-ups of a drive that mostly holds a day of old
// files besides, the pass held for random stretches while the operator goes on, another program
// holding the index (its write lock, or all of it) for random stretches while clean-ups run and
// while a stop renames a file. On a drive of one of three kinds: one that takes the rename's
// no-replace flag, one that refuses it (a move is a hard link and an unlink), one that refuses
// hard links too (files keep their planned names). On the second kind the recorder is "killed"
// at a random step of one of its first moves (before the link, between the link and the unlink,
// after both): its thread is held there, the drive, index and journal are copied as they are
// (hard links and times kept), the recovery runs on the copy, and the copy is checked: files and
// rows one to one, no file with two names, every name with its real length, the moved file under
// the stop's name. After each sequence: files and rows one to one, no file with two names; every
// file the stream header and then one run of the bytes the simulator sent, named with its real
// length (its planned one where the drive refuses renames); the files of one kind and camera in
// order, no block in two of them (but an alarm's pre-record), and none lost between two unless a
// recording ended or began there, or the clean-up or the small-file rule took the file between;
// no file removed while it was being written. The data home (the index and the journal) is a file
// system of 1 MB of the test's own (in a mount namespace of its own, where the test may make one):
// in one sequence in three it fills up at a random step and frees again at a later one, or only
// after the recorder stopped, when a restart's recovery settles what the stop left unwritten.
//
// CORVEL_REC_SEQUENCES sets the count (200 by default, in four shards; bench/rec-sequences runs
// 10,000), and CORVEL_REC_SEED the first seed. A failure names its seed and how to run that
// sequence alone; its folder (sequence/ of the test's home) stays.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "client/base/tests/SqliteShell.h"
#include "client/recording/tests/RecorderFixture.h"
#include "client/recording/tests/SentTap.h"
#include "compat/codepage.h"
#include "compat/paths.h"
#include "compat/rawfile.h"

namespace corvel::rectest {
namespace {

constexpr size_t kHeaderBytes = 40;
constexpr int kCells = 2;        // preview cells of channels 1 and 2
constexpr int kCameras = 3;      // alarms on all three, the plan on the third
constexpr int kPlanChannel = 2;  // 0-based
constexpr int kPreRecordBlocks = 5;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// A moment where a recording of this kind and camera may have ended or begun.
struct Boundary {
  int type;
  int channel;
  int64_t ms;
};

// A file's kind, camera and stem (kind, channel, start: its order among the kind's files).
struct Stem {
  int type = 0;
  int channel = 0;
  std::string start;
};

Stem StemOfName(const std::string& name) {
  Stem s;
  if (name.size() < 15) return s;
  s.type = name[0] - '0';
  s.channel = std::atoi(name.substr(1, 2).c_str()) - 1;
  s.start = name.substr(3, 12);
  return s;
}

// A reader of a camera that only watches: when each block reached the stream's readers. Under
// load the blocks come late; the checks set the clicks (on the wall clock) against when the
// blocks came to the recorder, not against when the simulator sent them.
struct ArrivalProbe {
  std::mutex lock;
  std::vector<std::pair<int64_t, std::string>> arrived;  // guarded by lock: ms, a block's first bytes
  // Arrival ms of each block of the tap (INT64_MAX for one that never came), matched in order.
  std::vector<int64_t> Match(const Sent& s) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int64_t> at(s.blocks.size(), INT64_MAX);
    size_t next = 0;
    for (const auto& [ms, bytes] : arrived) {
      for (size_t b = next; b < s.blocks.size() && b < next + 2000; ++b) {
        if (s.bytes.compare(std::get<0>(s.blocks[b]), bytes.size(), bytes) == 0) {
          at[b] = ms;
          next = b + 1;
          break;
        }
      }
    }
    return at;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    arrived.clear();
  }
};

// Stops the recorder's thread at one step of its n-th move by link and unlink, as a kill there
// would: the thread itself, held there, hands the two names to the test's kill (which copies what
// the process left and recovers the copy) and goes on once it returns. Once: the moves after it
// pass freely.
class MoveStop {
 public:
  using TKill = std::function<void(compat::RenameStep step, const fs::path& from, const fs::path& to)>;
  void Arm(compat::RenameStep step, int skip, TKill kill) {
    std::lock_guard<std::mutex> g(lock_);
    step_ = step;
    left_ = skip;
    armed_ = true;
    kill_ = std::move(kill);
    compat::SetRenameStepHook([this](compat::RenameStep at, const fs::path& from, const fs::path& to) {
      TKill kill;
      {
        std::lock_guard<std::mutex> h(lock_);
        if (!armed_ || at != step_ || left_-- > 0) return;
        armed_ = false;
        kill = kill_;
      }
      kill(at, from, to);
    });
  }
  ~MoveStop() { compat::SetRenameStepHook({}); }

 private:
  std::mutex lock_;
  compat::RenameStep step_ = compat::RenameStep::kLinked;  // guarded by lock_
  int left_ = 0;                                           // guarded by lock_
  bool armed_ = false;                                     // guarded by lock_
  TKill kill_;                                             // guarded by lock_
};

class RecorderSequences : public RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    Start("fps = 100\n");
    // The cells' readers live through every sequence, as a preview cell's does.
    for (int c = 0; c < kCells; ++c) {
      cells_.push_back(OpenCell(c));
      ASSERT_TRUE(cells_.back());
    }
    for (int ch = 0; ch < kCameras; ++ch) {
      auto* reader = MakeReader(ch, 0, 0);
      reader->Mode = 5;  // handed every block, as a relay is
      ArrivalProbe* probe = &probes_[ch];
      reader->OnRelayData = [probe](TNetDVRDataBase*, const void* buffer, int size) {
        std::lock_guard<std::mutex> g(probe->lock);
        probe->arrived.emplace_back(
            NowMs(), std::string(static_cast<const char*>(buffer), static_cast<size_t>(std::min(size, 64))));
      };
      ASSERT_TRUE(streams_->AddReader(reader));
      watchers_.push_back(std::make_unique<ReaderGuard>(streams_.get(), reader));
      ASSERT_TRUE(streams_->OpenSubChannel(reader, true, false));
    }
    // Every camera's main stream has the header the first cell's reader got.
    const TNetDVRDataBase* r = cells_[0]->reader;
    header_.assign(reinterpret_cast<const char*>(r->Header), static_cast<size_t>(r->HeaderSize.load()));
  }
  void TearDown() override {
    core_.reset();
    cells_.clear();
    watchers_.clear();
    RecorderFixture::TearDown();
  }

  // One sequence in a folder of its own (its record drive and its index); false on a failure.
  bool RunSequence(uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const fs::path root = test::HomeDir() / "sequence";
    umount2((root / "index").c_str(), MNT_DETACH);  // the last sequence's data home
    fs::remove_all(root);
    fs::remove_all(compat::DataHome() / "rslog");
    fs::create_directories(root / "disk");
    fs::create_directories(root / "index");
    fs::create_directories(root / "taps");
    const bool small_home = OwnMounts() && mount("tmpfs", (root / "index").c_str(), "tmpfs", 0, "size=1m") == 0;
    struct Unmount {
      fs::path folder;
      ~Unmount() {
        if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
      }
    } unmount{small_home ? root / "index" : fs::path()};
    disk_ = root / "disk";
    compat::SetDriveOverride({{4, disk_, 64ull << 30, compat::DRIVE_FIXED}});
    compat::SetTestClock(Monday(8, 0, 0));
    // Without an old day (one sequence in four), a clean-up takes the day's closed files.
    SeedOldDay(root / "index" / "fiData2.idx", pick(0, 3));
    // The drive: 0 and 1 take the rename's flag, 2 refuses it, 3 refuses hard links too.
    const int drive = pick(0, 3);
    links_refused_ = drive == 3;
    struct NoFault {
      ~NoFault() { compat::SetRenameFault({}); }
    } no_fault;
    compat::SetRenameFault({drive >= 2 ? EINVAL : 0, drive == 3 ? EPERM : 0});
    MoveStop move_stop;
    if (drive == 2) {
      const int step = pick(0, 3);  // between the link and the unlink twice as often
      move_stop.Arm(step == 0   ? compat::RenameStep::kBeforeLink
                    : step <= 2 ? compat::RenameStep::kLinked
                                : compat::RenameStep::kUnlinked,
                    pick(0, 1), [this, root](compat::RenameStep at, const fs::path& from, const fs::path& to) {
                      KilledAt(root, at, from, to);
                    });
    }
    std::unique_ptr<test::ShellLock> index_lock;  // another program holding the index
    int unlock_at = 0;
    bool clean_after_unlock = false;
    bool plan_on = pick(0, 1) == 1;
    WritePlanOf(plan_on);
    for (int ch = 0; ch < kCameras; ++ch) {
      if (sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 " + (root / "taps" / std::to_string(ch)).string()) !=
          "ok")
        return false;
    }
    boundaries_.clear();
    manual_.clear();
    for (auto& p : probes_) p.Clear();
    cleaned_files_.clear();
    small_files_.clear();
    core_ = std::make_unique<TRecordCore>(devices_.get(), streams_.get(), root / "index");
    core_->RecordDisk = 4;
    // Splits every second; on the drives that refuse the flag, up to every 3 s, so that more
    // files get a length other than their planned one and are moved.
    split_ = drive >= 2 ? pick(1, 3) : 1;
    core_->SplitSeconds = split_;
    core_->AlarmLen = static_cast<uint16_t>(pick(1, 2));
    core_->PassMs = pick(20, 150);
    PassHold hold;
    hold.Install(*core_);
    core_->SetActive(true);
    TRecordThread* t = core_->Thread();
    // When each pass ended: a recording is due to have its file two passes after its click.
    std::vector<std::pair<uint64_t, int64_t>> passes{{0, NowMs()}};
    std::mutex passes_lock;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
      while (watching) {
        const uint64_t n = t->Passes();
        {
          std::lock_guard<std::mutex> g(passes_lock);
          if (n != passes.back().first) passes.emplace_back(n, NowMs());
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    bool on[kCells] = {false, false};
    bool held = false;
    int release_at = 0;
    const int steps = pick(2, 5);
    // The data home fills up at a step and frees again at a later one, or after the stop.
    int fill_at = -1, free_at = -1;
    if (small_home && pick(0, 2) == 0) {
      fill_at = pick(0, steps - 1);
      free_at = pick(fill_at + 1, steps + 1);
      ++fills_;
    }
    const fs::path filler = root / "index" / "filler";
    for (int step = 0; step < steps; ++step) {
      if (step == fill_at) FillUp(filler);
      if (step == free_at) fs::remove(filler);
      const int what = pick(0, 99);
      if (what < 25) {  // a cell's record button
        const int c = pick(0, kCells - 1);
        Click(c, on[c]);
      } else if (what < 45) {  // Stop and Record again in quick succession (Record first when off)
        const int c = pick(0, kCells - 1);
        if (!on[c]) {
          Click(c, on[c]);
          std::this_thread::sleep_for(std::chrono::milliseconds(pick(50, 200)));
        }
        Click(c, on[c]);
        Click(c, on[c]);
      } else if (what < 63) {  // an alarm
        const int ch = pick(0, kCameras - 1);
        boundaries_.push_back({4, ch, NowMs()});
        TNetDVRDataBase* running = t->FindRecording(session_.get(), 4, ch);
        if (running == nullptr || !t->SetTriggerTime(running, compat::Now())) {
          auto* reader = MakeReader(ch, 0, 4);
          if (!streams_->AddReader(reader)) {
            delete reader;
          } else {
            streams_->OpenSubChannel(reader, false, true);
            t->AddRecording(reader);  // the recorder's from here
          }
        }
      } else if (what < 70) {  // the plan saved
        plan_on = !plan_on;
        boundaries_.push_back({1, kPlanChannel, NowMs()});
        WritePlanOf(plan_on);
        core_->ReloadSchedule();
      } else if (what < 78) {  // the disk manager reports the drive full
        core_->SetDiskFull(true);
      } else if (what < 88) {  // a long clean-up or a slow plan open holds the pass
        if (!held) {
          hold.Hold();
          held = true;
          release_at = step + pick(1, 3);
        }
      } else if (what < 95) {  // another program takes the index's write lock, or all of it
        if (!index_lock) {
          index_lock = std::make_unique<test::ShellLock>(root / "index" / "fiData2.idx",
                                                         pick(0, 2) == 0 ? "EXCLUSIVE" : "IMMEDIATE");
          unlock_at = step + pick(1, 3);
          clean_after_unlock = pick(0, 1) == 1;
          const int c = pick(0, kCells - 1);
          if (on[c] && pick(0, 1) == 1) {
            // A stop meets it: the file is renamed, its row's rename waits; the lock goes at once
            // and a clean-up follows.
            Click(c, on[c]);
            WaitFor([&] { return t->QueuedRows() > 0; }, 2s);
            unlock_at = step;
            clean_after_unlock = true;
          } else if (pick(0, 1) == 1) {
            core_->SetDiskFull(true);  // a clean-up meets it
          }
        }
      } else {  // a while with nothing done: splits
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1100)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
      if (held && step >= release_at) {
        hold.Release();
        held = false;
      }
      if (index_lock && step >= unlock_at) {
        index_lock.reset();
        if (clean_after_unlock) core_->SetDiskFull(true);  // a clean-up just after it
      }
      if (HasFailure()) break;
    }
    index_lock.reset();
    hold.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(60, 250)));
    const int64_t end_ms = NowMs();
    for (auto& m : manual_)
      if (m.to == 0) m.to = end_ms;
    watching = false;
    watcher.join();
    // The blocks each manual recording must hold: from the end of the third pass after its click
    // (the pass under way may have begun before it; one more for a reload's pass) to its stop.
    for (auto& m : manual_) {
      const auto at = std::find_if(passes.rbegin(), passes.rend(), [&](const auto& p) { return p.second <= m.from; });
      const uint64_t due = (at == passes.rend() ? 0 : at->first) + 3;
      const auto done = std::find_if(passes.begin(), passes.end(), [&](const auto& p) { return p.first >= due; });
      m.from = done == passes.end() ? m.to : done->second;
    }
    core_->SetActive(false);  // every file closed and named (a kill may come in a stop's move)
    core_.reset();
    for (int ch = 0; ch < kCameras; ++ch) sim_->Control("tap dvr " + std::to_string(ch + 1) + " 0 off");
    if (HasFailure()) return false;
    if (fill_at >= 0 && free_at >= steps) {
      // Still full at the stop: what it could not write is settled by the next start.
      fs::remove(filler);
      Restart(root / "index");
    }
    Check(root);
    return !HasFailure();
  }

  // On the recorder's thread, held at a step of its move of from to to as a kill there would stop
  // it: the drive, the index and the journal are copied as they are (cp -a: hard links and times
  // kept), the recovery (the recorder's start, no device) runs on the copy, which is checked. The
  // index's log is as it was after it: the sequence's own checks read it.
  void KilledAt(const fs::path& root, compat::RenameStep step, const fs::path& from, const fs::path& to) {
    SCOPED_TRACE("killed " +
                 std::string(step == compat::RenameStep::kBeforeLink ? "before the link"
                             : step == compat::RenameStep::kLinked   ? "between the link and the unlink"
                                                                     : "after the unlink") +
                 " of " + from.filename().string() + " to " + to.filename().string());
    ++kills_;
    const fs::path copy = root / "killed";
    fs::remove_all(copy);
    fs::create_directories(copy);
    const std::string command = "cp -a '" + disk_.string() + "' '" + (copy / "disk").string() + "' && cp -a '" +
                                (root / "index").string() + "' '" + (copy / "index").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path log_folder = compat::DataHome() / "rslog";
    std::map<fs::path, uintmax_t> log_sizes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(log_folder, ec)) log_sizes[e.path()] = fs::file_size(e.path(), ec);
    const fs::path disk = copy / "disk";
    compat::SetDriveOverride({{4, disk, 64ull << 30, compat::DRIVE_FIXED}});
    Restart(copy / "index");
    compat::SetDriveOverride({{4, disk_, 64ull << 30, compat::DRIVE_FIXED}});
    for (const auto& e : fs::directory_iterator(log_folder, ec)) {
      const auto it = log_sizes.find(e.path());
      if (it == log_sizes.end()) {
        fs::remove(e.path(), ec);
      } else {
        fs::resize_file(e.path(), it->second, ec);
      }
    }
    std::multiset<std::string> rows, files;
    {
      TFileIndex index((copy / "index" / "fiData2.idx").string());
      std::vector<TFileIndexData> all;
      index.ReadAllRows(all, 0);
      for (const auto& r : all) rows.insert(r.FILE);
    }
    for (const auto& dev : fs::directory_iterator(disk / "FDB", ec)) {
      for (const auto& f : fs::directory_iterator(dev.path(), ec)) {
        files.insert("D:\\FDB\\" + dev.path().filename().string() + "\\" + f.path().filename().string());
        EXPECT_EQ(fs::hard_link_count(f.path()), 1u) << f.path().filename() << ": one name for each file";
      }
    }
    EXPECT_EQ(rows, files) << "files and rows one to one after the recovery";
    // The moved file: under the name the stop gave it once the link was made, else under a name
    // of its stem; never under both.
    const fs::path moved_from = disk / from.lexically_relative(disk_);
    const fs::path moved_to = disk / to.lexically_relative(disk_);
    EXPECT_FALSE(fs::exists(moved_from) && fs::exists(moved_to));
    if (step != compat::RenameStep::kBeforeLink) {
      EXPECT_TRUE(fs::exists(moved_to)) << "the stop's name stays";
    }
    // Every name with its real length: the span of the blocks it holds, as they came.
    std::map<int, Sent> sent;
    for (int ch = 0; ch < kCameras; ++ch) sent[ch].Load(root / "taps" / std::to_string(ch));
    for (const auto& f : fs::directory_iterator(disk / "FDB" / session_->Host, ec)) {
      const std::string name = f.path().filename().string();
      SCOPED_TRACE(name);
      ASSERT_EQ(name.size(), 23u);
      const int ch = StemOfName(name).channel;
      ASSERT_TRUE(ch >= 0 && ch < kCameras);
      const std::string content = ReadAll(f.path());
      ASSERT_GE(content.size(), static_cast<size_t>(kMinRecordFileBytes));
      const std::string body = content.substr(kHeaderBytes);
      const Sent& s = sent[ch];
      const size_t at = s.RunAt(body);
      if (at == std::string::npos) continue;  // blocks sent before the tap began: no times known
      const std::vector<int64_t> arrival = probes_[ch].Match(s);
      const auto first = static_cast<size_t>(s.BlockOf(at));
      const auto last = static_cast<size_t>(s.BlockOf(at + body.size() - 1));
      const double span = arrival[first] != INT64_MAX && arrival[last] != INT64_MAX
                              ? (arrival[last] - arrival[first]) / 1000.0
                              : s.RunSeconds(at, body.size());
      EXPECT_NEAR(std::stoi(name.substr(15, 4)), span, 1.5) << "its real length after the recovery";
      ++killed_files_;
    }
  }

  // A mount namespace of the process's own, where the sequences' data homes are mounted (made
  // once; false where the test may not make one: the sequences then keep a data home with room).
  static bool OwnMounts() {
    static const bool own =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
  }

  // Every block the data home's file system has left goes to one file.
  static void FillUp(const fs::path& filler) {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    if (f == nullptr) return;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }

  // The recorder's start with no device (its recovery) on the index folder, until its first pass.
  void Restart(const fs::path& index_folder) {
    TRecordCore recovery(nullptr, nullptr, index_folder);
    recovery.RecordDisk = 4;
    recovery.PassMs = 20;
    recovery.SetActive(true);
    EXPECT_TRUE(WaitFor([&] { return recovery.Thread()->Passes() > 0; }, 30s)) << "the recovery ran";
    recovery.SetActive(false);
  }

  // The cell's button: Record when it is off, else Stop.
  void Click(int c, bool& on) {
    TRecordThread* t = core_->Thread();
    const int64_t now = NowMs();
    boundaries_.push_back({2, c, now});
    if (on) {
      t->StopRecording(cells_[c]->reader);
      for (auto& m : manual_)
        if (m.cell == c && m.to == 0) m.to = now;
    } else {
      t->AddRecording(cells_[c]->reader);
      manual_.push_back({c, now, 0});
    }
    on = !on;
  }

  void WritePlanOf(bool on) {
    if (on) {
      WritePlan({{kPlanChannel, 1, Monday(0, 0, 0), Monday(23, 59, 59)}});
    } else {
      WritePlan({});
    }
  }

  // Files of a day long gone, with their rows: the drive is nearly full of them.
  void SeedOldDay(const fs::path& index_file, int count) {
    if (count == 0) return;
    TFileIndex index(index_file.string());
    std::vector<TFileInfo> rows;
    for (int n = 0; n < count; ++n) {
      TFileNameData name{'D', "seed", 0, 1, Day(2023, 12, 30, 10, n, 0), 60, "MPG"};
      TFileInfo row;
      row.FILE = index.BuildFilePath(name);
      fs::create_directories(LocalFilePath(row.FILE).parent_path());
      std::ofstream(LocalFilePath(row.FILE)) << std::string(20000, 's');
      row.LOGHOST = "seed";
      row.TYPE = 1;
      row.DT = name.start;
      rows.push_back(row);
    }
    EXPECT_TRUE(index.AddFiles(rows.data(), static_cast<int>(rows.size()), -1));
  }

  void Check(const fs::path& root) {
    // Files and rows one to one, as another index object reads them.
    std::multiset<std::string> rows, files;
    {
      TFileIndex index((root / "index" / "fiData2.idx").string());
      std::vector<TFileIndexData> all;
      index.ReadAllRows(all, 0);
      for (const auto& r : all) rows.insert(r.FILE);
    }
    std::error_code ec;
    for (const auto& dev : fs::directory_iterator(disk_ / "FDB", ec)) {
      for (const auto& f : fs::directory_iterator(dev.path(), ec))
        files.insert("D:\\FDB\\" + dev.path().filename().string() + "\\" + f.path().filename().string());
    }
    EXPECT_EQ(rows, files) << "files and rows one to one";
    for (const auto& dev : fs::directory_iterator(disk_ / "FDB", ec)) {
      for (const auto& f : fs::directory_iterator(dev.path(), ec))
        EXPECT_EQ(fs::hard_link_count(f.path()), 1u) << f.path().filename() << ": one name for each file";
    }

    // What the clean-ups and the small-file rule removed, from the index's log.
    std::string log;
    for (const auto& e : fs::directory_iterator(compat::DataHome() / "rslog", ec)) log += ReadAll(e.path());
    log = compat::Gb2312ToUtf8(log);
    std::vector<Stem> removed;
    std::set<std::string> cleaned;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const std::string mark : {"已删除文件: ", "文件不存在: ", "文件小而删除："}) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at + mark.size());
        const std::string name = path.substr(path.find_last_of('\\') + 1);
        removed.push_back(StemOfName(name));
        if (mark != "文件小而删除：") {
          cleaned.insert(path);
          cleaned_files_.push_back(name);
        } else {
          small_files_.push_back(name);
          EXPECT_EQ(cleaned.count(path), 0u) << path << ": removed by the clean-up while it was being written";
        }
      }
    }

    // The live files by kind and camera, in the order of their names.
    std::map<std::pair<int, int>, std::vector<fs::path>> chains;
    for (const auto& f : fs::directory_iterator(disk_ / "FDB" / session_->Host, ec)) {
      const Stem s = StemOfName(f.path().filename().string());
      chains[{s.type, s.channel}].push_back(f.path());
    }
    std::map<int, Sent> sent;
    for (int ch = 0; ch < kCameras; ++ch) sent[ch].Load(root / "taps" / std::to_string(ch));
    for (int ch = 0; ch < kCameras; ++ch) arrivals_[ch] = probes_[ch].Match(sent[ch]);
    std::map<int, std::vector<std::pair<size_t, size_t>>> runs;  // manual files' bytes, by camera
    for (auto& [key, list] : chains) {
      const auto [type, ch] = key;
      SCOPED_TRACE("kind " + std::to_string(type) + " camera " + std::to_string(ch + 1));
      ASSERT_TRUE(type == 1 || type == 2 || type == 4);
      ASSERT_TRUE(ch >= 0 && ch < kCameras);
      std::sort(list.begin(), list.end());
      const Sent& s = sent[ch];
      size_t end = std::string::npos;
      std::vector<bool> used(boundaries_.size(), false);  // the boundaries (in time order) gaps took
      std::string stem;
      for (const auto& f : list) {
        const std::string name = f.filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 23u);
        const std::string content = ReadAll(f);
        ASSERT_GE(content.size(), static_cast<size_t>(kMinRecordFileBytes));
        ASSERT_EQ(content.substr(0, kHeaderBytes), header_) << "the stream header first";
        std::string body = content.substr(kHeaderBytes);
        size_t at = std::string::npos;
        if (end != std::string::npos && s.bytes.compare(end, body.size(), body) == 0) {
          at = end;  // right where the file before ended
        } else {
          // An alarm's first file may begin with blocks the one before holds (its pre-record).
          size_t from = 0;
          if (end != std::string::npos) {
            const int last = s.BlockOf(end - 1);
            from =
                type == 4 ? std::get<0>(s.blocks[static_cast<size_t>(std::max(0, last - kPreRecordBlocks + 1))]) : end;
          }
          at = s.RunAt(body, from);
          if (at == std::string::npos && end == std::string::npos && !s.blocks.empty()) {
            // The first file of its kind may begin with blocks sent before the tap began (on their
            // way to the recorder then): the rest from the tap's first block is the run.
            const auto first_block = s.bytes.substr(0, std::get<1>(s.blocks[0]));
            const size_t k = body.find(first_block);
            if (k != std::string::npos && s.bytes.compare(0, body.size() - k, body, k) == 0) {
              body = body.substr(k);
              at = 0;
            }
          }
        }
        ASSERT_NE(at, std::string::npos) << "one run of the sent bytes, after the file before: " << s.Explain(body);
        const auto first_block = static_cast<size_t>(s.BlockOf(at));
        const auto last_block = static_cast<size_t>(s.BlockOf(at + body.size() - 1));
        const std::vector<int64_t>& arrival = arrivals_[ch];
        // When its first block reached the recorder (when it was sent, if that is not known).
        const int64_t came =
            arrival[first_block] != INT64_MAX ? arrival[first_block] : std::get<2>(s.blocks[first_block]);
        if (end != std::string::npos && at != end) {
          const Stem mine = StemOfName(name);
          // Each recording that ended or began here had a click (or an alarm, or the plan saved) of
          // its own before this file's blocks came (an alarm's pre-record a little before): a gap
          // takes the earliest such moment no gap before took. The click may come before the
          // file before: a recording stopped before its pass still writes its file until the
          // next one.
          bool boundary = false;
          for (size_t b = 0; b < boundaries_.size() && !boundary; ++b) {
            const Boundary& m = boundaries_[b];
            if (used[b] || m.type != type || m.channel != ch || m.ms > came + 500) continue;
            used[b] = true;
            boundary = true;
          }
          const bool taken = std::any_of(removed.begin(), removed.end(), [&](const Stem& r) {
            return r.type == type && r.channel == ch && r.start >= stem && r.start <= mine.start;
          });
          const int blocks = at < end ? s.BlockOf(end - 1) - s.BlockOf(at) + 1 : 0;
          EXPECT_TRUE(boundary || taken) << (at < end
                                                 ? "blocks in two files: " + std::to_string(blocks)
                                                 : "blocks lost: " + std::to_string(s.BlockOf(at) - s.BlockOf(end)))
                                         << ", with no recording ending or beginning there";
          if (at < end) {
            EXPECT_TRUE(type == 4 && blocks <= kPreRecordBlocks) << "only an alarm's pre-record repeats";
          }
        }
        // Its length is the time its blocks took to come, or to be sent.
        const double span = arrival[first_block] != INT64_MAX && arrival[last_block] != INT64_MAX
                                ? (arrival[last_block] - arrival[first_block]) / 1000.0
                                : s.RunSeconds(at, body.size());
        if (links_refused_) {
          EXPECT_EQ(std::stoi(name.substr(15, 4)), split_) << "the planned length kept: the drive refuses renames";
        } else {
          EXPECT_NEAR(std::stoi(name.substr(15, 4)), span, 1.5) << "its real length";
        }
        ++checked_files_;
        end = at + body.size();
        if (type == 2) runs[ch].emplace_back(at, end);
        stem = StemOfName(name).start;
      }
    }
    CheckManualSpans(sent, runs);
  }

  // Every block sent while a manual recording ran (from when its file was due to its stop) is in
  // one of its camera's manual files, or in a closed file the clean-up took.
  void CheckManualSpans(const std::map<int, Sent>& sent,
                        const std::map<int, std::vector<std::pair<size_t, size_t>>>& runs) {
    for (const auto& m : manual_) {
      SCOPED_TRACE("manual recording of cell " + std::to_string(m.cell + 1) + " " + std::to_string(m.from) + ".." +
                   std::to_string(m.to));
      const Sent& s = sent.at(m.cell);
      const auto it = runs.find(m.cell);
      auto any_of_cell = [&](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          const Stem st = StemOfName(name);
          return st.type == 2 && st.channel == m.cell;  // its span is not known to the second: any
        });
      };
      const bool taken = any_of_cell(cleaned_files_);
      const bool small = any_of_cell(small_files_);
      int lost = 0;
      int64_t first_lost = 0;
      // A run of blocks in no file: lost, but where a file of them would have stayed under the
      // size kept (the small-file rule took it: a split or a stop just after the one before).
      int run_blocks = 0;
      uint64_t run_bytes = 0;
      int64_t run_first = 0;
      auto close_run = [&] {
        if (run_blocks > 0 && !(small && run_bytes + kHeaderBytes < static_cast<uint64_t>(kMinRecordFileBytes))) {
          if (lost == 0) first_lost = run_first;
          lost += run_blocks;
        }
        run_blocks = 0;
        run_bytes = 0;
      };
      const std::vector<int64_t>& arrival = arrivals_.at(m.cell);
      for (size_t b = 0; b < s.blocks.size(); ++b) {
        const auto [offset, size, sent_ms] = s.blocks[b];
        const int64_t ms = arrival[b];  // the blocks that came to the recorder while it ran
        if (ms == INT64_MAX || ms < m.from + 50 || ms > m.to - 50) continue;
        const bool kept = it != runs.end() && std::any_of(it->second.begin(), it->second.end(), [&](const auto& r) {
                            return offset >= r.first && offset + size <= r.second;
                          });
        if (kept || taken) {
          close_run();
          continue;
        }
        if (run_blocks++ == 0) run_first = ms;
        run_bytes += size;
      }
      close_run();
      EXPECT_EQ(lost, 0) << "blocks sent while it ran in none of its files, the first at " << first_lost << " ms"
                         << [&] {
                              std::string files;
                              if (it == runs.end()) return files;
                              for (const auto& r : it->second) {
                                files += "; a file " + std::to_string(std::get<2>(s.blocks[s.BlockOf(r.first)])) +
                                         ".." + std::to_string(std::get<2>(s.blocks[s.BlockOf(r.second - 1)]));
                              }
                              return files;
                            }();
    }
  }

  std::vector<std::unique_ptr<ReaderGuard>> cells_;
  std::vector<std::unique_ptr<ReaderGuard>> watchers_;  // the probes' readers
  ArrivalProbe probes_[kCameras];
  std::map<int, std::vector<int64_t>> arrivals_;  // the arrival of each block sent, by camera
  std::vector<Boundary> boundaries_;
  // A manual recording's span: Record clicked (then: when its file was due) to Stop, in ms.
  struct Span {
    int cell;
    int64_t from;
    int64_t to;
  };
  std::vector<Span> manual_;
  std::vector<std::string> cleaned_files_;  // names of closed files the clean-ups took
  std::vector<std::string> small_files_;    // names of files under the size kept, removed
  std::string header_;
  int checked_files_ = 0;
  int split_ = 1;               // the sequence's split in seconds
  bool links_refused_ = false;  // the sequence's drive refuses renames: names keep their planned length
  int kills_ = 0;               // recoveries after a kill inside a move
  int killed_files_ = 0;        // files whose lengths were checked after them
  int fills_ = 0;               // sequences whose data home filled up
};

// The sequences go in four shards, each a test of its own (ctest runs them side by side): shard i
// runs the i-th quarter of the seeds.
constexpr int kShards = 4;

class RecorderSequenceShard : public RecorderSequences, public ::testing::WithParamInterface<int> {};

TEST_P(RecorderSequenceShard, EveryBlockOnceInItsRecordingsFiles) {
  const int per_shard = std::max(1, EnvInt("CORVEL_REC_SEQUENCES", 200) / kShards);
  const auto first = static_cast<uint32_t>(EnvInt("CORVEL_REC_SEED", 1) + GetParam() * per_shard);
  int done = 0;
  for (int n = 0; n < per_shard; ++n) {
    const uint32_t seed = first + static_cast<uint32_t>(n);
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (!RunSequence(seed)) {
      ADD_FAILURE() << "sequence of seed " << seed << " failed (CORVEL_REC_SEQUENCES=" << kShards
                    << " CORVEL_REC_SEED=" << seed << " --gtest_filter='*/0' runs it alone; its folder stays)";
      break;
    }
    ++done;
  }
  EXPECT_EQ(done, per_shard);
  RecordProperty("sequences", done);
  RecordProperty("files", checked_files_);
  RecordProperty("kills", kills_);
  RecordProperty("fills", fills_);
  std::printf("sequences %d files %d kills %d killed_files %d fills %d\n", done, checked_files_, kills_, killed_files_,
              fills_);
}

INSTANTIATE_TEST_SUITE_P(Shards, RecorderSequenceShard, ::testing::Range(0, kShards));

}  // namespace
}  // namespace corvel::rectest
