/*
 * Gives the plug-in session tests a private folder to load plug-ins from and a record of the debug
 * output. A PluginFolder unloads the four bindings, points them at its new folder, and undoes both
 * when it goes; Add then fills the folder with a plug-in copy and links to the libraries it needs.
 * Folder setting, bindings and debug sink are shared by the whole process, so overlapping
 * PluginFolder or Traces objects would disturb one another.
 */
#include "client/sessions/tests/PluginTesting.h"

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "client/sessions/DHDVRsdk.h"
#include "client/sessions/NetDVRCore.h"
#include "client/sessions/ONVDVRsdk.h"
#include "client/sessions/PluginBinding.h"
#include "client/sessions/XMDVRsdk.h"
#include "compat/debug.h"
#include "tests/support/TestHome.h"

namespace platform_test {

void UnloadPlugins() {
  MarlinLibrary().Unload();
  HarrowLibrary().Unload();
  DHLibrary().Unload();
  ProbelLibrary().Unload();
}

PluginFolder::PluginFolder() {
  static int serial = 0;
  // The growing number gives each instance in this process its own folder, so plug-ins added by an
  // earlier test are not found by a later one.
  path_ = corvel::test::HomeDir() / ("plugins" + std::to_string(++serial));
  std::filesystem::create_directories(path_);
  UnloadPlugins();
  SetPluginFolder(path_);
}

PluginFolder::~PluginFolder() {
  UnloadPlugins();
  SetPluginFolder({});
}

void PluginFolder::Add(const std::string& file, const std::vector<std::string>& without) {
  std::ifstream in(corvel::test::BinDir() / file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << file;
  // An export whose name in the symbol table no longer matches is one the loader cannot find:
  // the copy is a real plug-in file that lacks the entry.
  for (const auto& name : without) {
    // The zero bytes on both sides make only a whole name match, not one that is part of a longer
    // name.
    const std::string from = std::string(1, '\0') + name + std::string(1, '\0');
    std::string to = from;
    // Only the last character before the closing zero changes, so an entry Open becomes Ope~; the
    // length stays the same and no offset in the file moves.
    to[to.size() - 2] = '~';
    size_t renamed = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
      bytes.replace(at, from.size(), to);
      ++renamed;
    }
    ASSERT_GT(renamed, 0u) << name;
  }
  // What the plug-in needs beside it ($ORIGIN): the SDK stand-ins, linked from build/bin.
  const std::set<std::string> plugins = {"libMarlin.so", "libHarrow.so", "libDHPlugin.so", "libProbel.so"};
  for (const auto& entry : std::filesystem::directory_iterator(corvel::test::BinDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) != 0 || name.size() < 4 || name.substr(name.size() - 3) != ".so") continue;
    // Other plug-ins are left out, so one that a test did not add stays absent. Names already
    // there are skipped because create_symlink throws on an existing path, as a second Add would
    // otherwise do.
    if (plugins.count(name) || std::filesystem::exists(path_ / name)) continue;
    std::filesystem::create_symlink(entry.path(), path_ / name);
  }
  std::ofstream out(path_ / file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Traces::Traces() {
  compat::SetDebugSink([this](const std::string& line) {
    std::lock_guard g(lock_);
    lines_.push_back(line);
  });
}

Traces::~Traces() {
  compat::SetDebugSink(nullptr);
}

bool Traces::Has(const std::string& part) const {
  std::lock_guard g(lock_);
  for (const auto& l : lines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::vector<std::string> Traces::Lines() const {
  // Returns a copy made under the lock, so the caller can walk it while further lines arrive.
  std::lock_guard g(lock_);
  return lines_;
}

}  // namespace platform_test
