// The recorder where its disks refuse what it asks of them: a record drive whose file system
// refuses the rename's no-replace flag (NFS, a FUSE server without RENAME2), in the recordings'
// stops and in the recovery of a killed run, and a journal that cannot be written.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>

#include "client/recording/tests/RecorderFixture.h"
#include "client/recording/tests/SentTap.h"
#include "compat/rawfile.h"

namespace corvel::rectest {
namespace {

class RecorderDriveTest : public RecorderFixture {
 protected:
  void TearDown() override {
    if (core_) core_->SetActive(false);  // the recorder lets the readers go before they are freed
    readers_.clear();
    RecorderFixture::TearDown();
  }
  // A manual reader of the channel's main stream, registered and opened; freed at the end.
  TNetDVRDataBase* OpenManual(int channel) {
    readers_.push_back(std::make_unique<ReaderGuard>(streams_.get(), MakeReader(channel, 0, 2)));
    TNetDVRDataBase* r = readers_.back()->reader;
    EXPECT_TRUE(streams_->AddReader(r));
    EXPECT_TRUE(streams_->OpenSubChannel(r, true, false));
    return r;
  }

  std::vector<std::unique_ptr<ReaderGuard>> readers_;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct NoRenameFault {
  ~NoRenameFault() { compat::SetRenameFault({}); }
};

// Manual recordings of 5, 7 and 10 s on three channels, once where the drive answers the flag with
// EINVAL and once with ENOSYS: each file is named with its real length and its row follows. A file
// that took one recording's final names while it ran keeps its bytes, and that recording keeps
// its planned name and its row.
TEST_F(RecorderDriveTest, WhereTheDriveRefusesRenameFlagsEveryFileGetsItsRealLength) {
  NoRenameFault restore;
  Start();
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  const std::vector<std::pair<TNetDVRDataBase*, int>> lengths = {
      {OpenManual(0), 5}, {OpenManual(1), 7}, {OpenManual(2), 10}};
  ASSERT_FALSE(HasFailure());
  const auto recorded = [&](TNetDVRDataBase* r) {
    for (const auto& info : t->Snapshot())
      if (info.Reader == r) return info.Seconds;
    return -1;
  };
  for (const int refused : {EINVAL, ENOSYS}) {
    SCOPED_TRACE("the flag refused with " + std::to_string(refused));
    compat::SetRenameFault({refused, 0});
    const auto before = Files();
    for (const auto& [r, seconds] : lengths) ASSERT_TRUE(t->AddRecording(r));
    ASSERT_TRUE(WaitFor([&] { return Files().size() == before.size() + 3; }, 10s));
    std::map<int, fs::path> started;  // by channel
    for (const auto& f : Files()) {
      if (std::find(before.begin(), before.end(), f) == before.end())
        started[std::stoi(f.filename().string().substr(1, 2)) - 1] = f;
    }
    ASSERT_EQ(started.size(), 3u);
    // In the second round, another program's files take every name channel 2's file could get.
    std::vector<fs::path> others;
    if (refused == ENOSYS) {
      const std::string stem = started[2].filename().string().substr(0, 15);
      for (int s = 9; s <= 13; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04d.MPG", stem.c_str(), s);
        others.push_back(started[2].parent_path() / name);
        std::ofstream(others.back()) << "another file " << s;
      }
    }
    for (const auto& [r, seconds] : lengths) {
      TNetDVRDataBase* reader = r;
      const int target = seconds;
      ASSERT_TRUE(WaitFor([&] { return recorded(reader) >= target; }, 20s)) << "channel " << reader->Channel;
      t->StopRecording(reader);
    }
    ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
    const auto files = Files();
    int named = 0;
    for (const auto& [r, seconds] : lengths) {
      const int channel = r->Channel;
      for (const auto& f : files) {
        const std::string n = f.filename().string();
        if (n.compare(0, 15, started[channel].filename().string(), 0, 15) != 0 ||
            std::find(others.begin(), others.end(), f) != others.end())
          continue;
        ++named;
        SCOPED_TRACE(n);
        EXPECT_GT(fs::file_size(f), 10240u);
        if (!others.empty() && channel == 2) {
          EXPECT_EQ(f, started[2]) << "kept its planned name";
        } else {
          EXPECT_GE(NameSeconds(f), seconds);
          EXPECT_LE(NameSeconds(f), seconds + 2);
        }
      }
    }
    EXPECT_EQ(named, 3);
    for (const auto& o : others) {
      EXPECT_EQ(ReadAll(o).rfind("another file ", 0), 0u) << o << " was replaced";
      EXPECT_EQ(fs::hard_link_count(o), 1u) << o;
      fs::remove(o);
    }
    EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
    EXPECT_EQ(Rows(), Indexed());
    EXPECT_EQ(Files().size(), before.size() + 3);
  }
}

// A recording of another camera's size (a file under 10240 bytes that no row names is a leftover
// the recovery removes).
std::string AnotherFile() {
  return "another file" + std::string(20000, 'z');
}

// The recovery of a killed run on such a drive: a file left open gets its journaled length in its
// name and its row; one whose final name another file took keeps its planned name and its row, and
// the other file its bytes; a move cut short between its link and its unlink ends under the new
// name alone.
TEST_F(RecorderDriveTest, TheRecoveryOnADriveThatRefusesRenameFlagsNamesTheLengthsAndReplacesNothing) {
  NoRenameFault restore;
  struct Left {
    const char* guid;
    int channel;
    int seconds;
    const char* state;  // "open", "taken" (the final name is another file's), "linked" (cut short)
  } const left[] = {{"{OPEN}", 0, 7, "open"}, {"{TAKEN}", 1, 8, "taken"}, {"{LINKED}", 2, 9, "linked"}};
  std::map<std::string, std::string> planned, final_name;
  std::string journal;
  {
    TFileIndex index((test::HomeDir() / "fiData2.idx").string());
    for (const Left& l : left) {
      TFileNameData name{'D', "cam", static_cast<uint8_t>(l.channel), 2, Monday(7, 0, 0), 1800, "MPG"};
      planned[l.guid] = index.BuildFilePath(name);
      name.seconds = l.seconds;
      final_name[l.guid] = index.BuildFilePath(name);
      const fs::path local = LocalFilePath(planned[l.guid]);
      fs::create_directories(local.parent_path());
      std::ofstream(local, std::ios::binary) << std::string(20000, static_cast<char>('a' + l.channel));
      if (std::string(l.state) == "taken") std::ofstream(LocalFilePath(final_name[l.guid])) << AnotherFile();
      if (std::string(l.state) == "linked") fs::create_hard_link(local, LocalFilePath(final_name[l.guid]));
    }
    // Written after the files' last change: the recovery adds nothing to the journaled seconds.
    const int64_t written = NowMs() + 1000;
    for (const Left& l : left) {
      journal += std::string(l.guid) + "\t" + std::to_string(Monday(7, 0, 0)) + "\t2\t" + std::to_string(l.channel) +
                 "\t" + std::to_string(l.seconds) + "\t" + std::to_string(written) + "\t" + planned[l.guid] + "\tcam\n";
    }
  }
  std::ofstream(test::HomeDir() / "recordings.jnl") << journal;
  compat::SetRenameFault({EINVAL, 0});
  {
    TRecordCore core(nullptr, nullptr);
    core.RecordDisk = 4;
    core.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return core.Thread()->Passes() > 0; }, 30s));
    core.SetActive(false);
  }
  TFileIndex index((test::HomeDir() / "fiData2.idx").string());
  for (const Left& l : left) {
    SCOPED_TRACE(l.guid);
    std::string row;
    ASSERT_EQ(index.FileOfGuid(l.guid, &row), 1);
    const bool taken = std::string(l.state) == "taken";
    EXPECT_EQ(row, taken ? planned[l.guid] : final_name[l.guid]);
    EXPECT_EQ(fs::exists(LocalFilePath(planned[l.guid])), taken);
    EXPECT_EQ(ReadAll(LocalFilePath(row)), std::string(20000, static_cast<char>('a' + l.channel)));
    EXPECT_EQ(fs::hard_link_count(LocalFilePath(row)), 1u);
    if (taken) {
      EXPECT_EQ(ReadAll(LocalFilePath(final_name[l.guid])), AnotherFile());
    }
  }
}

// A drive that refuses the rename's flag and hard links too (vfat, a FUSE server without either):
// every file keeps its planned name, and its row that name; the recorder tells of the drive once,
// with its letter, however many files stop there.
TEST_F(RecorderDriveTest, ADriveThatRefusesLinksTooIsToldOnce) {
  NoRenameFault restore;
  Start();
  std::mutex lock;
  std::vector<uint8_t> told;  // guarded by lock
  core_->OnRecordEvent = [&](TRecordCore*, int code, uint8_t value, TNetDVRDataBase* reader) {
    std::lock_guard<std::mutex> g(lock);
    if (code == REC_EVENT_RENAME_REFUSED && reader == nullptr) told.push_back(value);
  };
  const auto told_now = [&] {
    std::lock_guard<std::mutex> g(lock);
    return told;
  };
  compat::SetRenameFault({EINVAL, EPERM});
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitPasses(1));
  std::vector<TNetDVRDataBase*> readers = {OpenManual(0), OpenManual(1)};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t before = Files().size();
    for (auto* r : readers) ASSERT_TRUE(t->AddRecording(r));
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto shot = t->Snapshot();
          return shot.size() == 2 && shot[0].Seconds >= 2 && shot[1].Seconds >= 2;
        },
        20s));
    for (auto* r : readers) t->StopRecording(r);
    ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
    ASSERT_EQ(Files().size(), before + 2);
    for (const auto& f : Files()) {
      EXPECT_EQ(NameSeconds(f), 1800) << f << " keeps its planned name";
      EXPECT_EQ(fs::hard_link_count(f), 1u) << f;
    }
    EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
    EXPECT_EQ(told_now(), std::vector<uint8_t>{'D'});
  }
}

// A journal that cannot be written (its place taken by a folder, as a full data disk refuses it)
// stops no recording: the file gets its real length and its row. The recorder tells of it at once,
// then not again within a minute although every pass fails, then again after the minute.
TEST_F(RecorderDriveTest, AJournalThatCannotBeWrittenIsToldOnceAMinuteAndRecordingGoesOn) {
  Start();
  const fs::path journal = test::HomeDir() / "recordings.jnl";
  fs::create_directories(journal / "in the way");
  std::atomic<int> told{0};
  core_->OnRecordEvent = [&](TRecordCore* core, int code, uint8_t, TNetDVRDataBase* reader) {
    if (code == REC_EVENT_JOURNAL_ERROR && core != nullptr && reader == nullptr) told++;
  };
  core_->SetActive(true);
  TRecordThread* t = core_->Thread();
  ASSERT_TRUE(WaitFor([&] { return told == 1; }, 10s));
  TNetDVRDataBase* manual = OpenManual(1);
  ASSERT_TRUE(t->AddRecording(manual));
  ASSERT_TRUE(WaitFor([&] { return t->Snapshot().size() == 1 && t->Snapshot()[0].Seconds >= 4; }, 20s));
  t->StopRecording(manual);
  ASSERT_TRUE(WaitFor([&] { return t->RecordingCount() == 0; }, 10s));
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_GT(fs::file_size(Files()[0]), 10240u);
  EXPECT_GE(NameSeconds(Files()[0]), 4);
  EXPECT_LE(NameSeconds(Files()[0]), 6);
  EXPECT_TRUE(WaitFor([&] { return t->QueuedRows() == 0 && Rows() == Indexed(); }, 10s));
  EXPECT_EQ(Rows(), Indexed());
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(told, 1);

  compat::AdvanceTestClock(61000);
  ASSERT_TRUE(WaitFor([&] { return told == 2; }, 10s));
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(told, 2);
  // Once there is room again, the journal is written.
  fs::remove_all(journal);
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_TRUE(fs::is_regular_file(journal));
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace corvel::rectest
