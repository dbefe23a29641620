#pragma once
// The device server: one connection of a simulated device's wire protocol (PROTOCOL.md). A new
// connection logs in or opens a channel (stream, playback, download, talk, alarm, serial, text)
// and stays that kind until it closes; a command connection takes the session's requests. Each
// message type has its handler, found in a table of the connection's kind. Runs on the network
// thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "sdk/common/media/MediaFormat.h"
#include "sdk/common/wire/DevsimWire.h"
#include "testbed/devsim/Clips.h"
#include "testbed/devsim/SimDevice.h"
#include "testbed/devsim/Simulator.h"

namespace devsim {

enum class ConnKind { New, Command, Stream, Talk, Alarm, Playback, Download, Serial, Text };

struct ServerConn : std::enable_shared_from_this<ServerConn> {
  ServerConn(Simulator::Impl* s, Device* d, boost::asio::ip::tcp::socket sock)
      : sim(s), dev(d), socket(std::move(sock)), timer(socket.get_executor()) {}
  Simulator::Impl* sim;
  Device* dev;
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  std::array<uint8_t, kFrameHeaderSize> header_bytes{};
  Frame incoming;
  std::deque<std::vector<uint8_t>> write_queue;
  bool closed = false;
  bool close_after_write = false;
  ConnKind kind = ConnKind::New;
  uint32_t session = 0;
  int channel = 0;
  int sub = 0;
  std::shared_ptr<const Clip> clip;
  size_t frame_index = 0;
  uint64_t frames_sent = 0;     // time stamps of the stream's frames count from its first
  sdkmedia::FrameInfo picture;  // size and rate the stream's frames announce
  std::chrono::milliseconds frame_interval{40};
  // Playback: the file, where in it the picture is (seconds from its start) and how it runs.
  RecordingInfo recording;
  int64_t recording_start_s = 0;
  int64_t recording_seconds = 0;
  double position_s = 0;
  bool playing = false;
  bool paused = false;
  int speed_exponent = 0;  // the rate is 2^speed_exponent

  void Start() { ReadHeader(); }
  void ReadHeader();
  void Write(std::vector<uint8_t> bytes);
  void WriteNext();
  void Reply(const Frame& req, Status status, std::span<const uint8_t> body = {}) {
    Write(EncodeFrame(req.type(), status, req.header.seq, body));
  }
  // The reply after delay_ms (at once for 0): a fault that holds the answer back.
  void ReplyAfter(const Frame& req, uint32_t delay_ms, Status status, std::vector<uint8_t> body);
  void Push(Msg type, std::span<const uint8_t> body) { Write(EncodeFrame(type, Status::Ok, 0, body)); }
  void Close();
  void Tick();

  // A request, by the connection's kind and the message's type.
  void Handle(const Frame& f);
  // A handler of one message type; r reads the body after what the dispatch read.
  using Handler = void (ServerConn::*)(const Frame& f, BodyReader& r);

  // Login and the opens of a new connection.
  void HandleNew(const Frame& f, BodyReader& r);
  void Login(const Frame& f, BodyReader& r);
  void OpenStream(const Frame& f, BodyReader& r);
  void OpenPlayback(const Frame& f, BodyReader& r);
  void OpenSerial(const Frame& f, BodyReader& r);
  void OpenTalk(const Frame& f, BodyReader& r);
  void OpenAlarm(const Frame& f, BodyReader& r);
  void OpenText(const Frame& f, BodyReader& r);
  // Makes the connection a stream of the clip: the reply, the stream header, then the frames.
  void AnswerStreamOpen(const Frame& f, int ch, int s, std::shared_ptr<const Clip> c);
  void SendDownload(const Frame& f, const std::string& name);
  void StartPlayback(const Frame& f, const RecordingInfo& found, int64_t begin_s);
  void SendStreamHeader(const StreamConfig& sc);

  // The requests of a command connection.
  void Logout(const Frame& f, BodyReader& r);
  void KeepAlive(const Frame& f, BodyReader& r);
  void FindFiles(const Frame& f, BodyReader& r);
  void FindLog(const Frame& f, BodyReader& r);
  void GetConfig(const Frame& f, BodyReader& r);
  void SetConfig(const Frame& f, BodyReader& r);
  void GetWorkState(const Frame& f, BodyReader& r);
  void Ptz(const Frame& f, BodyReader& r);
  void Preset(const Frame& f, BodyReader& r);
  void Capture(const Frame& f, BodyReader& r);
  void Record(const Frame& f, BodyReader& r);
  void DeviceControl(const Frame& f, BodyReader& r);
  void Sound(const Frame& f, BodyReader& r);
  void KeyFrame(const Frame& f, BodyReader& r);
  // The fault set on the block (or on its every channel), null when none.
  const BlockFault* FaultOf(uint32_t cmd, int32_t ch) const;
  bool BlockChannelOk(int ch) const;
  std::vector<uint8_t> ReadBlock(uint32_t cmd, int32_t ch, uint32_t size, const BlockFault* fault);
  void SetWithFault(const Frame& f, const BlockFault& fault, uint32_t cmd, int32_t ch, std::vector<uint8_t> bytes);
  bool XmSetCommand(const Frame& f, uint32_t cmd, const std::vector<uint8_t>& bytes);
  void ReplyPicture(const Frame& f);

  // The requests of a playback connection.
  void HandlePlayback(const Frame& f, BodyReader& r);
  bool MovePlayback(PlaybackAction action, uint32_t value);
  Status QueryPlayback(PlaybackAction action, const WireTime& t, uint32_t* out, WireTime* out_time);

  void Log(const std::string& line);
};

}  // namespace devsim
