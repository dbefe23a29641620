#pragma once
// Free helper routines of the client: starting a program elevated, the autorun value, the drive
// list, version numbers, GUID text, IPv4 address and host name helpers, folder work, and the
// texts of durations, speeds and sizes. They keep no state between calls (except the process-wide
// skin folder and date formats, set once at start-up), show nothing and throw nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

// The 12 duration words: per style (0 to 2) day, hour, minute, second.
extern const std::array<const char*, 12> DurationWords;
// "Sunday" .. "Saturday", index 0 = Sunday.
extern const std::array<const char*, 7> WeekdayNames;

// The current skin folder, set by the main window at start-up.
void SetSkinPath(const std::string& path);
std::string SkinPath();

// Starts the program ("runas": elevated where the system has it) from its own folder with the
// parameters (split as a command line). 0 on success, else a non-zero error code; *Pid (when
// given) the started process's id.
int RunElevated(const std::string& program, const std::string& parameters, int* Pid = nullptr);

// The autorun value under HKEY_LOCAL_MACHINE "Software\Microsoft\Windows\CurrentVersion\Run".
// Enable: writes the command line and returns true, or returns false when it already holds
// exactly that text. Disable: deletes the value when present and returns true. False when the key
// cannot be opened; a failed write is traced and returns true.
bool SetAutoRun(const std::string& name, const std::string& command_line, bool enable);

// Replaces the list with the drive names ("C:", "D:" ...) in drive order, without A: and B:.
void ListLogicalDrives(std::vector<std::string>& list);

// Stops any sound that plays; unless stop is set, plays the WAV file asynchronously (repeated
// while loop is set). False with stop set, or when the file cannot be played.
bool PlayWave(const std::string& wave_file, bool stop, bool loop);

// Enables or disables one named privilege of this process; true when the system took it.
bool SetPrivilege(const std::string& name, bool enable);

// Ends the session or the system with ExitWindowsEx flags (compat/power.h): enables the shut-down
// privilege (false when that fails), asks for the action, disables the privilege again; true when
// the system took the request.
bool ShutdownWindows(uint32_t flags);

// "V1.2.3" -> (1 << 24) | ((2 & 0xFF) << 16) | (3 & 0xFFFF); a text without '.' gives its number
// as the second part.
int32_t ParseVersion(const std::string& text);

// The process-wide number, date and time formats. SetDateTimeFormats sets '.', ',', '.',
// "YYYY.MM.DD", ':', "HH:NN:SS"; it is called once at start-up before other threads exist.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  std::string ShortDateFormat = "YYYY/MM/DD";
  std::string LongDateFormat = "YYYY/MM/DD";
  char TimeSeparator = ':';
  std::string ShortTimeFormat = "HH:NN:SS";
  std::string LongTimeFormat = "HH:NN:SS";
};
void SetDateTimeFormats();
const TFormatSettings& FormatSettings();

// 32 upper-case hexadecimal digits of a new GUID's 16 bytes in memory order.
std::string NewGuidText();

// The trimmed text is at least 7 characters, has three '.' each followed by a character, and is
// a dotted IPv4 address other than 255.255.255.255.
bool IsIPAddress(const std::string& text);
bool IsHostName(const std::string& text);
// An address comes back as it is; a name is resolved (tried twice) to its first IPv4 address.
// Empty when the name does not resolve: the caller gets no address to connect to.
std::optional<std::string> ResolveHostIP(const std::string& host);
// The address in network byte order as the socket layer holds it (htonl'd to host order when
// asked); -1 (all bits set) when the text is not a dotted address.
int32_t IPToInt(const std::string& ip, bool to_host_order);
// Dotted text of the value (ntohl'd first when it is in host order).
std::string IntToIP(int32_t value, bool from_host_order);

// Deletes the files directly in the folder (sub-folders stay), then the folder when asked and
// empty. False for an empty path or a missing folder.
bool DeleteFolderFiles(const std::string& folder, bool remove_folder);
// Deletes the folder's files and two levels of sub-folders (deeper trees stay). False when the
// folder is missing, its path is shorter than 4 characters, or it is a filesystem root.
bool DeleteFolderTree(const std::string& folder, bool remove_folder);
// Full paths (folder + '/' + name) of the sub-folders; false when the folder is missing.
bool ListSubFolders(const std::string& folder, std::vector<std::string>& list);
// Full paths of the files named *.<ext> (any case); false when the folder is missing.
bool ListFilesByExt(const std::string& folder, const std::string& ext, std::vector<std::string>& list);
// Creates every level of the path, ignoring failures.
void ForceFolders(const std::string& path);

// Traces sent here go nowhere.
void DebugLogOff(const std::string& text);

// Seconds as text in style 0 or 1 ("01:02:05", with "N Day  " in front when a day or more) or
// style 2 ("1小时2分钟5秒").
std::string FormatDuration(uint32_t seconds, int style);
std::string FormatSpeed(uint16_t kb_per_second);  // "512KB/s", "1.00MB/s"
std::string FormatSizeMB(uint32_t mb);            // "1024 MB", "1.00 GB"
// The first of path + ".png", ".swf", ".jpg" that exists, else path + ".bmp".
std::string FindImageFile(const std::string& path);
// "0:1a:2:b:3c:4" -> "00:1a:02:0b:3c:04".
std::string NormalizeMacText(const std::string& mac);

}  // namespace corvel
