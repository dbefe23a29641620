/*
 * Gives a test its own program folder, runs the harness from it and splits the printed lines into
 * fields. Files added or removed between runs take effect at the next Run, which starts a new
 * process. The folder lasts as long as its HarnessFolder object.
 */
#include "scoutel/tests/ScoutelTesting.h"

#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "compat/paths.h"

namespace scoutel::testing {

std::filesystem::path BinDir() {
  return compat::ProgramDir();
}

HarnessFolder::HarnessFolder() {
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() / ("scoutel-harness-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
  std::filesystem::copy_file(BinDir() / "scoutel-harness", dir_ / "scoutel-harness");
  // The plug-ins copied here find what they link beside them, as in a program folder: the
  // decoders' one log hook is a library the harness itself does not load.
  Add("libsdk_avlog.so");
}

HarnessFolder::~HarnessFolder() {
  // With an error code, a failed removal is ignored; the throwing form could end the test program
  // from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HarnessFolder::Add(const std::string& file) {
  AddAs(BinDir() / file, file);
}

void HarnessFolder::AddAs(const std::filesystem::path& source, const std::string& name) {
  // Overwriting lets a test swap one plug-in for another under the same name; without it, copying
  // onto an existing file fails.
  std::filesystem::copy_file(source, dir_ / name, std::filesystem::copy_options::overwrite_existing);
}

void HarnessFolder::Remove(const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(dir_ / file, ec);
}

std::vector<std::string> HarnessFolder::Run(const std::string& args, int* status, bool traces) const {
  // The paths are quoted but args is not, so the shell splits it into the harness's separate
  // arguments.
  const std::string command = std::string(traces ? "CORVEL_DEBUG=scoutel " : "") + "timeout 120 '" +
                              (dir_ / "scoutel-harness").string() + "' '" + (BinDir() / "libScoutel.so").string() +
                              "' " + args + (traces ? " 2>&1" : " 2>/dev/null");
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[4096];
  // A line longer than 4095 characters arrives as several entries.
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  const int raw = pclose(pipe);
  // An end without a normal exit gives -1.
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return lines;
}

std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    // The first '=' splits the word, so a=b=c gives a the value b=c. Words without one are
    // skipped, and a repeated key keeps its last value.
    const auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

}  // namespace scoutel::testing
