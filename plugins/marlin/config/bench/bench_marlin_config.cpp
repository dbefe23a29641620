// The alarm tab of the remote-configuration dialog on a simulated XM device of 64 channels, 64
// alarm inputs and 64 outputs, side by side in one run:
//   AlarmTabPage     - the tab's load and save through the page (CAlarmConfigPage: the exchanges
//                      on a worker while the dialog's event loop runs, the sub-pages filled and
//                      collected); the save's result box is answered by the replaceable answer
//                      function, so no modal box waits for a person;
//   AlarmTabBareLoop - the same reads and writes, in the same order, by a bare loop over
//                      NetSdkGetConfig and NetSdkSetConfig.
//   AlarmTabInTurn   - both in turn, round by round (the figure to compare on a loaded machine).
// Goal: the page within 1.2 x the bare loop. Both also report max_gap_ms, the longest gap between
// two ticks of a 10 ms QTimer of the GUI thread while the exchanges run (the page) or while the
// event loop idles for as long (the bare loop's row): goal under 50 ms.
// The simulator runs as its own process (devsim), so its CPU time is not this process's.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/RemoteConfigDlg.h"
#include "sdk/NetSDK/NetSDK.h"
#include "testbed/peers/DevsimProcess.h"

namespace {

constexpr int kCount = 64;

std::string Config() {
  return "[control]\naddress = 127.0.0.1\nport = 0\n[device xm]\nmake = xm\naddress = 127.0.0.9\nport = 0\n"
         "user = admin 123456\nanalog_channels = 64\nanalog_start = 0\nalarm_in = 64\nalarm_out = 64\n";
}

corvel::testbed::DevsimProcess& Device() {
  static corvel::testbed::DevsimProcess device;
  static bool started = [] {
    std::string error;
    if (!device.Start(Config(), &error)) std::fprintf(stderr, "devsim: %s\n", error.c_str());
    return true;
  }();
  (void)started;
  return device;
}

// The longest gap between ticks of a 10 ms timer while fn runs on the GUI thread.
template <class Fn>
double MaxTimerGap(Fn&& fn) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  timer.start(10);
  fn();
  worst = std::max(worst, clock.elapsed() - last);
  timer.stop();
  return static_cast<double>(worst);
}

// The dialog logged in to the device, its boxes answered at once, and its alarm tab.
struct LoggedInDialog {
  explicit LoggedInDialog(const corvel::testbed::Endpoint& ep) {
    marlin::SetMessageAnswer(
        [](QWidget*, const std::string&, const std::string&, marlin::BoxKind) { return marlin::kIdOk; });
    dlg.Preset(ep.address, ep.port, "admin", "123456");
    dlg.show();
    dlg.Login();
    page = dynamic_cast<marlin::CAlarmConfigPage*>(dlg.Page(5));
  }
  ~LoggedInDialog() { marlin::SetMessageAnswer({}); }
  bool ok() const { return dlg.LoginId() > 0 && page; }
  marlin::CRemoteConfigDlg dlg;
  marlin::CAlarmConfigPage* page = nullptr;
};

void AlarmTabPage(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  LoggedInDialog rig(*ep);
  if (!rig.ok()) return state.SkipWithError("login failed");
  auto* page = rig.page;
  double gap = 0;
  for (auto _ : state) {
    gap = std::max(gap, MaxTimerGap([&] { page->Load(); }));
    page->Save();
  }
  state.counters["max_gap_ms"] = gap;
  state.counters["entries"] = page->Family(1)->List()->count() - 1;
}

// The tab's exchanges in the page's order, by a bare loop on the calling thread.
struct BareLoop {
  struct Item {
    DWORD block;
    LONG channel;
    DWORD size;
  };
  std::vector<Item> reads, writes;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> zeros = std::vector<uint8_t>(2016, 0);
  LONG login = 0;

  BareLoop() {
    for (DWORD b : {24u, 25u, 26u, 27u}) {
      const DWORD size = b == 24 ? 2016 : b == 26 ? 1884 : 1888;
      for (int i = 0; i < kCount; ++i) reads.push_back({b, i, size});
    }
    for (const Item& i : std::initializer_list<Item>{{13, 0, 8},
                                                     {28, -1, 512},
                                                     {9, 0, 144},
                                                     {97, -1, 1884},
                                                     {9, -1, 144},
                                                     {99, -1, 1884},
                                                     {100, -1, 1884},
                                                     {101, -1, 1884},
                                                     {98, -1, 1904}})
      reads.push_back(i);
    for (const Item& i :
         std::initializer_list<Item>{{97, -1, 1884}, {99, -1, 1884}, {100, -1, 1884}, {101, -1, 1884}, {98, -1, 1904}})
      writes.push_back(i);
    for (DWORD b : {24u, 27u, 25u, 26u}) {
      const DWORD size = b == 24 ? 2016 : b == 26 ? 1884 : 1888;
      for (int i = 0; i < kCount; ++i) writes.push_back({b, i, size});
    }
    writes.push_back({28, -1, 512});
    blocks.resize(reads.size());
  }
  bool Login(const corvel::testbed::Endpoint& ep) {
    NetSdkInit(nullptr, 0);
    NETSDK_DEVICEINFO info{};
    int error = 0;
    login = NetSdkLogin(ep.address.c_str(), ep.port, "admin", "123456", &info, &error, 0);
    return login > 0;
  }
  ~BareLoop() {
    if (login > 0) NetSdkLogout(login);
    NetSdkCleanup();
  }
  void Round() {
    for (size_t k = 0; k < reads.size(); ++k) {
      blocks[k].resize(reads[k].size);
      DWORD got = 0;
      NetSdkGetConfig(login, reads[k].block, reads[k].channel, blocks[k].data(), reads[k].size, &got, 10000);
    }
    for (const Item& w : writes) NetSdkSetConfig(login, w.block, w.channel, zeros.data(), w.size, 10000);
  }
};

double IdleGap(std::chrono::milliseconds took) {
  return MaxTimerGap([&] {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(took.count()), &loop, &QEventLoop::quit);
    loop.exec();
  });
}

void AlarmTabBareLoop(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  BareLoop bare;
  if (!bare.Login(*ep)) return state.SkipWithError("login failed");
  double idle_gap = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bare.Round();
    // The GUI thread's timer while its loop idles as long as this round took.
    state.PauseTiming();
    idle_gap =
        std::max(idle_gap,
                 IdleGap(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)));
    state.ResumeTiming();
  }
  state.counters["max_gap_ms"] = idle_gap;
}

// Both in turn, round by round, so that the machine's load changes both alike: page_ms and
// bare_ms are the means, ratio their quotient.
void AlarmTabInTurn(benchmark::State& state) {
  const auto ep = Device().Device("xm");
  if (!ep) return state.SkipWithError("no simulator");
  LoggedInDialog rig(*ep);
  BareLoop bare;
  if (!rig.ok() || !bare.Login(*ep)) return state.SkipWithError("login failed");
  auto* page = rig.page;
  using Clock = std::chrono::steady_clock;
  double page_s = 0, bare_s = 0;
  int rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    page->Load();
    page->Save();
    const auto t1 = Clock::now();
    bare.Round();
    const auto t2 = Clock::now();
    page_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    ++rounds;
  }
  state.counters["page_ms"] = page_s * 1000 / rounds;
  state.counters["bare_ms"] = bare_s * 1000 / rounds;
  state.counters["ratio"] = bare_s > 0 ? page_s / bare_s : 0;
}

BENCHMARK(AlarmTabPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(AlarmTabBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(AlarmTabInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
