/*
 * Finds a registered control, reads what the device offers, and installs the device's control when
 * asked to. Downloads pass through one process-wide buffer, so its contents must be used or saved
 * before the next download starts. InstallControl ties the steps together: download, unpack into a
 * staging folder, hash, permission, move into the control's folder, and registration. Its negative
 * results name the step that stopped it, though some of them coincide with the download's own
 * codes.
 */
#include "tools/stavin/Installer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "compat/ascii.h"
#include "compat/com.h"
#include "compat/fileversion.h"
#include "compat/guid.h"
#include "compat/hex.h"
#include "compat/library.h"
#include "compat/paths.h"
#include "tools/stavin/ControlInfo.h"
#include "tools/stavin/HttpDownload.h"
#include "tools/stavin/MessageBox.h"
#include "tools/stavin/RegOperator.h"

namespace stavin {

namespace fs = std::filesystem;

namespace {

// The stream is tested after closing, so a failed open, write or final flush all give false.
bool WriteFile(const fs::path& file, const char* data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  return static_cast<bool>(out);
}

// Downloads one cabinet into the buffer: the download's code, *bytes what arrived.
int DownloadCabinet(const std::string& address, const char* name, size_t* bytes) {
  auto& buffer = DownloadBuffer();
  std::fill(buffer.begin(), buffer.end(), '\0');
  *bytes = buffer.size();
  return HttpDownloadToBuffer(BuildDeviceUrl(address, name), buffer.data(), bytes);
}

// Loads the control from its folder and lets it register itself: 0 or -4 (after the box).
int RegisterControl(const fs::path& dll) {
  std::string why;
  auto lib = compat::Library::Load(dll.string(), &why);
  auto reg = lib ? lib->Entry<DllRegisterServerFn>("DllRegisterServer") : nullptr;
  if (reg != nullptr && reg() >= 0) return 0;
  StavinMessageBox("失败ing..", "调用DllRegisterServer失败!");
  return -4;
}

}  // namespace

// Created on first use and then kept. Its size serves as the capacity for each download, so
// callers must not resize it.
std::vector<char>& DownloadBuffer() {
  static std::vector<char> buffer(kDownloadBufferBytes, '\0');
  return buffer;
}

int FetchControlInfo(const std::string& address, GUID* clsid, std::string* version) {
  if (address.empty() || clsid == nullptr || version == nullptr) return -1;
  auto& buffer = DownloadBuffer();
  std::fill(buffer.begin(), buffer.end(), '\0');
  size_t size = buffer.size();
  const int rc = HttpDownloadToBuffer(BuildDeviceUrl(address, ""), buffer.data(), &size);
  if (rc != 0) return rc;
  // Only the bytes received are parsed, not the zeros behind them. A page without usable control
  // details gives -2, the same code as a URL that could not be opened.
  return ParseControlInfo(std::string_view(buffer.data(), size), clsid, version) == 0 ? 0 : -2;
}

// The library path is the default value of the class's InprocServer32 key. A missing key and a
// missing value both give -1 and leave dll_path alone.
int FindRegisteredControl(const GUID& clsid, std::string* dll_path) {
  CRegOperator reg;
  if (!reg.SetRootKey("HKEY_CLASSES_ROOT")) return -1;
  if (!reg.OpenKey("CLSID\\{" + ClsidText(clsid) + "}\\InprocServer32", compat::RegistryAccess::kRead)) return -1;
  auto value = reg.ReadDefaultValue(kMaxRegistryPathBytes);
  if (!value) return -1;
  *dll_path = *value;
  return 0;
}

int GetFileVersionText(const std::string& dll_path, std::string* version) {
  auto info = compat::ReadFileVersionInfo(dll_path);
  if (!info) return -1;
  *version = compat::FileVersionText(*info);
  return 0;
}

fs::path GetExeFolder() {
  return compat::ProgramDir() / "";
}

// An empty result stands for any reported failure, so callers must test for it before comparing
// hashes.
std::string FileSha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> chunk(64 * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // belong in the hash; hence the count is tested, not the stream.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1) return {};
  return compat::HexEncode(digest, n);
}

// List items are lowered before the comparison, so sha256 must be in lower case to match. Refusing
// an empty hash first matters because two separators in a row, as in "ab; cd", produce an empty
// item.
bool IsTrustedControl(const std::string& sha256) {
  if (sha256.empty()) return false;
  CRegOperator reg;
  if (!reg.OpenKey(kTrustKey, compat::RegistryAccess::kRead)) return false;
  auto list = reg.ReadString(kTrustValue, 64 * 1024);
  if (!list) return false;
  std::string item;
  std::istringstream in(*list);
  for (char c; in.get(c);) {
    if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (item == sha256) return true;
      item.clear();
    } else {
      item += compat::AsciiToLower(c);
    }
  }
  // The last item has no separator after it, so it is compared here.
  return item == sha256;
}

int InstallControl(const std::string& address, const GUID& clsid) {
  std::error_code ec;
  const fs::path folder = GetExeFolder() / ClsidText(clsid);
  // The folder is tested first because create_directories returns false for one that already
  // exists.
  if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) return -1;
  const char* cabinet_name = "Kiosk.CAB";
  size_t bytes = 0;
  int rc = DownloadCabinet(address, cabinet_name, &bytes);
  if (rc != 0) return rc;
  // The download ignores the HTTP status, so a very small body is the sign that this name holds no
  // cabinet. The second name is tried only then, not after a failed transfer.
  if (bytes < kMinCabinetBytes) {
    cabinet_name = "ClientControl.cab";
    rc = DownloadCabinet(address, cabinet_name, &bytes);
    if (rc != 0) return rc;
    if (bytes < kMinCabinetBytes) return -2;
  }
  // The files go to a staging folder first: nothing replaces the files of a control registered
  // before until the new one is allowed to load.
  const fs::path staging = folder / (".staging-" + ClsidText(compat::NewGuid()));
  // This overwrites ec, so an error must be tested before the call.
  auto drop_staging = [&] { fs::remove_all(staging, ec); };
  if (!fs::create_directories(staging, ec)) return -1;
  const fs::path cabinet = staging / cabinet_name;
  if (!WriteFile(cabinet, DownloadBuffer().data(), bytes)) {
    drop_staging();
    return -1;
  }
  CabinetContext context{staging / ""};
  std::string why;
  const bool extracted = IterateCabinet(cabinet, context, &why, CabinetUnpackBound(bytes));
  // Removed before the move below, which would otherwise carry the cabinet into the control's
  // folder.
  fs::remove(cabinet, ec);
  if (!extracted) {
    drop_staging();
    StavinMessageBox("SetupIterateCabinet() Error :", why, BoxIcon::kWarning);
    return -3;
  }
  const fs::path staged_dll = staging / kControlLibrary;
  const std::string sha256 = FileSha256(staged_dll);
  // This also catches a cabinet that unpacked well but held no file with the control library's
  // name.
  if (sha256.empty()) {
    drop_staging();
    StavinMessageBox("失败ing..", "调用DllRegisterServer失败!");
    return -4;
  }
  // A hash on the registry list skips the question; otherwise a refusal ends the run with -5
  // before any code of the control is loaded.
  if (!IsTrustedControl(sha256) && !StavinAsk("Stavin", "The device at " + address + " offers its web-client control " +
                                                            BuildDeviceUrl(address, cabinet_name) + ".\nSHA-256: " +
                                                            sha256 + "\nLoad and register this control?")) {
    drop_staging();
    return -5;
  }
  // The names are collected first because renaming files out of a folder while iterating over it
  // may or may not affect the iteration.
  std::vector<fs::path> staged;
  for (const auto& entry : fs::directory_iterator(staging, ec)) staged.push_back(entry.path());
  for (const fs::path& file : staged) {
    // Staging lies inside the target folder, so this is normally a plain rename that replaces an
    // older file of the same name.
    fs::rename(file, folder / file.filename(), ec);
    if (ec) {
      drop_staging();
      return -1;
    }
  }
  drop_staging();
  return RegisterControl(folder / kControlLibrary);
}

}  // namespace stavin
