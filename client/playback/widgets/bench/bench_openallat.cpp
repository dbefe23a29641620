// Click to picture on the playback page: OpenAllAt at a random time of four 720p record files (the
// recorder's form: Hik header and frames) until every window has shown a picture from after the
// seek, against four parallel `ffmpeg -ss T -i FILE -frames:v 1 -f null -` on the same H.264,
// each iteration's four at once. Goal: p50 and p99 within 2 x FFmpeg's. The counters are
// milliseconds over the iterations (p50_ms, p99_ms). Offscreen unless QT_QPA_PLATFORM says
// otherwise; the data home is a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "client/core/FileIndex.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/playback/widgets/unLocalPlayer.h"
#include "client/playback/widgets/unPlayerTool.h"
#include "compat/drives.h"
#include "compat/paths.h"
#include "compat/video_surface.h"
#include "sdk/common/tests/PlayerTesting.h"

namespace {

namespace fs = std::filesystem;
using corvel::TDateTime;

// Length of the clip in seconds. The record names in Setup spell it out as "0012", so the two must
// change together.
constexpr int kSeconds = 12;

// A time on the one day the bench uses, 2024-03-05, the same day as the "240305" in the record
// names.
TDateTime At(int hh, int mm, int ss) {
  compat::TDateTime v = 0;
  compat::TryEncodeDateTime({2024, 3, 5, hh, mm, ss, 0}, &v);
  return v;
}

// The page works on devices by raw pointer, so devices must outlive it. The tree and the panel are
// plain pointers that main deletes.
struct Fixture {
  fs::path home;
  fs::path clip_file;
  std::unique_ptr<corvel::TDeviceManager> devices;
  QTreeWidget* tree = nullptr;
  QWidget* panel = nullptr;
  std::unique_ptr<corvel::TfrmLocalPlayer> page;
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Builds the whole scene once for both benchmarks: a disk of four records, their index rows, a
// device with four cameras, and the page with its day search finished. False as soon as one of
// these steps fails.
bool Setup() {
  Fixture& f = F();
  char tmpl[] = "/tmp/bench-openallat-XXXXXX";
  // mkdtemp writes the real name over the X's, so tmpl must be a writable array.
  if (!mkdtemp(tmpl)) return false;
  f.home = tmpl;
  setenv("CORVEL_HOME", tmpl, 1);
  compat::SetDataHome(tmpl);
  const fs::path disk = f.home / "diskD";
  fs::create_directories(disk / "FDB" / "127.0.0.2");
  // Drive 4 is D, so the "D:\FDB\..." paths of the rows below lead into this folder.
  compat::SetDriveOverride({{4, disk, 64ull << 30, compat::DRIVE_FIXED}});
  f.clip_file = f.home / "clip720.h264";
  const sdktest::Clip clip = sdktest::MakeClip(f.clip_file, 1280, 720, kSeconds);
  if (clip.units.empty()) return false;
  const auto bytes = sdktest::StreamOf(sdkmedia::Make::kHik, clip);
  corvel::TFileIndex index((f.home / "fiData2.idx").string());
  for (int c = 0; c < 4; ++c) {
    // For c = 0 this gives 1012403051000000012.MPG: type 1, channel 01, start 24-03-05 10:00:00,
    // 12 seconds. The name counts channels from 1, the row's SNO from 0.
    const std::string name = "10" + std::to_string(c + 1) + "240305100000" + "0012.MPG";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its row enters the index.
    std::ofstream(disk / "FDB" / "127.0.0.2" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    corvel::TFileIndexData row;
    row.LOGHOST = "127.0.0.2";
    row.SNO = static_cast<uint8_t>(c);
    row.TYPE = 1;
    row.DT = At(10, 0, 0);
    row.FILE = "D:\\FDB\\127.0.0.2\\" + name;
    if (!index.InsertRow(row)) return false;
  }
  f.devices = std::make_unique<corvel::TDeviceManager>(f.home / "DevData.xml");
  corvel::TLayer* layer = f.devices->AddLayer(true);
  corvel::TNetDVR* d = layer->AddDevice();
  d->Host = "127.0.0.2";
  d->DVRName = "NVR";
  d->ChannelCount = 4;
  for (int c = 0; c < 4; ++c) {
    d->CameraNames.push_back(corvel::DefaultCameraName(c));
    d->CameraRights.set(static_cast<size_t>(c));
  }
  f.tree = new QTreeWidget;
  // Filled only now that the device has its cameras: the loop further down picks each one by its
  // place, child c of the layer's first device.
  corvel::FillTreeWithCameras(*f.devices, f.tree, true);
  f.page = std::make_unique<corvel::TfrmLocalPlayer>(f.devices.get(), nullptr, f.home.string());
  f.panel = new QWidget;
  f.page->ShowSearchPanel(f.panel, true);
  // The day is set before any camera is added, so that the searches waited for below are for the
  // day of the records.
  f.page->SearchPanel()->SetDate(At(0, 0, 0));
  f.page->resize(1100, 720);
  f.page->show();
  for (int c = 0; c < 4; ++c) f.page->AddCameraFromTree(layer->TreeNode->child(0)->child(c));
  QElapsedTimer t;
  t.start();
  while (f.page->Searching() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // A search still running after 30 s fails the set-up. Window 3 got the last camera, whose single
  // file must give exactly one row.
  return !f.page->Searching() && f.page->Rows(3).size() == 1;
}

// Takes the nearest rank of the sorted times. With 40 samples p50 is index 20 (0.5 * 39 + 0.5) and
// p99 is index 39, the slowest iteration. ms is a copy, so sorting leaves the caller's order
// alone.
void Percentiles(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
}

// From 1 to 10 with a 12 s clip, both ends included, which keeps the seek off the first second and
// the end of the file.
int RandomSecond(std::mt19937& rng) {
  return std::uniform_int_distribution<int>(1, kSeconds - 2)(rng);
}

void BM_OpenAllAt(benchmark::State& state) {
  Fixture& f = F();
  // The same seed as in BM_FourFfmpegSeeks, so both seek to the same seconds in the same order.
  std::mt19937 rng(7);
  std::vector<double> ms;
  double open_ms = 0;
  for (auto _ : state) {
    const int s = RandomSecond(rng);
    QElapsedTimer t;
    t.start();
    f.page->OpenAllAt(At(10, 0, s));
    // The timer is read but not restarted: the time of the call is also part of the iteration's
    // total.
    open_ms += static_cast<double>(t.nsecsElapsed()) / 1e6;
    // Pictures presented once the seeks were made: the first of each window after OpenAllAt.
    std::vector<uint64_t> before;
    std::vector<compat::VideoSurfacePtr> surfaces;
    for (int c = 0; c < 4; ++c) {
      surfaces.push_back(compat::GetSurface(f.page->Cell(c)->GetVideoHandle()));
      before.push_back(surfaces.back()->PresentedCount());
    }
    // Waiting window by window still measures the slowest one, since the event loop serves all
    // four meanwhile and a window already done is passed at once. The 10 s limit is shared by the
    // four; reaching it ends the wait and records that time.
    for (int c = 0; c < 4; ++c)
      while (surfaces[c]->PresentedCount() == before[c] && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  Percentiles(state, ms);
  state.counters["open_ms"] = open_ms / static_cast<double>(ms.size());  // OpenAllAt's own share
}
// Real time, because work done on other threads would not show in this thread's CPU time.
BENCHMARK(BM_OpenAllAt)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_FourFfmpegSeeks(benchmark::State& state) {
  Fixture& f = F();
  std::mt19937 rng(7);
  std::vector<double> ms;
  for (auto _ : state) {
    const int s = RandomSecond(rng);
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -ss " + std::to_string(s) + " -i '" +
                            f.clip_file.string() + "' -frames:v 1 -f null - >/dev/null 2>&1";
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> runs;
    // std::system blocks, so each ffmpeg gets its own thread to run at once. cmd can be captured
    // by reference because the joins come before it goes out of scope.
    for (int c = 0; c < 4; ++c) runs.emplace_back([&cmd] { (void)std::system(cmd.c_str()); });
    for (auto& r : runs) r.join();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  Percentiles(state, ms);
}
BENCHMARK(BM_FourFfmpegSeeks)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed.
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!Setup()) {
    std::fprintf(stderr, "bench_openallat: set-up failed (ffmpeg with libx264 needed)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // The widgets go while app still exists: F() is a static and would otherwise destroy the page
  // after main has returned. The page goes before the panel and the tree it was set up with.
  F().page.reset();
  delete F().panel;
  delete F().tree;
  benchmark::Shutdown();
  // With an error code, a folder that cannot be removed does not throw.
  std::error_code ec;
  fs::remove_all(F().home, ec);
  return 0;
}
