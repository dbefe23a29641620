#pragma once
// A PulseAudio server of a test's own: one null sink, "corvel", as its default output, listening
// on a socket in a folder of the test's home. The constructor points PULSE_SERVER at it, so the
// code under test and pactl reach it and nothing else; the server is asked to exit at the end (and
// ends by itself 30 s after its last client, should the test not get there).

#include <filesystem>
#include <string>

namespace corvel::test {

class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& folder);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server in the background: true once it answers with the null sink as default
  // (up to 10 s).
  bool Start();
  // pactl's standard output for the command, against this server.
  std::string Pactl(const std::string& command) const;

 private:
  std::filesystem::path folder_;
  std::string address_;
};

}  // namespace corvel::test
