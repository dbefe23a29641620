// The snapshot server's path check under libFuzzer: the input is a document path as the server
// gets it (decoded). Home holds a page, a folder, a link to a file outside, a dead link and a link
// to the folder above; beside home lie a secret file and a folder whose name starts with home's.
// A path the check lets through has no "." or ".." left, lies inside home component by component,
// and once every link is resolved still lies inside; nothing outside home is ever named.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/main/HttpRequest.h"

namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& home, const fs::path& p) {
  auto h = home.begin();
  auto t = p.begin();
  for (; h != home.end(); ++h, ++t)
    if (t == p.end() || *h != *t) return false;
  return true;
}

struct Tree {
  fs::path top, home;
  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/corvel-path-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    top = fs::canonical(pattern);
    home = top / "home";
    fs::create_directories(home / "sub");
    fs::create_directories(top / "homework");
    std::ofstream(top / "secret.txt") << "secret";
    std::ofstream(top / "homework" / "a.txt") << "sibling";
    std::ofstream(home / "page.html") << "<p>hi</p>";
    std::ofstream(home / "sub" / "b.txt") << "b";
    fs::create_symlink(top / "secret.txt", home / "link.txt");
    fs::create_symlink(top / "nothing.txt", home / "dead.txt");
    fs::create_directory_symlink(top, home / "up");
    fs::create_directory_symlink(home / "sub", home / "same");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree tree;
  const std::string doc(reinterpret_cast<const char*>(data), size);
  const auto found = corvel::mainwnd::ContainedPath(tree.home, doc);
  if (!found) return 0;
  if (doc.find('\0') != std::string::npos) __builtin_trap();
  if (!Inside(tree.home, *found)) __builtin_trap();
  for (const fs::path& part : *found)
    if (part == "." || part == "..") __builtin_trap();
  std::error_code ec;
  if (fs::exists(*found, ec) && !Inside(tree.home, fs::canonical(*found, ec))) __builtin_trap();
  if (*found == tree.top / "secret.txt" || Inside(tree.top / "homework", *found)) __builtin_trap();
  return 0;
}
