// The client's stand-in for the updater's tests.
//   renovar_fakeclient hold <mutex> <ms>: holds the named mutex for the time, then ends.
//   renovar_fakeclient [args...]: what the updater starts after an install: writes its arguments,
//     one per line, to started.txt beside itself (an empty file for none) and ends.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "compat/named_mutex.h"
#include "compat/paths.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "hold") {
    auto mutex = compat::NamedMutex::Create(argv[2]);
    if (!mutex) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
    return 0;
  }
  std::ofstream out(compat::ProgramDir() / "started.txt.tmp", std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  out.close();
  std::filesystem::rename(compat::ProgramDir() / "started.txt.tmp", compat::ProgramDir() / "started.txt");
  return 0;
}
