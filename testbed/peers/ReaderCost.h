#pragma once
// For benchmarks that compare readers of one RTSP peer: CPU seconds of this process or a child,
// the bytes the kernel counted on the client's connections to the peer (ss -ti, bytes_received),
// and FFmpeg's RTSP demuxer as the outside reference reader.

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace corvel::testbed {

// User plus system time of this process.
double SelfCpuSeconds();
// User plus system time of another process (from /proc).
double ProcessCpuSeconds(pid_t pid);
// The sum of bytes_received over the established connections to the peer's port.
double ReceivedBytes(int peerPort);
// What the kernel counted as received on a connected TCP socket of this process (TCP_INFO): -1
// for a descriptor that is none.
double SocketBytesReceived(int fd);
// Starts "ffmpeg -rtsp_transport tcp -i URL -c copy -f null -": its pid, or -1.
pid_t StartFfmpegReader(const std::string& url);
// Starts "ffmpeg -rtsp_transport tcp -i URL -f null -", which decodes every picture: its pid, or -1.
pid_t StartFfmpegDecoder(const std::string& url);
// Ends it and waits for it.
void StopProcess(pid_t pid);

// One reader's figures; ran is set only when the benchmark was selected and measured, so a
// filtered run prints no figure of a reader it did not measure.
struct ReaderResult {
  bool ran = false;
  double cpu_per_gb = 0;
  double mbytes = 0;
};
// Prints the CPU-per-GB table of the readers that ran, under its heading; false (and nothing
// printed) when none ran.
bool PrintReaderTable(std::initializer_list<std::pair<const char*, const ReaderResult*>> rows, long long window_s);

}  // namespace corvel::testbed
