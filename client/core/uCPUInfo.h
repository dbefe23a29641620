#pragma once
// Processor load for the main window's status line: the load of the whole system between the
// last two samples, and the share of all processors that the client's own process used.
// Main thread only.
//
// The processor instances are the system's processors plus a total instance (their average),
// as the original's performance data had them; the load is the average of all processors.

#include <cstdint>
#include <vector>

#include "compat/cpuload.h"

namespace corvel {

// Takes one sample. Raises std::runtime_error when the processor times cannot be read.
void CollectCPUData();
// Load between the last two samples, 0 to 1 (a first sample is taken when none was). Raises
// "CPU index out of bounds" outside 0 to instance count - 1; equal sample times give 0.
double GetCPUUsage(int index);
int GetCPUCount();
// Percent of all processors the own process used since the previous call; the first call gives 0.
double GetProcessCPUUsage();
// Nothing to stop here; kept for the callers of the original.
void StopCPUMonitor();

// The sample store behind CollectCPUData and GetCPUUsage, fed with processor times.
class TCPUSamples {
 public:
  void Feed(const std::vector<compat::ProcessorTimes>& per_processor);
  bool HasSample() const { return count_ >= 0; }
  int InstanceCount() const { return count_; }
  double Usage(int index) const;

 private:
  int count_ = -1;  // processors + the total instance; -1 until the first sample
  std::vector<double> current_idle_, previous_idle_;
  double current_time_ = 0, previous_time_ = 0;  // average total ticks of a processor
};

// The step of GetProcessCPUUsage: whole part of (processor time used in 100 ns / elapsed ms),
// divided by the processor count and by 100.
double ProcessCPUPercent(uint64_t previous_total_100ns, uint64_t previous_tick_ms, uint64_t total_100ns,
                         uint64_t now_ms, int processors);

}  // namespace corvel
