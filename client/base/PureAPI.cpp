/*
 * Wraps system services and small text conversions as free functions, so that callers need not
 * deal with handles, error codes or byte order. Most functions stand alone and work on their
 * arguments; the folder functions share IsDir and Join, and DeleteFolderTree builds on
 * DeleteFolderFiles. The address functions pass values in network byte order and swap bytes only
 * when asked. Shared state is the skin path, guarded by a mutex, and the date formats, which have
 * no lock and so must be set before other threads start.
 */
#include "client/base/PureAPI.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <cstring>

#include "compat/ascii.h"
#include "compat/drives.h"
#include "compat/guid.h"
#include "compat/power.h"
#include "compat/process.h"
#include "compat/registry.h"
#include "compat/resolve.h"
#include "compat/sound.h"
#include "support/common/ComObjectAPI.h"

namespace fs = std::filesystem;

namespace corvel {

// FormatDuration reads four entries from style * 4 on, so style 2 uses entries 8 to 11. Moving or
// inserting a word shifts the words of the styles after it.
const std::array<const char*, 12> DurationWords = {"Day ", ":", ":",  "",     "Day ", ":",
                                                   ":",    "",  "天", "小时", "分钟", "秒"};
const std::array<const char*, 7> WeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

namespace {

std::mutex g_skin_lock;
std::string g_skin_path;    // guarded by g_skin_lock
TFormatSettings g_formats;  // written once at start-up, before other threads exist

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The error_code form does not throw on a file system error; a path that cannot be examined counts
// as no folder.
bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Adds the slash only where it is needed: "data" and "data/" with "a.xml" both give "data/a.xml".
std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void SetSkinPath(const std::string& path) {
  std::lock_guard<std::mutex> g(g_skin_lock);
  g_skin_path = path;
}

// Returns a copy made under the lock, so the caller's text stays whole while another thread sets a
// new path.
std::string SkinPath() {
  std::lock_guard<std::mutex> g(g_skin_lock);
  return g_skin_path;
}

int RunElevated(const std::string& program, const std::string& parameters, int* Pid) {
  compat::StartOptions options;
  options.verb = "runas";
  options.working_dir = fs::path(program).parent_path();
  std::string error;
  auto p = compat::Process::Start(program, compat::SplitCommandLine(parameters), options, &error);
  if (!p) {
    DebugError("RunElevated: " + error);
    return 2;  // the file could not be started
  }
  if (Pid != nullptr) *Pid = p->pid();
  return 0;
}

bool SetAutoRun(const std::string& name, const std::string& command_line, bool enable) {
  auto key = compat::RegistryKey::Open(compat::RegistryRoot::kLocalMachine,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Run", true);
  if (!key.IsOpen()) return false;
  const auto current = key.ReadString(name);
  if (enable) {
    if (current && *current == command_line) return false;
    if (!key.WriteString(name, command_line)) DebugError("SetAutoRun: writing " + name + " failed");
    return true;
  }
  // The value may hold something other than text, so its presence is tested as text, number and
  // binary before the delete.
  if (current || key.ReadDword(name) || key.ReadBinary(name)) key.DeleteValue(name);
  return true;
}

void ListLogicalDrives(std::vector<std::string>& list) {
  list.clear();
  // Drives are numbered from 1 for A:, so 3 is C:.
  for (const auto& d : compat::ListDrives())
    if (d.number >= 3) list.push_back(compat::DriveName(d.number));
}

bool PlayWave(const std::string& wave_file, bool stop, bool loop) {
  // Runs in every case, so a new sound replaces the old one and does not wait for it.
  compat::StopSound();
  if (stop) return false;
  return compat::PlaySoundFile(wave_file, loop);
}

bool SetPrivilege(const std::string& name, bool enable) {
  return compat::AdjustPrivilege(name, enable);
}

bool ShutdownWindows(uint32_t flags) {
  if (!SetPrivilege("SeShutdownPrivilege", true)) return false;
  std::string error;
  const bool ok = compat::ExitSystem(flags, &error);
  if (!ok) DebugError("ShutdownWindows: " + error);
  // Reached after success and failure alike, so the privilege stays enabled no longer than the
  // request itself.
  SetPrivilege("SeShutdownPrivilege", false);
  return ok;
}

// Packs up to three parts into one integer, so later versions compare greater while the parts fit
// their fields. "V1.2.3" gives 0x01020003; "V7" has no dot and gives 0x00070000. A fourth part is
// ignored, and a text without digits gives 0.
int32_t ParseVersion(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  std::vector<std::string> parts;
  std::string cur;
  for (; i < text.size(); ++i) {
    if (text[i] == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += text[i];
    }
  }
  parts.push_back(cur);
  // A part that is empty, longer than 9 digits or not all digits counts as 0. The length limit
  // keeps stoul within 32 bits, so it cannot throw. "1.2b.3" therefore gives 0x01000003.
  auto num = [](const std::string& s) -> uint32_t {
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return 0;
    return static_cast<uint32_t>(std::stoul(s));
  };
  uint32_t a = 0, b = 0, c = 0;
  if (parts.size() == 1) {
    b = num(parts[0]);
  } else {
    a = num(parts[0]);
    b = num(parts[1]);
    if (parts.size() > 2) c = num(parts[2]);
  }
  // The first part is not masked: from 128 on it sets the sign bit and the result is negative.
  return static_cast<int32_t>((a << 24) | ((b & 0xFF) << 16) | (c & 0xFFFF));
}

void SetDateTimeFormats() {
  g_formats.DecimalSeparator = '.';
  g_formats.ThousandSeparator = ',';
  g_formats.DateSeparator = '.';
  g_formats.ShortDateFormat = g_formats.LongDateFormat = "YYYY.MM.DD";
  g_formats.TimeSeparator = ':';
  g_formats.ShortTimeFormat = g_formats.LongTimeFormat = "HH:NN:SS";
}

const TFormatSettings& FormatSettings() {
  return g_formats;
}

std::string NewGuidText() {
  const GUID g = compat::NewGuid();
  // The bytes are read as they lie in memory. On a little-endian machine the GUID's multi-byte
  // fields therefore show their low byte first, unlike the usual text with hyphens.
  const auto* b = reinterpret_cast<const uint8_t*>(&g);
  std::string out;
  // Room for two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%.2X", b[i]);
    out += hex;
  }
  return out;
}

bool IsIPAddress(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || text.size() < 7) return false;
  int dots = 0;
  // Stops before the last character, so a dot at the very end is not counted: "1.2.3." has two.
  // Short forms such as "10.1" are turned away here, whatever the parser would accept.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '.') ++dots;
  if (dots < 3) return false;
  uint32_t address = 0;
  return compat::ParseIPv4(t, &address) && address != 0xFFFFFFFFu;
}

// A plain negation: empty or malformed text counts as a host name too, so true does not mean that
// the name can be resolved.
bool IsHostName(const std::string& text) {
  return !IsIPAddress(text);
}

std::optional<std::string> ResolveHostIP(const std::string& host) {
  if (IsIPAddress(host)) return host;
  uint32_t address = 0;
  for (int attempt = 0; attempt < 2; ++attempt)
    if (compat::ResolveIPv4(Trim(host), &address)) return compat::FormatIPv4(address);
  return std::nullopt;
}

int32_t IPToInt(const std::string& ip, bool to_host_order) {
  uint32_t address = 0;
  if (!compat::ParseIPv4(Trim(ip), &address)) return -1;
  if (to_host_order) {
    // The first octet lies first in memory, so building the number from single bytes gives the
    // same result on any machine.
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    address = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
              (static_cast<uint32_t>(b[2]) << 8) | b[3];
  }
  return static_cast<int32_t>(address);
}

std::string IntToIP(int32_t value, bool from_host_order) {
  uint32_t address = static_cast<uint32_t>(value);
  if (from_host_order) {
    uint8_t b[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                    static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    std::memcpy(&address, b, 4);
  }
  return compat::FormatIPv4(address);
}

// True means that the folder was walked, not that it is empty now: a file that cannot be removed
// is passed over. The catch turns an exception from the iterator into false.
bool DeleteFolderFiles(const std::string& folder, bool remove_folder) {
  try {
    if (folder.empty() || !IsDir(folder)) return false;
    for (const auto& e : fs::directory_iterator(folder)) {
      std::error_code ec;
      if (!e.is_directory(ec)) fs::remove(e.path(), ec);
    }
    if (remove_folder) {
      std::error_code ec;
      fs::remove(folder, ec);  // fails quietly while sub-folders remain
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool DeleteFolderTree(const std::string& folder, bool remove_folder) {
  try {
    if (folder.size() < 4 || !IsDir(folder)) return false;
    std::error_code ec;
    // Resolves links and ".." first, so a path that merely leads to a root, such as "/data/..", is
    // recognized as one.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || canonical == canonical.root_path()) return false;
    // A drive may be mounted below the root, where the test above does not see it, so each drive's
    // root is compared as well.
    for (const auto& d : compat::ListDrives())
      if (fs::equivalent(d.root, canonical, ec)) return false;
    DeleteFolderFiles(folder, false);
    for (const auto& e : fs::directory_iterator(folder)) {
      // A link to a folder is left alone, so files outside the tree are not deleted through it. A
      // sub-folder goes only when its own files were all it held.
      if (e.is_directory(ec) && !e.is_symlink(ec)) DeleteFolderFiles(e.path().string(), true);
    }
    if (remove_folder) fs::remove(folder, ec);
    return true;
  } catch (...) {
    return false;
  }
}

// The names come in the order the system lists them, which is not sorted. A link to a folder is
// listed too.
bool ListSubFolders(const std::string& folder, std::vector<std::string>& list) {
  list.clear();
  if (!IsDir(folder)) return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_directory(ec)) list.push_back(Join(folder, e.path().filename().string()));
  return true;
}

bool ListFilesByExt(const std::string& folder, const std::string& ext, std::vector<std::string>& list) {
  list.clear();
  if (!IsDir(folder)) return false;
  const std::string want = "." + ext;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.is_directory(ec)) continue;
    const std::string name = e.path().filename().string();
    // The length test leaves out a file whose whole name is the extension. With ext "log", "A.LOG"
    // is listed and ".log" is not.
    if (name.size() > want.size() && compat::AsciiEndsWithNoCase(name, want)) list.push_back(Join(folder, name));
  }
  return true;
}

void ForceFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

void DebugLogOff(const std::string&) {}

// Worked through for 93784 seconds: H is 26 in all, D is 1, h is 2, M is 3 and S is 4. Style 0
// gives "1Day  02:03:04" and style 2 gives "1 天2小时3分钟4秒". A style out of range is taken as 0.
std::string FormatDuration(uint32_t seconds, int style) {
  if (style < 0 || style > 2) style = 0;
  const uint32_t H = seconds / 3600, M = (seconds % 3600) / 60, S = seconds % 60, D = H / 24, h = H % 24;
  const char* const* W = &DurationWords[static_cast<size_t>(style) * 4];
  char buf[32];
  std::string out;
  if (style < 2) {
    if (D > 0) out = std::to_string(D) + W[0] + " ";
    if (h > 0) {
      std::snprintf(buf, sizeof buf, "%.2u", h);
      out += buf + std::string(W[1]);
    } else {
      // The literal "00:" carries the colon that styles 0 and 1 have in DurationWords; a change of
      // separator there must be made here and below too.
      out += "00:";
    }
    if (M > 0) {
      std::snprintf(buf, sizeof buf, "%.2u", M);
      out += buf + std::string(W[2]);
    } else {
      out += "00:";
    }
    std::snprintf(buf, sizeof buf, "%.2u", S);
    return out + buf + W[3];
  }
  // Style 2 leaves out parts that are zero, but the seconds are always written: 3605 gives "1小时5秒"
  // and 0 gives "0秒".
  if (H > 0) {
    if (D > 0) out += std::to_string(D) + " " + W[0];
    if (h > 0) out += std::to_string(h) + W[1];
  }
  if (M > 0) out += std::to_string(M) + W[2];
  return out + std::to_string(S) + W[3];
}

// Switches to megabytes at 1024 exactly: 1023 gives "1023KB/s" and 1536 gives "1.50MB/s".
std::string FormatSpeed(uint16_t kb_per_second) {
  char buf[32];
  if (kb_per_second < 1024) {
    std::snprintf(buf, sizeof buf, "%dKB/s", kb_per_second);
  } else {
    std::snprintf(buf, sizeof buf, "%.2fMB/s", kb_per_second / 1024.0);
  }
  return buf;
}

std::string FormatSizeMB(uint32_t mb) {
  char buf[32];
  // Unlike FormatSpeed, 1024 itself still shows in the smaller unit; 1025 is the first value to
  // show as "1.00 GB".
  if (mb <= 1024) {
    std::snprintf(buf, sizeof buf, "%u MB", mb);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", mb / 1024.0);
  }
  return buf;
}

std::string FindImageFile(const std::string& path) {
  for (const char* ext : {".png", ".swf", ".jpg"}) {
    std::error_code ec;
    if (fs::exists(path + ext, ec)) return path + ext;
  }
  // The last choice is not looked up, so the returned path may name a file that does not exist.
  return path + ".bmp";
}

std::string NormalizeMacText(const std::string& mac) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t colon = mac.find(':', start);
    std::string part = mac.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Only a part of one character is padded; an empty part stays empty, and the letters keep
    // their case.
    if (part.size() == 1) part = "0" + part;
    out += part;
    if (colon == std::string::npos) break;
    out += ':';
    start = colon + 1;
  }
  return out;
}

}  // namespace corvel
