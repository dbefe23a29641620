#pragma once
// What the main window's GUI tests put into the test's data home: the device tree of one Hik
// device (the simulator's) with its cameras, the first named "Front gate", and a reader of the
// sqlite3 shell's answer lines.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/process.h"
#include "tests/support/TestHome.h"

namespace corvel::test {

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The device tree with one Hik device "nvr" at host:port and `cameras` cameras.
inline void WriteDevData(const std::string& host, int port, int cameras, const std::string& password = "12345") {
  std::string names = "C1=\"Front gate\"";
  for (int i = 2; i <= cameras; ++i) names += " C" + std::to_string(i) + "=\"Cam " + std::to_string(i) + "\"";
  WriteFile(HomeDir() / "DevData.xml",
            "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Name=\"\" DefName=\"1\" Ver=\"1\">\n"
            " <_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F Name=\"\" DefName=\"1\" Master=\"1\" DOT=\"1\">\n"
            "  <_5E1D2C3B4A5948576655443322110099 Name=\"nvr\" DOT=\"3\" Host=\"" +
                host + "\" User=\"admin\" Pwd=\"" + password + "\" Port=\"" + std::to_string(port) +
                "\" Vendor=\"0\" SDKVendor=\"0\" ChannelCount=\"" + std::to_string(cameras) +
                "\">\n"
                "   <CAMERA " +
                names +
                "/>\n"
                "  </_5E1D2C3B4A5948576655443322110099>\n"
                " </_8D3C0E0A1F2B4C5D9E8F7A6B5C4D3E2F>\n</Root>\n");
}

// The lines a program writes to its standard output (bounded to 30 s); empty when it fails.
inline std::vector<std::string> OutputLines(const std::string& program, const std::vector<std::string>& args) {
  const auto out = HomeDir() / (program + ".out");
  const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  compat::StartOptions o;
  o.stdout_fd = fd;
  auto p = compat::Process::Start(program, args, o);
  ::close(fd);
  if (!p || !p->Wait(std::chrono::seconds(30))) return {};
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline std::vector<std::string> SqliteLines(const std::filesystem::path& db, const std::string& sql) {
  return OutputLines("sqlite3", {db.string(), sql});
}

}  // namespace corvel::test
