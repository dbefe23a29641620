/*
 * Turns running totals of processor time into loads by comparing two readings. For the whole
 * system, CollectCPUData feeds a reading into the shared g_samples and GetCPUUsage works on what
 * is stored there, so a fresh figure needs a new CollectCPUData call first. The process figure has
 * its own baseline in g_process, which GetProcessCPUUsage moves on as it measures, so a second
 * caller would shorten the first one's interval.
 */
#include "client/core/uCPUInfo.h"

#include <stdexcept>
#include <string>

namespace corvel {
namespace {

TCPUSamples g_samples;  // main thread only

struct ProcessState {
  uint64_t previous_total = 0;  // 100 ns
  uint64_t previous_tick = 0;   // ms; 0 until the first call
  int processors = 0;
} g_process;

}  // namespace

void TCPUSamples::Feed(const std::vector<compat::ProcessorTimes>& per_processor) {
  const int processors = static_cast<int>(per_processor.size());
  if (count_ < 0) {
    count_ = processors + 1;
    current_idle_.assign(static_cast<size_t>(count_), 0);
    previous_idle_.assign(static_cast<size_t>(count_), 0);
  }
  // The old reading moves back before the new one is written. An empty reading therefore leaves
  // both equal, and Usage then gives 0.
  previous_idle_ = current_idle_;
  previous_time_ = current_time_;
  double idle_sum = 0, time_sum = 0;
  for (int i = 0; i < processors && i + 1 < count_; ++i) {
    current_idle_[static_cast<size_t>(i)] = static_cast<double>(per_processor[static_cast<size_t>(i)].idle);
    idle_sum += static_cast<double>(per_processor[static_cast<size_t>(i)].idle);
    time_sum += static_cast<double>(per_processor[static_cast<size_t>(i)].total);
  }
  if (processors > 0) {
    // The last slot holds the average, so it does not shift the mean Usage takes over count_
    // slots: idle gains of 500 and 700 add 600 here, and 1800 / 3 is 600 again.
    current_idle_.back() = idle_sum / processors;
    current_time_ = time_sum / processors;
  }
}

// The index is only checked against the range; every valid one gives the same average load.
double TCPUSamples::Usage(int index) const {
  if (index < 0 || index >= count_) throw std::runtime_error("CPU index out of bounds");
  double elapsed = current_time_ - previous_time_;
  if (elapsed <= 0 || previous_time_ == 0) return 0;
  double idle = 0;
  for (int i = 0; i < count_; ++i)
    idle += current_idle_[static_cast<size_t>(i)] - previous_idle_[static_cast<size_t>(i)];
  double load = 1.0 - idle / count_ / elapsed;
  return load < 0 ? 0 : load > 1 ? 1 : load;
}

void CollectCPUData() {
  std::vector<compat::ProcessorTimes> times;
  std::string error;
  if (!compat::ReadProcessorTimes(&times, &error)) throw std::runtime_error("Unable to read processor times: " + error);
  g_samples.Feed(times);
}

double GetCPUUsage(int index) {
  if (!g_samples.HasSample()) CollectCPUData();
  return g_samples.Usage(index);
}

int GetCPUCount() {
  return compat::ProcessorCount();
}

double ProcessCPUPercent(uint64_t previous_total_100ns, uint64_t previous_tick_ms, uint64_t total_100ns,
                         uint64_t now_ms, int processors) {
  // Keeps the unsigned differences from wrapping and the divisions from a zero divisor.
  if (now_ms <= previous_tick_ms || total_100ns < previous_total_100ns || processors <= 0) return 0;
  uint64_t per_ms = (total_100ns - previous_total_100ns) / (now_ms - previous_tick_ms);
  // A fully busy processor uses 10,000 units of 100 ns per ms. With 1,000,000 units in 1000 ms on
  // 2 processors, per_ms is 1000 and the result 5 percent.
  return static_cast<double>(per_ms) / processors / 100.0;
}

double GetProcessCPUUsage() {
  uint64_t total = 0;
  if (!compat::ReadProcessCpuTime(&total)) return 0;
  uint64_t now = compat::TickCountMs();
  if (g_process.previous_tick == 0) {
    g_process.processors = GetCPUCount();
    g_process.previous_total = total;
    g_process.previous_tick = now;
    return 0;
  }
  if (now <= g_process.previous_tick) return 0;  // no time passed: keep the previous values
  double percent =
      ProcessCPUPercent(g_process.previous_total, g_process.previous_tick, total, now, g_process.processors);
  g_process.previous_total = total;
  g_process.previous_tick = now;
  return percent;
}

void StopCPUMonitor() {}

}  // namespace corvel
