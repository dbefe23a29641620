#pragma once
// For benchmarks: the device simulator (build/bin/devsim) as a process of its own, so that the
// benchmark's own CPU time is the receiving side only, and socat copying the same bytes over
// loopback into /dev/null, the floor of receiving them at all.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/process.h"

namespace corvel::testbed {

struct Endpoint {
  std::string address;
  uint16_t port = 0;
};

class DevsimProcess {
 public:
  DevsimProcess() = default;
  ~DevsimProcess();  // kills it
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  // Writes the configuration to a temporary file, starts devsim on it and waits (at most
  // timeout) for its "ready" line; the endpoints it printed are kept, its later lines drained.
  bool Start(const std::string& config, std::string* error,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::optional<Endpoint> Device(const std::string& name) const;
  // One control command: the answer, or "" when the control port does not answer.
  std::string Control(const std::string& line) const;
  pid_t pid() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<compat::Process> process_;
  int out_fd_ = -1;  // the read end of its standard output
  std::thread drain_;
  std::map<std::string, Endpoint> devices_;
  Endpoint control_;
};

// The blocks the simulator sends for one stream of a clip, in order: its wire frames (stream data,
// each one access unit behind the make's frame header), at fps frames a second.
std::vector<std::vector<uint8_t>> WireStreamBlocks(int make, const std::filesystem::path& clip, int width, int height,
                                                   int fps);

// What a benchmark's receiving callbacks got (any thread).
struct BlockCounter {
  std::atomic<int64_t> blocks{0};
  std::atomic<int64_t> bytes{0};
  void Add(int64_t size) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
};

// After warm_up, this process's CPU, the counter's blocks and bytes and the process's
// allocations over the window, as named figures: cpu_s_per_GB, MB_per_s, blocks_per_s and
// news_per_block.
std::map<std::string, double> MeasureWindow(const BlockCounter& counter, std::chrono::milliseconds warm_up,
                                            std::chrono::milliseconds window);

// socat processes, one per connection, each copying what this process writes to it into
// /dev/null; Send writes every connection's next block at the pace given.
class SocatFloor {
 public:
  SocatFloor() = default;
  ~SocatFloor();
  SocatFloor(const SocatFloor&) = delete;
  SocatFloor& operator=(const SocatFloor&) = delete;

  // Starts `connections` socat listeners on loopback and connects to each.
  bool Start(int connections, std::string* error);
  // For the window: every period, connection i gets blocks[i][k % size] (k counting periods).
  // Returns the bytes written; cpu_seconds gets socat's CPU time over the window and the copying
  // of what was written.
  int64_t Send(const std::vector<std::vector<std::vector<uint8_t>>>& blocks, std::chrono::milliseconds period,
               std::chrono::milliseconds window, double* cpu_seconds, int64_t* written_blocks);

 private:
  double CpuSeconds() const;
  std::vector<std::unique_ptr<compat::Process>> socats_;
  std::vector<int> sockets_;
  int null_fd_ = -1;
};

}  // namespace corvel::testbed
