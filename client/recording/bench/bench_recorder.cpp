// The recorder's cost against a plain write loop, side by side in one run on one filesystem:
// 64 recordings fed one block sequence (video-like sizes) through the stream path (the shared
// sub stream's dispatch into each reader's record file), split every second and indexed, stopped
// and renamed; against the same bytes in the same block sizes written by plain write() calls to
// 64 files in the same folder. Both end with one sync of the filesystem (the journal's own
// fsyncs are in the recorder's time). Reported: MB/s of wall time and CPU seconds (the whole
// process) per GB, the medians of five rounds, and the recorder's figures as a share of the plain
// loop's in the same round (goals: at least 0.95 of its MB/s, at most 1.2 times its CPU per GB).
// A third side, the floor, is the plain loop plus what any recorder owes the disk besides the
// blocks (each file's header on the disk before the blocks, the journal's replacements with their
// fsyncs); the recorder's figures are also given as a share of it.
//
// CORVEL_BENCH_DIR names the folder (default: the current folder); it is emptied afterwards.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/recording/RecordCore.h"
#include "client/sessions/StreamMgr.h"
#include "compat/atomicfile.h"
#include "compat/drives.h"
#include "compat/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordings = 64;
constexpr int kThreads = 8;
constexpr uint64_t kBytesPerRecording = 24ull << 20;

// One block sequence: sizes of a 25 fps stream with a key frame every 25 (about 1 MB/s).
struct Sequence {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, int>> blocks;  // offset, size
  Sequence() {
    std::mt19937 random(7);
    uint64_t total = 0;
    for (int n = 0; total < kBytesPerRecording; ++n) {
      const int size =
          n % 25 == 0 ? 120000 + static_cast<int>(random() % 40000) : 20000 + static_cast<int>(random() % 30000);
      blocks.emplace_back(static_cast<size_t>(total), size);
      total += static_cast<uint64_t>(size);
    }
    bytes.resize(total);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
  }
  uint64_t Total() const { return bytes.size(); }
};

const Sequence& Blocks() {
  static const Sequence s;
  return s;
}

fs::path Folder() {
  const char* env = std::getenv("CORVEL_BENCH_DIR");
  return fs::absolute(env ? fs::path(env) : fs::path("bench-recorder.tmp"));
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// Feeds every block to every channel, each thread its share of the channels.
template <class Feed>
void FeedAll(Feed feed) {
  const Sequence& s = Blocks();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& [off, size] : s.blocks) {
        for (int ch = t; ch < kRecordings; ch += kThreads) feed(ch, s.bytes.data() + off, size);
      }
    });
  }
  for (auto& th : threads) th.join();
}

struct Figures {
  double mb_per_s = 0;
  double cpu_per_gb = 0;
};

Figures Measure(double seconds, double cpu) {
  const double bytes = static_cast<double>(Blocks().Total()) * kRecordings;
  return {bytes / 1e6 / seconds, cpu / (bytes / 1e9)};
}

// Nothing a run before left dirty is written back inside the next run's time.
void Settle() {
  fs::create_directories(Folder());
  SyncFolder(Folder());
}

// A journal of the recorder's size: a line per open file.
std::string JournalText() {
  std::string text;
  for (int ch = 0; ch < kRecordings; ++ch)
    text += "{00000000-0000-0000-0000-0000000000" + std::to_string(10 + ch) + "}\t46000.5\t2\t" + std::to_string(ch) +
            "\t1\t1766000000000\tD:\\FDB\\bench\\x.MPG\tbench\n";
  return text;
}

// The plain loop; Floor adds what any recorder of these files owes the disk besides the blocks:
// each file begins with its 40-byte header, on the disk before the blocks come (a file is created
// when its recording starts), and the open-files journal is replaced (written, fsync'd, renamed,
// its folder fsync'd) once a second while the blocks come and twice at the stop, as the
// recorder's passes do.
Figures RunPlain(bool Floor) {
  const fs::path dir = Folder() / (Floor ? "floor" : "plain");
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<int> fds;
  const uint8_t header[40] = {'I', 'M', 'K', 'H'};
  for (int ch = 0; ch < kRecordings; ++ch) {
    fds.push_back(::open((dir / ("ch" + std::to_string(ch))).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644));
    if (Floor && ::write(fds.back(), header, sizeof header) != sizeof header) std::abort();
  }
  Settle();
  const fs::path journal = dir / "recordings.jnl";
  const std::string journal_text = JournalText();
  std::atomic<bool> fed{false};
  std::thread journaling;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSeconds();
  if (Floor) {
    journaling = std::thread([&] {
      auto next = std::chrono::steady_clock::now();
      while (!fed) {
        if (std::chrono::steady_clock::now() >= next) {
          compat::WriteFileAtomically(journal, journal_text);
          next += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  FeedAll([&](int ch, const uint8_t* data, int size) {
    if (::write(fds[static_cast<size_t>(ch)], data, static_cast<size_t>(size)) != size) std::abort();
  });
  for (int fd : fds) ::close(fd);
  if (Floor) {
    fed = true;
    journaling.join();
    compat::WriteFileAtomically(journal, journal_text);
    compat::WriteFileAtomically(journal, journal_text);
  }
  SyncFolder(dir);
  const Figures f =
      Measure(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), CpuSeconds() - c0);
  fs::remove_all(dir);
  return f;
}

Figures RunRecorder() {
  const fs::path dir = Folder() / "recorder";
  fs::remove_all(dir);
  fs::create_directories(dir / "D");
  compat::SetDataHome(dir);
  compat::SetDriveOverride({{4, dir / "D", 1ull << 40, compat::DRIVE_FIXED}});
  std::vector<std::unique_ptr<TNetDVRChannel>> channels;
  std::vector<std::unique_ptr<TNetDVRDirect>> readers;
  const uint8_t header[40] = {'I', 'M', 'K', 'H'};
  auto core = std::make_unique<corvel::TRecordCore>(nullptr, nullptr, dir);
  core->RecordDisk = 4;
  core->SplitSeconds = 1;
  core->SetActive(true);
  for (int ch = 0; ch < kRecordings; ++ch) {
    channels.push_back(std::make_unique<TNetDVRChannel>(ch, nullptr));
    auto r = std::make_unique<TNetDVRDirect>();
    r->Host = "bench";
    r->Port = 8000;
    r->Channel = ch;
    r->RecordType = 2;
    r->SetHeader(header, sizeof header);
    r->Opened = true;
    channels.back()->GetSubChannel(0)->AddReader(r.get());
    core->Thread()->AddRecording(r.get());
    readers.push_back(std::move(r));
  }
  while (std::any_of(readers.begin(), readers.end(), [](const auto& r) { return !r->Recording; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Settle();
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSeconds();
  FeedAll([&](int ch, const uint8_t* data, int size) {
    channels[static_cast<size_t>(ch)]->GetSubChannel(0)->Dispatch(data, size);
  });
  for (auto& r : readers) core->Thread()->StopRecording(r.get());
  while (core->Thread()->RecordingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SyncFolder(dir);
  const Figures f =
      Measure(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), CpuSeconds() - c0);
  core.reset();
  channels.clear();
  readers.clear();
  compat::ClearDriveOverride();
  fs::remove_all(dir);
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of a plain run, a floor run and a recorder run, in turns which goes first (the machine's
// load and the disk's state drift): the figures are the medians of the rounds, the shares those
// of each round's runs.
void BM_RecorderVsPlain(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<double> plain_mb, plain_cpu, rec_mb, rec_cpu, mb_share, cpu_share;
    std::vector<double> floor_mb, floor_cpu, floor_mb_share, floor_cpu_share;
    for (int round = 0; round < rounds; ++round) {
      Figures plain, rec, floor;
      if (round % 2 == 0) {
        plain = RunPlain(false);
        floor = RunPlain(true);
        rec = RunRecorder();
      } else {
        rec = RunRecorder();
        floor = RunPlain(true);
        plain = RunPlain(false);
      }
      floor_mb.push_back(floor.mb_per_s);
      floor_cpu.push_back(floor.cpu_per_gb);
      floor_mb_share.push_back(rec.mb_per_s / floor.mb_per_s);
      floor_cpu_share.push_back(rec.cpu_per_gb / floor.cpu_per_gb);
      plain_mb.push_back(plain.mb_per_s);
      plain_cpu.push_back(plain.cpu_per_gb);
      rec_mb.push_back(rec.mb_per_s);
      rec_cpu.push_back(rec.cpu_per_gb);
      mb_share.push_back(rec.mb_per_s / plain.mb_per_s);
      cpu_share.push_back(rec.cpu_per_gb / plain.cpu_per_gb);
    }
    state.counters["plain_MB/s"] = Median(plain_mb);
    state.counters["plain_CPU_s_per_GB"] = Median(plain_cpu);
    state.counters["rec_MB/s"] = Median(rec_mb);
    state.counters["rec_CPU_s_per_GB"] = Median(rec_cpu);
    state.counters["MBps_vs_plain"] = Median(mb_share);
    state.counters["CPU_vs_plain"] = Median(cpu_share);
    state.counters["floor_MB/s"] = Median(floor_mb);
    state.counters["floor_CPU_s_per_GB"] = Median(floor_cpu);
    state.counters["MBps_vs_floor"] = Median(floor_mb_share);
    state.counters["CPU_vs_floor"] = Median(floor_cpu_share);
    state.SetIterationTime(1);
  }
}

BENCHMARK(BM_RecorderVsPlain)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
