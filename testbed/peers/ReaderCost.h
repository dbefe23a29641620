#pragma once
// For benchmarks that compare readers of one RTSP peer: CPU seconds of this process or a child,
// the bytes the kernel counted on the client's connections to the peer (ss -ti, bytes_received),
// and FFmpeg's RTSP demuxer as the outside reference reader.

#include <sys/types.h>

#include <string>

namespace corvel::testbed {

// User plus system time of this process.
double SelfCpuSeconds();
// User plus system time of another process (from /proc).
double ProcessCpuSeconds(pid_t pid);
// The sum of bytes_received over the established connections to the peer's port.
double ReceivedBytes(int peerPort);
// Starts "ffmpeg -rtsp_transport tcp -i URL -c copy -f null -": its pid, or -1.
pid_t StartFfmpegReader(const std::string& url);
// Ends it and waits for it.
void StopProcess(pid_t pid);

}  // namespace corvel::testbed
