/*
 * Simulates an ONVIF camera: an HTTP server answers SOAP posts, and an optional UDP thread answers
 * WS-Discovery probes. Handle parses a request, looks up any stall or injected fault, waits out
 * the stall, checks the credentials through Authenticate and then lets Run produce a body or a
 * refusal. Control changes the same state from the test side, so presets, position, clock skew,
 * faults and stalls share one mutex, which is not held while a request stalls or logs. Start opens
 * the sockets before it starts the threads; Stop wakes and joins the threads before it closes the
 * discovery sockets.
 */
#include "testbed/devsim/OnvifDevice.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

#include "sdk/common/onvif/OnvifSoap.h"

namespace devsim {

namespace {

using onvif::Clock;

// The longest stall Control accepts. A stalled request occupies one of the HTTP server's worker
// threads for that time.
constexpr int kMaxStallMs = 60000;

// Only text is escaped, so code and subcode must already be fit for XML. The code is passed
// without its "s:" prefix, the subcode with its "ter:" prefix.
std::string Fault(const std::string& code, const std::string& subcode, const std::string& text) {
  return onvif::Envelope("", "<s:Fault><s:Code><s:Value>s:" + code + "</s:Value><s:Subcode><s:Value>" + subcode +
                                 "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" +
                                 onvif::EscapeXml(text) + "</s:Text></s:Reason></s:Fault>");
}

// %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 1.0 gives "1".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

bool SplitEndpoint(const std::string& text, std::string* address, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *address = text.substr(0, colon);
  const long p = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (p < 0 || p > 65535) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

}  // namespace

// The configuration, uuid, port and discovery sockets are set before the threads start and are
// then read without the lock. What request threads and Control both change is marked as guarded by
// lock.
struct OnvifDevice::Impl {
  DeviceConfig cfg;
  LogFn log;
  std::string uuid;
  httplib::Server server;
  std::thread serverThread;
  // Discovery sockets (loopback endpoint and, when configured, the group) and their thread.
  std::vector<int> discoveryFds;
  // -1 marks an end that is not open. A byte written to the second end gets DiscoveryLoop out of
  // its poll.
  int wakePipe[2] = {-1, -1};
  std::thread discoveryThread;

  std::mutex lock;
  std::condition_variable stopped;  // ends stalls at Stop
  bool stopping = false;            // guarded by lock
  int64_t skewSeconds = 0;          // guarded by lock
  std::deque<std::string> nonceOrder;
  std::set<std::string> nonces;       // guarded by lock: nonces already used
  std::map<std::string, int> faults;  // guarded by lock: operation or "*" -> HTTP status
  std::map<std::string, int> stalls;  // guarded by lock: operation or "*" -> milliseconds
  struct Preset {
    std::string name;
    double pan = 0, tilt = 0, zoom = 0;
  };
  // The map orders tokens as text, so "10" is listed before "2".
  std::map<std::string, Preset> presets;  // guarded by lock: by token
  // Counts up only, so the number of a removed preset is not handed out again.
  int nextPreset = 1;                     // guarded by lock
  double pan = 0, tilt = 0, zoom = 0;     // guarded by lock: the position presets store
  double vPan = 0, vTilt = 0, vZoom = 0;  // guarded by lock: the last move's velocities
  bool moving = false;                    // guarded by lock
  int reboots = 0;                        // guarded by lock

  // Uses the port actually bound rather than cfg.port, so the service addresses are right even
  // when the configuration asks for any free port.
  std::string Base() const { return "http://" + cfg.address + ":" + std::to_string(port) + "/onvif/"; }
  uint16_t port = 0;

  // Takes the lock itself, and the mutex is not recursive: calling this from code that already
  // holds the lock would deadlock.
  Clock::time_point DeviceNow() {
    std::lock_guard g(lock);
    return Clock::now() + std::chrono::seconds(skewSeconds);
  }

  // The outcome of the request's credentials: "" when it may run, else the refusal's reason.
  std::string Authenticate(const std::string& op, const onvif::SoapMessage& m, std::string* auth, std::string* user) {
    // *auth ends as "none", "refused" or "ok" for the log line. *user is filled in as soon as the
    // token names one, so a refused attempt is logged with its user.
    const onvif::UsernameToken t = onvif::ReadUsernameToken(m);
    // A token without a user name (some clients send one before they know the user) counts as none.
    if (!t.present || t.user.empty()) {
      *auth = "none";
      // Anonymous access is decided per operation. By default the clock may be read without a
      // token, which a client needs in order to build a digest the device accepts.
      return cfg.onvif.anonymous.count(op) != 0 ? "" : "no credentials";
    }
    *user = t.user;
    *auth = "refused";
    const std::string* password = nullptr;
    // The loop runs to the end, so if a user is listed twice the last password counts.
    for (const auto& [u, p] : cfg.users)
      if (u == t.user) password = &p;
    if (password == nullptr) return "unknown user";
    // A plain-text token is judged by its password alone; Created and the clock skew matter for
    // digests only.
    if (!t.digest) {
      if (t.password != *password) return "wrong password";
    } else {
      // Checked before the time, so a wrong password is reported as such even when the token is
      // also stale.
      if (onvif::PasswordDigest(t.nonce, t.created, *password) != t.password) return "wrong password";
      Clock::time_point created;
      if (!onvif::ParseUtcText(t.created, &created)) return "bad Created";
      // Positive when the token is ahead of the device. With a skew of 60 s and a client on local
      // time the drift is about -60, beyond the default tolerance of 5, and the reason reads
      // "stale token (-60 s)". The cast drops fractions, so 5.9 s counts as 5 and passes.
      const auto drift = std::chrono::duration_cast<std::chrono::seconds>(created - DeviceNow()).count();
      if (std::llabs(drift) > cfg.onvif.clock_tolerance_s) return "stale token (" + std::to_string(drift) + " s)";
    }
    *auth = "ok";
    return "";
  }

  std::string ProfileXml(size_t i) const {
    // Every profile after the first is described by sub_stream. A width or height left at 0 is
    // reported as 320 or 240.
    const StreamConfig& s = i == 0 ? cfg.main_stream : cfg.sub_stream;
    const int width = s.width != 0 ? s.width : (i == 0 ? 320 : 320);
    const int height = s.height != 0 ? s.height : 240;
    // KnownProfile and the substr(8) calls in Run depend on this form: the 8 characters of
    // "profile_" and then the plain decimal index.
    const std::string token = "profile_" + std::to_string(i);
    return "<trt:Profiles token=\"" + token + "\" fixed=\"true\"><tt:Name>" + (i == 0 ? "MainStream" : "SubStream") +
           "</tt:Name><tt:VideoSourceConfiguration token=\"vsc_0\"><tt:Name>VideoSource</tt:Name>"
           "<tt:UseCount>2</tt:UseCount><tt:SourceToken>video_source_0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" "
           "width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\"/></tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"vec_" + std::to_string(i) +
           "\"><tt:Name>H264</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
           "<tt:Width>" +
           std::to_string(width) + "</tt:Width><tt:Height>" + std::to_string(height) +
           "</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>" +
           std::to_string(cfg.fps) +
           "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>1000</tt:BitrateLimit>"
           "</tt:RateControl><tt:H264><tt:GovLength>25</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>"
           "<tt:PTZConfiguration token=\"ptz_config_0\"><tt:Name>PTZ</tt:Name><tt:UseCount>2</tt:UseCount>"
           "<tt:NodeToken>ptz_node_0</tt:NodeToken></tt:PTZConfiguration></trt:Profiles>";
  }

  // Compares with the exact tokens ProfileXml makes, so "profile_00" is rejected. A true result
  // therefore guarantees that std::stoul on the rest succeeds and gives a valid index into
  // stream_uris.
  bool KnownProfile(const std::string& token) const {
    for (size_t i = 0; i < cfg.onvif.stream_uris.size(); ++i)
      if (token == "profile_" + std::to_string(i)) return true;
    return false;
  }

  // Runs one operation: the response body, or a fault (status set).
  std::string Run(const std::string& op, const onvif::SoapMessage& m, int* status, std::string* note) {
    // A successful branch returns the bare response element, which Handle wraps in an envelope. A
    // refusal returns the marked text made by Refuse instead; *status is what tells the two apart.
    const pugi::xml_node req = m.operation;
    if (op == "GetSystemDateAndTime") {
      // The skewed clock, in UTC. A client that takes its offset from this answer makes tokens
      // that Authenticate finds in time, however large the skew.
      const std::time_t t = Clock::to_time_t(DeviceNow());
      std::tm tm{};
      gmtime_r(&t, &tm);
      return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
             "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
             "<tt:UTCDateTime><tt:Time><tt:Hour>" +
             std::to_string(tm.tm_hour) + "</tt:Hour><tt:Minute>" + std::to_string(tm.tm_min) +
             "</tt:Minute><tt:Second>" + std::to_string(tm.tm_sec) + "</tt:Second></tt:Time><tt:Date><tt:Year>" +
             std::to_string(tm.tm_year + 1900) + "</tt:Year><tt:Month>" + std::to_string(tm.tm_mon + 1) +
             "</tt:Month><tt:Day>" + std::to_string(tm.tm_mday) +
             "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
    }
    if (op == "GetCapabilities") {
      return "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" + Base() +
             "device_service</tt:XAddr><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
             "<tt:DiscoveryBye>false</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
             "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
             "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2</tt:Major>"
             "<tt:Minor>40</tt:Minor></tt:SupportedVersions></tt:System></tt:Device><tt:Media><tt:XAddr>" +
             Base() +
             "media_service</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
             "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
             "</tt:Media><tt:PTZ><tt:XAddr>" +
             Base() + "ptz_service</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>";
    }
    if (op == "GetServices") {
      auto service = [&](const char* ns, const char* path) {
        return std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + Base() + path +
               "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>40</tt:Minor></tds:Version></tds:Service>";
      };
      return "<tds:GetServicesResponse>" + service("http://www.onvif.org/ver10/device/wsdl", "device_service") +
             service("http://www.onvif.org/ver10/media/wsdl", "media_service") +
             service("http://www.onvif.org/ver20/ptz/wsdl", "ptz_service") +
             // Every operation is served at every address; the npm onvif client sends its reboot to
             // the DeviceIO service.
             service("http://www.onvif.org/ver10/deviceIO/wsdl", "deviceio_service") + "</tds:GetServicesResponse>";
    }
    if (op == "GetDeviceInformation") {
      return "<tds:GetDeviceInformationResponse><tds:Manufacturer>Corvel</tds:Manufacturer><tds:Model>devsim "
             "ONVIF</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>" +
             onvif::EscapeXml(cfg.serial) + "</tds:SerialNumber><tds:HardwareId>" + onvif::EscapeXml(cfg.name) +
             "</tds:HardwareId></tds:GetDeviceInformationResponse>";
    }
    if (op == "GetScopes") {
      return "<tds:GetScopesResponse><tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>"
             "onvif://www.onvif.org/name/" +
             onvif::EscapeXml(cfg.name) + "</tt:ScopeItem></tds:Scopes></tds:GetScopesResponse>";
    }
    if (op == "GetHostname") {
      return "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP><tt:Name>" +
             onvif::EscapeXml(cfg.name) + "</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>";
    }
    if (op == "GetNetworkInterfaces") {
      return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
             "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>" +
             cfg.address +
             "</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config>"
             "</tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
    }
    if (op == "SystemReboot") {
      std::lock_guard g(lock);
      // The reboot is only counted, for Control's state line; presets, position and connections
      // stay as they are.
      ++reboots;
      return "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>";
    }
    if (op == "GetProfiles") {
      std::string out = "<trt:GetProfilesResponse>";
      // One profile per configured stream URI; with none configured the response is an empty list.
      for (size_t i = 0; i < cfg.onvif.stream_uris.size(); ++i) out += ProfileXml(i);
      return out + "</trt:GetProfilesResponse>";
    }
    // Read once for the media and PTZ operations below. An empty token matches no profile.
    const std::string profile = onvif::DescendantText(req, "ProfileToken");
    if (op == "GetProfile") {
      if (!KnownProfile(profile)) return Refuse(status, "ter:InvalidArgVal", "no such profile");
      std::string xml = ProfileXml(std::stoul(profile.substr(8)));
      // The single answer's outer element is trt:Profile where the list has trt:Profiles. Only the
      // opening tag at the very start and the closing tag at the very end are renamed, so
      // ProfileXml must begin and end with exactly these.
      xml.replace(0, std::strlen("<trt:Profiles"), "<trt:Profile");
      xml.replace(xml.size() - std::strlen("</trt:Profiles>"), std::strlen("</trt:Profiles>"), "</trt:Profile>");
      return "<trt:GetProfileResponse>" + xml + "</trt:GetProfileResponse>";
    }
    if (op == "GetVideoSources") {
      return "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"video_source_0\"><tt:Framerate>" +
             std::to_string(cfg.fps) +
             "</tt:Framerate><tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution>"
             "</trt:VideoSources></trt:GetVideoSourcesResponse>";
    }
    if (op == "GetStreamUri") {
      if (!KnownProfile(profile)) return Refuse(status, "ter:InvalidArgVal", "no such profile");
      // KnownProfile has passed, so the index is in range: "profile_1" reads the second URI.
      const std::string& uri = cfg.onvif.stream_uris[std::stoul(profile.substr(8))];
      *note = "profile=" + profile;
      return "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + onvif::EscapeXml(uri) +
             "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
             "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>";
    }
    // These answer for any profile token or none, as the device has a single PTZ node and a single
    // position.
    if (op == "GetNodes" || op == "GetConfigurations" || op == "GetStatus") {
      std::lock_guard g(lock);
      if (op == "GetStatus")
        return "<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x=\"" + Number(pan) + "\" y=\"" +
               Number(tilt) + "\"/><tt:Zoom x=\"" + Number(zoom) + "\"/></tt:Position><tt:MoveStatus><tt:PanTilt>" +
               (moving ? "MOVING" : "IDLE") + "</tt:PanTilt></tt:MoveStatus><tt:UtcTime>" +
               onvif::UtcText(Clock::now()) + "</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>";
      if (op == "GetNodes")
        return "<tptz:GetNodesResponse><tptz:PTZNode token=\"ptz_node_0\"><tt:Name>PTZ</tt:Name>"
               "<tt:MaximumNumberOfPresets>255</tt:MaximumNumberOfPresets><tt:HomeSupported>false"
               "</tt:HomeSupported></tptz:PTZNode></tptz:GetNodesResponse>";
      return "<tptz:GetConfigurationsResponse><tptz:PTZConfiguration token=\"ptz_config_0\"><tt:Name>PTZ</tt:Name>"
             "<tt:UseCount>2</tt:UseCount><tt:NodeToken>ptz_node_0</tt:NodeToken></tptz:PTZConfiguration>"
             "</tptz:GetConfigurationsResponse>";
    }
    if (op == "ContinuousMove" || op == "Stop" || op == "GetPresets" || op == "SetPreset" || op == "GotoPreset" ||
        op == "RemovePreset") {
      // The token is validated and then not used further: all profiles share one position and one
      // preset table.
      if (!KnownProfile(profile)) return Refuse(status, "ter:InvalidArgVal", "no such profile");
      std::lock_guard g(lock);
      if (op == "ContinuousMove") {
        pugi::xml_node velocity = onvif::Descendant(req, "Velocity");
        pugi::xml_node pt = onvif::Child(velocity, "PanTilt");
        pugi::xml_node z = onvif::Child(velocity, "Zoom");
        // atof gives 0 for empty or unreadable text, so such an axis stands still.
        vPan = std::atof(onvif::AttributeValue(pt, "x").c_str());
        vTilt = std::atof(onvif::AttributeValue(pt, "y").c_str());
        vZoom = std::atof(onvif::AttributeValue(z, "x").c_str());
        // A move whose velocities are all zero counts as standing still, and GetStatus then
        // reports IDLE.
        moving = vPan != 0 || vTilt != 0 || vZoom != 0;
        // The velocity is added once per request rather than over time: from 0, two moves with
        // x=0.5 put pan at 1, however long they last. The position thus depends on the requests
        // alone.
        pan += vPan;
        tilt += vTilt;
        zoom += vZoom;
        *note = "pan=" + Number(vPan) + " tilt=" + Number(vTilt) + " zoom=" + Number(vZoom);
        return "<tptz:ContinuousMoveResponse/>";
      }
      if (op == "Stop") {
        // The velocities are kept, so Control's state line still shows the last move, now with
        // moving=0.
        moving = false;
        return "<tptz:StopResponse/>";
      }
      if (op == "GetPresets") {
        std::string out = "<tptz:GetPresetsResponse>";
        for (const auto& [token, p] : presets)
          out += "<tptz:Preset token=\"" + onvif::EscapeXml(token) + "\"><tt:Name>" + onvif::EscapeXml(p.name) +
                 "</tt:Name><tt:PTZPosition><tt:PanTilt x=\"" + Number(p.pan) + "\" y=\"" + Number(p.tilt) +
                 "\"/><tt:Zoom x=\"" + Number(p.zoom) + "\"/></tt:PTZPosition></tptz:Preset>";
        return out + "</tptz:GetPresetsResponse>";
      }
      if (op == "SetPreset") {
        std::string token = onvif::DescendantText(req, "PresetToken");
        std::string name = onvif::DescendantText(req, "PresetName");
        // A token in the request means overwriting that preset, so it has to exist; new presets
        // come from requests without a token.
        if (!token.empty() && presets.count(token) == 0) return Refuse(status, "ter:InvalidArgVal", "no such preset");
        // The first new preset gets token "1" and, if the request has no name, the name "1" as
        // well. Overwriting a preset without giving a name likewise resets its name to the token.
        if (token.empty()) token = std::to_string(nextPreset++);
        if (name.empty()) name = token;
        presets[token] = Preset{name, pan, tilt, zoom};
        *note = "token=" + token + " name=" + name;
        return "<tptz:SetPresetResponse><tptz:PresetToken>" + onvif::EscapeXml(token) +
               "</tptz:PresetToken></tptz:SetPresetResponse>";
      }
      // From here on the operation is GotoPreset or RemovePreset, and both need an existing
      // preset.
      const std::string token = onvif::DescendantText(req, "PresetToken");
      auto it = presets.find(token);
      if (it == presets.end()) return Refuse(status, "ter:InvalidArgVal", "no such preset");
      *note = "token=" + token + " name=" + it->second.name;
      if (op == "RemovePreset") {
        // The note has already copied the name; the iterator is invalid after this.
        presets.erase(it);
        return "<tptz:RemovePresetResponse/>";
      }
      // The position jumps to the stored one at once; the velocities and the moving flag are left
      // alone.
      pan = it->second.pan;
      tilt = it->second.tilt;
      zoom = it->second.zoom;
      return "<tptz:GotoPresetResponse/>";
    }
    // Handle checks the credentials before Run, so an unknown operation sent without them is
    // normally refused for that reason and does not get here.
    return Refuse(status, "ter:ActionNotSupported", "the device does not support " + op);
  }

  // A refusal: Handle turns "\x01<subcode>\x01<text>" into a SOAP fault.
  static std::string Refuse(int* status, const std::string& subcode, const std::string& text) {
    *status = 400;
    // The subcode must not contain \x01 itself, as Handle splits at the second one. The marks are
    // separate literals because a hex escape would take in any hex digits that follow it.
    return "\x01" + subcode + "\x01" + text;
  }

  void Handle(const httplib::Request& request, httplib::Response& response) {
    onvif::SoapMessage m;
    std::string error;
    if (!onvif::ParseEnvelope(request.body, &m, &error) || !m.operation) {
      // The operation is not known at this point, hence the "?" in its place.
      log("onvif ? auth=none why=" + error);
      response.status = 400;
      response.set_content(Fault("Sender", "ter:WellFormed", error), "application/soap+xml; charset=utf-8");
      return;
    }
    const std::string op(onvif::LocalName(m.operation.name()));
    int stallMs = 0;
    int faultStatus = 0;
    {
      // Both values are copied out here so that the wait and the answer run without the lock.
      std::lock_guard g(lock);
      // The operation's own entry is looked up first and "*" fills in only what is still 0. With
      // GetStatus stalled for 200 ms and "*" for 1000, GetStatus waits 200 and the others 1000.
      const std::string keys[] = {op, "*"};
      for (const std::string& key : keys) {
        if (auto it = stalls.find(key); it != stalls.end() && stallMs == 0) stallMs = it->second;
        if (auto it = faults.find(key); it != faults.end() && faultStatus == 0) faultStatus = it->second;
      }
    }
    if (stallMs > 0) {
      std::unique_lock g(lock);
      // The wait releases the lock, so other requests and Control carry on meanwhile. It ends
      // early once Stop sets stopping; otherwise joining the server would take until the stall ran
      // out. The stall comes before the credential check, so refused requests are delayed too.
      stopped.wait_for(g, std::chrono::milliseconds(stallMs), [&] { return stopping; });
    }
    std::string auth, user;
    const std::string refusal = Authenticate(op, m, &auth, &user);
    std::string line = "onvif " + op + " auth=" + auth + (user.empty() ? "" : " user=" + user);
    if (!refusal.empty()) {
      log(line + " why=" + refusal);
      response.status = 400;
      response.set_content(Fault("Sender", "ter:NotAuthorized", "Sender not authorized (" + refusal + ")"),
                           "application/soap+xml; charset=utf-8");
      return;
    }
    // Comes after the credential check, so only an accepted request sees the injected fault, and
    // before Run, so the operation has no effect: a faulted SetPreset stores nothing.
    if (faultStatus != 0) {
      log(line + " fault=" + std::to_string(faultStatus));
      response.status = faultStatus;
      response.set_content(Fault("Receiver", "ter:Action", "injected fault"), "application/soap+xml; charset=utf-8");
      return;
    }
    int status = 200;
    std::string note;
    std::string body = Run(op, m, &status, &note);
    if (status != 200) {
      // The body reads like \x01ter:InvalidArgVal\x01no such profile. Searching from 1 skips the
      // leading mark; the code lies between the two marks and the text after the second.
      const size_t second = body.find('\x01', 1);
      const std::string code = body.substr(1, second - 1);
      const std::string text = body.substr(second + 1);
      log(line + " fault=" + code);
      response.status = status;
      response.set_content(Fault("Sender", code, text), "application/soap+xml; charset=utf-8");
      return;
    }
    log(line + (note.empty() ? "" : " " + note));
    response.set_content(onvif::Envelope("", body), "application/soap+xml; charset=utf-8");
  }

  // The uuid is made once per device object while each reply gets a new MessageID, so a client can
  // tell a new answer from a new device. RelatesTo ties the answer to the probe's own MessageID.
  std::string ProbeMatches(const std::string& relatesTo) const {
    std::string scopes =
        "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/type/ptz "
        "onvif://www.onvif.org/name/" +
        cfg.name + " onvif://www.onvif.org/hardware/devsim";
    return onvif::Envelope(
        "<wsa:MessageID>uuid:" + onvif::NewUuid() + "</wsa:MessageID><wsa:RelatesTo>" + onvif::EscapeXml(relatesTo) +
            "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
            "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>",
        "<d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:" + uuid +
            "</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" +
            onvif::EscapeXml(scopes) + "</d:Scopes><d:XAddrs>" + Base() +
            "device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>");
  }

  // Runs on its own thread and polls without a timeout until Stop writes to the pipe. The set of
  // sockets is taken once on entry, so they must all be open before the thread starts.
  void DiscoveryLoop() {
    std::vector<pollfd> fds;
    for (int fd : discoveryFds) fds.push_back({fd, POLLIN, 0});
    // The pipe must stay last: the wake test looks at fds.back(), and the receive loop stops one
    // entry short of the end.
    fds.push_back({wakePipe[0], POLLIN, 0});
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    std::string buffer(65536, '\0');
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if ((fds.back().revents & POLLIN) != 0) return;
      for (size_t i = 0; i + 1 < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        onvif::SoapMessage m;
        // Anything that does not parse or is not a Probe is dropped without an answer or a log
        // line; the multicast group also carries messages such as Hello and Bye.
        if (!onvif::ParseEnvelope(std::string_view(buffer.data(), static_cast<size_t>(n)), &m, nullptr) ||
            onvif::LocalName(m.operation.name()) != "Probe")
          continue;
        const std::string types = onvif::DescendantText(m.operation, "Types");
        // An empty Types asks for every kind of device. Otherwise a substring is enough, so any
        // namespace prefix is accepted: both "dn:NetworkVideoTransmitter" and "tds:Device" match.
        if (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos &&
            types.find("Device") == std::string::npos)
          continue;
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        log("onvif Probe from=" + std::string(sender) + ":" + std::to_string(ntohs(from.sin_port)));
        // Built once for both copies, so they carry the same MessageID, by which a client can
        // recognise the repeat.
        const std::string reply = ProbeMatches(onvif::DescendantText(m.header, "MessageID"));
        // Sent twice, as WS-Discovery repeats unicast answers over UDP; clients drop the copy.
        for (int copy = 0; copy < 2; ++copy)
          sendto(fds[i].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }

  // Returns a descriptor the caller must close, or -1 with *error set when the bind or the join
  // fails, in which case the socket is already closed. With group set, address is not used for
  // binding.
  int OpenUdp(const std::string& address, uint16_t port, bool group, std::string* error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets the discovery port be shared with other programs or devices on this host that set the
    // same option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The group socket binds to the wildcard address, because on Linux a socket bound to a unicast
    // address does not receive datagrams sent to a multicast group.
    inet_pton(AF_INET, group ? "0.0.0.0" : address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
      // Closed after the message is built, since close may change errno.
      close(fd);
      return -1;
    }
    if (group) {
      ip_mreq mreq{};
      inet_pton(AF_INET, "239.255.255.250", &mreq.imr_multiaddr);
      // Leaves the choice of the interface to the system.
      mreq.imr_interface.s_addr = htonl(INADDR_ANY);
      if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        *error = std::string("join 239.255.255.250: ") + std::strerror(errno);
        close(fd);
        return -1;
      }
    }
    return fd;
  }
};

// Opens nothing; sockets and threads begin with Start. The skew is copied out of the configuration
// because Control may change it while the device runs, and cfg is read without the lock.
OnvifDevice::OnvifDevice(const DeviceConfig& config, LogFn log) : impl_(std::make_unique<Impl>()) {
  impl_->cfg = config;
  impl_->log = std::move(log);
  impl_->skewSeconds = config.onvif.clock_skew_s;
  impl_->uuid = onvif::NewUuid();
}

// The threads hold a reference to *impl_, and destroying a joinable std::thread ends the program,
// so they must be joined before the members go.
OnvifDevice::~OnvifDevice() {
  Stop();
}

// On false, discovery sockets opened so far stay in discoveryFds until Stop or the destructor
// closes them; no thread has been started by then.
bool OnvifDevice::Start(std::string* error) {
  Impl& im = *impl_;
  // One handler takes every path below /onvif/, because the operation is named in the body and not
  // in the address.
  im.server.Post(R"(/onvif/.*)", [&im](const httplib::Request& rq, httplib::Response& rs) { im.Handle(rq, rs); });
  // Limits a request body to 1 MiB.
  im.server.set_payload_max_length(1 << 20);
  // An answer leaves in two writes (head, then body): without this a client that keeps its
  // connection waits for the delayed acknowledgement of the first before the second is sent.
  im.server.set_tcp_nodelay(true);
  // Binding is kept apart from listening so that the real port is known, and a failure can be
  // reported, before any thread exists.
  const int bound = im.cfg.port == 0 ? im.server.bind_to_any_port(im.cfg.address)
                                     : (im.server.bind_to_port(im.cfg.address, im.cfg.port) ? im.cfg.port : -1);
  if (bound <= 0) {
    *error = "listen on " + im.cfg.address + ":" + std::to_string(im.cfg.port) + " failed";
    return false;
  }
  // Has to precede both threads, as their answers read im.port through Base.
  port_ = im.port = static_cast<uint16_t>(bound);
  if (!im.cfg.onvif.discovery.empty()) {
    std::string address;
    uint16_t port = 0;
    if (!SplitEndpoint(im.cfg.onvif.discovery, &address, &port)) {
      *error = "discovery endpoint " + im.cfg.onvif.discovery + " is not address:port";
      return false;
    }
    const int fd = im.OpenUdp(address, port, false, error);
    if (fd < 0) return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // With a configured port of 0 the system picks one; this reads back which, for
    // discovery_port_.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    discovery_port_ = ntohs(a.sin_port);
    im.discoveryFds.push_back(fd);
  }
  if (im.cfg.onvif.discovery_group) {
    // 3702 is the fixed WS-Discovery port, so there is no port to read back here.
    const int fd = im.OpenUdp("", 3702, true, error);
    if (fd < 0) return false;
    im.discoveryFds.push_back(fd);
  }
  if (!im.discoveryFds.empty()) {
    // Must exist before the thread starts, since DiscoveryLoop puts the read end into its poll set
    // on entry.
    if (pipe2(im.wakePipe, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    im.discoveryThread = std::thread([&im] { im.DiscoveryLoop(); });
  }
  im.serverThread = std::thread([&im] { im.server.listen_after_bind(); });
  // The server's stop() does nothing until its loop has marked itself running: a Stop that came
  // before would leave the loop blocked in accept and the join waiting forever.
  for (int waited_ms = 0; !im.server.is_running() && waited_ms < 5000; ++waited_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// May be called again, or after a Start that failed: each step first checks that there is
// something to undo, and the descriptors are reset once closed.
void OnvifDevice::Stop() {
  Impl& im = *impl_;
  {
    std::lock_guard g(im.lock);
    // Set under the lock so that a request between testing the flag and going to sleep cannot miss
    // the wake-up.
    im.stopping = true;
  }
  // Must come before the server is joined, because the join waits for handlers that are still in a
  // stall.
  im.stopped.notify_all();
  if (im.serverThread.joinable()) {
    im.server.stop();
    im.serverThread.join();
  }
  if (im.discoveryThread.joinable()) {
    const char x = 'x';
    // The value of the byte does not matter; it is enough that the pipe becomes readable.
    [[maybe_unused]] ssize_t n = write(im.wakePipe[1], &x, 1);
    im.discoveryThread.join();
  }
  // Only after the join: a descriptor closed earlier could be reused by another part of the
  // process while the loop still polls it.
  for (int fd : im.discoveryFds) close(fd);
  im.discoveryFds.clear();
  for (int& fd : im.wakePipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// w holds the words of the whole control line: w[2] is the subcommand and w[3] its first argument.
// The answer begins with "ok" or "error".
std::string OnvifDevice::Control(const std::vector<std::string>& w) {
  Impl& im = *impl_;
  const std::string usage =
      "error usage: onvif <device> state | fault <operation|*> <status|off> | stall <operation|*> <ms|off> | "
      "skew <seconds>";
  if (w.size() < 3) return usage;
  // Held to the end, so nothing below may call DeviceNow.
  std::lock_guard g(im.lock);
  if (w[2] == "state") {
    std::string presets;
    for (const auto& [token, p] : im.presets) presets += (presets.empty() ? "" : ",") + token + ":" + p.name;
    // pan, tilt and zoom here are the velocities of the last move; the position is what GetStatus
    // reports.
    return "ok pan=" + Number(im.vPan) + " tilt=" + Number(im.vTilt) + " zoom=" + Number(im.vZoom) +
           " moving=" + (im.moving ? "1" : "0") + " presets=" + (presets.empty() ? "-" : presets) +
           " reboots=" + std::to_string(im.reboots) + " skew=" + std::to_string(im.skewSeconds);
  }
  // skew takes one argument where fault and stall take two. A bare "skew" passes this line and is
  // turned away by the subcommand check further down.
  if (w.size() < 5 && w[2] != "skew") return usage;
  if (w[2] == "skew" && w.size() >= 4) {
    // Replaces the skew rather than adding to it, and applies from the next request that reads the
    // device's clock.
    im.skewSeconds = std::strtoll(w[3].c_str(), nullptr, 10);
    return "ok";
  }
  // Any word but "fault" selects stalls here; the next line rejects unknown words before the table
  // is used.
  auto& table = w[2] == "fault" ? im.faults : im.stalls;
  if (w[2] != "fault" && w[2] != "stall") return usage;
  if (w[4] == "off") {
    table.erase(w[3]);
    return "ok";
  }
  const long value = std::strtol(w[4].c_str(), nullptr, 10);
  // strtol gives 0 for text that is not a number, so the first test rejects that too. Zero must
  // not be stored, because Handle takes 0 to mean that nothing is set. Faults are limited to 300
  // to 599, so a success status cannot be injected.
  if (value <= 0 || (w[2] == "fault" && (value < 300 || value > 599)) || (w[2] == "stall" && value > kMaxStallMs))
    return usage;
  // Replaces an earlier value for the same key. The key is an operation name as it stands in
  // requests, or "*", and is not compared with the operations Run knows.
  table[w[3]] = static_cast<int>(value);
  return "ok";
}

}  // namespace devsim
