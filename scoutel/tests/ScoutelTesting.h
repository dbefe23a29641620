#pragma once
// Running the C harness (scoutel-harness) against the simulator: the harness is copied into a
// folder of the test's own, which becomes the library's program folder, so a test chooses which
// plug-ins are there to be loaded.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace scoutel::testing {

// The build's program folder (where the test program, the library and the plug-ins are).
std::filesystem::path BinDir();

class HarnessFolder {
 public:
  HarnessFolder();   // a fresh folder holding a copy of the harness
  ~HarnessFolder();  // removes it
  HarnessFolder(const HarnessFolder&) = delete;
  HarnessFolder& operator=(const HarnessFolder&) = delete;

  // Copies a file of the build's program folder (a plug-in: "libDHPlugin.so") beside the harness;
  // or the given file under the name.
  void Add(const std::string& file);
  void AddAs(const std::filesystem::path& source, const std::string& name);
  void Remove(const std::string& file);
  const std::filesystem::path& dir() const { return dir_; }

  // Runs the harness on the build's libScoutel.so with the arguments (at most 120 s); the
  // lines it printed (standard output; with traces also its standard error, the library's trace
  // lines included), and *status its exit status.
  std::vector<std::string> Run(const std::string& args, int* status = nullptr, bool traces = false) const;

 private:
  std::filesystem::path dir_;
};

// The fields of a "key=value key=value" line.
std::map<std::string, std::string> Fields(const std::string& line);

}  // namespace scoutel::testing
