/*
 * Runs devsim and a set of socat sinks as child processes for benchmarks, and turns counters
 * sampled around a time window into rates. DevsimProcess::Start reads the child's output itself
 * until the ready line, then leaves the same descriptor to a thread that discards the rest, so
 * Device and Control have their endpoints only after Start has succeeded. WireStreamBlocks cuts a
 * clip into finished wire frames, a list of the shape SocatFloor::Send takes for one stream. Both
 * classes leave clean-up to their destructors, also after a Start that failed halfway.
 */
#include "testbed/peers/DevsimProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "compat/paths.h"
#include "compat/process.h"
#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/peers/AllocationCount.h"
#include "testbed/peers/ReaderCost.h"

namespace corvel::testbed {

namespace {

// "ADDRESS:PORT" -> endpoint.
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  // The last colon splits the text, so an address that has colons itself stays whole: "[::1]:8000"
  // gives "[::1]" and 8000.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return Endpoint{text.substr(0, colon), static_cast<uint16_t>(std::stoi(text.substr(colon + 1)))};
}

}  // namespace

// The order matters: join waits for the drain loop to see the end of the output, which comes once
// the process is gone, and the descriptor is closed only when that thread no longer reads from it.
DevsimProcess::~DevsimProcess() {
  if (process_) process_->Kill();
  if (drain_.joinable()) drain_.join();  // its output ended with it
  if (out_fd_ >= 0) close(out_fd_);
  // With an error_code a folder that cannot be removed does not throw out of the destructor.
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool DevsimProcess::Start(const std::string& config, std::string* error, std::chrono::milliseconds timeout) {
  // The pid keeps concurrent benchmark processes apart, the serial several simulators in one
  // process: process 4242 uses bench-devsim-4242-1, then bench-devsim-4242-2.
  static int serial = 0;
  dir_ = std::filesystem::temp_directory_path() /
         ("bench-devsim-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
  std::filesystem::create_directories(dir_);
  const auto conf = dir_ / "devsim.conf";
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before devsim starts reading it.
  std::ofstream(conf) << config;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe";
    return false;
  }
  compat::StartOptions options;
  options.stdout_fd = fds[1];
  process_ = compat::Process::Start(compat::ProgramDir() / "devsim", {conf.string()}, options, error);
  // This process must not keep a write end: while one is open, read does not report the end of the
  // output after the child has gone, and the drain thread could not be joined. It is closed before
  // the check of process_ so that a failed start closes it too.
  close(fds[1]);
  out_fd_ = fds[0];
  if (!process_) return false;
  // Line by line until "ready", within the time.
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string pending;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < end) {
    // Polling in slices of 100 ms lets the loop look at the deadline even when the child prints
    // nothing.
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t nl; !ready && (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::istringstream line(pending.substr(0, nl));
      std::string word, name, make, at;
      line >> word;
      if (word == "ready") ready = true;
      if (word == "device" && line >> name >> make >> at) {
        if (auto ep = ParseEndpoint(at)) devices_[name] = *ep;
      }
      if (word == "control" && line >> at) {
        if (auto ep = ParseEndpoint(at)) control_ = *ep;
      }
    }
  }
  if (!ready) {
    *error = "devsim did not get ready";
    return false;
  }
  // Its log lines go on coming; nobody reads them, but the pipe must not fill.
  drain_ = std::thread([fd = out_fd_] {
    // Nothing is kept of what is read. The lambda holds a copy of the descriptor number and does
    // not touch the object.
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });
  return true;
}

std::optional<Endpoint> DevsimProcess::Device(const std::string& name) const {
  auto it = devices_.find(name);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

std::string DevsimProcess::Control(const std::string& line) const {
  return devsim::ControlRequest(control_.address, control_.port, line).value_or("");
}

pid_t DevsimProcess::pid() const {
  return process_ ? process_->pid() : -1;
}

// Bytes before the first delimiter belong to no block, and a clip that cannot be opened reads as
// empty and gives an empty list. fps must not be 0, as the timestamps divide by it.
std::vector<std::vector<uint8_t>> WireStreamBlocks(int make, const std::filesystem::path& clip_file, int width,
                                                   int height, int fps) {
  std::ifstream in(clip_file, std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Access units start at their delimiter (NAL type 9).
  std::vector<size_t> starts;
  // The bound i + 4 keeps the byte after the four-byte start code in range. Its low five bits are
  // the NAL type, so 0x09 matches whatever the upper bits say.
  for (size_t i = 0; i + 4 < clip.size(); ++i)
    if (clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 0 && clip[i + 3] == 1 && (clip[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : clip.size();
    sdkmedia::FrameInfo info;
    info.width = width;
    info.height = height;
    info.fps = fps;
    // Computed from the index rather than by adding a rounded step, so the error does not build
    // up: at 30 fps the units get 0, 33, 66 and 100 ms.
    info.timestamp_ms = static_cast<uint32_t>(k * 1000 / static_cast<size_t>(fps));
    const auto frame = sdkmedia::EncodeFrame(static_cast<sdkmedia::Make>(make), info,
                                             std::span<const uint8_t>(clip.data() + starts[k], end - starts[k]));
    // Two layers: the make's frame with its header and access unit becomes the payload of a
    // stream-data message.
    blocks.push_back(devsim::EncodeFrame(devsim::Msg::StreamData, devsim::Status::Ok, 0, frame));
  }
  return blocks;
}

std::map<std::string, double> MeasureWindow(const BlockCounter& counter, std::chrono::milliseconds warm_up,
                                            std::chrono::milliseconds window) {
  std::this_thread::sleep_for(warm_up);
  // The counters go on running and are not reset; the figures are differences between this sample
  // and the one after the window. Allocations are those of the whole process, not just of the
  // receiving callbacks.
  const int64_t blocks0 = counter.blocks, bytes0 = counter.bytes, news0 = AllocationCount();
  const double cpu0 = SelfCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double cpu = SelfCpuSeconds() - cpu0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double blocks = static_cast<double>(counter.blocks - blocks0);
  const double bytes = static_cast<double>(counter.bytes - bytes0);
  const double news = static_cast<double>(AllocationCount() - news0);
  // 0.5 CPU seconds for 250,000,000 bytes are 0.5 / 0.25 = 2 seconds per GB. A window without
  // bytes or blocks gives 0 for the two ratios instead of a division by zero.
  return {{"cpu_s_per_GB", bytes > 0 ? cpu / (bytes / 1e9) : 0},
          {"MB_per_s", bytes / 1e6 / seconds},
          {"blocks_per_s", blocks / seconds},
          {"news_per_block", blocks > 0 ? news / blocks : 0}};
}

// Closing the connections first gives each socat the end of its input, on which it exits by
// itself; only one still there after 10 s is killed.
SocatFloor::~SocatFloor() {
  for (int fd : sockets_) close(fd);
  for (auto& p : socats_) {
    if (!p->Wait(std::chrono::seconds(10))) p->Kill();
  }
  if (null_fd_ >= 0) close(null_fd_);
}

bool SocatFloor::Start(int connections, std::string* error) {
  null_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The pid spreads benchmark processes over base ports 30000 to 31999, and each connection takes
  // the next port: pid 4321 with two connections uses 30321 and 30322.
  const int base = 30000 + getpid() % 2000;
  for (int i = 0; i < connections; ++i) {
    compat::StartOptions options;
    options.stdout_fd = null_fd_;
    auto p = compat::Process::Start(
        "socat", {"-u", "TCP-LISTEN:" + std::to_string(base + i) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"},
        options, error);
    if (!p) return false;
    socats_.push_back(std::move(p));
  }
  for (int i = 0; i < connections; ++i) {
    int fd = -1;
    // A socat just started may not listen yet, so connecting is tried up to 200 times, 20 ms
    // apart, about 4 s. Each try takes a new socket, because the state of one whose connect failed
    // is unspecified.
    for (int tries = 0; tries < 200 && fd < 0; ++tries) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(base + i));
      a.sin_addr.s_addr = htonl(0x7F000001);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (fd < 0) {
      *error = "socat did not listen";
      return false;
    }
    sockets_.push_back(fd);
  }
  return true;
}

// A process whose /proc entry is gone adds 0 to the sum.
double SocatFloor::CpuSeconds() const {
  double sum = 0;
  for (const auto& p : socats_) sum += ProcessCpuSeconds(p->pid());
  return sum;
}

// blocks must hold at least one stream and period must be above zero. With more connections than
// streams, the streams are shared out again from the first.
int64_t SocatFloor::Send(const std::vector<std::vector<std::vector<uint8_t>>>& blocks, std::chrono::milliseconds period,
                         std::chrono::milliseconds window, double* cpu_seconds, int64_t* written_blocks) {
  int64_t bytes = 0, count = 0;
  // socat's CPU over the window only: its start-up is not part of copying the bytes.
  const double cpu0 = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  size_t k = 0;
  // Deadlines are counted from start, so a slow round does not shift the later ones: they follow
  // without sleeping until the pace is caught up. A 1000 ms window with a 40 ms period makes 25
  // rounds, at 0 to 960 ms.
  for (auto next = start; next - start < window; next += period, ++k) {
    std::this_thread::sleep_until(next);
    for (size_t i = 0; i < sockets_.size(); ++i) {
      const auto& stream = blocks[i % blocks.size()];
      if (stream.empty()) continue;
      const auto& b = stream[k % stream.size()];
      // Only a block written whole counts, in the bytes as well as in the blocks.
      if (write(sockets_[i], b.data(), b.size()) == static_cast<ssize_t>(b.size())) {
        bytes += static_cast<int64_t>(b.size());
        ++count;
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last blocks are copied
  *cpu_seconds = CpuSeconds() - cpu0;
  *written_blocks = count;
  return bytes;
}

}  // namespace corvel::testbed
