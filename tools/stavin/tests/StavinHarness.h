#pragma once
// Runs the stavin program from a temporary install tree against a simulated device with a web
// port, and reads what it printed and what the device saw.

#include <spawn.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/devsim/tests/DevsimTesting.h"

namespace stavin::testing {

inline constexpr const char* kClsidText = "5B7E3A41-9C2D-4F1E-8A6B-3D2C1E0F9A17";

// build/controls/1.0.0.N/<file>
std::filesystem::path ControlFile(int revision, const std::string& file = "VUVEdoVevida.dll");

// A folder holding a copy of stavin and links to every library of build/bin: the program's
// folder, where the control folder "<CLSID>/" is made.
std::filesystem::path MakeInstallTree(const std::filesystem::path& folder);

// The simulated Hik device "dvr" (admin / 12345) whose start page names the control at version
// 1.0.0.<revision> and whose cabinets are that version's; `extra` lines go to its section.
std::unique_ptr<devsim::Simulator> StartDevice(int revision, const std::string& extra = {});

// "127.0.0.2:<web port>"
std::string WebAddress(const devsim::Simulator& sim);
int CommandPort(const devsim::Simulator& sim);

// Records HKCR CLSID\{kClsidText}\InprocServer32 = path.
void RegisterControlPath(const std::string& path);
std::optional<std::string> RegisteredControlPath();

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out, err;
  bool hosted = false;  // the dialog's window "Stavin" came up
};

class StavinProcess {
 public:
  // Starts the program of the install tree with the arguments (program name excluded) and the
  // extra environment (added to this process's).
  StavinProcess(const std::filesystem::path& tree, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& prefix = {});
  ~StavinProcess();  // kills a program still running
  // Waits for the program to end by itself (or to bring up its window, with until_hosted).
  bool WaitExit(std::chrono::milliseconds timeout);
  bool WaitHosted(std::chrono::milliseconds timeout);
  void Kill();
  // Posts a message to the dialog's window.
  bool Post(unsigned msg, uintptr_t wparam);
  RunResult Result() const;
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool hosted_ = false;
  std::filesystem::path out_, err_;
};

// A whole run: starts, and when it comes to host the control waits for the device's login and
// posts WM_STAVIN_QUIT; the result once it ended.
RunResult RunToEnd(const std::filesystem::path& tree, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, devsim::Simulator* sim);

size_t CountLog(const devsim::Simulator& sim, const std::string& prefix);

}  // namespace stavin::testing
