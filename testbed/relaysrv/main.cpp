// relaysrv: the relay platform test server, until it is interrupted.
//   relaysrv [--port N] [--control N] [--dir FOLDER]   (port 0 or none: a free one)
//   relaysrv --send CONTROL-PORT COMMAND...            (one control command, prints the answer)
// Prints "ready port=P control=C dir=D" once it listens.

#include <csignal>
#include <iostream>
#include <string>

#include "testbed/relaysrv/RelayServer.h"

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--send") {
    const int port = std::atoi(argv[2]);
    if (port <= 0 || port > 65535) {
      std::cerr << "relaysrv: the control port is not a number from 1 to 65535\n";
      return 2;
    }
    std::string line;
    for (int i = 3; i < argc; ++i) line += (i > 3 ? " " : "") + std::string(argv[i]);
    const auto answer = relaysrv::ControlRequest("127.0.0.1", static_cast<uint16_t>(port), line);
    if (!answer) {
      std::cerr << "relaysrv: no answer on control port " << port << "\n";
      return 1;
    }
    std::cout << *answer << "\n";
    return answer->rfind("ok", 0) == 0 ? 0 : 1;
  }
  int port = 0;
  int control = 0;
  std::string dir = "relaysrv-streams";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (opt == "--control") {
      control = std::atoi(argv[i + 1]);
    } else if (opt == "--dir") {
      dir = argv[i + 1];
    } else {
      std::cerr << "usage: relaysrv [--port N] [--control N] [--dir FOLDER]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  relaysrv::RelayServer server(static_cast<uint16_t>(port), dir);
  if (!server.Listening()) {
    std::cerr << "relaysrv: cannot listen on port " << port << "\n";
    return 1;
  }
  relaysrv::ControlPort control_port(server, static_cast<uint16_t>(control));
  std::cout << "ready port=" << server.Port() << " control=" << control_port.Port() << " dir=" << dir << std::endl;
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
