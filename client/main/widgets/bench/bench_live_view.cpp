// The main window's live view at full load against FFmpeg, side by side in one run: 64 cameras
// (the simulator, its own process, plays 16 Hik devices of 4 cameras whose sub streams are the
// 640 x 360 clip at 25 frames a second) opened in the 64 cells of the layout 64 by a click and a
// double click on each camera's line of the device tree (sub streams, a player port each), then
// the process's CPU over the window; against 64 FFmpeg processes decoding the same clip at its frame rate
// ("-re -stream_loop -1 -i main.h264 -f null -"), their CPU over a window of the same length.
// Goals: at most 1.0 x FFmpeg and under 2 cores; the time from the click to the cell's first
// picture (the simulator sends a key frame at each open) p50 at most 0.5 s and p99 at most 1.0 s
// over the 64 cells. The window is CORVEL_BENCH_SECONDS long (60).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/PreviewFrame.h"
#include "client/core/SettingsFile.h"
#include "client/main/widgets/MainForm.h"
#include "client/sessions/AllDVRMgr.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "testbed/peers/DevsimProcess.h"
#include "testbed/peers/ReaderCost.h"

namespace {

constexpr int kDevices = 16;
constexpr int kCameras = 4;

int WindowSeconds() {
  const char* s = std::getenv("CORVEL_BENCH_SECONDS");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 60;
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QTest::qWait(10);
}

std::string Config() {
  std::string c = "[control]\naddress = 127.0.0.1\nport = 0\n";
  for (int d = 0; d < kDevices; ++d)
    c += "[device nvr" + std::to_string(d) +
         "]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\nanalog_channels = 4\nanalog_start = 1\n"
         "fps = 25\nmain_clip = main.h264\nmain_size = 640x360\nsub_clip = main.h264\nsub_size = 640x360\n";
  return c;
}

std::string DevData(const corvel::testbed::DevsimProcess& sim) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
      " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n";
  for (int d = 0; d < kDevices; ++d) {
    const auto ep = sim.Device("nvr" + std::to_string(d));
    char guid[40];
    std::snprintf(guid, sizeof guid, "5E1D2C3B4A59485766554433221100%02d", d);
    x += "  <_" + std::string(guid) + " Name=\"nvr" + std::to_string(d) + "\" DOT=\"3\" Host=\"" + ep->address +
         "\" User=\"admin\" Pwd=\"12345\" Port=\"" + std::to_string(ep->port) +
         "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"4\"/>\n";
  }
  return x + " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n";
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_LiveView64AgainstFfmpeg(benchmark::State& state) {
  const int seconds = WindowSeconds();
  corvel::testbed::DevsimProcess sim;
  std::string error;
  if (!sim.Start(Config(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto home = std::filesystem::temp_directory_path() / ("bench_live_view." + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("CORVEL_HOME", home.c_str(), 1);
  std::ofstream(home / "DevData.xml") << DevData(sim);
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingInt("SpeedSplitter", 1);

  double client_cpu = 0, ffmpeg_cpu = 0;
  std::vector<double> latency_ms;
  for (auto _ : state) {
    {
      corvel::TfrmMain window{corvel::MainStart{}};
      window.resize(1920, 1080);
      window.show();
      window.Frame()->SetSplitter(64);
      QElapsedTimer login;
      login.start();
      auto online = [&] {
        int n = 0;
        for (const auto& s : window.Devices()->Devices()) n += s->Active ? 1 : 0;
        return n;
      };
      while (online() < kDevices && login.elapsed() < 60000) Pump(100);
      std::vector<QElapsedTimer> opened(kDevices * kCameras);
      std::vector<bool> seen(opened.size(), false);
      // Each camera's line of the device tree clicked (it becomes the current line) and then
      // double-clicked, as the tree reports a double click to the window: the time runs from the
      // click to the cell's first picture.
      QTreeWidget* tree = window.DeviceTree();
      for (int d = 0; d < kDevices; ++d)
        for (int c = 0; c < kCameras; ++c) {
          QTreeWidgetItem* node = window.CameraNode("nvr" + std::to_string(d), c);
          tree->scrollToItem(node);
          const QPoint at = tree->visualItemRect(node).center();
          opened[static_cast<size_t>(d * kCameras + c)].start();
          QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
          emit tree->itemDoubleClicked(node, 0);
        }
      QElapsedTimer wait;
      wait.start();
      while (latency_ms.size() < opened.size() && wait.elapsed() < 60000) {
        for (size_t i = 0; i < opened.size(); ++i) {
          if (seen[i] || window.ReaderOfCell(static_cast<int>(i)) == nullptr) continue;
          if (window.Frame()->GetChannel(static_cast<int>(i))->VideoPanel()->TakenPictures() > 0) {
            seen[i] = true;
            latency_ms.push_back(static_cast<double>(opened[i].nsecsElapsed()) / 1e6);
          }
        }
        QTest::qWait(2);
      }
      Pump(3000);
      const double cpu0 = corvel::testbed::SelfCpuSeconds();
      Pump(seconds * 1000);
      client_cpu = corvel::testbed::SelfCpuSeconds() - cpu0;
    }

    // The raw clip cannot be looped (its demuxer does not seek): the same pictures in an MP4 can.
    const std::filesystem::path raw = compat::ProgramDir().parent_path() / "fixtures" / "main.h264";
    const std::filesystem::path clip = home / "main.mp4";
    if (auto remux = compat::Process::Start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-framerate", "25", "-i",
                                                       raw.string(), "-c", "copy", clip.string()}))
      remux->Wait(std::chrono::seconds(60));
    std::vector<std::unique_ptr<compat::Process>> decoders;
    for (int i = 0; i < kDevices * kCameras; ++i)
      decoders.push_back(compat::Process::Start("ffmpeg", {"-nostdin", "-loglevel", "error", "-re", "-stream_loop",
                                                           "-1", "-i", clip.string(), "-f", "null", "-"}));
    Pump(3000);
    auto sum = [&] {
      double s = 0;
      for (const auto& p : decoders)
        if (p) s += corvel::testbed::ProcessCpuSeconds(p->pid());
      return s;
    };
    const double f0 = sum();
    Pump(seconds * 1000);
    ffmpeg_cpu = sum() - f0;
    for (auto& p : decoders)
      if (p) p->Kill();
  }
  std::filesystem::remove_all(home);
  const double ratio = ffmpeg_cpu > 0 ? client_cpu / ffmpeg_cpu : 0;
  state.counters["client_cores"] = client_cpu / seconds;
  state.counters["ffmpeg_cores"] = ffmpeg_cpu / seconds;
  state.counters["ratio"] = ratio;
  state.counters["first_picture_p50_ms"] = Percentile(latency_ms, 0.50);
  state.counters["first_picture_p99_ms"] = Percentile(latency_ms, 0.99);
  state.counters["cells_with_pictures"] = static_cast<double>(latency_ms.size());
  std::printf(
      "live view, 64 cells of 360p for %d s: Corvel %.2f cores, FFmpeg %.2f cores, %.2f x (goal <= 1.0 and < 2 "
      "cores); first picture p50 %.0f ms, p99 %.0f ms (goal <= 500 and <= 1000; %zu cells)\n",
      seconds, client_cpu / seconds, ffmpeg_cpu / seconds, ratio, Percentile(latency_ms, 0.5),
      Percentile(latency_ms, 0.99), latency_ms.size());
}
BENCHMARK(BM_LiveView64AgainstFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
