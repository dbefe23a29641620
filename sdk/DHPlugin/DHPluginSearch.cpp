// The LAN search over the DH search datagrams (wire/DhSearchWire.h), at the endpoint named by
// DHPLUGIN_SEARCH_ENDPOINT.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/bytes.h"
#include "compat/message.h"
#include "sdk/DHPlugin/DHPluginCore.h"
#include "sdk/common/wire/DatagramExchange.h"
#include "sdk/common/wire/DhSearchWire.h"
#include "sdk/common/wire/SadpWire.h"

namespace {

using namespace dh_search_wire;

constexpr const char* kSearchEndpoint = "DHPLUGIN_SEARCH_ENDPOINT";
constexpr std::chrono::milliseconds kAnswerWait{1000};
// The pause between two rounds of the message loop in SearchOpen, and so about the longest a
// window message waits.
constexpr std::chrono::milliseconds kWaitStep{10};

// The nonce is kept beside the record because SearchSetIPData must send it back and works it into
// the password digest.
struct Found {
  uint32_t nonce = 0;
  TSearchResult record{};
};

// The devices the last search found; lock guards it.
struct SearchState {
  std::mutex lock;
  std::vector<Found> found;
};

SearchState& TheSearch() {
  static SearchState state;
  return state;
}

void PutText(char* field, size_t width, const char* text) {
  // The field is cleared and at most width - 1 characters are copied, so it ends in a zero: a
  // field of 16 holds 15 characters. The width must be at least 1.
  std::memset(field, 0, width);
  std::strncpy(field, text, width - 1);
}

// A datagram for the simulator's search responder: the later makes' plug-ins add their make
// text, so that only devices of their make answer (the DH plug-in's datagrams carry none).
std::vector<uint8_t> WithMake(const void* bytes, size_t n) {
  std::vector<uint8_t> out(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  const std::string_view make = CORVEL_PLUGIN_MAKE;
  // The make text goes at the end, so the fixed offsets of the datagram before it do not move.
  if (make != "dh") out.insert(out.end(), make.begin(), make.end());
  return out;
}

}  // namespace

using namespace dhplugin;

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchInit)() {
  // Nothing needs preparing, as TheSearch creates the shared state on first use.
  return Succeed();
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchDeInit)(intptr_t) {
  auto& s = TheSearch();
  std::lock_guard g(s.lock);
  s.found.clear();
  return Succeed();
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchOpen)(intptr_t, LONG waitMs) {
  return compat::GuardExport<LONG>(__func__, -1, [&]() -> LONG {
    std::vector<Found> found;
    // The clock starts before the exchange, so its time counts towards the caller's wait. With
    // waitMs 3000 and an exchange of 1000 ms, about 2000 ms remain for the message loop. A shorter
    // waitMs does not shorten the exchange.
    const auto started = std::chrono::steady_clock::now();
    const std::vector<uint8_t> probe = WithMake(kProbe, 4);
    const bool sent =
        devsim::ExchangeDatagrams(kSearchEndpoint, probe, kAnswerWait, [&](const uint8_t* data, size_t n) {
          Found f;
          uint8_t record[kRecordSize];
          const Datagram kind = ReadAnswer(data, n, &f.nonce, record);
          // Returning false ends the exchange early. Datagrams that are neither an end nor an
          // answer are passed over and the wait goes on.
          if (kind == Datagram::kEnd) return false;
          if (kind == Datagram::kAnswer) {
            std::memcpy(&f.record, record, kRecordSize);
            found.push_back(f);
          }
          return true;
        });
    // Fail sets the error and gives 0, so the result is -1. A plain 0 would read as a search that
    // found no device. The previous results are kept.
    if (!sent) return -1 + Fail(kDHErrorNetwork);
    const auto count = static_cast<LONG>(found.size());
    {
      auto& s = TheSearch();
      std::lock_guard g(s.lock);
      // The list is gathered without the lock and put in place whole, so other threads see either
      // the old results or the complete new ones.
      s.found = std::move(found);
    }
    // The rest of the caller's wait, in steps that run the calling thread's messages, so a
    // user-interface thread stays responsive; a loop asked to quit ends it.
    const auto until = started + std::chrono::milliseconds(std::max<LONG>(waitMs, 0));
    // A negative waitMs counts as 0, and once the time is up no further messages are run.
    while (std::chrono::steady_clock::now() < until && compat::PumpThreadMessages())
      std::this_thread::sleep_for(kWaitStep);
    return Succeed(count);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchGetIPData)(intptr_t, void* buffer, LONG* bufferBytes) {
  return Guard(__func__, [&]() -> LONG {
    auto& s = TheSearch();
    std::lock_guard g(s.lock);
    const size_t count = s.found.size();
    // All records are copied or none: three devices need 3 * kRecordSize bytes. On success
    // bufferBytes is changed from the room offered to the bytes used.
    if (!buffer || !bufferBytes || *bufferBytes < 0 || static_cast<size_t>(*bufferBytes) < count * kRecordSize)
      return Fail(kDHErrorBuffer);
    for (size_t i = 0; i < count; ++i)
      std::memcpy(static_cast<uint8_t*>(buffer) + i * kRecordSize, &s.found[i].record, kRecordSize);
    *bufferBytes = static_cast<LONG>(count * kRecordSize);
    return Succeed(static_cast<LONG>(count));
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchSetIPData)(intptr_t, LONG index, const char* user,
                                                                       const char* password, TSearchResult* result) {
  return Guard(__func__, [&]() -> LONG {
    if (!user || !password || !result) return Fail(kDHErrorParameter);
    Found device;
    {
      auto& s = TheSearch();
      std::lock_guard g(s.lock);
      // The index counts in the order in which SearchGetIPData lists the devices. The entry is
      // copied so that the lock is not held while waiting for the device.
      if (index < 0 || static_cast<size_t>(index) >= s.found.size()) return Fail(kDHErrorParameter);
      device = s.found[static_cast<size_t>(index)];
    }
    // The found device's MAC names it; the new settings come from the caller's record.
    TSearchResult wanted;
    std::memcpy(&wanted, result, sizeof wanted);
    TSearchResult out = device.record;
    // An empty text or a port of 0 keeps the device's present setting. The caller's texts may lack
    // a closing zero, so at most 16 characters are read before PutText shortens them to fit.
    if (wanted.IP[0]) PutText(out.IP, sizeof out.IP, std::string(wanted.IP, strnlen(wanted.IP, 16)).c_str());
    if (wanted.Mask[0]) PutText(out.Mask, sizeof out.Mask, std::string(wanted.Mask, strnlen(wanted.Mask, 16)).c_str());
    if (wanted.Gateway[0])
      PutText(out.Gateway, sizeof out.Gateway, std::string(wanted.Gateway, strnlen(wanted.Gateway, 16)).c_str());
    if (wanted.Port) out.Port = wanted.Port;
    // The request starts out as zeros, so a user name cut to kUserSize - 1 characters is still
    // terminated and unused bytes are defined.
    std::vector<uint8_t> request(kModifySize, 0);
    std::memcpy(request.data(), kModify, 4);
    compat::StoreLE32(request.data() + 4, device.nonce);
    std::strncpy(reinterpret_cast<char*>(request.data() + kModifyUser), user, kUserSize - 1);
    // The digest is formed from the nonce and the password; the password text itself is not put
    // into the request.
    const std::string digest = sadp_wire::Digest(device.nonce, password);
    std::memcpy(request.data() + kModifyDigest, digest.data(), std::min(digest.size(), kDigestSize));
    std::memcpy(request.data() + kModifyRecord, &out, kRecordSize);
    request = WithMake(request.data(), request.size());
    LONG answer = kNoDevice;
    bool answered = false;
    const bool sent =
        devsim::ExchangeDatagrams(kSearchEndpoint, request, kAnswerWait, [&](const uint8_t* data, size_t n) {
          // Anything too short for a tag and a result code, or with another tag, is ignored and
          // the wait continues. The code is the little-endian number after the 4-byte tag.
          if (n < 8 || std::memcmp(data, kModifyAnswer, 4) != 0) return true;
          answer = static_cast<LONG>(compat::LoadLE32(data + 4));
          answered = true;
          return false;
        });
    if (!sent) return Fail(kDHErrorNetwork);
    if (!answered) return Fail(kDHErrorTimeout);
    if (answer == kApplied) {
      // The device answers from its new address from now on.
      auto& s = TheSearch();
      std::lock_guard g(s.lock);
      // The lock was released during the exchange and a new search or a close may have shortened
      // the list, so the index is checked again.
      if (static_cast<size_t>(index) < s.found.size()) s.found[static_cast<size_t>(index)].record = out;
      return Succeed();
    }
    // A refusal is reported as a wrong password, any other code as a bad handle.
    return Fail(answer == kRefused ? kDHErrorPassword : kDHErrorBadHandle);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(SearchClose)(intptr_t) {
  auto& s = TheSearch();
  std::lock_guard g(s.lock);
  // The results are dropped, so SearchGetIPData then reports no devices and SearchSetIPData
  // rejects every index until the next SearchOpen.
  s.found.clear();
  return Succeed(0);
}
