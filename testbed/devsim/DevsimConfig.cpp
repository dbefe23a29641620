/*
 * Parses the simulator's configuration text into a SimConfig. LoadConfigFile reads the file and
 * hands its text, with the directories to search, to ParseConfig, which goes through it line by
 * line: a section header chooses what the following keys apply to, and each device header appends
 * a DeviceConfig that the keys below it fill. The small parsers at the top report a bad value by
 * returning false, which ParseConfig turns into an error with the line number. ParseWebKey stands
 * apart because the running web server takes its switches through it too.
 */
#include "testbed/devsim/DevsimConfig.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio/ip/address_v4.hpp>

namespace devsim {

namespace {

// The carriage return is in the set so that lines ending in CR LF parse like the others, getline
// having removed only the line feed.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Accepts the text only if all of it is one number that fits T, and leaves *out alone otherwise.
// For a uint16_t, "8000" passes, while "70000" (out of range), "80x" (characters left over), " 80"
// and an empty text fail.
template <class T>
bool ParseNumber(const std::string& text, T* out) {
  T v{};
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return false;
  *out = v;
  return true;
}

// "704x576" gives 704 and 576. The width may already be stored when the height turns out to be
// bad.
bool ParseSize(const std::string& text, uint16_t* w, uint16_t* h) {
  const auto x = text.find('x');
  return x != std::string::npos && ParseNumber(text.substr(0, x), w) && ParseNumber(text.substr(x + 1), h);
}

// "YYYYMMDDhhmmss"
bool ParseTime(const std::string& text, WireTime* t) {
  // With the length fixed at 14, the substr calls below stay inside the text and each field has
  // its full width.
  if (text.size() != 14) return false;
  uint32_t v[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (!ParseNumber(text.substr(pos, widths[i]), &v[i])) return false;
    pos += widths[i];
  }
  *t = WireTime{v[0], v[1], v[2], v[3], v[4], v[5]};
  // The digits alone do not make a time: a negative result from TimeToSeconds refuses it. *t is
  // already written by then.
  return TimeToSeconds(*t) >= 0;
}

// Spaces may stand anywhere, as they are removed before the digits are paired: "01 0A ff" and
// "010Aff" both give three bytes. An empty text is valid and gives no bytes; an odd number of
// digits is refused.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  if (digits.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint8_t b = 0;
    auto [p, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, b, 16);
    // Both digits must be used up; for "1g" from_chars succeeds with 1 but stops at the g.
    if (ec != std::errc() || p != digits.data() + i + 2) return false;
    out->push_back(b);
  }
  return true;
}

// Returns the first existing match in the order of dirs. When there is none, the result is still a
// path, in the first directory, so a missing file shows only when someone opens it.
std::filesystem::path FindFile(const std::string& value, const std::vector<std::filesystem::path>& dirs) {
  std::filesystem::path p(value);
  if (p.is_absolute()) return p;
  for (const auto& d : dirs) {
    std::error_code ec;
    if (std::filesystem::exists(d / p, ec)) return d / p;
  }
  return dirs.empty() ? p : dirs.front() / p;
}

// A block's bytes from a file of its own (at most 1 MiB).
bool ReadBlockFile(const std::filesystem::path& file, std::vector<uint8_t>* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The limit is checked after reading, so *out is filled even when the file is refused; exactly
  // 1048576 bytes still pass.
  return out->size() <= (1u << 20);
}

}  // namespace

// Sets one web setting from the key without its "web." prefix. On false *web is unchanged, which
// callers changing live settings rely on. File keys store the path found and do not check that it
// can be read.
bool ParseWebKey(const std::string& key, const std::string& value,
                 const std::vector<std::filesystem::path>& search_dirs, WebConfig* web) {
  // Reads a list of allowed words and replaces the whole set with it, rather than adding to it.
  // "off" and "none" add nothing, so alone they empty the set. The words gather in a local set
  // first, so one unknown word leaves the old set in place.
  auto words = [](const std::string& text, const std::set<std::string>& allowed, std::set<std::string>* out) {
    std::istringstream list(text);
    std::set<std::string> got;
    for (std::string item; list >> item;) {
      if (item == "off" || item == "none") continue;
      if (!allowed.count(item)) return false;
      got.insert(item);
    }
    *out = std::move(got);
    return true;
  };
  if (key == "port") {
    uint16_t port = 0;
    if (!ParseNumber(value, &port)) return false;
    web->port = port;
  } else if (key == "clsid") {
    web->clsid = value;
  } else if (key == "version") {
    web->version = value;
  } else if (key == "kiosk") {
    web->kiosk = FindFile(value, search_dirs);
  } else if (key == "client") {
    web->client = FindFile(value, search_dirs);
  } else if (key == "short") {
    return words(value, {"kiosk", "client"}, &web->short_cabs);
  } else if (key == "error") {
    if (value != "on" && value != "off") return false;
    web->error_page = value == "on";
  } else if (key == "missing") {
    return words(value, {"clsid", "version"}, &web->missing);
  } else {
    return false;
  }
  return true;
}

std::string MacTextOf(const std::string& address, uint8_t first, uint8_t second) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address_v4(address, ec).to_bytes();
  // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", first, second, ip[0], ip[1], ip[2], ip[3]);
  return text;
}

// Takes only a dotted IPv4 address whose first byte is 127. Host names such as "localhost" and
// IPv6 addresses do not parse here and give false.
bool IsLoopbackAddress(const std::string& address) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address_v4(address, ec);
  return !ec && (a.to_uint() >> 24) == 127;
}

// Lists the analog channels first, then the IP channels, each group counting up from its own
// start: 2 analog from 1 and 2 IP from 33 give 1, 2, 33, 34. A count of zero or less adds nothing.
std::vector<int> DeviceConfig::ChannelNumbers() const {
  std::vector<int> out;
  for (int i = 0; i < analog_channels; ++i) out.push_back(analog_start + i);
  for (int i = 0; i < ip_channels; ++i) out.push_back(ip_start + i);
  return out;
}

// Fills *config as it reads, so after a failure it holds whatever came before the bad line.
// Devices are appended to those already in it, and their names must differ from these too.
bool ParseConfig(const std::string& text, const std::vector<std::filesystem::path>& search_dirs, SimConfig* config,
                 std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  enum class Section { None, Control, Device } section = Section::None;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    // A comment starts at the first # or ; wherever it stands, so no value can contain either
    // character.
    const auto hash = raw.find_first_of("#;");
    const std::string line = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (line.empty()) continue;
    if (line.front() == '[') {
      // This also refuses a lone "[", so the line has at least two characters when the brackets
      // are cut off below.
      if (line.back() != ']') return fail("section header without ']'");
      const std::string inner = Trim(line.substr(1, line.size() - 2));
      if (inner == "control") {
        section = Section::Control;
      } else if (inner.rfind("device ", 0) == 0 && !Trim(inner.substr(7)).empty()) {
        section = Section::Device;
        DeviceConfig d;
        d.name = Trim(inner.substr(7));
        for (const auto& other : config->devices)
          if (other.name == d.name) return fail("device " + d.name + " is named twice");
        // The default serial number follows the device's position, DSIM1 for the first; a "serial"
        // key in the section replaces it.
        d.serial = "DSIM" + std::to_string(config->devices.size() + 1);
        config->devices.push_back(std::move(d));
      } else {
        return fail("unknown section " + inner);
      }
      continue;
    }
    // Splits at the first equals sign, so a value may contain others.
    const auto eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (section == Section::Control) {
      if (key == "address") {
        if (!IsLoopbackAddress(value)) return fail("the control address must lie in 127.0.0.0/8");
        config->control_address = value;
      } else if (key == "port") {
        if (!ParseNumber(value, &config->control_port)) return fail("bad port");
      } else if (key == "search_port") {
        uint16_t port = 0;
        if (!ParseNumber(value, &port)) return fail("bad port");
        config->search_port = port;
      } else {
        return fail("unknown key " + key);
      }
      continue;
    }
    if (section != Section::Device) return fail("key outside a section");
    // The keys belong to the device whose header came last. The reference is taken anew for each
    // line because adding a device can move the vector's elements.
    DeviceConfig& d = config->devices.back();
    // The branches below clear this for a bad value and share the error after the chain; those
    // with a more telling message return through fail themselves.
    bool ok = true;
    if (key == "make") {
      d.make = value;
    } else if (key == "address") {
      if (!IsLoopbackAddress(value)) return fail("device addresses must lie in 127.0.0.0/8");
      d.address = value;
    } else if (key == "port") {
      ok = ParseNumber(value, &d.port);
    } else if (key == "user") {
      // The name ends at the first space and the rest is the password, which may itself contain
      // spaces. A name alone gets an empty password. Each such line adds another user.
      const auto sp = value.find(' ');
      if (sp == std::string::npos) {
        d.users.emplace_back(value, "");
      } else {
        d.users.emplace_back(value.substr(0, sp), Trim(value.substr(sp + 1)));
      }
    } else if (key == "onvif.stream") {
      d.onvif.stream_uris.push_back(value);
    } else if (key == "onvif.clock_skew") {
      ok = ParseNumber(value, &d.onvif.clock_skew_s);
    } else if (key == "onvif.clock_tolerance") {
      ok = ParseNumber(value, &d.onvif.clock_tolerance_s);
    } else if (key == "onvif.anonymous") {
      // The line replaces the whole set, including what it held by default, so "none" alone leaves
      // no anonymous operation.
      d.onvif.anonymous.clear();
      std::istringstream ops(value);
      for (std::string op; ops >> op;)
        if (op != "none") d.onvif.anonymous.insert(op);
    } else if (key == "onvif.discovery") {
      // The last colon separates the address from the port.
      const auto colon = value.rfind(':');
      if (colon == std::string::npos || !IsLoopbackAddress(value.substr(0, colon)))
        return fail("onvif.discovery must be a loopback address:port");
      d.onvif.discovery = value;
    } else if (key == "onvif.group") {
      d.onvif.discovery_group = value == "on";
      ok = value == "on" || value == "off";
    } else if (key.rfind("web.", 0) == 0) {
      ok = ParseWebKey(key.substr(4), value, search_dirs, &d.web);
    } else if (key == "sadp.repeat") {
      ok = ParseNumber(value, &d.sadp.repeat) && d.sadp.repeat >= 1 && d.sadp.repeat <= 100;
    } else if (key == "sadp.mac2") {
      ok = !value.empty() && value.size() < 20;  // the record's MAC field holds 19 characters
      d.sadp.mac2 = value;
    } else if (key == "sadp.delay") {
      ok = ParseNumber(value, &d.sadp.delay_ms) && d.sadp.delay_ms <= 60000;
    } else if (key == "device_type") {
      ok = ParseNumber(value, &d.device_type);
    } else if (key == "serial") {
      d.serial = value;
    } else if (key == "analog_channels") {
      ok = ParseNumber(value, &d.analog_channels);
    } else if (key == "analog_start") {
      ok = ParseNumber(value, &d.analog_start);
    } else if (key == "ip_channels") {
      ok = ParseNumber(value, &d.ip_channels);
    } else if (key == "ip_start") {
      ok = ParseNumber(value, &d.ip_start);
    } else if (key == "alarm_in") {
      ok = ParseNumber(value, &d.alarm_in);
    } else if (key == "alarm_out") {
      ok = ParseNumber(value, &d.alarm_out);
    } else if (key == "disks") {
      ok = ParseNumber(value, &d.disks);
    } else if (key == "disk_capacity_mb") {
      ok = ParseNumber(value, &d.disk_capacity_mb);
    } else if (key == "talk_codec") {
      ok = ParseNumber(value, &d.talk_codec);
    } else if (key == "fps") {
      ok = ParseNumber(value, &d.fps) && d.fps > 0 && d.fps <= 100;
    } else if (key == "main_clip") {
      d.main_stream.clip = FindFile(value, search_dirs);
    } else if (key == "sub_clip") {
      d.sub_stream.clip = FindFile(value, search_dirs);
    } else if (key == "main_size") {
      ok = ParseSize(value, &d.main_stream.width, &d.main_stream.height);
    } else if (key == "sub_size") {
      ok = ParseSize(value, &d.sub_stream.width, &d.sub_stream.height);
    } else if (key == "snapshot") {
      d.snapshot = FindFile(value, search_dirs);
    } else if (key.rfind("name.", 0) == 0) {
      int ch = 0;
      // The channel number is part of the key, as in "name.3"; a second line for the same channel
      // replaces the name.
      ok = ParseNumber(key.substr(5), &ch);
      if (ok) d.channel_names[ch] = value;
    } else if (key == "recording") {
      // recording = CHANNEL TYPE START END SIZE NAME
      std::istringstream fields(value);
      RecordingInfo rec;
      std::string start, end;
      // The fields are separated by white space, so the name cannot contain any. The end may equal
      // the start but not come before it, and the recording is added only when every field is
      // good.
      ok = static_cast<bool>(fields >> rec.channel >> rec.type >> start >> end >> rec.size >> rec.name) &&
           ParseTime(start, &rec.start) && ParseTime(end, &rec.end) &&
           TimeToSeconds(rec.end) >= TimeToSeconds(rec.start);
      if (ok) d.recordings.push_back(std::move(rec));
    } else if (key == "recording_day") {
      // recording_day = CHANNEL TYPE MINUTES SIZE: today (local time when the file is read), one
      // recording every MINUTES from 00:00:00 to the end of the day, named chNN_HHMMSS.mp4.
      std::istringstream fields(value);
      int32_t channel = 0;
      uint32_t type = 0, minutes = 0, size = 0;
      // Zero minutes must be refused, as the loop below would then never advance.
      ok = static_cast<bool>(fields >> channel >> type >> minutes >> size) && minutes > 0 && minutes <= 1440;
      if (ok) {
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        const uint32_t y = static_cast<uint32_t>(today.tm_year + 1900), mo = static_cast<uint32_t>(today.tm_mon + 1),
                       dd = static_cast<uint32_t>(today.tm_mday);
        // m is the start in minutes since midnight. With MINUTES 60 this makes 24 recordings; with
        // 100 it makes 15, the last running only from 23:20:00 to the end of the day.
        for (uint32_t m = 0; m < 1440; m += minutes) {
          RecordingInfo rec;
          rec.channel = channel;
          rec.type = type;
          rec.size = size;
          const uint32_t e = std::min<uint32_t>(m + minutes, 1440);
          rec.start = WireTime{y, mo, dd, m / 60, m % 60, 0};
          // A recording that reaches midnight ends at 23:59:59, which keeps its end on the same
          // day and avoids an hour of 24.
          rec.end = e == 1440 ? WireTime{y, mo, dd, 23, 59, 59} : WireTime{y, mo, dd, e / 60, e % 60, 0};
          char name[48];
          std::snprintf(name, sizeof name, "ch%02d_%02u%02u00.mp4", channel, m / 60, m % 60);
          rec.name = name;
          d.recordings.push_back(std::move(rec));
        }
      }
    } else if (key == "log") {
      // log = YYYYMMDDhhmmss TYPE TEXT (the text is the rest of the line, as it stands)
      std::istringstream fields(value);
      std::string when;
      DeviceLogRecord rec;
      ok = static_cast<bool>(fields >> when >> rec.type) && ParseTime(when, &rec.time);
      if (ok) {
        // Skips the space after the type and takes the rest with its inner spaces. A record
        // without text is accepted and keeps an empty one.
        std::getline(fields >> std::ws, rec.text);
        d.device_log.push_back(std::move(rec));
      }
    } else if (key == "log_count") {
      // log_count = N: N records of today from 00:00:01, one a minute, "LogIn" of user N
      uint32_t n = 0;
      ok = ParseNumber(value, &n) && n <= 100000;
      if (ok) {
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        for (uint32_t i = 0; i < n; ++i) {
          // Seconds since midnight, kept within 1 to 86399 so that every record falls on today.
          // Record 0 is at 00:00:01 and record 1439 at 23:59:01; record 1440 wraps round to
          // 00:00:02, so with more than a day's worth the times no longer rise throughout.
          const uint32_t at = 1 + i * 60 % 86399;
          d.device_log.push_back(
              {WireTime{static_cast<uint32_t>(today.tm_year + 1900), static_cast<uint32_t>(today.tm_mon + 1),
                        static_cast<uint32_t>(today.tm_mday), at / 3600, at / 60 % 60, at % 60},
               "LogIn", "user" + std::to_string(i) + ",GUI"});
        }
      }
    } else if (key == "find_page") {
      // Never refused: a text that is no number counts as 0, and anything below 1 becomes 1.
      d.find_page = static_cast<uint32_t>(std::max(1L, std::atol(value.c_str())));
    } else if (key == "search_answers") {
      const long n = std::atol(value.c_str());
      // The search for other characters refuses what atol would let pass, such as "3x", which it
      // reads as 3.
      ok = n >= 0 && n <= 8 && value.find_first_not_of("0123456789") == std::string::npos;
      d.search_answers = static_cast<uint32_t>(n);
    } else if (key == "playback_osd") {
      ok = value == "0" || value == "1";
      d.playback_osd = value == "1";
    } else if (key == "unsupported") {
      std::istringstream list(value);
      std::string item;
      // Adds to the set, so several lines add up; the first item that is not a number ends the
      // loop and fails the line.
      while (ok && list >> item) {
        uint32_t cmd = 0;
        ok = ParseNumber(item, &cmd);
        d.unsupported.insert(cmd);
      }
    } else if (key.rfind("config.", 0) == 0) {
      // config.<command>.<channel> = hex bytes
      const std::string rest = key.substr(7);
      const auto dot = rest.find('.');
      uint32_t cmd = 0;
      int32_t ch = 0;
      std::vector<uint8_t> bytes;
      // "config.200.1 = 01 00" stores two bytes for command 200, channel 1. A value starting with
      // @ names a file whose raw bytes are the block. The channel is signed, so a negative one is
      // accepted, and a repeated key replaces the earlier block.
      ok = dot != std::string::npos && ParseNumber(rest.substr(0, dot), &cmd) &&
           ParseNumber(rest.substr(dot + 1), &ch) &&
           (value.rfind('@', 0) == 0 ? ReadBlockFile(FindFile(value.substr(1), search_dirs), &bytes)
                                     : ParseHex(value, &bytes));
      if (ok) d.blocks[{cmd, ch}] = std::move(bytes);
    } else {
      return fail("unknown key " + key);
    }
    if (!ok) return fail("bad value for " + key);
  }
  return true;
}

// Reads the whole file and puts its name in front of the parser's message, so an error carries
// both file and line.
bool LoadConfigFile(const std::filesystem::path& file, const std::vector<std::filesystem::path>& extra_dirs,
                    SimConfig* config, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "open " + file.string() + ": cannot read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The configuration file's own directory is searched before the extra ones, so relative names
  // resolve beside it first. A bare file name has no parent path, and "." stands in for it.
  std::vector<std::filesystem::path> dirs{file.parent_path().empty() ? "." : file.parent_path()};
  dirs.insert(dirs.end(), extra_dirs.begin(), extra_dirs.end());
  if (!ParseConfig(text.str(), dirs, config, error)) {
    if (error) *error = file.string() + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace devsim
