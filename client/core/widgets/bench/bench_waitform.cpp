// GUI-thread CPU per second while the wait overlay animates the skin's 10-frame GIF at 500 %,
// against a bare QLabel playing a QMovie of the same GIF at the same speed. Goal: within 1.25 x
// the bare label. Each iteration runs the event loop for one second and reads the thread's CPU
// clock. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include "client/core/widgets/WaitForm.h"
#include "compat/paths.h"

namespace {

constexpr int kRunMs = 1000;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QString Gif() {
  return QString::fromStdString((compat::ProgramDir() / "skin" / "blue" / "Waiting.gif").string());
}

// Runs the loop for one second per iteration; the counters give CPU ms per second and frames.
void RunLoop(benchmark::State& state, QMovie* movie) {
  double cpu_ms = 0, wall_ms = 0;
  int frames = 0;
  QObject::connect(movie, &QMovie::frameChanged, [&frames](int) { ++frames; });
  for (auto _ : state) {
    const double cpu0 = ThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
    loop.exec();
    cpu_ms += ThreadCpuMs() - cpu0;
    wall_ms += static_cast<double>(wall.elapsed());
  }
  state.counters["cpu_ms_per_s"] = cpu_ms * 1000.0 / wall_ms;
  state.counters["frames_per_s"] = frames * 1000.0 / wall_ms;
}

void BM_WaitOverlay(benchmark::State& state) {
  corvel::SetWaitFormPicture(Gif().toStdString());
  corvel::ShowWaitForm(true, nullptr, 1, 0);
  corvel::SetWaitFormText("", "正在处理数据，请稍等...");
  RunLoop(state, corvel::WaitForm()->Movie);
  corvel::ShowWaitForm(false, nullptr, 0, 0);
}
BENCHMARK(BM_WaitOverlay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareLabelMovie(benchmark::State& state) {
  QLabel label;
  QMovie movie(Gif());
  movie.setSpeed(500);
  label.setMovie(&movie);
  label.resize(32, 32);
  label.show();
  movie.start();
  RunLoop(state, &movie);
}
BENCHMARK(BM_BareLabelMovie)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
