// UI-thread cost of live view: 64 cells of 352 x 288 pictures, each presented at 25 pictures a
// second from player threads, painted by a 64-cell frame. Reports the UI thread's CPU time per
// second of wall time, and how many pictures were presented, painted and replaced unpainted.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "client/controls/PreviewFrame.h"

namespace {

using namespace std::chrono_literals;

// The clock counts only the calling thread's CPU time, so this has to run on the UI thread to
// measure painting, and the work of the player threads stays out of the result. 2 s and
// 500,000,000 ns give 2500 ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Paints through a QImage that wraps the picture's own buffer, so nothing is copied and the view
// must not outlive the picture. The stride is passed because rows may be wider than 352 pixels.
// Cell 10 at phase 3 gets hue (370 + 60) % 360 = 70.
compat::VideoPicturePtr Pattern(int cell, int phase) {
  auto picture = compat::MakePicture(352, 288);
  QImage view(const_cast<uint8_t*>(picture->data[0]), 352, 288, picture->stride[0], QImage::Format_RGB32);
  QPainter p(&view);
  p.fillRect(view.rect(), QColor::fromHsv((cell * 37 + phase * 20) % 360, 160, 200));
  p.fillRect(QRect(phase * 40, 100, 60, 88), Qt::white);
  return picture;
}

// Presents to every cell at 25 pictures a second: one thread per eight cells, as a handful of
// player threads would. Pictures are made beforehand, so the players cost nothing measurable.
class Players {
 public:
  // The threads capture the surfaces vector by reference, so the caller must keep it alive and
  // unchanged until the destructor has joined them. Every picture is made before the first thread
  // starts, which lets the threads read pictures_ without a lock.
  Players(const std::vector<compat::VideoSurfacePtr>& surfaces) {
    for (size_t i = 0; i < surfaces.size(); ++i)
      for (int phase = 0; phase < 4; ++phase) pictures_.push_back(Pattern(static_cast<int>(i), phase));
    const size_t per_thread = 8;
    // 64 surfaces give eight threads. The second bound in the inner loop covers a last group of
    // fewer than eight.
    for (size_t first = 0; first < surfaces.size(); first += per_thread) {
      threads_.emplace_back([this, &surfaces, first, per_thread] {
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; !is_stopping_.load(); ++tick) {
          for (size_t i = first; i < first + per_thread && i < surfaces.size(); ++i)
            surfaces[i]->Present(pictures_[i * 4 + static_cast<size_t>(tick % 4)]);
          // The deadline moves by a fixed 40 ms from the previous deadline rather than from the
          // present time, so a late wake-up does not lower the average rate.
          next += 40ms;
          std::this_thread::sleep_until(next);
        }
      });
    }
  }
  // The flag is tested once per tick, so a join can wait for the rest of a 40 ms sleep.
  ~Players() {
    is_stopping_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<compat::VideoPicturePtr> pictures_;
  std::atomic<bool> is_stopping_{false};
  std::vector<std::thread> threads_;
};

void BM_Paint64Cells(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  QWidget host;
  host.resize(width, height);
  auto* frame = new corvel::TPreviewFrame(&host);
  frame->setGeometry(0, 0, width, height);
  frame->SetChannelCount(64);
  host.show();
  frame->SetSplitter(64);
  std::vector<compat::VideoSurfacePtr> surfaces;
  for (int i = 0; i < 64; ++i) {
    frame->GetChannel(i)->SetPreviewing(true);
    surfaces.push_back(compat::GetSurface(frame->GetChannel(i)->GetVideoHandle()));
  }
  // Handles the events queued by showing and laying out the widgets before the baselines are read.
  QApplication::processEvents();

  double ui_ms = 0;
  double wall_s = 0;
  auto painted = [&] {
    uint64_t n = 0;
    for (int i = 0; i < 64; ++i) n += frame->GetChannel(i)->VideoPanel()->PaintedPictures();
    return n;
  };
  auto taken = [&] {
    uint64_t n = 0;
    for (int i = 0; i < 64; ++i) n += frame->GetChannel(i)->VideoPanel()->TakenPictures();
    return n;
  };
  const uint64_t painted_before = painted();
  const uint64_t taken_before = taken();
  {
    // The inner block ends the players before the surface counters are read, so those totals no
    // longer move.
    Players players(surfaces);
    QEventLoop loop;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = ThreadCpuMs();
      // Each iteration runs the real event loop for about a second; painting happens inside
      // exec().
      QTimer::singleShot(1000, &loop, &QEventLoop::quit);
      loop.exec();
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ui_ms += ThreadCpuMs() - cpu_start;
      wall_s += elapsed;
      state.SetIterationTime(elapsed);
    }
  }
  uint64_t presented = 0;
  uint64_t replaced = 0;
  for (const auto& s : surfaces) {
    presented += s->PresentedCount();
    replaced += s->ReplacedCount();
  }
  // Rates divide by the measured wall time: 150 ms of CPU over 3 s is 50. The two totals below are
  // plain counts.
  state.counters["ui_ms_per_s"] = ui_ms / wall_s;
  state.counters["painted_per_s"] = static_cast<double>(painted() - painted_before) / wall_s;
  state.counters["taken_per_s"] = static_cast<double>(taken() - taken_before) / wall_s;
  state.counters["presented_total"] = static_cast<double>(presented);
  state.counters["replaced_total"] = static_cast<double>(replaced);
}
// The argument is the height: 720 gives a width of 1280 and 1080 gives 1920. Manual time makes the
// library use the value from SetIterationTime.
BENCHMARK(BM_Paint64Cells)->Arg(720)->Arg(1080)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The 0 keeps a platform already chosen in the environment. It must be set before QApplication,
  // which loads the platform plugin.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
