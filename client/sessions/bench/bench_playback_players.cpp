// Four playback windows playing 720p record files, as the local player window runs them, against
// FFmpeg decoding the same H.264 at the same rate, side by side in one run.
//   Players - four players of the player core (TPlayer over the Hik port, PlayCtrl over
//             sdk_player) each playing its own copy of a 60-second 1280x720 25 fps record file
//             into a 640x360 headless surface (a message window whose loop takes every picture),
//             at 1x and at 4x (two Fast steps).
//   FFmpeg  - four "ffmpeg -readrate R -i FILE.h264 -f null -" at once on the clip itself, the
//             outside reference; -t bounds each to the media the players played.
// Printed: CPU seconds per played minute of media (this process's getrusage for the players,
// the children's for FFmpeg) and the players' ratio to FFmpeg. Goal: at most 1.3 x.

#include <sys/resource.h>
#include <sys/wait.h>

#include <spawn.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/sessions/PlayerCore.h"
#include "client/sessions/bench/HeadlessSurfaces.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/common/tests/PlayerTesting.h"
#include "testbed/peers/ReaderCost.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kPlayers = 4;
constexpr double kClipSeconds = 60;
constexpr auto kWindow = 10s;  // of wall time, after a warm-up of 1 s

struct Media {
  std::filesystem::path h264;
  std::vector<std::filesystem::path> records;  // one per player
  bool ok = false;
};

const Media& TheMedia() {
  static const Media media = [] {
    Media m;
    const auto dir = std::filesystem::temp_directory_path() / ("bench_players_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    m.h264 = dir / "clip720.h264";
    const auto clip = sdktest::MakeClip(m.h264, 1280, 720, kClipSeconds);
    if (clip.units.empty()) return m;
    const auto bytes = sdktest::StreamOf(sdkmedia::Make::kHik, clip);
    for (int i = 0; i < kPlayers; ++i) {
      // Index names carry the start; every player has a file of its own, as the window's do.
      const auto file = dir / ("10" + std::to_string(i + 1) +
                               "160105080000"
                               "0060.MPG");
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      m.records.push_back(file);
    }
    m.ok = true;
    return m;
  }();
  return media;
}

struct Figures {
  double cpu_per_played_min = 0;
  double pictures_per_s = 0;
};
std::map<std::pair<std::string, int>, Figures> g_results;

void BM_Players(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const Media& media = TheMedia();
  if (!media.ok) {
    state.SkipWithError("ffmpeg could not make the 720p clip");
    return;
  }
  for (auto _ : state) {
    platformbench::Surfaces surfaces(kPlayers, 640, 360);
    playercore::TPlayerMgr mgr(kPlayers);
    for (int i = 0; i < kPlayers; ++i) {
      playercore::TPlayer* p = mgr.GetPlayer(i);
      p->Driver->Window = surfaces.Window(i);
      if (!p->OpenFile(media.records[static_cast<size_t>(i)].string()) || !p->Driver->Play()) {
        state.SkipWithError("a player did not open its file");
        return;
      }
      for (int f = 1; f < rate; f *= 2) p->Driver->Fast();
    }
    std::this_thread::sleep_for(1s);
    const double cpu0 = corvel::testbed::SelfCpuSeconds();
    const int64_t taken0 = surfaces.Taken();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = corvel::testbed::SelfCpuSeconds() - cpu0;
    const double played_min = kPlayers * wall * rate / 60.0;
    Figures f;
    f.cpu_per_played_min = cpu / played_min;
    f.pictures_per_s = static_cast<double>(surfaces.Taken() - taken0) / wall / kPlayers;
    g_results[{"Players", rate}] = f;
    state.counters["cpu_s_per_played_min"] = f.cpu_per_played_min;
    state.counters["pictures_per_s_per_player"] = f.pictures_per_s;
    mgr.StopAll();
  }
}

void BM_FFmpeg(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const Media& media = TheMedia();
  if (!media.ok) {
    state.SkipWithError("ffmpeg could not make the 720p clip");
    return;
  }
  const double media_seconds = std::chrono::duration<double>(kWindow).count() * rate;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kPlayers; ++i) {
      std::vector<std::string> args = {"ffmpeg",
                                       "-nostdin",
                                       "-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-readrate",
                                       std::to_string(rate),
                                       "-t",
                                       std::to_string(media_seconds),
                                       "-i",
                                       media.h264.string(),
                                       "-f",
                                       "null",
                                       "-"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
    }
    double cpu = 0;
    for (pid_t pid : pids) {
      int status = 0;
      rusage use{};
      if (wait4(pid, &status, 0, &use) == pid)
        cpu += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
               static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }
    if (pids.size() != static_cast<size_t>(kPlayers)) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    Figures f;
    f.cpu_per_played_min = cpu / (kPlayers * media_seconds / 60.0);
    g_results[{"FFmpeg", rate}] = f;
    state.counters["cpu_s_per_played_min"] = f.cpu_per_played_min;
  }
}

BENCHMARK(BM_Players)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FFmpeg)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void PrintTable() {
  bool heading = false;
  for (int rate : {1, 4}) {
    auto p = g_results.find({"Players", rate});
    auto f = g_results.find({"FFmpeg", rate});
    if (p == g_results.end() || f == g_results.end()) continue;
    if (!heading) {
      std::printf("\n%-5s %22s %22s %8s %18s  %s\n", "rate", "players cpu s/min", "ffmpeg cpu s/min", "x ref",
                  "pictures/s/player", "goal");
      heading = true;
    }
    const double ratio = p->second.cpu_per_played_min / f->second.cpu_per_played_min;
    std::printf("%-5s %22.3f %22.3f %8.2f %18.1f  %s\n", (std::to_string(rate) + "x").c_str(),
                p->second.cpu_per_played_min, f->second.cpu_per_played_min, ratio, p->second.pictures_per_s,
                ratio <= 1.3 ? "<= 1.3 x ffmpeg: met" : "<= 1.3 x ffmpeg: NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  std::error_code ec;
  if (!TheMedia().h264.empty()) std::filesystem::remove_all(TheMedia().h264.parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
