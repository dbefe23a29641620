#pragma once
// The simulator's configuration file: a [control] section and one [device NAME] section per
// device (see demo.conf for every key).

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/common/wire/DevsimWire.h"

namespace devsim {

struct StreamConfig {
  std::filesystem::path clip;  // H.264 Annex B
  uint16_t width = 0;
  uint16_t height = 0;
};

// What an ONVIF device (make = onvif) adds; keys "onvif.*" in its section.
struct OnvifConfig {
  std::vector<std::string> stream_uris;  // one per media profile, in order (onvif.stream, repeated)
  int64_t clock_skew_s = 0;              // the device's clock runs this far ahead of the local one
  int64_t clock_tolerance_s = 5;         // a token's Created may be this far from the device's clock
  std::set<std::string> anonymous = {"GetSystemDateAndTime"};  // served without credentials
  std::string discovery;                                       // loopback "address:port" answering probes (port 0: any)
  bool discovery_group = false;  // also the WS-Discovery group (only in a test's namespace)
};

// How a Hik device answers LAN-search inquiries; keys "sadp.*" in its section.
struct SadpConfig {
  uint32_t repeat = 1;    // answers per inquiry (and per MAC)
  std::string mac2;       // a second interface's MAC text: each answer is also sent with it
  uint32_t delay_ms = 0;  // the answers leave this long after the inquiry
};

// What a device serves on its web port (keys "web.*" in its section): the start page naming its
// web-client control, and the control's cabinets. The last three are switches for tests, also
// set at run time on the control port ("web DEVICE ...").
struct WebConfig {
  int32_t port = -1;                 // web.port: -1 none, 0 any free port
  std::string clsid;                 // web.clsid: 8-4-4-4-12, on the page after "CLSID:"
  std::string version;               // web.version: "a,b,c,d", on the page after "#version="
  std::filesystem::path kiosk;       // web.kiosk: the file served as /Kiosk.CAB
  std::filesystem::path client;      // web.client: the file served as /ClientControl.cab
  std::set<std::string> short_cabs;  // web.short = kiosk client: served cut to 4096 bytes
  bool error_page = false;           // web.error = on: every page answers 404 with an error page
  std::set<std::string> missing;     // web.missing = clsid version: tokens left off the page
};

// A record of a device's own log (an XM device's log search and packed log).
struct DeviceLogRecord {
  WireTime time;
  std::string type, text;
};

struct DeviceConfig {
  std::string name;
  std::string make = "hik";
  std::string address = "127.0.0.2";
  uint16_t port = 8000;                                    // 0: any free port (reported once bound)
  std::vector<std::pair<std::string, std::string>> users;  // user, password
  uint32_t device_type = 0;
  std::string serial;
  uint8_t analog_channels = 0;
  uint8_t analog_start = 1;
  uint8_t ip_channels = 0;
  uint8_t ip_start = 33;
  uint8_t alarm_in = 0;
  uint8_t alarm_out = 0;
  uint8_t disks = 1;
  uint32_t disk_capacity_mb = 1000000;
  uint8_t talk_codec = 2;
  uint16_t fps = 25;
  StreamConfig main_stream;
  StreamConfig sub_stream;
  std::filesystem::path snapshot;
  std::map<int, std::string> channel_names;  // by the make's channel number
  std::set<uint32_t> unsupported;            // configuration commands answered "not supported"
  std::map<std::pair<uint32_t, int32_t>, std::vector<uint8_t>> blocks;  // (command, channel) -> bytes
  std::vector<RecordingInfo> recordings;                                // the files on the device, in search order
  std::vector<DeviceLogRecord> device_log;                              // the device's own log, oldest first
  bool playback_osd = true;                                             // playback reports its picture time
  uint32_t find_page = 1000;                                            // records per answer of a paged file search
  uint32_t search_answers = 1;                                          // answers of an XM device to one LAN probe
  OnvifConfig onvif;
  SadpConfig sadp;
  WebConfig web;

  // The make's channel numbers: the analogue ones from analog_start, then the IP ones.
  std::vector<int> ChannelNumbers() const;
};

struct SimConfig {
  std::string control_address = "127.0.0.1";
  uint16_t control_port = 0;
  // The LAN-search responder (UDP) on the control address: -1 none, 0 any free port.
  int32_t search_port = -1;
  std::vector<DeviceConfig> devices;
};

// Parses the text. Relative media paths are looked up in each of search_dirs in turn (the
// configuration file's folder first). Every address must lie in 127.0.0.0/8. False and *error
// ("line N: ...") on a bad line.
bool ParseConfig(const std::string& text, const std::vector<std::filesystem::path>& search_dirs, SimConfig* config,
                 std::string* error);
bool LoadConfigFile(const std::filesystem::path& file, const std::vector<std::filesystem::path>& extra_dirs,
                    SimConfig* config, std::string* error);

// One "web.KEY = VALUE" line (KEY without "web."): false for an unknown key or a bad value. The
// control port's "web" command sets the switches through it too.
bool ParseWebKey(const std::string& key, const std::string& value,
                 const std::vector<std::filesystem::path>& search_dirs, WebConfig* web);

// A device's MAC text from its address: the two given bytes, then the address's four
// ("00:12:7f:00:00:03").
std::string MacTextOf(const std::string& address, uint8_t first, uint8_t second);

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);

}  // namespace devsim
