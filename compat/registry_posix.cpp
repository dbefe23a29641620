// The file-backed registry: one JSON file per root (format in registry.h). A process-wide lock
// serialises every operation; a write also holds an flock on <root>.lock so that two processes
// changing the same root cannot lose each other's changes. The parsed tree is cached and read
// again when the file changes under it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "compat/debug.h"
#include "compat/hex.h"
#include "compat/rawfile.h"
#include "compat/registry.h"

#include "compat/ascii.h"

namespace compat {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "corvel-registry 1";

const char* RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return nullptr;
}

fs::path RegistryDir() {
  if (const char* env = std::getenv("CORVEL_REGISTRY"); env != nullptr && *env != '\0') return env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
    return fs::path(xdg) / "corvel" / "registry";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".config" / "corvel" / "registry";
}

bool SameName(const std::string& a, const std::string& b) {
  return AsciiEqualNoCase(a, b);
}

// The path's segments; empty segments ("a\\\\b", a leading or trailing backslash) are skipped.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

Json EmptyNode() {
  return Json{{"keys", Json::object()}, {"values", Json::object()}};
}

// A member of obj whose name matches without regard to case; nullptr when none.
Json* Member(Json& obj, const std::string& name) {
  for (auto& [key, value] : obj.items())
    if (SameName(key, name)) return &value;
  return nullptr;
}

// A node is {"keys": {...}, "values": {...}}; a value is {"dword": n}, {"sz": "text"} or
// {"binary": "hex"}. Anything else is malformed.
bool ValidNode(const Json& node) {
  if (!node.is_object() || !node.contains("keys") || !node.contains("values")) return false;
  if (!node["keys"].is_object() || !node["values"].is_object()) return false;
  for (const auto& [name, value] : node["values"].items()) {
    if (!value.is_object() || value.size() != 1) return false;
    if (value.contains("dword") && value["dword"].is_number_unsigned() && value["dword"].get<uint64_t>() <= 0xFFFFFFFFu)
      continue;
    if (value.contains("sz") && value["sz"].is_string()) continue;
    if (value.contains("binary") && value["binary"].is_string() && value["binary"].get<std::string>().size() % 2 == 0)
      continue;
    return false;
  }
  for (const auto& [name, child] : node["keys"].items())
    if (!ValidNode(child)) return false;
  return true;
}

// The deepest nesting of objects and arrays in a JSON text (brackets inside strings do not count),
// read without building anything; a key level is two levels of the file.
size_t NestingDepth(const std::string& text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtime_ns = 0;
  off_t size = -1;
  bool operator==(const FileId&) const = default;
};

FileId Identify(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

struct Cached {
  Json tree;
  FileId id;
  bool loaded = false;
  bool corrupt = false;  // the file did not parse; it is set aside before the next write
};

std::mutex g_lock;  // serialises every registry operation in the process
// Parsed trees by root file: the folder is looked up on every call, so a process that points
// $CORVEL_REGISTRY elsewhere reads that folder's files and never a tree cached from another
// folder (whose file may even share the new one's inode, size and time).
std::map<fs::path, Cached> g_cache;  // guarded by g_lock

fs::path RootFile(RegistryRoot root) {
  return RegistryDir() / (std::string(RootName(root)) + ".json");
}

// The tree of the root, read again when the file changed. Caller holds g_lock.
Json& Tree(RegistryRoot root) {
  fs::path file = RootFile(root);
  Cached& c = g_cache[file];
  FileId id = Identify(file);
  if (c.loaded && id == c.id) return c.tree;
  c.loaded = true;
  c.id = id;
  c.corrupt = false;
  c.tree = EmptyNode();
  if (id.size < 0) return c.tree;  // no file yet
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The document, the root, and a key's values and one value are four levels beyond the keys'.
  const bool too_deep = NestingDepth(text.str()) > 2 * kRegistryMaxKeyDepth + 4;
  Json doc = too_deep ? Json(Json::value_t::discarded) : Json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != kFormat || !doc.contains("root") ||
      !ValidNode(doc["root"])) {
    OutputDebugString("compat: registry file " + file.string() + " is malformed; it is kept and not used");
    c.corrupt = true;
    return c.tree;
  }
  c.tree = std::move(doc["root"]);
  return c.tree;
}

// Writes the tree to a temporary file, flushes it and puts it in place. Caller holds g_lock.
bool Save(RegistryRoot root) {
  fs::path file = RootFile(root);
  Cached& c = g_cache[file];
  if (c.corrupt) {
    // Keep the unreadable file for a person to look at; the new tree takes its place.
    std::error_code ec;
    fs::rename(file, fs::path(file).concat(".bad"), ec);
    OutputDebugString("compat: malformed registry file moved to " + file.string() + ".bad");
    c.corrupt = false;
  }
  std::string text = Json{{"format", kFormat}, {"root", c.tree}}.dump(1, '\t') + "\n";  // input checked: no throw
  fs::path temp = fs::path(file).concat(".tmp" + std::to_string(::getpid()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    TraceError("compat: registry: create " + temp.string() + ": " + std::strerror(errno));
    return false;
  }
  bool ok = WriteRawFile(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    TraceError("compat: registry: write " + file.string() + ": " + std::strerror(errno));
    ::unlink(temp.c_str());
    c.loaded = false;  // read the file again: the tree in memory holds a change that is not there
    return false;
  }
  c.id = Identify(file);
  return true;
}

// Holds the cross-process write lock of a root, and the tree as it is on disk now.
class WriteLock {
 public:
  explicit WriteLock(RegistryRoot root) {
    fs::path dir = RegistryDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open((dir / (std::string(RootName(root)) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      OutputDebugString("compat: registry: open the lock of " + std::string(RootName(root)) + ": " +
                        std::strerror(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The node of the path, or nullptr. With create, makes the missing keys.
Json* Walk(Json& tree, const std::string& path, bool create) {
  Json* node = &tree;
  for (const auto& part : Split(path)) {
    Json* child = Member((*node)["keys"], part);
    if (child == nullptr) {
      if (!create) return nullptr;
      (*node)["keys"][part] = EmptyNode();
      child = &(*node)["keys"][part];
    }
    node = child;
  }
  return node;
}

const Json* ReadValue(RegistryRoot root, const std::string& path, const std::string& name, const char* type) {
  Json* node = Walk(Tree(root), path, false);
  if (node == nullptr) return nullptr;
  Json* value = Member((*node)["values"], name);
  if (value == nullptr || !value->contains(type)) return nullptr;
  return &(*value)[type];
}

// JSON holds UTF-8 text only: the same check the file writer makes, made before anything changes.
bool ValidUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

RegistryKey RegistryKey::Open(RegistryRoot root, const std::string& path, bool create) {
  RegistryKey key;
  key.root_ = root;
  key.path_ = path;
  if (RootName(root) == nullptr || !ValidUtf8(path)) return key;
  std::lock_guard lock(g_lock);
  if (Walk(Tree(root), path, false) != nullptr) {
    key.open_ = true;
    return key;
  }
  if (!create || Split(path).size() > kRegistryMaxKeyDepth) return key;
  WriteLock file_lock(root);
  if (!file_lock.ok()) return key;
  Walk(Tree(root), path, true);
  key.open_ = Save(root);
  return key;
}

RegistryKey RegistryKey::Open(RegistryRoot root, const std::string& path, bool create, RegistryAccess access) {
  if (access == RegistryAccess::kRead) {
    RegistryKey key = Open(root, path, false);
    key.read_only_ = true;
    return key;
  }
  if (RootName(root) == nullptr) return RegistryKey();
  std::error_code ec;
  const fs::path file = RootFile(root);
  const fs::path target = fs::exists(file, ec) ? file : file.parent_path();
  if (::access(target.c_str(), W_OK) != 0) {
    RegistryKey key;
    key.root_ = root;
    key.path_ = path;
    return key;
  }
  return Open(root, path, create);
}

std::optional<uint32_t> RegistryKey::ReadDword(const std::string& name) const {
  if (!open_) return std::nullopt;
  std::lock_guard lock(g_lock);
  const Json* v = ReadValue(root_, path_, name, "dword");
  if (v == nullptr) return std::nullopt;
  return static_cast<uint32_t>(v->get<uint64_t>());
}

std::optional<std::string> RegistryKey::ReadString(const std::string& name) const {
  if (!open_) return std::nullopt;
  std::lock_guard lock(g_lock);
  const Json* v = ReadValue(root_, path_, name, "sz");
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<uint8_t>> RegistryKey::ReadBinary(const std::string& name) const {
  if (!open_) return std::nullopt;
  std::lock_guard lock(g_lock);
  const Json* v = ReadValue(root_, path_, name, "binary");
  if (v == nullptr) return std::nullopt;
  const std::string& hex = v->get_ref<const std::string&>();
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]);
    int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

namespace {
// Stores one value under the key: replaces a value of the same name (any type), keeping the
// spelling it was first written with. False when the key is gone or the file cannot be written.
bool StoreValue(RegistryRoot root, const std::string& path, const std::string& name, Json value) {
  std::lock_guard lock(g_lock);
  WriteLock file_lock(root);
  if (!file_lock.ok()) return false;
  Json* node = Walk(Tree(root), path, false);
  if (node == nullptr) return false;
  if (Json* old = Member((*node)["values"], name))
    *old = std::move(value);
  else
    (*node)["values"][name] = std::move(value);
  return Save(root);
}
}  // namespace

bool RegistryKey::WriteDword(const std::string& name, uint32_t value) {
  return open_ && !read_only_ && ValidUtf8(name) && StoreValue(root_, path_, name, Json{{"dword", value}});
}

bool RegistryKey::WriteString(const std::string& name, const std::string& value) {
  if (!open_ || read_only_) return false;
  if (!ValidUtf8(value) || !ValidUtf8(name)) {
    TraceError("compat: registry: value " + name + " is not UTF-8 text; not written");
    return false;
  }
  return StoreValue(root_, path_, name, Json{{"sz", value}});
}

bool RegistryKey::WriteBinary(const std::string& name, const std::vector<uint8_t>& value) {
  return open_ && !read_only_ && ValidUtf8(name) &&
         StoreValue(root_, path_, name, Json{{"binary", HexEncode(value.data(), value.size())}});
}

namespace {
// Removes one member ("keys" or "values") of the node at path; false when there is none.
bool EraseMember(RegistryRoot root, const std::string& path, const char* section, const std::string& name) {
  std::lock_guard lock(g_lock);
  WriteLock file_lock(root);
  if (!file_lock.ok()) return false;
  Json* node = Walk(Tree(root), path, false);
  if (node == nullptr) return false;
  Json& members = (*node)[section];
  for (auto it = members.begin(); it != members.end(); ++it)
    if (SameName(it.key(), name)) {
      members.erase(it);
      return Save(root);
    }
  return false;
}

std::vector<std::string> MemberNames(RegistryRoot root, const std::string& path, const char* section) {
  std::vector<std::string> names;
  std::lock_guard lock(g_lock);
  if (Json* node = Walk(Tree(root), path, false))
    for (const auto& [name, member] : (*node)[section].items()) names.push_back(name);
  return names;
}
}  // namespace

bool RegistryKey::DeleteValue(const std::string& name) {
  return open_ && !read_only_ && EraseMember(root_, path_, "values", name);
}

std::vector<std::string> RegistryKey::SubKeys() const {
  return open_ ? MemberNames(root_, path_, "keys") : std::vector<std::string>{};
}

std::vector<std::string> RegistryKey::ValueNames() const {
  return open_ ? MemberNames(root_, path_, "values") : std::vector<std::string>{};
}

bool DeleteRegistryTree(RegistryRoot root, const std::string& path) {
  auto parts = Split(path);
  if (parts.empty() || RootName(root) == nullptr) return false;  // a root itself cannot be deleted
  std::string leaf = parts.back();
  parts.pop_back();
  std::string parent_path;
  for (const auto& p : parts) parent_path += p + "\\";
  return EraseMember(root, parent_path, "keys", leaf);
}

}  // namespace compat
