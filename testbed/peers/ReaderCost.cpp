/*
 * Measures what reading a stream costs: CPU time from getrusage for this process and from /proc
 * for another, and received bytes from the kernel's TCP counters. These figures are running
 * totals, so the cost of a window is the difference of two samples. The ffmpeg starters return a
 * pid that belongs to the caller, who hands it to StopProcess to have it ended and reaped.
 */
#include "testbed/peers/ReaderCost.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace corvel::testbed {

double SelfCpuSeconds() {
  rusage usage{};
  // RUSAGE_SELF covers all threads of this process but not its running children.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name stands in parentheses and may itself contain spaces or a parenthesis, so
  // fields are counted from the last one. Skipping ") " makes fields[0] the third field of the
  // line.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  // utime and stime are fields 14 and 15 of the line (11 and 12 after the name).
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ReceivedBytes(int peerPort) {
  const std::string command = "ss -tinH state established '( dport = :" + std::to_string(peerPort) + " )' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  pclose(pipe);
  double total = 0;
  // The label is 15 characters long and stod stops after the number: "bytes_received:1200 " adds
  // 1200. A connection without the label adds nothing.
  for (size_t at = text.find("bytes_received:"); at != std::string::npos; at = text.find("bytes_received:", at + 1))
    total += std::stod(text.substr(at + 15));
  return total;
}

double SocketBytesReceived(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return static_cast<double>(info.tcpi_bytes_received);
}

namespace {

pid_t StartFfmpeg(const std::string& url, bool decode) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url};
  // Copying passes the packets on undecoded, which leaves reading and demuxing as the work
  // measured.
  if (!decode) args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), {"-f", "null", "-"});
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

pid_t StartFfmpegReader(const std::string& url) {
  return StartFfmpeg(url, false);
}

pid_t StartFfmpegDecoder(const std::string& url) {
  return StartFfmpeg(url, true);
}

void StopProcess(pid_t pid) {
  // The starters return -1 on failure, and kill would take -1 as every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool PrintReaderTable(std::initializer_list<std::pair<const char*, const ReaderResult*>> rows, long long window_s) {
  bool any = false;
  int width = 0;
  for (const auto& [name, result] : rows) {
    any = any || result->ran;
    // Readers that did not run count for the column width too.
    width = std::max(width, static_cast<int>(std::strlen(name)));
  }
  if (!any) return false;
  std::printf("\nCPU seconds per GB of interleaved RTP (same stream, same peer, %lld s window):\n", window_s);
  for (const auto& [name, result] : rows)
    if (result->ran) std::printf("  %-*s  %8.3f  (%.1f MB)\n", width, name, result->cpu_per_gb, result->mbytes);
  return true;
}

}  // namespace corvel::testbed
