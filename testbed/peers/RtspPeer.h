#pragma once
// Starts build/bin/rtsp-peer (the GStreamer RTSP server) as a child process on a loopback port
// and stops it again. For tests and benchmarks. The server runs as a PeerProcess: it gets only
// standard input, output and error and ends with the test, even a killed one.

#include <sys/types.h>
#include <string>
#include <vector>

#include "testbed/peers/PeerProcess.h"

namespace corvel::testbed {

class RtspPeer {
 public:
  struct Options {
    std::string auth = "none";  // "none", "basic", "digest"
    std::string user = "user";
    std::string password = "password";
    bool in_band = false;            // SPS/PPS in the stream before every key frame
    bool stap = false;               // parameter sets aggregated in STAP-A packets
    int port = 0;                    // 0: a free port
    std::vector<std::string> extra;  // further rtsp-peer options ("--bitrate", "20000")
  };

  // bin_dir: the folder that holds rtsp-peer.
  RtspPeer(std::string bin_dir, Options options);
  ~RtspPeer();
  RtspPeer(const RtspPeer&) = delete;
  RtspPeer& operator=(const RtspPeer&) = delete;

  // Starts the server and waits (at most timeout_ms) for its ready line: true when it listens.
  // A stopped peer starts again on the port it had.
  bool Start(int timeout_ms = 10000);
  void Stop();

  // "rtsp://127.0.0.1:<port>/test"; with_credentials puts user:password@ in it.
  std::string Url(bool with_credentials = false) const;
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& error() const { return process_.error(); }

 private:
  std::string bin_dir_;
  Options options_;
  int port_ = 0;
  PeerProcess process_;
};

}  // namespace corvel::testbed
