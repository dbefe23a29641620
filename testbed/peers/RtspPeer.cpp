/*
 * Turns the options into an rtsp-peer command line and leaves the process itself to PeerProcess.
 * The port the server reports replaces the one asked for, so with port 0 Url is usable only after
 * Start has succeeded.
 */
#include "testbed/peers/RtspPeer.h"

namespace corvel::testbed {

RtspPeer::RtspPeer(std::string bin_dir, Options options) : bin_dir_(std::move(bin_dir)), options_(std::move(options)) {
  port_ = options_.port;
}

RtspPeer::~RtspPeer() {
  Stop();
}

bool RtspPeer::Start(int timeout_ms) {
  std::vector<std::string> args = {bin_dir_ + "/rtsp-peer", "--port",       std::to_string(port_), "--auth",
                                   options_.auth,           "--user",       options_.user,         "--password",
                                   options_.password,       "--watch-stdin"};
  if (options_.in_band) args.push_back("--in-band");
  if (options_.stap) args.push_back("--stap");
  args.insert(args.end(), options_.extra.begin(), options_.extra.end());
  if (!process_.Start(args, timeout_ms)) return false;
  // Kept over Stop, so the next Start asks for this port again and URLs handed out earlier stay
  // valid.
  port_ = process_.port();
  return true;
}

void RtspPeer::Stop() {
  process_.Stop();
}

std::string RtspPeer::Url(bool with_credentials) const {
  const std::string user_info = with_credentials ? options_.user + ":" + options_.password + "@" : "";
  return "rtsp://" + user_info + "127.0.0.1:" + std::to_string(port_) + "/test";
}

}  // namespace corvel::testbed
