// The main window's live view at full load against its floor and against FFmpeg, side by side in
// one run. Each row opens every camera of the simulator (its own process, Hik devices of 4
// cameras) in the cells of a layout by a click and a double click on the camera's line of the
// device tree, then takes the process's CPU over the window. Beside it, in the same run:
//
// - the floor: what the work itself costs. One thread a cell in this process, each with a
//   single-threaded libavcodec decoder of the same clip (the players' own AvDecoder) and the
//   players' own conversion to the cell's size (Scaler::Convert, neutral colour), paced at the
//   clip's 25 frames a second; the threads' CPU over a window of the same length;
// - FFmpeg: one process a cell decoding the same clip at its frame rate
//   ("-re -stream_loop -1 -i clip.mp4 -f null -"), their CPU over a window of the same length.
//
// Rows: 64 cells of sub streams (640 x 360), 16 cells of main streams (1920 x 1080), and the 64
// cells again under a real X server (Xvfb, a child run of this program), so that painting into a
// real window counts too (the X server's own CPU over the window is given beside the client's). Goals: the client at
// most 1.25 x its floor and under FFmpeg in the first two rows; the first picture after the double click (the simulator
// sends a key frame at each open) p99 under 0.5 s; resident memory under 20 MB a cell. The window is
// CORVEL_BENCH_SECONDS long (60).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/PreviewFrame.h"
#include "client/core/SettingsFile.h"
#include "client/main/widgets/MainForm.h"
#include "client/sessions/AllDVRMgr.h"
#include "compat/paths.h"
#include "compat/process.h"
#include "sdk/common/player/AvDecoder.h"
#include "sdk/common/player/Scaler.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/peers/DevsimProcess.h"
#include "testbed/peers/ReaderCost.h"

namespace {

constexpr int kCameras = 4;
constexpr int kFps = 25;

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

// One row of the benchmark.
struct Row {
  const char* label;
  int devices;
  int layout;          // cells, one camera each
  int speed_splitter;  // the setting: layouts of more cells than it show sub streams
  const char* clip;    // the stream the cells show
  const char* size;
};

std::string Config(const Row& row) {
  std::string c = "[control]\naddress = 127.0.0.1\nport = 0\n";
  for (int d = 0; d < row.devices; ++d)
    c += "[device nvr" + std::to_string(d) +
         "]\nmake = hik\naddress = 127.0.0.2\nport = 0\nuser = admin 12345\nanalog_channels = 4\nanalog_start = 1\n"
         "fps = 25\nmain_clip = " +
         row.clip + "\nmain_size = " + row.size + "\nsub_clip = main.h264\nsub_size = 640x360\n";
  return c;
}

std::string DevData(const corvel::testbed::DevsimProcess& sim, int devices) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
      " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n";
  for (int d = 0; d < devices; ++d) {
    const auto ep = sim.Device("nvr" + std::to_string(d));
    char guid[48];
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

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The floor: the clip decoded on one thread a cell and converted to each cell's size, paced at
// its frame rate (the cells' phases spread over a frame, as cameras' are), nothing else. Its CPU
// over the window, after warm_s seconds of warming up, and the part of it that converting took
// (*convert_s).
double FloorCpuSeconds(const std::filesystem::path& clip, const std::vector<std::pair<int, int>>& cells, int warm_s,
                       int window_s, double* convert_s) {
  *convert_s = 0;
  const auto units = sdktest::ClipOfFile(clip, 0, 0).units;
  if (units.empty()) return 0;
  using Clock = std::chrono::steady_clock;
  const auto frame = std::chrono::microseconds(1000000 / kFps);
  const auto t0 = Clock::now() + std::chrono::milliseconds(100);
  const auto window_start = t0 + std::chrono::seconds(warm_s);
  const auto window_end = window_start + std::chrono::seconds(window_s);
  std::atomic<double> total{0}, converting{0};
  auto add = [](std::atomic<double>& sum, double v) {
    double seen = sum.load();
    while (!sum.compare_exchange_weak(seen, seen + v)) {
    }
  };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < cells.size(); ++k) {
    threads.emplace_back([&, k] {
      sdkplayer::AvDecoder decoder;
      sdkplayer::Scaler scaler;
      const int neutral[4] = {64, 64, 64, 64};
      const auto [w, h] = cells[k];
      const auto phase = frame * static_cast<int>(k) / static_cast<int>(cells.size());
      double cpu0 = -1, convert = 0;
      for (size_t n = 0;; ++n) {
        const auto due = t0 + phase + frame * static_cast<int64_t>(n);
        if (cpu0 < 0 && due >= window_start) cpu0 = ThreadCpuSeconds();
        if (due >= window_end) break;
        std::this_thread::sleep_until(due);
        decoder.Decode(units[n % units.size()], [&](const AVFrame* f) {
          int stride = 0;
          const double c0 = cpu0 >= 0 ? ThreadCpuSeconds() : 0;
          benchmark::DoNotOptimize(scaler.Convert(f, sdkplayer::CropOf(f, false, {}), w, h, neutral, &stride));
          if (cpu0 >= 0) convert += ThreadCpuSeconds() - c0;
        });
      }
      add(total, ThreadCpuSeconds() - cpu0);
      add(converting, convert);
    });
  }
  for (auto& t : threads) t.join();
  *convert_s = converting.load();
  return total.load();
}

// cells FFmpeg processes decoding the clip at its frame rate: their CPU over the window.
double FfmpegCpuSeconds(const std::filesystem::path& raw, const std::filesystem::path& home, int cells, int window_s) {
  // The raw clip cannot be looped (its demuxer does not seek): the same pictures in an MP4 can.
  const std::filesystem::path clip = home / (raw.stem().string() + ".mp4");
  if (auto remux = compat::Process::Start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-framerate", "25", "-i",
                                                     raw.string(), "-c", "copy", clip.string()}))
    remux->Wait(std::chrono::seconds(60));
  std::vector<std::unique_ptr<compat::Process>> decoders;
  for (int i = 0; i < cells; ++i)
    decoders.push_back(compat::Process::Start("ffmpeg", {"-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                                                         "-i", clip.string(), "-f", "null", "-"}));
  Pump(3000);
  auto sum = [&] {
    double s = 0;
    for (const auto& p : decoders)
      if (p) s += corvel::testbed::ProcessCpuSeconds(p->pid());
    return s;
  };
  const double f0 = sum();
  Pump(window_s * 1000);
  const double used = sum() - f0;
  for (auto& p : decoders)
    if (p) p->Kill();
  return used;
}

struct Figures {
  double client_cores = 0, floor_cores = 0, floor_convert_cores = 0, ffmpeg_cores = 0;
  double p50_ms = 0, p99_ms = 0, cells = 0, rss_per_cell_mb = 0;
  double x_server_cores = 0;  // the X server's CPU over the client's window (the row on Xvfb)
};

void Report(benchmark::State& state, const char* label, const Figures& f) {
  const double over_floor = f.floor_cores > 0 ? f.client_cores / f.floor_cores : 0;
  const double over_ffmpeg = f.ffmpeg_cores > 0 ? f.client_cores / f.ffmpeg_cores : 0;
  state.counters["client_cores"] = f.client_cores;
  state.counters["floor_cores"] = f.floor_cores;
  state.counters["floor_convert_cores"] = f.floor_convert_cores;
  state.counters["ffmpeg_cores"] = f.ffmpeg_cores;
  state.counters["over_floor"] = over_floor;
  state.counters["over_ffmpeg"] = over_ffmpeg;
  state.counters["first_p50_ms"] = f.p50_ms;
  state.counters["first_p99_ms"] = f.p99_ms;
  state.counters["cells_shown"] = f.cells;
  state.counters["rss_cell_mb"] = f.rss_per_cell_mb;
  std::printf(
      "live view, %s for %d s: Corvel %.2f cores, floor %.2f (converting %.2f of it), FFmpeg %.2f; %.2f x floor (goal "
      "<= 1.25), %.2f x "
      "FFmpeg (goal < 1); first picture p50 %.0f ms, p99 %.0f ms (goal < 500; %.0f cells); %.1f MB a cell (goal < "
      "20)\n",
      label, WindowSeconds(), f.client_cores, f.floor_cores, f.floor_convert_cores, f.ffmpeg_cores, over_floor,
      over_ffmpeg, f.p50_ms, f.p99_ms, f.cells, f.rss_per_cell_mb);
  if (f.x_server_cores > 0) {
    state.counters["x_server_cores"] = f.x_server_cores;
    std::printf("  the X server meanwhile %.2f cores: client and X server %.2f x floor\n", f.x_server_cores,
                f.floor_cores > 0 ? (f.client_cores + f.x_server_cores) / f.floor_cores : 0);
  }
  std::fflush(stdout);
}

Figures RunRow(const Row& row) {
  const int seconds = WindowSeconds();
  const int cells = row.devices * kCameras;
  Figures out;
  corvel::testbed::DevsimProcess sim;
  std::string error;
  if (!sim.Start(Config(row), &error)) {
    std::fprintf(stderr, "bench_live_view: %s\n", error.c_str());
    return out;
  }
  const auto home = std::filesystem::temp_directory_path() / ("bench_live_view." + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("CORVEL_HOME", home.c_str(), 1);
  compat::SetDataHome(home);
  std::ofstream(home / "DevData.xml") << DevData(sim, row.devices);
  corvel::WriteSettingInt("AutoLogin", 1);
  corvel::WriteSettingInt("SpeedSplitter", row.speed_splitter);

  std::vector<double> latency_ms;
  std::vector<std::pair<int, int>> sizes;
  {
    corvel::TfrmMain window{corvel::MainStart{}};
    window.resize(1920, 1080);
    window.show();
    window.Frame()->SetSplitter(row.layout);
    QElapsedTimer login;
    login.start();
    auto online = [&] {
      int n = 0;
      for (const auto& s : window.Devices()->Devices()) n += s->Active ? 1 : 0;
      return n;
    };
    while (online() < row.devices && login.elapsed() < 60000) Pump(100);
    const double rss0 = ResidentMb();
    std::vector<QElapsedTimer> opened(static_cast<size_t>(cells));
    std::vector<bool> seen(opened.size(), false);
    // Each camera's line of the device tree clicked (it becomes the current line) and then
    // double-clicked, as the tree reports a double click to the window: the time runs from the
    // click to the cell's first picture.
    QTreeWidget* tree = window.DeviceTree();
    for (int d = 0; d < row.devices; ++d)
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
    for (int i = 0; i < cells; ++i) {
      const QWidget* panel = window.Frame()->GetChannel(i)->VideoPanel();
      sizes.emplace_back(std::max(panel->width(), 1), std::max(panel->height(), 1));
    }
    Pump(3000);
    // For a profiler attached to this process for the window.
    std::fprintf(stderr, "bench_live_view: the client's window of %d s starts (pid %d)\n", seconds, ::getpid());
    // Under Xvfb the X server's share of the painting is counted beside the client's.
    const char* x_pid = std::getenv("CORVEL_BENCH_XSERVER_PID");
    const pid_t x_server = x_pid != nullptr ? static_cast<pid_t>(std::atoi(x_pid)) : 0;
    const double x0 = x_server > 0 ? corvel::testbed::ProcessCpuSeconds(x_server) : 0;
    const double cpu0 = corvel::testbed::SelfCpuSeconds();
    Pump(seconds * 1000);
    out.client_cores = (corvel::testbed::SelfCpuSeconds() - cpu0) / seconds;
    if (x_server > 0) out.x_server_cores = (corvel::testbed::ProcessCpuSeconds(x_server) - x0) / seconds;
    out.rss_per_cell_mb = (ResidentMb() - rss0) / cells;
  }
  const std::filesystem::path raw = sdktest::FixtureDir() / row.clip;
  double convert_s = 0;
  out.floor_cores = FloorCpuSeconds(raw, sizes, 3, seconds, &convert_s) / seconds;
  out.floor_convert_cores = convert_s / seconds;
  out.ffmpeg_cores = FfmpegCpuSeconds(raw, home, cells, seconds) / seconds;
  std::filesystem::remove_all(home);
  out.p50_ms = Percentile(latency_ms, 0.50);
  out.p99_ms = Percentile(latency_ms, 0.99);
  out.cells = static_cast<double>(latency_ms.size());
  return out;
}

constexpr Row kSub64{"64 cells of 360p sub streams", 16, 64, 1, "main.h264", "640x360"};
constexpr Row kMain16{"16 cells of 1080p main streams", 4, 16, 16, "main1080.h264", "1920x1080"};

// A child run of a row writes its figures here (CORVEL_BENCH_RESULT) for the parent to report.
void WriteFigures(const Figures& f) {
  const char* path = std::getenv("CORVEL_BENCH_RESULT");
  if (path == nullptr) return;
  std::ofstream(path) << f.client_cores << ' ' << f.floor_cores << ' ' << f.floor_convert_cores << ' ' << f.ffmpeg_cores
                      << ' ' << f.p50_ms << ' ' << f.p99_ms << ' ' << f.cells << ' ' << f.rss_per_cell_mb << ' '
                      << f.x_server_cores << '\n';
}

void BM_LiveView64(benchmark::State& state) {
  Figures f;
  for (auto _ : state) f = RunRow(kSub64);
  const char* label = std::getenv("CORVEL_BENCH_LABEL");
  Report(state, label != nullptr ? label : kSub64.label, f);
  WriteFigures(f);
}
BENCHMARK(BM_LiveView64)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LiveView16Main(benchmark::State& state) {
  Figures f;
  for (auto _ : state) f = RunRow(kMain16);
  Report(state, kMain16.label, f);
}
BENCHMARK(BM_LiveView16Main)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The 64 cells again in a child run of this program on the xcb platform of an Xvfb display
// (with a window manager when openbox is there), so the pictures are painted into a real window.
void BM_LiveView64OnX(benchmark::State& state) {
  Figures f;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    auto xvfb = compat::Process::Start(
        "Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (xvfb && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!xvfb || number.empty()) {
      state.SkipWithError("Xvfb could not be started");
      return;
    }
    const auto result = std::filesystem::temp_directory_path() / ("bench_live_view.x." + std::to_string(::getpid()));
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("CORVEL_BENCH_RESULT", result.c_str(), 1);
    ::setenv("CORVEL_BENCH_XSERVER_PID", std::to_string(xvfb->pid()).c_str(), 1);
    ::setenv("CORVEL_BENCH_LABEL", "64 cells of 360p sub streams on Xvfb", 1);
    // The child's own table goes to /dev/null: this row reports its figures.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    compat::StartOptions options;
    options.stdout_fd = null_fd;
    auto child = compat::Process::Start(std::filesystem::read_symlink("/proc/self/exe"),
                                        {"--benchmark_filter=^BM_LiveView64/"}, options);
    if (child) child->Wait(std::chrono::seconds(WindowSeconds() * 4 + 240));
    if (null_fd >= 0) ::close(null_fd);
    for (const char* name : {"DISPLAY", "CORVEL_BENCH_RESULT", "CORVEL_BENCH_LABEL", "CORVEL_BENCH_XSERVER_PID"})
      ::unsetenv(name);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    xvfb->Kill();
    std::ifstream in(result);
    in >> f.client_cores >> f.floor_cores >> f.floor_convert_cores >> f.ffmpeg_cores >> f.p50_ms >> f.p99_ms >>
        f.cells >> f.rss_per_cell_mb >> f.x_server_cores;
    std::filesystem::remove(result);
    if (!in) {
      state.SkipWithError("the child run under Xvfb gave no figures");
      return;
    }
  }
  Report(state, "64 cells of 360p sub streams on Xvfb", f);
}
BENCHMARK(BM_LiveView64OnX)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
