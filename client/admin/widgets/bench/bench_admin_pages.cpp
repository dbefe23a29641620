// The administration pages' two figures, side by side in one run (offscreen unless
// QT_QPA_PLATFORM says otherwise):
// - a LAN search of three makes (Hik, DH, XM, 3000 ms each) against the simulator with a 10 ms
//   timer on the GUI thread: the longest gap between its ticks while the discovery page searches
//   (the device calls on a worker), against the same three searches made on the GUI thread. Goal:
//   under 50 ms.
// - the device set-up page's FormShow copying a main tree of 1000 devices with 64 cameras, against
//   QTreeWidgetItem::clone of the same tree. Goal: within 1.5 x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/admin/widgets/DEVDiscovery.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/core/DeviceTree.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/DVRNofityWnd.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "compat/qt/QtDispatcher.h"
#include "plugins/common/PluginInterface.h"
#include "testbed/devsim/DevsimConfig.h"
#include "testbed/devsim/Simulator.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kCameras = 64;

// The longest gap between the ticks of a 10 ms timer while Work runs.
double LongestGapMs(const std::function<void()>& Work) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  timer.start(10);
  last = clock.elapsed();
  Work();
  longest = std::max(longest, clock.elapsed() - last);
  return static_cast<double>(longest);
}

devsim::Simulator* Lan() {
  static std::unique_ptr<devsim::Simulator> sim = [] {
    const std::string text =
        "[control]\naddress = 127.0.0.1\nport = 0\nsearch_port = 0\n"
        "[device dvr]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\n"
        "[device dh]\nmake = dh\naddress = 127.0.0.3\nport = 0\nuser = admin admin123\n"
        "[device xm]\nmake = xm\naddress = 127.0.0.4\nport = 0\nuser = admin 123456\n";
    devsim::SimConfig config;
    std::string error;
    if (!devsim::ParseConfig(text, {}, &config, &error)) return std::unique_ptr<devsim::Simulator>();
    auto s = std::make_unique<devsim::Simulator>(std::move(config));
    if (!s->Start(&error)) return std::unique_ptr<devsim::Simulator>();
    const auto ep = s->SearchEndpoint();
    const std::string at = ep.address + ":" + std::to_string(ep.port);
    for (const char* v : {"CORVEL_SADP_ENDPOINT", "DHPLUGIN_SEARCH_ENDPOINT", "NETSDK_SEARCH_ENDPOINT"})
      setenv(v, at.c_str(), 1);
    return s;
  }();
  return sim.get();
}

void BM_SearchGapDiscoveryPage(benchmark::State& state) {
  if (Lan() == nullptr) return state.SkipWithError("the simulator did not start");
  TfrmDEVDiscovery page;
  double gap = 0;
  for (auto _ : state) gap = LongestGapMs([&] { page.RunSearch(); });
  state.counters["longest_gap_ms"] = gap;
  state.counters["rows"] = page.lvDVRInfo->topLevelItemCount();
}
BENCHMARK(BM_SearchGapDiscoveryPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reference: the same three searches on the GUI thread, as the search of the Part runs.
void BM_SearchGapOnGuiThread(benchmark::State& state) {
  if (Lan() == nullptr) return state.SkipWithError("the simulator did not start");
  std::vector<TSearchResult> records(TfrmDEVDiscovery::kSearchBufferBytes / sizeof(TSearchResult));
  int found = 0;
  double gap = 0;
  for (auto _ : state) {
    gap = LongestGapMs([&] {
      THikNetDVR::Startup();
      std::vector<std::unique_ptr<TNetDVRBase>> sessions;
      sessions.push_back(std::make_unique<THikNetDVR>());
      if (TDHNetDVR::Startup()) sessions.push_back(std::make_unique<TDHNetDVR>());
      if (TMarlinDVR::Startup()) sessions.push_back(std::make_unique<TMarlinDVR>());
      found = 0;
      for (auto& s : sessions) {
        int bytes = TfrmDEVDiscovery::kSearchBufferBytes;
        found += std::max(0, s->SearchDevice(TfrmDEVDiscovery::kSearchTimeoutMs, records.data(), &bytes));
        s->SearchClose();
      }
    });
  }
  state.counters["longest_gap_ms"] = gap;
  state.counters["rows"] = found;
}
BENCHMARK(BM_SearchGapOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(1);

QTreeWidget& MainTree() {
  static QTreeWidget* view = [] {
    static corvel::TDeviceManager tree("/nonexistent/DevData.xml");
    corvel::TLayer* master = tree.AddLayer(true);
    master->Name = tree.DefaultMasterName;
    for (int d = 0; d < kDevices; ++d) {
      corvel::TNetDVR* device = master->AddDevice();
      device->DVRName = "NVR " + std::to_string(d);
      device->ChannelCount = kCameras;
    }
    auto* v = new QTreeWidget;
    corvel::FillTreeWithCameras(tree, v, false);
    return v;
  }();
  return *view;
}

void BM_FormShowCopy(benchmark::State& state) {
  QTreeWidget& main = MainTree();
  TfrmDeviceSetup page;
  page.MainTree = &main;
  for (auto _ : state) page.FormShow();
  state.counters["items"] = 1 + 1 + kDevices * (1 + kCameras);
}
BENCHMARK(BM_FormShowCopy)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The reference: every top-level item cloned with Qt's own deep copy into a view.
void BM_CloneTree(benchmark::State& state) {
  QTreeWidget& main = MainTree();
  QTreeWidget view;
  for (auto _ : state) {
    view.clear();
    QList<QTreeWidgetItem*> roots;
    for (int i = 0; i < main.topLevelItemCount(); ++i) roots.append(main.topLevelItem(i)->clone());
    view.addTopLevelItems(roots);
  }
}
BENCHMARK(BM_CloneTree)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  SetNotifyDispatcher(&compat::GuiDispatcher());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
