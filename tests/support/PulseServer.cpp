/*
 * Runs a private PulseAudio server through shell commands. The constructor only prepares the
 * folder and the environment; Start launches the daemon, then asks pactl until the null sink shows
 * up.
 */
#include "tests/support/PulseServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/support/Wait.h"

namespace corvel::test {

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // Reads to the end of the output; when popen fails the text stays empty, which callers see as no
  // answer.
  for (int c = pipe ? std::fgetc(pipe.get()) : EOF; c != EOF; c = std::fgetc(pipe.get()))
    text.push_back(static_cast<char>(c));
  return text;
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace

PulseServer::PulseServer(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_);
  address_ = "unix:" + (folder_ / "socket").string();
  setenv("PULSE_SERVER", address_.c_str(), 1);
}

PulseServer::~PulseServer() {
  Pactl("exit");
}

bool PulseServer::Start() {
  const std::string home = Quoted(folder_);
  // The daemon's output goes to /dev/null, as a pipe it kept open would hold up Output.
  Output("HOME=" + home + " XDG_RUNTIME_DIR=" + home +
         " pulseaudio -n --daemonize=yes --use-pid-file=no --exit-idle-time=30 --log-target=file:" +
         (folder_ / "log").string() + " -L 'module-native-protocol-unix socket=" + (folder_ / "socket").string() +
         " auth-anonymous=1' -L 'module-null-sink sink_name=corvel' >/dev/null 2>&1");
  // Until the socket answers, pactl prints nothing to standard output, so the search fails and the
  // wait goes on.
  return WaitFor([&] { return Pactl("get-default-sink").find("corvel") != std::string::npos; },
                 std::chrono::seconds(10));
}

std::string PulseServer::Pactl(const std::string& command) const {
  return Output("PULSE_SERVER=" + address_ + " pactl " + command + " 2>/dev/null");
}

}  // namespace corvel::test
