#pragma once
// Processor load: the time each processor spent idle and in all, and the processor time of the
// own process.

#include <cstdint>
#include <string>
#include <vector>

namespace compat {

// Times of one processor since boot, in clock ticks of the system (USER_HZ).
struct ProcessorTimes {
  uint64_t idle = 0;   // idle and waiting for I/O
  uint64_t total = 0;  // every state
};

// One entry per processor, in the system's order. False (with *error) when unreadable.
bool ReadProcessorTimes(std::vector<ProcessorTimes>* times, std::string* error = nullptr);

// User and system time the own process used, in 100-nanosecond units. False on failure.
bool ReadProcessCpuTime(uint64_t* time_100ns);

// Processors online.
int ProcessorCount();

// Milliseconds of a monotonic clock.
uint64_t TickCountMs();

}  // namespace compat
