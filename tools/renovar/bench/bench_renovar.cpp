// The updater's two jobs against what a shell would do with outside tools, in one run:
// - download and check of a 1 GiB package from the loopback server (report 2000 received, less the
//   updater's 1 s pause before its check) against curl -o plus md5sum and sha256sum of the file;
// - install of 2,000 files (200 MB) over an installed tree (until the client is started again)
//   against bsdtar -xf plus cp -r.
// Each renovar row carries "x_reference": its time over the row before it. RENOVAR_BENCH_LOG=1
// prints each install run's trace lines with the times of its start and of the client's start.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include "tests/support/TestHome.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kPackageBytes = size_t{1} << 30;
constexpr int kFiles = 2000;
constexpr size_t kFileBytes = 100 * 1000;

double g_reference_s = 0;  // the last reference row's mean time

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// The 1 GiB package on disk, its signature and MD5, served on loopback.
struct DownloadSetup {
  DownloadSetup() : tree("bench-client", &key) {
    package = corvel::test::HomeDir() / "U4711.dat";
    {
      std::FILE* f = std::fopen(package.c_str(), "wb");
      std::string block = RandomBytes(1 << 20, 5);
      for (size_t i = 0; i < kPackageBytes / block.size(); ++i) {
        block[i % block.size()] ^= 0x5A;  // no two MiB alike
        std::fwrite(block.data(), 1, block.size(), f);
      }
      std::fclose(f);
    }
    const std::string md5 = FileMD5Text(package.string());
    md5_text = md5;
    server.PutFile("/U4711.dat", package);
    server.Put("/U4711.dat.sig", SigBytes(key.SignFile(package)));
    fs::create_directories(tree.dir / "update");
  }
  TKeyPair key;
  TInstallTree tree;
  TUpdateServer server;
  fs::path package;
  std::string md5_text;
};

DownloadSetup& Download() {
  static DownloadSetup setup;
  return setup;
}

void BM_Download1GiB_CurlMd5sumSha256sum(benchmark::State& state) {
  DownloadSetup& d = Download();
  const fs::path out = corvel::test::HomeDir() / "curl.dat";
  const std::string command = "curl -s -o '" + out.string() + "' '" + d.server.Url("/U4711.dat") + "' && md5sum '" +
                              out.string() + "' >/dev/null && sha256sum '" + out.string() + "' >/dev/null";
  double total = 0;
  for (auto _ : state) {
    fs::remove(out);
    ::sync();  // every row starts with no earlier row's writes still going to the disk
    const auto start = Clock::now();
    if (Shell(command) != 0) state.SkipWithError("curl, md5sum or sha256sum failed");
    const double s = Seconds(Clock::now() - start);
    state.SetIterationTime(s);
    total += s;
  }
  g_reference_s = total / static_cast<double>(state.iterations());
  fs::remove(out);
}

void BM_Download1GiB_Renovar(benchmark::State& state) {
  DownloadSetup& d = Download();
  const fs::path save = d.tree.dir / "update" / "U4711.dat";
  double total = 0;
  for (auto _ : state) {
    fs::remove(save);
    TReportReceiver receiver;
    ::sync();
    const auto start = Clock::now();
    TChild renovar(d.tree.Renovar(),
                   {WriteUpdaterArgs(DownloadArgs(d.server.Url("/U4711.dat"), save, receiver.hwnd(), d.md5_text))},
                   RenovarEnv(false));
    if (!receiver.WaitFor(1, 300s) || receiver.Reports()[0].code != kReportReady) {
      state.SkipWithError("no report 2000");
      break;
    }
    const double s = Seconds(Clock::now() - start) - 1.0;  // the pause before the check
    state.SetIterationTime(s);
    total += s;
  }  // the countdown is not waited for: the child is ended
  state.counters["x_reference"] = total / static_cast<double>(state.iterations()) / g_reference_s;
  fs::remove(save);
}

// 2,000 files of 100 kB in one package, and a tree that holds older versions of them.
struct InstallSetup {
  InstallSetup() : tree("bench-install", &key) {
    std::vector<TPackageFile> files;
    std::string list = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root>\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      files.push_back({name, RandomBytes(kFileBytes, static_cast<uint32_t>(i + 1))});
      list += "  <Item FILENAME=\"" + name + "\" DESTDIR=\"\\lib\"/>\n";
      WriteFile(tree.dir / "lib" / name, "older " + name);
    }
    list += "</Root>\n";
    package = tree.dir / "update" / "U4711.dat";
    MakePackage(package, files, list, &key);
  }
  TKeyPair key;
  TInstallTree tree;
  fs::path package;
};

InstallSetup& Install() {
  static InstallSetup setup;
  return setup;
}

void BM_Install2000Files_BsdtarCp(benchmark::State& state) {
  InstallSetup& in = Install();
  const fs::path stage = corvel::test::HomeDir() / "stage";
  const fs::path dest = corvel::test::HomeDir() / "bsdtar-lib";
  fs::create_directories(dest);
  const std::string command = "mkdir -p '" + stage.string() + "' && bsdtar -xf '" + in.package.string() + "' -C '" +
                              stage.string() + "' && cp -r '" + stage.string() + "/.' '" + dest.string() + "/'";
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(stage);
    ::sync();
    const auto start = Clock::now();
    if (Shell(command) != 0) state.SkipWithError("bsdtar or cp failed");
    const double s = Seconds(Clock::now() - start);
    state.SetIterationTime(s);
    total += s;
  }
  g_reference_s = total / static_cast<double>(state.iterations());
  fs::remove_all(stage);
}

void BM_Install2000Files_Renovar(benchmark::State& state) {
  InstallSetup& in = Install();
  TUpdaterArgs args;
  args.MODE = 1;
  args.SAVEFILE = in.package.string();
  args.MUTEX = "Global\\Vantor.PRO.Ver1.0";
  args.EXEFILE = in.tree.Client().string();
  const fs::path started = in.tree.dir / "started.txt";
  double total = 0;
  for (auto _ : state) {
    fs::remove(started);
    ::sync();
    const auto start = Clock::now();
    TChild renovar(in.tree.Renovar(), {WriteUpdaterArgs(args)}, RenovarEnv(false));
    while (!fs::exists(started) && Clock::now() - start < 300s) std::this_thread::sleep_for(1ms);
    const double s = Seconds(Clock::now() - start);
    if (ReadFile(started) != "updateok\n") {
      state.SkipWithError("the install did not end with updateok");
      break;
    }
    state.SetIterationTime(s);
    total += s;
    if (std::getenv("RENOVAR_BENCH_LOG") != nullptr) {
      renovar.Wait(10s);
      std::fprintf(stderr, "start %.6f, client started %.6f\n%s\n",
                   std::chrono::duration<double>(start.time_since_epoch()).count(),
                   std::chrono::duration<double>(start.time_since_epoch()).count() + s, renovar.Log().c_str());
    }
  }
  state.counters["x_reference"] = total / static_cast<double>(state.iterations()) / g_reference_s;
}

BENCHMARK(BM_Download1GiB_CurlMd5sumSha256sum)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Renovar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Install2000Files_BsdtarCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Install2000Files_Renovar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace renovar

int main(int argc, char** argv) {
  corvel::test::SetUpProcess();
  setenv("LD_LIBRARY_PATH", corvel::test::BinDir().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvel::test::TearDownProcess();
  return 0;
}
