/*
 * Talks to ONVIF cameras as SOAP over plain HTTP behind a C interface, and finds them by a UDP
 * probe. Ondrel_IPC_Mgmt_GetCapabilities has to succeed first: it stores the clock offset, the
 * service addresses and up to two profile tokens in a block, and the stream, PTZ and reboot calls
 * read them back from the device block they are given. These calls and the probe run inside Guard,
 * which resets the thread's error state and turns exceptions into error codes. SOAP requests go
 * through Call, which borrows a curl handle from a pool shared by the threads and leaves the
 * reason of a failure in a thread-local text.
 */
#include "sdk/OnvifWin32/OnvifWin32.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/common/onvif/OnvifSoap.h"

namespace {

using onvif::Clock;

// Callers carry these structures as raw bytes, so offsets must not move. The tail adds up to 4 + 4
// + 8 + 3 x 128 + 2 x 64 + 72 = 600 bytes; a new field has to come out of Spare.
COMPAT_PACK_BEGIN
// Bytes 24 to 623 of the capabilities block: what the later calls need.
struct TCapabilityTail {
  char Magic[4];  // "ODL1"
  int32_t Reserved;
  int64_t ClockOffsetSeconds;  // device clock minus local clock
  char DeviceXAddr[128];
  char MediaXAddr[128];
  char PtzXAddr[128];
  // An entry stays empty when its token has 64 characters or more; ProfileToken then asks the
  // device again.
  char ProfileToken[2][64];  // of profiles 0 and 1, when GetProfiles answered at login
  char Spare[72];
};
// What the later calls are given: user and password in front of the tail, which puts the tail's
// magic at offset 64.
struct TDeviceBlock {
  char User[32];
  char Password[32];
  TCapabilityTail Tail;
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TCapabilityTail, 600);
COMPAT_CHECK_SIZE(TDeviceBlock, kOndrelDeviceBlockSize);

constexpr size_t kMaxResponseBytes = 1 << 20;
constexpr char kMagic[4] = {'O', 'D', 'L', '1'};

// Kept per thread, so calls running at the same time do not overwrite each other's text; it has to
// be fetched on the thread that made the call.
thread_local std::string g_error;
thread_local bool g_notAuthorized = false;  // the last fault of the call under way was NotAuthorized

// Returns -1 so that a body can record the text and leave in one statement.
int Fail(std::string text) {
  g_error = std::move(text);
  return -1;
}

// Runs the body of an exported call. The flag only changes the code of a failed call: a login
// whose optional GetProfiles was refused as NotAuthorized still returns 0. Both thread-locals are
// reset first, so nothing of the previous call leaks into this one.
template <typename F>
int Guard(F&& body) {
  try {
    g_error.clear();
    g_notAuthorized = false;
    const int result = body();
    return result != 0 && g_notAuthorized ? kOndrelNotAuthorized : result;
  } catch (const std::exception& e) {
    return Fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return Fail("internal error");
  }
}

// Keeps at most N - 1 bytes and zeroes the rest, so the field ends in NUL: a 70-character source
// leaves 63 characters in a 64-byte field.
template <size_t N>
void CopyText(char (&dst)[N], const std::string& src) {
  std::memset(dst, 0, N);
  std::memcpy(dst, src.data(), std::min(src.size(), N - 1));
}

// Stops at N bytes when there is no NUL, so a password that fills all 32 bytes of its field is
// still read correctly.
template <size_t N>
std::string Text(const char (&src)[N]) {
  return std::string(src, strnlen(src, N));
}

// Curl hands the body over in pieces, perhaps many for one response. Returning another count than
// was offered makes curl abort, which caps a response at 1 MiB.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > kMaxResponseBytes) return 0;  // ends the transfer with an error
  out->append(data, n);
  return n;
}

// Easy handles kept between calls: each keeps its connections open, so a device's next request
// goes over the connection of the last one instead of a new one. A call takes a handle and gives
// it back with its options cleared; at most kKeptHandles wait at once.
class HandlePool {
 public:
  ~HandlePool() {
    for (CURL* c : free_) curl_easy_cleanup(c);
  }
  // Takes the handle returned last, whose connections are the likeliest to be still open. The
  // result is null when curl cannot create a handle.
  CURL* Take() {
    {
      std::lock_guard g(lock_);
      if (!free_.empty()) {
        CURL* c = free_.back();
        free_.pop_back();
        return c;
      }
    }
    return curl_easy_init();
  }
  // The reset comes before the handle is listed: its options still point at the last call's
  // request and response, which the next taker must not inherit. With eight handles already
  // waiting, this one is closed, outside the lock.
  void Give(CURL* c) {
    curl_easy_reset(c);  // the connections and the resolver's cache stay
    {
      std::lock_guard g(lock_);
      if (free_.size() < kKeptHandles) {
        free_.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }

 private:
  static constexpr size_t kKeptHandles = 8;
  std::mutex lock_;
  std::vector<CURL*> free_;  // guarded by lock_
};

// Built on first use; the language makes that initialisation happen once even when threads race
// for it.
HandlePool& Handles() {
  static HandlePool pool;
  return pool;
}

// One SOAP request. The credentials, when a user is given, go into a UsernameToken created at the
// device's time (local time + offset).
struct Credentials {
  std::string user;
  std::string password;
  // Negative when the device is behind: with -3600, a token made at 12:00 local time says 11:00.
  int64_t offsetSeconds = 0;
};

// True only for a parsed envelope without a fault and with HTTP status 200; otherwise g_error
// names the step and the cause. unreachable is set when the transfer itself fails and is never set
// to false here, so the caller has to initialise it.
bool Call(const std::string& step, const std::string& url, const std::string& action, const std::string& body,
          const Credentials& who, onvif::SoapMessage* reply, bool* unreachable = nullptr) {
  // Curl's global set-up has to come before the first handle, and two threads may make their first
  // call together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // rfind with position 0 tests just the start of the text, so the prefix must match exactly, in
  // lower case.
  if (url.rfind("http://", 0) != 0) {
    g_error = step + ": not an HTTP service address: " + url;
    return false;
  }
  std::string header;
  // Without a user the request carries no security header; the clock query at login relies on
  // this.
  if (!who.user.empty())
    header = onvif::UsernameTokenHeader(who.user, who.password, Clock::now() + std::chrono::seconds(who.offsetSeconds));
  const std::string request = onvif::Envelope(header, body);
  CURL* curl = Handles().Take();
  if (curl == nullptr) {
    g_error = step + ": no HTTP handle";
    return false;
  }
  std::string response;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers,
                              ("Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"").c_str());
  // An empty value removes the Expect header that curl may add to a larger POST, and with it the
  // wait for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps curl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kOndrelConnectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kOndrelRequestTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Curl keeps only the pointer, so request has to outlive curl_easy_perform. Setting it also
  // turns the transfer into a POST.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // Read before the handle is given back, because another thread may take it at once.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  Handles().Give(curl);
  if (code != CURLE_OK) {
    if (unreachable != nullptr) *unreachable = true;
    g_error = step + ": " + curl_easy_strerror(code) + " (" + url + ")";
    return false;
  }
  std::string error;
  // Parsed before the status is looked at: SOAP faults come with HTTP error statuses, and their
  // reason says more than the number.
  if (!onvif::ParseEnvelope(response, reply, &error)) {
    g_error = step + ": HTTP " + std::to_string(status) + ", " + error;
    return false;
  }
  std::string reason;
  if (onvif::IsFault(*reply, &reason)) {
    g_error = step + ": HTTP " + std::to_string(status) + ", fault " + reason;
    // The subcode tells refused credentials from other faults. Only its local name is compared,
    // because devices choose their own namespace prefixes.
    const std::string subcode = onvif::DescendantText(onvif::Descendant(reply->operation, "Subcode"), "Value");
    g_notAuthorized = onvif::LocalName(subcode.c_str()) == "NotAuthorized";
    return false;
  }
  if (status != 200) {
    g_error = step + ": HTTP " + std::to_string(status);
    return false;
  }
  return true;
}

// Gives null for a null pointer or a block without the magic, so a block that no login has filled
// is turned away before its addresses are used.
const TDeviceBlock* BlockOf(const void* deviceBlock) {
  const auto* block = static_cast<const TDeviceBlock*>(deviceBlock);
  if (block == nullptr || std::memcmp(block->Tail.Magic, kMagic, 4) != 0) return nullptr;
  return block;
}

Credentials WhoOf(const TDeviceBlock& block) {
  return {Text(block.User), Text(block.Password), block.Tail.ClockOffsetSeconds};
}

// The profile tokens in the device's order.
bool GetProfiles(const std::string& mediaUrl, const Credentials& who, std::vector<std::string>* tokens) {
  onvif::SoapMessage reply;
  if (!Call("GetProfiles", mediaUrl, "http://www.onvif.org/ver10/media/wsdl/GetProfiles", "<trt:GetProfiles/>", who,
            &reply))
    return false;
  // Empty tokens are kept as well, so a position in the list stays the device's profile number.
  for (pugi::xml_node p = reply.operation.first_child(); p; p = p.next_sibling())
    if (onvif::LocalName(p.name()) == "Profiles") tokens->push_back(onvif::AttributeValue(p, "token"));
  return true;
}

// Profiles 0 and 1 normally come from the block without a request. Index 2, or an entry left empty
// at login, costs a GetProfiles each time. A negative index also goes that way and is refused
// after the answer.
bool ProfileToken(const TDeviceBlock& block, int index, std::string* token) {
  if (index >= 0 && index < 2 && block.Tail.ProfileToken[index][0] != '\0') {
    *token = Text(block.Tail.ProfileToken[index]);
    return true;
  }
  std::vector<std::string> tokens;
  if (!GetProfiles(Text(block.Tail.MediaXAddr), WhoOf(block), &tokens)) return false;
  if (index < 0 || static_cast<size_t>(index) >= tokens.size() || tokens[index].empty()) {
    g_error = "GetProfiles: the device has no profile " + std::to_string(index);
    return false;
  }
  *token = tokens[index];
  return true;
}

// When the device named no PTZ service at login, PTZ requests go to the media address.
std::string PtzUrl(const TDeviceBlock& block) {
  return block.Tail.PtzXAddr[0] != '\0' ? Text(block.Tail.PtzXAddr) : Text(block.Tail.MediaXAddr);
}

// Six significant digits without trailing zeros: 0.5 gives "0.5", one third gives "0.333333".
std::string FormatVelocity(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
  return text;
}

// The preset token of the preset named name; empty when there is none.
bool FindPreset(const TDeviceBlock& block, const std::string& profile, const std::string& name, std::string* token) {
  onvif::SoapMessage reply;
  if (!Call(
          "GetPresets", PtzUrl(block), "http://www.onvif.org/ver20/ptz/wsdl/GetPresets",
          "<tptz:GetPresets><tptz:ProfileToken>" + onvif::EscapeXml(profile) + "</tptz:ProfileToken></tptz:GetPresets>",
          WhoOf(block), &reply))
    return false;
  // True with an empty token means that the device answered but has no such preset; false means
  // that the request failed. SetPreset and GotoPreset treat the two differently.
  token->clear();
  for (pugi::xml_node p = reply.operation.first_child(); p; p = p.next_sibling()) {
    // Names have to match exactly, and the first match wins when several presets share a name.
    if (onvif::LocalName(p.name()) == "Preset" && onvif::DescendantText(p, "Name") == name) {
      *token = onvif::AttributeValue(p, "token");
      break;
    }
  }
  return true;
}

// host and port of "http://host[:port]/...".
bool SplitHttpAddress(const std::string& url, std::string* host, uint16_t* port) {
  if (url.rfind("http://", 0) != 0) return false;
  const size_t start = 7;
  const size_t end = url.find('/', start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Without a colon the whole authority is the host and the port stays 80; "cam:8080" splits into
  // "cam" and 8080. The outputs count only when the result is true, since a bad port is noticed
  // after they are written.
  const size_t colon = authority.rfind(':');
  *host = authority.substr(0, colon);
  *port = 80;
  if (colon != std::string::npos) {
    const long p = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
    if (p <= 0 || p > 65535) return false;
    *port = static_cast<uint16_t>(p);
  }
  // Only numeric IPv4 hosts pass. Names and IPv6 addresses fail, and the probe then tries the
  // device's next address.
  in_addr a{};
  return inet_pton(AF_INET, host->c_str(), &a) == 1;
}

}  // namespace

extern "C" {

// Asks for the clock, then the capabilities, then the profiles. The caller's block, of
// kOndrelCapabilitiesSize bytes, is written only after all checks have passed, so a failed login
// leaves it as it was.
int Ondrel_IPC_Mgmt_GetCapabilities(const char* serviceUrl, const char* user, const char* password,
                                    unsigned char* capabilities) {
  return Guard([&] {
    if (serviceUrl == nullptr || capabilities == nullptr) return Fail("GetCapabilities: no address or no block");
    const std::string url = serviceUrl;
    // The device's clock first, asked without credentials: the token's Created is in its time.
    int64_t offset = 0;
    onvif::SoapMessage clock;
    bool unreachable = false;
    // Apart from a failed transfer, an unusable answer is tolerated: the offset stays 0 and the
    // login goes on with local time.
    if (Call("GetSystemDateAndTime", url, "http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime",
             "<tds:GetSystemDateAndTime/>", {}, &clock, &unreachable)) {
      // Missing elements give null nodes, whose numbers read as 0; the test of utc below keeps
      // such a made-up date from being used.
      pugi::xml_node utc = onvif::Descendant(clock.operation, "UTCDateTime");
      pugi::xml_node date = onvif::Child(utc, "Date");
      pugi::xml_node time = onvif::Child(utc, "Time");
      char text[64];
      // Pads the separate numbers into the text form that is parsed next: 2026, 3, 1, 8, 5, 9
      // become "2026-03-01T08:05:09Z".
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", onvif::Child(date, "Year").text().as_int(),
                    onvif::Child(date, "Month").text().as_int(), onvif::Child(date, "Day").text().as_int(),
                    onvif::Child(time, "Hour").text().as_int(), onvif::Child(time, "Minute").text().as_int(),
                    onvif::Child(time, "Second").text().as_int());
      Clock::time_point device;
      if (utc && onvif::ParseUtcText(text, &device))
        offset = std::chrono::duration_cast<std::chrono::seconds>(device - Clock::now()).count();
    }
    // A device that did not answer at all is not asked again: the login fails within one time-out.
    if (unreachable) return -1;
    const Credentials who{user != nullptr ? user : "", password != nullptr ? password : "", offset};
    onvif::SoapMessage reply;
    if (!Call("GetCapabilities", url, "http://www.onvif.org/ver10/device/wsdl/GetCapabilities",
              "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>", who, &reply))
      return -1;
    pugi::xml_node caps = onvif::Descendant(reply.operation, "Capabilities");
    const std::string media = onvif::DescendantText(onvif::Child(caps, "Media"), "XAddr");
    if (media.empty()) return Fail("GetCapabilities: the device names no media service");
    std::string device = onvif::DescendantText(onvif::Child(caps, "Device"), "XAddr");
    // The address used for the login stands in for a device service that the answer does not name.
    if (device.empty()) device = url;
    const std::string ptz = onvif::DescendantText(onvif::Child(caps, "PTZ"), "XAddr");
    // The fields hold 127 characters and a NUL. CopyText would cut a longer address silently, and
    // later requests would go to the wrong place, so the login fails instead.
    if (media.size() >= 128 || device.size() >= 128 || ptz.size() >= 128)
      return Fail("GetCapabilities: a service address is longer than 127 characters");
    TCapabilityTail tail{};
    std::memcpy(tail.Magic, kMagic, 4);
    tail.ClockOffsetSeconds = offset;
    CopyText(tail.DeviceXAddr, device);
    CopyText(tail.MediaXAddr, media);
    CopyText(tail.PtzXAddr, ptz);
    std::vector<std::string> tokens;
    // The login succeeds without profiles too. A token too long for its field is left out rather
    // than cut, because a shortened token would name no profile.
    if (GetProfiles(media, who, &tokens)) {
      for (size_t i = 0; i < 2 && i < tokens.size(); ++i)
        if (tokens[i].size() < 64) CopyText(tail.ProfileToken[i], tokens[i]);
    }
    // Drops the text that a tolerated clock or profile failure left, so that success leaves no
    // error message.
    g_error.clear();
    // The magic is written twice: at the start of the block and, as part of the tail, at byte 24.
    // The tail ends at byte 623.
    std::memset(capabilities, 0, kOndrelCapabilitiesSize);
    std::memcpy(capabilities, kMagic, 4);
    std::memcpy(capabilities + 24, &tail, sizeof tail);
    return 0;
  });
}

// uri needs room for kOndrelUriSize bytes and is written only on success. A URI that does not fit
// with its NUL is an error, not a shortened result.
int Ondrel_IPC_Media_GetStreamUri(const void* deviceBlock, int profileIndex, char* uri) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr || uri == nullptr) return Fail("GetStreamUri: no device block or no buffer");
    std::string token;
    if (!ProfileToken(*block, profileIndex, &token)) return -1;
    onvif::SoapMessage reply;
    if (!Call("GetStreamUri", Text(block->Tail.MediaXAddr), "http://www.onvif.org/ver10/media/wsdl/GetStreamUri",
              "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>"
              "RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
                  onvif::EscapeXml(token) + "</trt:ProfileToken></trt:GetStreamUri>",
              WhoOf(*block), &reply))
      return -1;
    const std::string text = onvif::DescendantText(onvif::Descendant(reply.operation, "MediaUri"), "Uri");
    if (text.empty()) return Fail("GetStreamUri: the answer holds no URI");
    if (text.size() >= static_cast<size_t>(kOndrelUriSize))
      return Fail("GetStreamUri: the URI has " + std::to_string(text.size()) + " characters, more than 127");
    std::memcpy(uri, text.c_str(), text.size() + 1);
    return 0;
  });
}

// Moves the camera through profile 0 with the three given velocities. The request names no
// time-out, so how long the motion lasts without Ondrel_IPC_PTZ_Stop is up to the device.
int Ondrel_IPC_PTZ_ContinusMove(const void* deviceBlock, const void* move) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr || move == nullptr) return Fail("ContinuousMove: no device block or no velocities");
    TOndrelMove v;
    // Copied out because the caller's pointer is untyped and need not be aligned for floats.
    std::memcpy(&v, move, sizeof v);
    std::string token;
    if (!ProfileToken(*block, 0, &token)) return -1;
    onvif::SoapMessage reply;
    return Call("ContinuousMove", PtzUrl(*block), "http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove",
                "<tptz:ContinuousMove><tptz:ProfileToken>" + onvif::EscapeXml(token) +
                    "</tptz:ProfileToken><tptz:Velocity><tt:PanTilt x=\"" + FormatVelocity(v.Pan) + "\" y=\"" +
                    FormatVelocity(v.Tilt) + "\"/><tt:Zoom x=\"" + FormatVelocity(v.Zoom) +
                    "\"/></tptz:Velocity></tptz:ContinuousMove>",
                WhoOf(*block), &reply)
               ? 0
               : -1;
  });
}

// Ends pan, tilt and zoom together, on the same profile 0 that the move uses.
int Ondrel_IPC_PTZ_Stop(const void* deviceBlock) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr) return Fail("Stop: no device block");
    std::string token;
    if (!ProfileToken(*block, 0, &token)) return -1;
    onvif::SoapMessage reply;
    return Call("Stop", PtzUrl(*block), "http://www.onvif.org/ver20/ptz/wsdl/Stop",
                "<tptz:Stop><tptz:ProfileToken>" + onvif::EscapeXml(token) +
                    "</tptz:ProfileToken><tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>",
                WhoOf(*block), &reply)
               ? 0
               : -1;
  });
}

// Looks the name up before storing, so one call makes at least two requests.
int Ondrel_IPC_PTZ_SetPreset(const void* deviceBlock, const char* presetName) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr || presetName == nullptr || presetName[0] == '\0')
      return Fail("SetPreset: no device block or no name");
    std::string profile, preset;
    if (!ProfileToken(*block, 0, &profile) || !FindPreset(*block, profile, presetName, &preset)) return -1;
    std::string body = "<tptz:SetPreset><tptz:ProfileToken>" + onvif::EscapeXml(profile) +
                       "</tptz:ProfileToken><tptz:PresetName>" + onvif::EscapeXml(presetName) + "</tptz:PresetName>";
    // With the token of an existing preset the device overwrites it; without one it creates a new
    // preset under this name.
    if (!preset.empty()) body += "<tptz:PresetToken>" + onvif::EscapeXml(preset) + "</tptz:PresetToken>";
    body += "</tptz:SetPreset>";
    onvif::SoapMessage reply;
    return Call("SetPreset", PtzUrl(*block), "http://www.onvif.org/ver20/ptz/wsdl/SetPreset", body, WhoOf(*block),
                &reply)
               ? 0
               : -1;
  });
}

// Callers know presets by name while the device wants a token, so the list is fetched on each
// call.
int Ondrel_IPC_PTZ_GotoPreset(const void* deviceBlock, const char* presetName) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr || presetName == nullptr) return Fail("GotoPreset: no device block or no name");
    std::string profile, preset;
    if (!ProfileToken(*block, 0, &profile) || !FindPreset(*block, profile, presetName, &preset)) return -1;
    if (preset.empty()) return Fail(std::string("GotoPreset: the device has no preset named ") + presetName);
    onvif::SoapMessage reply;
    return Call("GotoPreset", PtzUrl(*block), "http://www.onvif.org/ver20/ptz/wsdl/GotoPreset",
                "<tptz:GotoPreset><tptz:ProfileToken>" + onvif::EscapeXml(profile) +
                    "</tptz:ProfileToken><tptz:PresetToken>" + onvif::EscapeXml(preset) +
                    "</tptz:PresetToken></tptz:GotoPreset>",
                WhoOf(*block), &reply)
               ? 0
               : -1;
  });
}

// The request goes to the device service, not to the media or PTZ address, and needs no profile.
int Ondrel_IPC_Mgmt_SystemReboot(const void* deviceBlock) {
  return Guard([&] {
    const TDeviceBlock* block = BlockOf(deviceBlock);
    if (block == nullptr) return Fail("SystemReboot: no device block");
    onvif::SoapMessage reply;
    return Call("SystemReboot", Text(block->Tail.DeviceXAddr), "http://www.onvif.org/ver10/device/wsdl/SystemReboot",
                "<tds:SystemReboot/>", WhoOf(*block), &reply)
               ? 0
               : -1;
  });
}

// Sends one probe and gathers answers until the wait is over, so it blocks for that whole time
// even when devices answer early. Finding none is a success with a Count of 0.
int Ondrel_IPC_Discovery_Probe(void* result, const char* localAddress) {
  return Guard([&] {
    auto* out = static_cast<TOndrelDiscovery*>(result);
    if (out == nullptr) return Fail("Probe: no result block");
    // Cleared before anything can fail, so an error leaves a Count of 0 and no stale devices.
    std::memset(out, 0, sizeof *out);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Port and group are those of WS-Discovery.
    target.sin_port = htons(3702);
    inet_pton(AF_INET, "239.255.255.250", &target.sin_addr);
    // The variable replaces the multicast target. It needs both parts: a text without a colon gets
    // port 0 and is refused.
    if (const char* endpoint = std::getenv("CORVEL_ONVIF_DISCOVERY"); endpoint != nullptr && endpoint[0] != '\0') {
      std::string text = endpoint;
      const size_t colon = text.rfind(':');
      const long port = colon == std::string::npos ? 0 : std::strtol(text.c_str() + colon + 1, nullptr, 10);
      if (port <= 0 || port > 65535 || inet_pton(AF_INET, text.substr(0, colon).c_str(), &target.sin_addr) != 1)
        return Fail("Probe: CORVEL_ONVIF_DISCOVERY is not address:port: " + text);
      target.sin_port = htons(static_cast<uint16_t>(port));
    }
    int waitMs = kOndrelProbeWaitMs;
    // Text that is no number, zero and negative values all leave the default wait in force.
    if (const char* wait = std::getenv("CORVEL_ONVIF_PROBE_MS"); wait != nullptr && std::atoi(wait) > 0)
      waitMs = std::atoi(wait);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(std::string("Probe: socket: ") + std::strerror(errno));
    // Closes the socket on each later return and when an exception passes through.
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    // The zeroed address and port mean any interface and a port picked by the system; devices send
    // their answers to that port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (localAddress != nullptr && localAddress[0] != '\0') {
      if (inet_pton(AF_INET, localAddress, &local.sin_addr) != 1)
        return Fail(std::string("Probe: not an IPv4 address: ") + localAddress);
      // Set besides the bind, because binding to an address does not by itself choose the
      // interface multicast leaves by.
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
    }
    // One hop keeps the probe within the local network.
    const unsigned char ttl = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Every camera of a network answers at once (and twice): room for a few hundred answers while
    // each is parsed. The forced size needs the right to it; the plain request is capped by the system.
    const int room = 4 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(std::string("Probe: bind: ") + std::strerror(errno));
    const std::string probe = onvif::ProbeMessage(onvif::NewUuid());
    if (sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)
      return Fail(std::string("Probe: send: ") + std::strerror(errno));
    std::set<std::string> seen;
    // A steady clock, so setting the system time during the probe neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Larger than any UDP payload over IPv4, so no answer is cut.
    std::string buffer(65536, '\0');
    for (;;) {
      // The rest is worked out anew each round, so a stream of answers cannot extend the wait.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      // A time-out and an interrupted poll both go back to the deadline check, which alone ends
      // the loop.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      std::vector<onvif::ProbeMatch> matches;
      if (!onvif::ParseProbeMatches(std::string_view(buffer.data(), static_cast<size_t>(n)), &matches)) continue;
      for (const auto& m : matches) {
        // Leaves only the loop over this datagram; later answers are still received until the
        // deadline but not stored.
        if (out->Count >= static_cast<uint32_t>(kOndrelMaxDiscovered)) break;
        std::string host;
        uint16_t port = 0;
        std::string xaddr;
        for (const auto& x : m.xaddrs) {
          if (SplitHttpAddress(x, &host, &port)) {
            xaddr = x;
            break;
          }
        }
        if (xaddr.empty()) continue;
        // Devices may answer more than once, so each endpoint counts once, or each address when no
        // endpoint is given. The test comes after the address search: an answer without a usable
        // address does not block a later, better one from the same endpoint.
        if (!seen.insert(m.endpoint.empty() ? xaddr : m.endpoint).second) continue;
        TOndrelDiscovered& d = out->Devices[out->Count++];
        CopyText(d.IP, host);
        d.Port = port;
        CopyText(d.XAddr, xaddr);
      }
    }
    return 0;
  });
}

// The pointer refers to this thread's own text and holds until the thread's next call into this
// interface, which clears it. After a successful call the text is empty.
const char* Ondrel_IPC_GetErrorMsg() {
  return g_error.c_str();
}

}  // extern "C"
