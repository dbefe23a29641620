#include "plugins/probel/Probel.h"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "compat/debug.h"
#include "compat/export_guard.h"
#include "compat/message.h"
#include "sdk/Sadp/Sadp.h"
#include "sdk/common/wire/SadpWire.h"

namespace {

using namespace sadp_wire;
using TRecord = std::array<uint8_t, kRecordSize>;

constexpr int kPumpStepMs = 10;
// Answers with new MAC texts cannot grow the list without bound: a network holds far fewer
// devices, and the list's indices must stay those the client read, so later MACs are ignored.
// The library keeps the nonce of every device it reported since the inquiry (and reports none it
// could not keep), so every listed device can be re-addressed.
constexpr size_t kMaxFound = 1024;

std::mutex g_foundLock;
std::vector<TRecord> g_found;            // guarded by g_foundLock: in order of arrival, one per MAC text
std::unordered_set<std::string> g_macs;  // guarded by g_foundLock: the MAC texts of g_found
bool g_fullTraced = false;               // guarded by g_foundLock: the cap was traced for this list

void ClearFound() {
  std::lock_guard hold(g_foundLock);
  g_found.clear();
  g_macs.clear();
  g_fullTraced = false;
}

// One debug line (the debugger output's line end added).
void DebugLine(const std::string& text) {
  compat::OutputDebugString(text + "\r\n");
}

// Copies a text field into a narrower or wider one: cut to what fits, always NUL-terminated.
void CopyText(char* to, size_t toRoom, const uint8_t* from, size_t fromRoom) {
  const size_t n = std::min(strnlen(reinterpret_cast<const char*>(from), fromRoom), toRoom - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}
void CopyText(uint8_t* to, size_t toRoom, const char* from, size_t fromRoom) {
  CopyText(reinterpret_cast<char*>(to), toRoom, reinterpret_cast<const uint8_t*>(from), fromRoom);
}

std::string Mac(const uint8_t* record) {
  const auto* at = reinterpret_cast<const char*>(record + kRecMac);
  return std::string(at, strnlen(at, kRecMacLen));
}

void COMPAT_STDCALL OnDevice(const unsigned char* record, void*) {
  compat::GuardBoundary("probel: a LAN-search answer", [&] {
    if (record == nullptr) return;
    std::string mac = Mac(record);
    std::lock_guard hold(g_foundLock);
    if (g_macs.count(mac) != 0) return;
    if (g_found.size() >= kMaxFound) {
      if (!g_fullTraced)
        DebugLine("found list full (" + std::to_string(kMaxFound) + " devices): later devices ignored");
      g_fullTraced = true;
      return;
    }
    TRecord copy;
    std::memcpy(copy.data(), record, kRecordSize);
    g_found.push_back(copy);
    g_macs.insert(std::move(mac));
    char ip[kRecIPLen];
    CopyText(ip, sizeof ip, record + kRecIP, kRecIPLen);
    DebugLine(std::string("back ") + ip);
  });
}

}  // namespace

extern "C" {

LONG COMPAT_STDCALL Probel_SearchInit() {
  return compat::GuardExport("Probel_SearchInit", 0, [] {
    Probel_SearchDeInit(0);
    return static_cast<LONG>(SADP_Start_V30(OnDevice, 0, nullptr));
  });
}

LONG COMPAT_STDCALL Probel_SearchDeInit(intptr_t) {
  return compat::GuardExport("Probel_SearchDeInit", 0, [] {
    const LONG result = SADP_Stop();
    SADP_Clearup();
    ClearFound();
    return result;
  });
}

LONG COMPAT_STDCALL Probel_SearchOpen(intptr_t, LONG waitMs) {
  return compat::GuardExport("Probel_SearchOpen", 0, [&] {
    ClearFound();
    SADP_SendInquiry();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    while (std::chrono::steady_clock::now() < end) {
      if (!compat::PumpThreadMessages()) break;  // a quit: it stays asked for the caller's loop
      std::this_thread::sleep_for(std::chrono::milliseconds(kPumpStepMs));
    }
    std::lock_guard hold(g_foundLock);
    return static_cast<LONG>(g_found.size());
  });
}

LONG COMPAT_STDCALL Probel_SearchGetIPData(intptr_t, void* buffer, LONG* bufferBytes) {
  return compat::GuardExport("Probel_SearchGetIPData", 0, [&]() -> LONG {
    std::lock_guard hold(g_foundLock);
    const size_t count = g_found.size();
    if (buffer == nullptr || bufferBytes == nullptr || *bufferBytes < 0 ||
        static_cast<size_t>(*bufferBytes) < count * sizeof(TSearchResult))
      return 0;
    auto* out = static_cast<TSearchResult*>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* r = g_found[i].data();
      TSearchResult s{};
      CopyText(s.IP, sizeof s.IP, r + kRecIP, kRecIPLen);
      CopyText(s.Mask, sizeof s.Mask, r + kRecMask, kRecIPLen);
      CopyText(s.MAC, sizeof s.MAC, r + kRecMac, kRecMacLen);
      CopyText(s.Gateway, sizeof s.Gateway, r + kRecGateway, kRecIPLen);
      CopyText(s.DeviceName, sizeof s.DeviceName, r + kRecSerial, kRecSerialLen);
      s.Port = static_cast<uint16_t>(r[kRecPort] | (r[kRecPort + 1] << 8));
      std::memcpy(out + i, &s, sizeof s);
    }
    return static_cast<LONG>(count);
  });
}

LONG COMPAT_STDCALL Probel_SearchSetIPData(intptr_t, LONG index, const char*, const char* password,
                                           TSearchResult* params) {
  return compat::GuardExport("Probel_SearchSetIPData", -1, [&]() -> LONG {
    DebugLine("set hik ip111;");
    TRecord device;
    {
      std::lock_guard hold(g_foundLock);
      if (params == nullptr || index < 0 || static_cast<size_t>(index) >= g_found.size()) return -1;
      device = g_found[static_cast<size_t>(index)];
    }
    DebugLine("set hik ip2222;");
    const uint8_t* r = device.data();
    std::array<uint8_t, kParamSize> p{};
    // An empty field keeps the device's own value.
    auto field = [&](size_t at, const char* given, size_t givenRoom, size_t own) {
      if (strnlen(given, givenRoom) != 0)
        CopyText(p.data() + at, kParIPLen, given, givenRoom);
      else
        CopyText(reinterpret_cast<char*>(p.data() + at), kParIPLen, r + own, kRecIPLen);
    };
    field(kParIP, params->IP, sizeof params->IP, kRecIP);
    field(kParMask, params->Mask, sizeof params->Mask, kRecMask);
    field(kParGateway, params->Gateway, sizeof params->Gateway, kRecGateway);
    CopyText(reinterpret_cast<char*>(p.data() + kParIPv6), kParIPv6Len, r + kRecIPv6, kRecIPv6Len);
    CopyText(reinterpret_cast<char*>(p.data() + kParIPv6Gateway), kParIPv6Len, r + kRecIPv6Gateway, kRecIPv6Len);
    const uint16_t port =
        params->Port != 0 ? params->Port : static_cast<uint16_t>(r[kRecPort] | (r[kRecPort + 1] << 8));
    p[kParPort] = static_cast<uint8_t>(port);
    p[kParPort + 1] = static_cast<uint8_t>(port >> 8);
    p[kParPrefix] = r[kRecPrefix];
    p[kParDhcp] = r[kRecDhcp];
    p[kParHttpPort] = r[kRecHttpPort];
    p[kParHttpPort + 1] = r[kRecHttpPort + 1];
    const std::string mac = Mac(r);
    const LONG result =
        static_cast<LONG>(SADP_ModifyDeviceNetParam(mac.c_str(), password != nullptr ? password : "", p.data()));
    if (result == 0) {
      char ipv6[kRecIPv6Len];
      CopyText(ipv6, sizeof ipv6, r + kRecIPv6, kRecIPv6Len);
      DebugLine(std::string("SADP_ModifyDeviceNetParam ") + ipv6 + ", " + std::to_string(SADP_GetLastError()));
    }
    DebugLine("set hik ip;");
    return result;
  });
}

LONG COMPAT_STDCALL Probel_SearchClose(intptr_t) {
  return 0;
}

}  // extern "C"
