#pragma once
// Finding, fetching, unpacking and registering a device's web-client control.
//
// A downloaded control is loaded (for its DllRegisterServer) only when its SHA-256 is in the
// trusted list (HKEY_LOCAL_MACHINE\Software\Quorvane\Stavin, value "TrustedControls": hexadecimal
// SHA-256 digests separated by ';', ',' or white space) or after the operator confirmed it in a
// question that shows where it came from and its SHA-256. Until then it stays in a staging
// folder inside the control folder, so a control registered before keeps its file.
//
// Cabinet entries must be plain file names: a name holding "/" or "\", a drive colon, "." or ".."
// refuses the whole cabinet, and so does any entry that is not a regular file; nothing of a
// refused cabinet is placed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compat/types.h"

namespace stavin {

inline constexpr size_t kMinCabinetBytes = 10240;
inline constexpr size_t kMaxRegistryPathBytes = 799;  // an 800-byte value with its closing zero
inline constexpr const char* kControlLibrary = "VUVEdoVevida.dll";
inline constexpr const char* kTrustKey = "Software\\Quorvane\\Stavin";
inline constexpr const char* kTrustValue = "TrustedControls";

// The shared 10 MB page and cabinet buffer.
std::vector<char>& DownloadBuffer();

// BuildDeviceUrl(address, "") downloaded and parsed: 0; -1 for a missing address; the download's
// code (-1, -2, -3) as it comes; -2 when the page lacks a token.
int FetchControlInfo(const std::string& address, GUID* clsid, std::string* version);

// The InprocServer32 default value of the CLSID in HKEY_CLASSES_ROOT, opened for reading only:
// 0, or -1 when the key does not open or the value cannot be read.
int FindRegisteredControl(const GUID& clsid, std::string* dll_path);

// The file version of the library as "%d.%d.%d.%d" (compat/fileversion.h, read without loading
// it): 0, or -1.
int GetFileVersionText(const std::string& dll_path, std::string* version);

// The program's folder, ending with "/".
std::filesystem::path GetExeFolder();

// Cabinet notifications, as the Setup API's cabinet iteration gives them.
enum class CabinetNotification { kFileInCabinet = 1, kFileExtracted, kOther };
enum class CabinetAction { kNoError = 0, kExtract, kAbort };
struct CabinetFile {
  std::string name_in_cabinet;
  std::filesystem::path target;  // set by the callback for kFileInCabinet
  std::string error;             // why the callback aborted
};
// The callback's state: the folder the files go to.
struct CabinetContext {
  std::filesystem::path target_folder;
};
CabinetAction CabinetFileCallback(CabinetContext& context, CabinetNotification notification, CabinetFile* file);

// Extracts every file of the cabinet through the callback: every entry is asked for first, then
// each is written to its target. False and *error when the cabinet does not read, an entry was
// refused, or its files come to more than max_bytes together (a small cabinet may inflate to
// gigabytes); the files already written are then removed again.
bool IterateCabinet(const std::filesystem::path& cabinet, CabinetContext& context, std::string* error,
                    uint64_t max_bytes);

// The bound InstallControl gives for a cabinet of that size: ten times its size, at least 64 MiB.
uint64_t CabinetUnpackBound(uint64_t cabinet_bytes);

// Lower-case hexadecimal SHA-256 of the file; empty when it cannot be read.
std::string FileSha256(const std::filesystem::path& file);
// True when the digest is in the trusted list.
bool IsTrustedControl(const std::string& sha256);

// The control of the device at address installed into GetExeFolder() + CLSID text: 0; -1 the
// control folder cannot be made; the download's code; -2 both cabinets short; -3 the cabinet
// cannot be extracted (after a message box); -4 DllRegisterServer missing or failing (after a
// message box); -5 the operator did not allow the control to load.
int InstallControl(const std::string& address, const GUID& clsid);

}  // namespace stavin
