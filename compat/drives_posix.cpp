#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "compat/drives.h"
#include "compat/paths.h"

#include "compat/ascii.h"

namespace compat {

namespace {

std::mutex override_lock;
bool override_set = false;                 // guarded by override_lock
std::vector<DriveOverride> override_list;  // guarded by override_lock

// Filesystems that hold no user data: kernel interfaces, memory and read-only images.
const std::set<std::string> kPseudoTypes = {
    "proc",       "sysfs",     "devtmpfs",  "devpts",          "tmpfs",       "ramfs",  "cgroup",
    "cgroup2",    "mqueue",    "debugfs",   "tracefs",         "securityfs",  "pstore", "bpf",
    "configfs",   "fusectl",   "hugetlbfs", "autofs",          "binfmt_misc", "nsfs",   "efivarfs",
    "rpc_pipefs", "selinuxfs", "squashfs",  "fuse.gvfsd-fuse", "fuse.portal"};
const std::set<std::string> kRemoteTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs"};

// Mount info escapes blanks and backslashes as octal.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound lets an escape end exactly at the last character. For "\040" the digits give 4 * 8
    // = 32, a blank; i += 3 and the loop's own step then pass all four characters.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string oct = text.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct Mount {
  std::string device_id;  // "major:minor"
  std::filesystem::path point;
  std::string type;
  bool writable = false;
};

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    // Splitting at blanks works because blanks inside paths are still escaped here, so Unescape
    // must come after the split. In "29 1 8:2 / /data rw,noatime shared:1 - ext4 /dev/sda2 rw" the
    // device is 8:2 and the point /data.
    fields >> id >> parent >> device >> root >> point >> options;
    // Optional fields end at "-", then type, source and super options.
    while (fields >> field && field != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    Mount m;
    m.device_id = device;
    m.point = Unescape(point);
    m.type = type;
    // Both option lists count: the mount itself must start with "rw", and the filesystem under it
    // must not be "ro", since a writable mount of a read-only filesystem still refuses writes.
    m.writable = options.rfind("rw", 0) == 0 && super.rfind("ro", 0) != 0;
    mounts.push_back(std::move(m));
  }
  return mounts;
}

DriveType TypeOfMount(const Mount& m) {
  if (m.type == "iso9660" || m.type == "udf") return DRIVE_CDROM;
  if (kRemoteTypes.count(m.type) != 0) return DRIVE_REMOTE;
  // A block device whose disk says it is removable (USB sticks, card readers).
  const std::string base = "/sys/dev/block/" + m.device_id;
  // The sysfs entry is a link to the device's folder. A whole disk has "removable" there; a
  // partition has not, and its disk is the parent folder, which ".." reaches after the link is
  // followed. With neither file, as for filesystems without a block device, the type falls back to
  // fixed.
  for (const char* rel : {"/removable", "/../removable"}) {
    std::ifstream f(base + rel);
    int removable = 0;
    if (f >> removable) return removable != 0 ? DRIVE_REMOVABLE : DRIVE_FIXED;
  }
  return DRIVE_FIXED;
}

std::vector<DriveOverride> ParseEnvironment() {
  std::vector<DriveOverride> out;
  const char* env = std::getenv("CORVEL_DRIVES");
  if (env == nullptr) return out;
  std::istringstream entries(env);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    // "D=/path:size_mb[:type]"
    if (entry.size() < 4 || entry[1] != '=') continue;
    // 'D' gives 68 - 65 + 1 = 4; A and B (1 and 2) are turned away by the next line.
    const int number = AsciiToUpper(entry[0]) - 'A' + 1;
    if (number < 3 || number > 26) continue;
    std::string rest = entry.substr(2);
    DriveOverride d;
    d.number = number;
    const auto last = rest.rfind(':');
    if (last == std::string::npos) continue;
    std::string tail = rest.substr(last + 1);
    std::string head = rest.substr(0, last);
    const auto second = head.rfind(':');
    // The last part is a type only when the part before it is a number too. "D=/a:100:2" gives
    // folder /a, size 100, type 2, while in "D=/a:b:100" the "b" is no size, so the folder stays
    // "/a:b" and 100 is the size.
    if (second != std::string::npos && !head.empty() && std::all_of(tail.begin(), tail.end(), ::isdigit)) {
      const std::string size = head.substr(second + 1);
      if (!size.empty() && std::all_of(size.begin(), size.end(), ::isdigit)) {
        d.type = static_cast<DriveType>(std::stoi(tail));
        tail = size;
        head = head.substr(0, second);
      }
    }
    if (tail.empty() || !std::all_of(tail.begin(), tail.end(), ::isdigit)) continue;
    d.folder = head;
    // Megabytes to bytes: 100 becomes 104857600.
    d.total_bytes = std::stoull(tail) * 1024 * 1024;
    out.push_back(std::move(d));
  }
  return out;
}

// The override in force, or nullopt for the system's drives.
std::optional<std::vector<DriveOverride>> CurrentOverride() {
  std::lock_guard<std::mutex> hold(override_lock);
  // The variable is parsed once, on first use, and the result is kept. The caller gets a copy, so
  // it can walk the list without the lock while another thread replaces it.
  if (!override_set) {
    override_list = ParseEnvironment();
    override_set = true;
  }
  if (override_list.empty()) return std::nullopt;
  return override_list;
}

// Inside a chroot the root is a folder, not a mount point, and mountinfo leaves it out; the
// data home's filesystem is still the first drive then, named by "/".
std::optional<Mount> RootWithoutMount() {
  struct stat st {};
  struct statvfs vfs {};
  if (::stat("/", &st) != 0 || ::statvfs("/", &vfs) != 0 || (vfs.f_flag & ST_RDONLY) != 0) return std::nullopt;
  // The type stays empty, so TypeOfMount matches no filesystem name and decides by the device
  // numbers alone.
  Mount root;
  root.device_id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  root.point = "/";
  root.writable = true;
  return root;
}

// Numbers, once given to a mount point, stay with it for the life of the process, so that a
// drive that goes away does not renumber the others.
std::mutex numbers_lock;
std::vector<Drive> numbered;  // guarded by numbers_lock; every mount point seen, by number

// The system's drives present now, in number order.
std::vector<Drive> SystemDrives() {
  std::vector<Mount> mounts = ReadMounts();
  std::vector<Mount> usable;
  std::set<std::string> seen_devices;
  for (const auto& m : mounts) {
    if (!m.writable || kPseudoTypes.count(m.type) != 0) continue;
    std::error_code ec;
    if (!std::filesystem::is_directory(m.point, ec)) continue;  // bind-mounted files
    // This must come after the directory test: a bind-mounted file listed first would otherwise
    // claim the device and hide the filesystem's real folder.
    if (!seen_devices.insert(m.device_id).second) continue;     // the same filesystem again
    usable.push_back(m);
  }
  // The filesystem of the data home goes first: the longest mount point that contains it.
  const std::string home = DataHome().lexically_normal().string();
  // An index past the end means no mount contains the data home.
  size_t best = usable.size();
  size_t best_len = 0;
  for (size_t i = 0; i < usable.size(); ++i) {
    const std::string p = usable[i].point.string();
    // The added "/" keeps /data from matching a home in /database. With mounts / and /data and
    // home /data/x, both match and the longer wins; on a tie, the same point mounted twice, the
    // later line wins.
    const bool contains = home == p || p == "/" || home.rfind(p + "/", 0) == 0;
    if (contains && p.size() >= best_len) {
      best = i;
      best_len = p.size();
    }
  }
  if (best < usable.size()) {
    const auto first = usable.begin() + static_cast<std::ptrdiff_t>(best);
    // Moves the chosen mount to the front and keeps the order of the others: /, /boot, /data
    // becomes /data, /, /boot.
    std::rotate(usable.begin(), first, first + 1);
  } else if (auto root = RootWithoutMount()) {
    usable.insert(usable.begin(), std::move(*root));
  }
  std::lock_guard<std::mutex> hold(numbers_lock);
  std::vector<Drive> present;
  for (const auto& m : usable) {
    // A mount point that comes back finds its old entry, with its number and the type read the
    // first time. Being first in the list therefore earns number 3 only while nothing is numbered
    // yet.
    auto known = std::find_if(numbered.begin(), numbered.end(), [&](const Drive& d) { return d.root == m.point; });
    if (known == numbered.end()) {
      int number = 3;
      while (number <= 26 &&
             std::any_of(numbered.begin(), numbered.end(), [&](const Drive& d) { return d.number == number; }))
        ++number;
      // Entries are never removed, so once 24 mount points hold 3 to 26, a new one is left out.
      if (number > 26) continue;
      numbered.push_back(Drive{number, m.point, TypeOfMount(m)});
      // push_back may have moved the vector's storage, so the iterator is taken anew.
      known = numbered.end() - 1;
    }
    present.push_back(*known);
  }
  std::sort(present.begin(), present.end(), [](const Drive& a, const Drive& b) { return a.number < b.number; });
  return present;
}

// Bytes of the regular files under a folder, by their apparent size.
uint64_t UsedBytes(const std::filesystem::path& folder) {
  uint64_t used = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code, so that a file whose size can't be read is skipped without ending the
    // walk; an error in ec ends it with the sum so far.
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) used += size;
    }
  }
  return used;
}

}  // namespace

std::string DriveName(int number) {
  if (number < 1 || number > 26) return {};
  return std::string(1, static_cast<char>('A' + number - 1)) + ":";
}

std::vector<Drive> ListDrives() {
  if (auto over = CurrentOverride()) {
    std::vector<Drive> drives;
    for (const auto& d : *over) {
      std::error_code ec;
      if (std::filesystem::is_directory(d.folder, ec)) drives.push_back(Drive{d.number, d.folder, d.type});
    }
    return drives;
  }
  return SystemDrives();
}

std::filesystem::path DriveRoot(int number) {
  if (auto over = CurrentOverride()) {
    // The folder is returned without a look at the disk, so a root alone doesn't show that the
    // drive is present.
    for (const auto& d : *over)
      if (d.number == number) return d.folder;
    return {};
  }
  for (const auto& d : SystemDrives())
    if (d.number == number) return d.root;
  return {};
}

std::optional<DiskSpace> GetDiskFreeSpace(int number) {
  if (auto over = CurrentOverride()) {
    for (const auto& d : *over) {
      if (d.number != number) continue;
      std::error_code ec;
      if (!std::filesystem::is_directory(d.folder, ec)) return std::nullopt;
      const uint64_t used = UsedBytes(d.folder);
      // The test keeps the unsigned subtraction from wrapping once files outgrow the stated size.
      // With 1048576 bytes in all and 300000 used, 748576 are free.
      return DiskSpace{d.total_bytes, used >= d.total_bytes ? 0 : d.total_bytes - used};
    }
    return std::nullopt;
  }
  for (const auto& d : SystemDrives()) {
    if (d.number != number) continue;
    struct statvfs st {};
    if (statvfs(d.root.c_str(), &st) != 0) return std::nullopt;
    // Both counts are in units of f_frsize, and widening them first keeps the product in 64 bits.
    return DiskSpace{uint64_t{st.f_blocks} * st.f_frsize, uint64_t{st.f_bavail} * st.f_frsize};
  }
  return std::nullopt;
}

DriveType GetDriveType(int number) {
  if (auto over = CurrentOverride()) {
    for (const auto& d : *over) {
      if (d.number != number) continue;
      std::error_code ec;
      return std::filesystem::is_directory(d.folder, ec) ? d.type : DRIVE_NO_ROOT_DIR;
    }
    return DRIVE_NO_ROOT_DIR;
  }
  for (const auto& d : SystemDrives())
    if (d.number == number) return d.type;
  return DRIVE_NO_ROOT_DIR;
}

void SetDriveOverride(std::vector<DriveOverride> drives) {
  std::lock_guard<std::mutex> hold(override_lock);
  override_list = std::move(drives);
  // Set even for an empty list, which then selects the system's drives without CORVEL_DRIVES being
  // read.
  override_set = true;
}

void ClearDriveOverride() {
  std::lock_guard<std::mutex> hold(override_lock);
  override_list.clear();
  override_set = false;  // CORVEL_DRIVES is read again
}

bool MarkFolder(const std::filesystem::path&, const FolderMark&) {
  return true;
}

}  // namespace compat
