#pragma once
// The device simulator's wire protocol (PROTOCOL.md): frame codec, body reader and writer, and a
// client connection with a reader thread. Spoken by devsim and by every SDK stand-in under sdk/.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devsim {

inline constexpr uint32_t kFrameMagic = 0x314D5344;  // bytes "DSM1"
inline constexpr size_t kFrameHeaderSize = 16;
inline constexpr uint32_t kMaxBodySize = 8u * 1024u * 1024u;

enum class Msg : uint16_t {
  Login = 1,
  Logout = 2,
  GetConfig = 3,
  SetConfig = 4,
  WorkState = 5,
  Ptz = 6,
  Preset = 7,
  Capture = 8,
  Record = 9,
  DeviceControl = 10,
  KeyFrame = 11,
  KeepAlive = 12,
  FindFiles = 13,
  Sound = 14,
  FindLog = 15,
  StreamOpen = 32,
  StreamHeader = 33,
  StreamData = 34,
  TalkOpen = 40,
  TalkData = 41,
  AlarmOpen = 48,
  Alarm = 49,
  PlaybackOpen = 56,
  PlaybackControl = 57,
  SerialOpen = 64,
  SerialData = 65,
  Register = 72,
  TextOpen = 80,
  TextData = 81,
};

enum class Status : uint16_t {
  Ok = 0,
  BadLogin = 1,
  NotSupported = 2,
  BadChannel = 3,
  BadRequest = 4,
  NotLoggedIn = 5,
  Busy = 6,
  NoData = 7,
  MakeResult = 8,  // the make's own result code is the reply's body (i32)
};
const char* StatusName(Status s);

enum class DeviceAction : uint32_t { Reboot = 1, Restore = 2, Save = 3, ClearLog = 4 };

// Alarm kinds the simulator raises; the stand-ins map them to their make's codes.
enum class AlarmKind : uint32_t { Input = 0, DiskFull = 1, VideoLoss = 2, Motion = 3, VideoBlind = 4, DiskError = 5 };

struct FrameHeader {
  uint32_t magic = kFrameMagic;
  uint16_t type = 0;
  uint16_t status = 0;
  uint32_t seq = 0;  // 0 on frames the peer pushes; a request's number on its reply
  uint32_t length = 0;
};

struct Frame {
  FrameHeader header;
  std::vector<uint8_t> body;
  Msg type() const { return static_cast<Msg>(header.type); }
  Status status() const { return static_cast<Status>(header.status); }
};

void EncodeHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]);
// False when the magic is wrong or the body is larger than kMaxBodySize.
bool DecodeHeader(const uint8_t in[kFrameHeaderSize], FrameHeader* h);
std::vector<uint8_t> EncodeFrame(Msg type, Status status, uint32_t seq, std::span<const uint8_t> body);

// Splits a byte stream into frames; accepts input in pieces of any size.
class FrameParser {
 public:
  // Appends bytes. False (and the parser stays failed) on a bad header: the peer must be dropped.
  bool Feed(const uint8_t* data, size_t size);
  // The next complete frame, if any.
  std::optional<Frame> Next();
  bool failed() const { return failed_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t read_pos_ = 0;
  bool failed_ = false;
};

// Little-endian body fields; strings and blobs carry a 32-bit length first.
class BodyWriter {
 public:
  BodyWriter& U8(uint8_t v);
  BodyWriter& U16(uint16_t v);
  BodyWriter& U32(uint32_t v);
  BodyWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  BodyWriter& Str(const std::string& s);
  BodyWriter& Blob(std::span<const uint8_t> b);
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Reads fields in order; once a field runs past the end every later read gives 0/empty and ok()
// is false, so a short or malformed body is detected once at the end.
class BodyReader {
 public:
  explicit BodyReader(std::span<const uint8_t> in) : in_(in) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Str();
  std::vector<uint8_t> Blob();
  bool ok() const { return ok_; }
  // True when every byte has been read: optional trailing fields are absent.
  bool AtEnd() const { return pos_ >= in_.size(); }

 private:
  bool Take(size_t n, const uint8_t** p);
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The device record of a login reply, the same for every make.
struct DeviceInfo {
  uint32_t session = 0;
  uint32_t device_type = 0;
  std::string serial;
  std::string name;
  uint8_t analog_channels = 0;
  uint8_t analog_start = 1;
  uint8_t ip_channels = 0;
  uint8_t ip_start = 33;
  uint8_t alarm_in = 0;
  uint8_t alarm_out = 0;
  uint8_t disks = 0;
  uint8_t talk_codec = 0;
};
std::vector<uint8_t> EncodeDeviceInfo(const DeviceInfo& d);
bool DecodeDeviceInfo(std::span<const uint8_t> body, DeviceInfo* d);

struct DiskState {
  uint32_t capacity_mb = 0;
  uint32_t free_mb = 0;
  uint32_t state = 0;  // 0 normal
};
struct ChannelState {
  uint16_t channel = 0;  // the make's channel number
  uint8_t recording = 0;
  uint8_t signal = 1;
  uint32_t bitrate = 0;
};
// A calendar time as six fields, the form recordings and playback times travel in.
struct WireTime {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const WireTime&) const = default;
};
void PutTime(BodyWriter& w, const WireTime& t);
WireTime GetTime(BodyReader& r);
// Seconds since 1970-01-01 of a valid time, -1 for an invalid one; and back.
int64_t TimeToSeconds(const WireTime& t);
WireTime SecondsToTime(int64_t seconds);

// One recording on the device.
struct RecordingInfo {
  int32_t channel = 0;
  uint32_t type = 0;  // the make's record type number
  WireTime start;
  WireTime end;
  uint32_t size = 0;
  std::string name;
};

// A FindFiles reply: u32 count, then for each recording str name, its start and end, u32 size and
// u32 record type. False when the body is short or counts more than max_count recordings; with
// `more`, the paged reply's closing u32 (more recordings follow) is read as well. The channel is
// the request's, so it stays 0 here.
bool DecodeRecordings(std::span<const uint8_t> body, uint32_t max_count, std::vector<RecordingInfo>* out,
                      uint32_t* more = nullptr);

// An alarm the device pushes (Alarm): its kind (AlarmKind), the input's, channel's or disk's
// number, and whether the alarm begins (it ends otherwise).
struct AlarmEvent {
  uint32_t kind = 0;
  uint32_t index = 0;
  bool on = false;
};
bool DecodeAlarm(std::span<const uint8_t> body, AlarmEvent* alarm);

// Playback actions (PlaybackControl): the value travels in `value`, a time in `time`.
enum class PlaybackAction : uint32_t {
  Start = 1,
  Stop = 2,
  Pause = 3,
  Resume = 4,
  Fast = 5,
  Slow = 6,
  Rate = 7,  // value: the rate as a signed power of two, -4 (1/16) to 4 (16x); 0 normal
  Step = 8,
  SoundOn = 9,
  SoundOff = 10,
  Volume = 11,
  TotalFrames = 16,
  TotalSeconds = 17,
  Seek = 26,
  OsdTime = 100,
  Capture = 101,
};

struct WorkState {
  std::vector<DiskState> disks;
  std::vector<ChannelState> channels;
};
std::vector<uint8_t> EncodeWorkState(const WorkState& w);
bool DecodeWorkState(std::span<const uint8_t> body, WorkState* w);

// A device's dial-in (Register): its id and text, the address and port to log in at, and the
// one-time token of that login.
struct Registration {
  std::string id;
  std::string text;
  std::string address;
  uint16_t port = 0;
  std::string token;
};
bool DecodeRegistration(std::span<const uint8_t> body, Registration* reg);

// The 40-byte stream header every simulated stream starts with; stream data frames follow as
// H.264 Annex B access units.
inline constexpr size_t kStreamHeaderSize = 40;
inline constexpr uint32_t kStreamHeaderMagic = 0x484D5344;  // bytes "DSMH"
struct StreamHeaderInfo {
  uint16_t version = 1;
  uint16_t video_codec = 1;  // 1 = H.264 Annex B
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 25;
  uint16_t audio_codec = 0;  // 0 = none
};
std::vector<uint8_t> EncodeStreamHeader(const StreamHeaderInfo& s);
bool DecodeStreamHeader(std::span<const uint8_t> bytes, StreamHeaderInfo* s);

// One client connection to a simulated device. A reader thread delivers pushed frames and the
// end of the connection; Request() waits for the reply with the same sequence number.
class Connection {
 public:
  using FrameFn = std::function<void(Frame&)>;
  using CloseFn = std::function<void()>;

  // Connects to a numeric IPv4 address within the timeout. nullptr and *error on failure.
  static std::unique_ptr<Connection> Open(const std::string& address, uint16_t port, std::chrono::milliseconds timeout,
                                          std::string* error);
  ~Connection();  // Close()
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader thread. on_frame gets every frame that answers no request, on_closed runs
  // once when the peer ends the connection or a read fails; neither runs after Close() has
  // begun. Both run on the reader thread and must return quickly.
  void Start(FrameFn on_frame, CloseFn on_closed);

  // Sends a request and waits for its reply. False on timeout or a closed connection.
  bool Request(Msg type, std::span<const uint8_t> body, Frame* reply, std::chrono::milliseconds timeout);
  // Queues one frame without waiting for an answer. False when the connection is closed.
  bool Send(Msg type, std::span<const uint8_t> body);

  // Ends the connection and the reader thread. Callable from any thread, the reader thread
  // included (then the thread ends on its own right after the callback returns).
  void Close();
  bool IsOpen() const;

  struct Impl;

 private:
  explicit Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Sends one line to the simulator's control port and returns the answer: its lines up to the
// closing "." line, joined with '\n' (the first is "ok ..." or "error ..."). Empty optional when
// the port does not answer in time.
std::optional<std::string> ControlRequest(const std::string& address, uint16_t port, const std::string& line,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace devsim
