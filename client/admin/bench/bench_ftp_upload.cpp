// 100 files of 1 MB uploaded to one pyftpdlib server (ftp-peer) on loopback, side by side in one
// run:
// - Upload/TFTPThread: queued in FTPInfo.dat, then the worker's cycle from the server being set
//   to the queue being empty (per file: the folder walk, SIZE, STOR, SIZE, and the queue's
//   rewrite);
// - Upload/ftplib: Python's ftplib on one connection, STOR of each file into the same folder
//   (the reference; the time is taken inside Python, after its start-up).
// Each run uploads into a fresh folder; MB_per_s is the payload over the time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "client/admin/MailCore.h"
#include "compat/paths.h"
#include "testbed/peers/ScriptPeer.h"

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileBytes = 1 << 20;

struct Fixture {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> files;
  std::unique_ptr<corvel::testbed::FtpPeer> peer;

  Fixture() {
    char tmpl[] = "/tmp/bench_ftp_XXXXXX";
    dir = mkdtemp(tmpl);
    std::mt19937 rng(7);
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
      files.push_back(dir / "files" / ("f" + std::to_string(i) + ".bin"));
      std::filesystem::create_directories(files.back().parent_path());
      std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    peer = std::make_unique<corvel::testbed::FtpPeer>(compat::ProgramDir(), dir / "peer",
                                                      corvel::testbed::FtpPeer::Options{});
    if (!peer->Start()) std::fprintf(stderr, "ftp-peer: %s\n", peer->error().c_str());
  }
  ~Fixture() {
    peer->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void SetFigures(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB_per_s"] = kFiles * (kFileBytes / 1e6) / seconds;
}

void BM_UploadTFTPThread(benchmark::State& state) {
  Fixture& f = Shared();
  int run = 0;
  for (auto _ : state) {
    const std::string folder = "bench" + std::to_string(run) + "\\t";
    const auto queue_file = f.dir / ("FTPInfo" + std::to_string(run++) + ".dat");
    TFTPThread::TTimings timings;
    timings.FirstWait = std::chrono::milliseconds(0);
    timings.Interval = std::chrono::milliseconds(5);
    timings.BeforeQuit = std::chrono::milliseconds(0);
    TFTPThread worker(queue_file, timings);
    for (const auto& file : f.files) worker.AddFile(file.string(), folder, true);
    mailcore::TFileInfo queue(queue_file);
    const auto start = std::chrono::steady_clock::now();
    worker.SetServer("127.0.0.1", "user", "password", f.peer->port());
    while (!queue.List().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    SetFigures(state, took.count());
    if (!worker.LastError().empty()) state.SkipWithError(worker.LastError().c_str());
  }
}

void BM_UploadFtplib(benchmark::State& state) {
  Fixture& f = Shared();
  int run = 0;
  const auto script = f.dir / "upload.py";
  std::ofstream(script) << R"(import ftplib, sys, time
port, folder, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
files = sys.argv[4:]
start = time.perf_counter()
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=5)
ftp.login("user", "password")
ftp.mkd(folder)
ftp.cwd(folder)
for name in files:
    with open(name, "rb") as f:
        ftp.storbinary("STOR " + name.rsplit("/", 1)[1], f)
ftp.quit()
open(out, "w").write(repr(time.perf_counter() - start))
)";
  for (auto _ : state) {
    const auto out = f.dir / "ftplib.time";
    std::string command = "/usr/bin/python3 '" + script.string() + "' " + std::to_string(f.peer->port()) + " /py" +
                          std::to_string(run++) + " '" + out.string() + "'";
    for (const auto& file : f.files) command += " '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ftplib upload failed");
      break;
    }
    std::ifstream in(out);
    double seconds = 0;
    in >> seconds;
    SetFigures(state, seconds);
  }
}

BENCHMARK(BM_UploadTFTPThread)
    ->Name("Upload/TFTPThread")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadFtplib)->Name("Upload/ftplib")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
