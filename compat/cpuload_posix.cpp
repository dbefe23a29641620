/*
 * Reads load figures from the Linux kernel: per-processor tick counters from /proc/stat, and
 * clocks through clock_gettime. The functions share no state, and the tick counters are running
 * totals, so a load percentage needs two readings and the difference between them.
 */
#include "compat/cpuload.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace compat {

bool ReadProcessorTimes(std::vector<ProcessorTimes>* times, std::string* error) {
  times->clear();
  std::ifstream stat("/proc/stat");
  if (!stat) {
    if (error != nullptr) *error = "open /proc/stat failed";
    return false;
  }
  std::string line;
  while (std::getline(stat, line)) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; the summary line "cpu " is skipped.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    ProcessorTimes t;
    uint64_t value = 0;
    // Stops after steal, because the guest fields that follow are already contained in user and
    // nice. "cpu0 100 0 50 800 50 0 0 0" gives total 1000 and idle 850.
    for (int i = 0; i < 8 && fields >> value; ++i) {
      t.total += value;
      if (i == 3 || i == 4) t.idle += value;
    }
    times->push_back(t);
  }
  if (times->empty() && error != nullptr) *error = "no processor in /proc/stat";
  return !times->empty();
}

bool ReadProcessCpuTime(uint64_t* time_100ns) {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return false;
  *time_100ns = static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
  return true;
}

int ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; the result is at least 1.
  return n > 0 ? static_cast<int>(n) : 1;
}

uint64_t TickCountMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace compat
