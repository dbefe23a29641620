#pragma once
// What the plug-in session tests share: plug-in files copied (whole, or with chosen entries
// taken out) into a temporary folder the binding units load from, and collected traces.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace platform_test {

// A fresh folder as the plug-in folder; the bindings are unloaded on entry and on exit, and the
// folder goes back to the program's.
class PluginFolder {
 public:
  PluginFolder();
  ~PluginFolder();
  // Copies build/bin's file (libMarlin.so) into the folder, with each named export renamed so
  // that it can no longer be found.
  void Add(const std::string& file, const std::vector<std::string>& without = {});
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects the debug output while it lives.
class Traces {
 public:
  Traces();
  ~Traces();
  bool Has(const std::string& part) const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;  // guarded by lock_
};

void UnloadPlugins();

}  // namespace platform_test
