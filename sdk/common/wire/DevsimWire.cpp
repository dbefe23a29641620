/*
 * Turns frames and their bodies into little-endian bytes and back, and carries them over TCP. A
 * frame is a fixed header followed by a body of the length it names; BodyWriter and BodyReader
 * build and take apart the bodies in a fixed field order, which each encoder and decoder pair must
 * share. Connection::Open connects on the caller's thread, Start hands the socket to a reader
 * thread, and Request matches replies to callers by sequence number. Frames that match no waiting
 * request go to the callback. ControlRequest is a separate line-based exchange with a context of
 * its own.
 */
#include "sdk/common/wire/DevsimWire.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <utility>  // before Boost.Asio 1.74, whose C++20 coroutine header needs it

#include <boost/asio.hpp>

#include "compat/bytes.h"

namespace devsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const char* StatusName(Status s) {
  switch (s) {
    case Status::Ok:
      return "ok";
    case Status::BadLogin:
      return "bad-login";
    case Status::NotSupported:
      return "not-supported";
    case Status::BadChannel:
      return "bad-channel";
    case Status::BadRequest:
      return "bad-request";
    case Status::NotLoggedIn:
      return "not-logged-in";
    case Status::Busy:
      return "busy";
    case Status::NoData:
      return "no-data";
    case Status::MakeResult:
      return "make-result";
  }
  // A status read off the wire can hold a number outside the enum, which ends up here.
  return "unknown";
}

// The offsets are the wire format: magic at 0, type at 4, status at 6, sequence at 8, length at
// 12. DecodeHeader must read the same ones.
void EncodeHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]) {
  compat::StoreLE32(out, h.magic);
  compat::StoreLE16(out + 4, h.type);
  compat::StoreLE16(out + 6, h.status);
  compat::StoreLE32(out + 8, h.seq);
  compat::StoreLE32(out + 12, h.length);
}

bool DecodeHeader(const uint8_t in[kFrameHeaderSize], FrameHeader* h) {
  h->magic = compat::LoadLE32(in);
  h->type = compat::LoadLE16(in + 4);
  h->status = compat::LoadLE16(in + 6);
  h->seq = compat::LoadLE32(in + 8);
  h->length = compat::LoadLE32(in + 12);
  // The fields are filled in even when the header is refused. The length limit is what lets
  // callers size a buffer from h->length.
  return h->magic == kFrameMagic && h->length <= kMaxBodySize;
}

std::vector<uint8_t> EncodeFrame(Msg type, Status status, uint32_t seq, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(kFrameHeaderSize + body.size());
  FrameHeader h;
  h.type = static_cast<uint16_t>(type);
  h.status = static_cast<uint16_t>(status);
  h.seq = seq;
  h.length = static_cast<uint32_t>(body.size());
  EncodeHeader(h, out.data());
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!body.empty()) std::memcpy(out.data() + kFrameHeaderSize, body.data(), body.size());
  return out;
}

// Appends a piece of any size and checks the header at the read position as soon as it is
// complete, before its body arrives. A refused header leaves no way to find the next frame, so the
// failure is permanent.
bool FrameParser::Feed(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // Drop consumed bytes before growing, so the buffer holds at most one frame and a piece.
  if (read_pos_ > 0 && read_pos_ >= buffer_.size() / 2) {
    // Erasing waits until about half the buffer is consumed, which keeps the copying in
    // proportion: with 60 of 100 bytes read, 40 move down.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_pos_));
    read_pos_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  if (buffer_.size() - read_pos_ >= kFrameHeaderSize) {
    FrameHeader h;
    if (!DecodeHeader(buffer_.data() + read_pos_, &h)) failed_ = true;
  }
  return !failed_;
}

// Call it until it returns nothing, since one Feed may complete several frames.
std::optional<Frame> FrameParser::Next() {
  if (failed_ || buffer_.size() - read_pos_ < kFrameHeaderSize) return std::nullopt;
  Frame f;
  if (!DecodeHeader(buffer_.data() + read_pos_, &f.header)) {
    failed_ = true;
    return std::nullopt;
  }
  // read_pos_ stays at the header, so the next call decodes it again once more bytes are in.
  if (buffer_.size() - read_pos_ - kFrameHeaderSize < f.header.length) return std::nullopt;
  const uint8_t* body = buffer_.data() + read_pos_ + kFrameHeaderSize;
  f.body.assign(body, body + f.header.length);
  read_pos_ += kFrameHeaderSize + f.header.length;
  // A following header is checked as soon as it is complete.
  if (buffer_.size() - read_pos_ >= kFrameHeaderSize) {
    FrameHeader next;
    // The frame already taken is still returned; the failure shows at the next Feed or Next.
    if (!DecodeHeader(buffer_.data() + read_pos_, &next)) failed_ = true;
  }
  return f;
}

BodyWriter& BodyWriter::U8(uint8_t v) {
  out_.push_back(v);
  return *this;
}
BodyWriter& BodyWriter::U16(uint16_t v) {
  uint8_t b[2];
  compat::StoreLE16(b, v);
  out_.insert(out_.end(), b, b + 2);
  return *this;
}
BodyWriter& BodyWriter::U32(uint32_t v) {
  uint8_t b[4];
  compat::StoreLE32(b, v);
  out_.insert(out_.end(), b, b + 4);
  return *this;
}
// The length prefix counts bytes and no terminator follows: "abc" becomes 3, 0, 0, 0 and then the
// three letters.
BodyWriter& BodyWriter::Str(const std::string& s) {
  U32(static_cast<uint32_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
BodyWriter& BodyWriter::Blob(std::span<const uint8_t> b) {
  U32(static_cast<uint32_t>(b.size()));
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

// Every read passes through here. The first one that does not fit clears ok_, and all later ones
// then fail too, so a decoder can read its fields in a row and test once at the end.
bool BodyReader::Take(size_t n, const uint8_t** p) {
  // Comparing n with the rest, instead of adding it to pos_, keeps a huge length such as
  // 0xFFFFFFF0 from overflowing.
  if (!ok_ || in_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  *p = in_.data() + pos_;
  pos_ += n;
  return true;
}
uint8_t BodyReader::U8() {
  const uint8_t* p = nullptr;
  return Take(1, &p) ? *p : 0;
}
uint16_t BodyReader::U16() {
  const uint8_t* p = nullptr;
  return Take(2, &p) ? compat::LoadLE16(p) : 0;
}
uint32_t BodyReader::U32() {
  const uint8_t* p = nullptr;
  return Take(4, &p) ? compat::LoadLE32(p) : 0;
}
// A failed read and a string of length zero both give an empty result; ok() tells them apart. The
// length is checked against the body before anything is allocated.
std::string BodyReader::Str() {
  const uint32_t n = U32();
  const uint8_t* p = nullptr;
  if (!Take(n, &p)) return {};
  return std::string(reinterpret_cast<const char*>(p), n);
}
std::vector<uint8_t> BodyReader::Blob() {
  const uint32_t n = U32();
  const uint8_t* p = nullptr;
  if (!Take(n, &p)) return {};
  return std::vector<uint8_t>(p, p + n);
}

std::vector<uint8_t> EncodeDeviceInfo(const DeviceInfo& d) {
  BodyWriter w;
  w.U32(d.session).U32(d.device_type).Str(d.serial).Str(d.name);
  w.U8(d.analog_channels).U8(d.analog_start).U8(d.ip_channels).U8(d.ip_start);
  w.U8(d.alarm_in).U8(d.alarm_out).U8(d.disks).U8(d.talk_codec);
  return std::move(w.bytes());
}

// A short body leaves zeros and empty strings in the fields it did not reach, so *d is meaningful
// only when the result is true.
bool DecodeDeviceInfo(std::span<const uint8_t> body, DeviceInfo* d) {
  BodyReader r(body);
  d->session = r.U32();
  d->device_type = r.U32();
  d->serial = r.Str();
  d->name = r.Str();
  d->analog_channels = r.U8();
  d->analog_start = r.U8();
  d->ip_channels = r.U8();
  d->ip_start = r.U8();
  d->alarm_in = r.U8();
  d->alarm_out = r.U8();
  d->disks = r.U8();
  d->talk_codec = r.U8();
  return r.ok();
}

void PutTime(BodyWriter& w, const WireTime& t) {
  w.U32(t.year).U32(t.month).U32(t.day).U32(t.hour).U32(t.minute).U32(t.second);
}

// The values are taken as they come, without a range check; TimeToSeconds does that.
WireTime GetTime(BodyReader& r) {
  WireTime t;
  t.year = r.U32();
  t.month = r.U32();
  t.day = r.U32();
  t.hour = r.U32();
  t.minute = r.U32();
  t.second = r.U32();
  return t;
}

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at its end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since the first of March; the 153 / 5 fraction spreads the 31 and 30 day months.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For y 1970, m 1, d 1: the shifted year is 1969, era 4, yoe 369, doy 306 and doe 135080. 4 *
  // 146097 + 135080 is 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

// Gives -1 for a time that does not exist. No valid time can give that value, because years before
// 1970 are refused.
int64_t TimeToSeconds(const WireTime& t) {
  // February is allowed 29 days here; the leap year test below refuses the 29th in other years.
  static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays, so this order has to stay.
  if (t.year < 1970 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] ||
      t.hour > 23 || t.minute > 59 || t.second > 59)
    return -1;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.month == 2 && t.day == 29 && !leap) return -1;
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The inverse of TimeToSeconds for the times that one accepts. The date part undoes DaysFromCivil
// step by step.
WireTime SecondsToTime(int64_t seconds) {
  int64_t z = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates towards zero. For -1 it gives day 0 and remainder -1, corrected to day -1
  // and second 86399.
  if (rem < 0) {
    rem += 86400;
    --z;
  }
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days already passed in the era, so that dividing by 365 gives the year; doe
  // 135080 gives 134991 / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March, 0 to 11: doy 306 gives 10, which is January below.
  const unsigned mp = (5 * doy + 2) / 153;
  WireTime t;
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February get back the year that the March-based count took from them.
  t.year = static_cast<uint32_t>(static_cast<int64_t>(yoe) + era * 400 + (t.month <= 2));
  t.hour = static_cast<uint32_t>(rem / 3600);
  t.minute = static_cast<uint32_t>(rem % 3600 / 60);
  t.second = static_cast<uint32_t>(rem % 60);
  return t;
}

// Each list is preceded by its count, with the disks first.
std::vector<uint8_t> EncodeWorkState(const WorkState& ws) {
  BodyWriter w;
  w.U32(static_cast<uint32_t>(ws.disks.size()));
  for (const auto& d : ws.disks) w.U32(d.capacity_mb).U32(d.free_mb).U32(d.state);
  w.U32(static_cast<uint32_t>(ws.channels.size()));
  for (const auto& c : ws.channels) w.U16(c.channel).U8(c.recording).U8(c.signal).U32(c.bitrate);
  return std::move(w.bytes());
}

bool DecodeWorkState(std::span<const uint8_t> body, WorkState* ws) {
  BodyReader r(body);
  const uint32_t disks = r.U32();
  // The count sizes the vector before any entry is read, so it is bounded first. A refusal here or
  // at the channels leaves *ws partly changed.
  if (disks > 256) return false;
  ws->disks.resize(disks);
  for (auto& d : ws->disks) {
    d.capacity_mb = r.U32();
    d.free_mb = r.U32();
    d.state = r.U32();
  }
  const uint32_t channels = r.U32();
  if (channels > 1024) return false;
  ws->channels.resize(channels);
  for (auto& c : ws->channels) {
    c.channel = r.U16();
    c.recording = r.U8();
    c.signal = r.U8();
    c.bitrate = r.U32();
  }
  // Entries beyond the end of a short body were filled with zeros; this is where that is noticed.
  return r.ok();
}

// On failure *out is empty, so a caller never sees part of a list. A count above max_count is
// refused, not cut down.
bool DecodeRecordings(std::span<const uint8_t> body, uint32_t max_count, std::vector<RecordingInfo>* out,
                      uint32_t* more) {
  BodyReader r(body);
  out->clear();
  const uint32_t count = r.U32();
  if (!r.ok() || count > max_count) return false;
  // Each record takes at least 60 bytes, so the body bounds the count the loop can reach.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    // The 60 bytes are 4 for the length of an empty name, 24 for each of the two times and 4 each
    // for size and type.
    RecordingInfo rec;
    rec.name = r.Str();
    rec.start = GetTime(r);
    rec.end = GetTime(r);
    rec.size = r.U32();
    rec.type = r.U32();
    out->push_back(std::move(rec));
  }
  // With a null pointer the trailing number is not read, so a body that lacks it still passes.
  if (more) *more = r.U32();
  if (r.ok()) return true;
  out->clear();
  return false;
}

bool DecodeAlarm(std::span<const uint8_t> body, AlarmEvent* alarm) {
  BodyReader r(body);
  alarm->kind = r.U32();
  alarm->index = r.U32();
  alarm->on = r.U8() != 0;
  return r.ok();
}

bool DecodeRegistration(std::span<const uint8_t> body, Registration* reg) {
  BodyReader r(body);
  reg->id = r.Str();
  reg->text = r.Str();
  reg->address = r.Str();
  reg->port = r.U16();
  reg->token = r.Str();
  return r.ok();
}

std::vector<uint8_t> EncodeStreamHeader(const StreamHeaderInfo& s) {
  // Bytes of the header beyond the fields written below stay zero.
  std::vector<uint8_t> out(kStreamHeaderSize, 0);
  compat::StoreLE32(out.data(), kStreamHeaderMagic);
  compat::StoreLE16(out.data() + 4, s.version);
  compat::StoreLE16(out.data() + 6, s.video_codec);
  compat::StoreLE16(out.data() + 8, s.width);
  compat::StoreLE16(out.data() + 10, s.height);
  compat::StoreLE16(out.data() + 12, s.fps);
  compat::StoreLE16(out.data() + 14, s.audio_codec);
  return out;
}

bool DecodeStreamHeader(std::span<const uint8_t> bytes, StreamHeaderInfo* s) {
  // The size is tested before the magic is loaded, and *s is left untouched on refusal.
  if (bytes.size() < kStreamHeaderSize || compat::LoadLE32(bytes.data()) != kStreamHeaderMagic) return false;
  s->version = compat::LoadLE16(bytes.data() + 4);
  s->video_codec = compat::LoadLE16(bytes.data() + 6);
  s->width = compat::LoadLE16(bytes.data() + 8);
  s->height = compat::LoadLE16(bytes.data() + 10);
  s->fps = compat::LoadLE16(bytes.data() + 12);
  s->audio_codec = compat::LoadLE16(bytes.data() + 14);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Connection: one io_context per connection, run by its reader thread. Writes are posted to it,
// so the socket is only ever touched on that thread.

struct Connection::Impl : std::enable_shared_from_this<Connection::Impl> {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  std::thread thread;
  std::array<uint8_t, kFrameHeaderSize> header_bytes{};
  // The frame being read; its body is the target of the pending read, so it must not be resized
  // meanwhile.
  Frame incoming;
  std::deque<std::vector<uint8_t>> write_queue;  // reader thread only

  std::mutex lock;
  std::condition_variable replies_changed;
  bool open = false;                                 // guarded by lock
  bool closing = false;                              // guarded by lock: Close() began, no more callbacks
  uint32_t next_seq = 1;                             // guarded by lock
  // The value is empty until the reply arrives. Request adds and removes the entry, and Deliver
  // fills it.
  std::map<uint32_t, std::optional<Frame>> pending;  // guarded by lock: requests awaiting replies
  FrameFn on_frame;                                  // set before the thread starts, read on the reader thread only
  CloseFn on_closed;                                 // same

  void ReadHeader() {
    // The handlers hold a reference, so the buffers they read into outlive the pending operation.
    auto self = shared_from_this();
    asio::async_read(socket, asio::buffer(header_bytes), [self](boost::system::error_code ec, size_t) {
      // A bad header ends the connection just as a socket error does, since the start of the next
      // frame is unknown.
      if (ec || !DecodeHeader(self->header_bytes.data(), &self->incoming.header)) return self->Fail();
      self->incoming.body.resize(self->incoming.header.length);
      if (self->incoming.header.length == 0) return self->Deliver();
      asio::async_read(self->socket, asio::buffer(self->incoming.body), [self](boost::system::error_code ec2, size_t) {
        if (ec2) return self->Fail();
        self->Deliver();
      });
    });
  }

  // Routes a complete frame to the waiting Request or to on_frame, then starts the next read. The
  // callback runs without the lock, so it may call Send or Close. It must copy what it wants to
  // keep, and while it runs no further frame or reply is read.
  void Deliver() {
    bool is_reply = false;
    bool closing_now = false;
    {
      std::lock_guard<std::mutex> g(lock);
      closing_now = closing;
      // Sequence 0 marks frames that answer nothing. A reply that comes after its request timed
      // out is no longer in the map and goes to on_frame.
      auto it = incoming.header.seq != 0 ? pending.find(incoming.header.seq) : pending.end();
      if (it != pending.end()) {
        it->second = std::move(incoming);
        incoming = Frame{};
        is_reply = true;
      }
    }
    if (is_reply) {
      replies_changed.notify_all();
    } else if (!closing_now && on_frame) {
      // Pushed frames (the stream path) are handed over in place: the buffer is reused for the
      // next frame instead of allocated again.
      on_frame(incoming);
    }
    ReadHeader();
  }

  void Fail() {
    bool notify = false;
    {
      std::lock_guard<std::mutex> g(lock);
      // Read before open is cleared, so on_closed is called at most once, and not for an end that
      // Close() began.
      notify = open && !closing;
      open = false;
    }
    // Requests still waiting see that open is false and return without a reply.
    replies_changed.notify_all();
    boost::system::error_code ignored;
    socket.close(ignored);
    if (notify && on_closed) on_closed();
  }

  void Write(std::vector<uint8_t> bytes) {
    write_queue.push_back(std::move(bytes));
    // One async_write may run at a time, or the bytes of two frames could mix. A size above 1
    // means a write is under way, and its handler goes on with the queue.
    if (write_queue.size() == 1) WriteNext();
  }

  void WriteNext() {
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(write_queue.front()), [self](boost::system::error_code ec, size_t) {
      if (ec) {
        self->write_queue.clear();
        return;  // the read side reports the end of the connection
      }
      // The entry is removed only now because the running write was using its bytes.
      self->write_queue.pop_front();
      if (!self->write_queue.empty()) self->WriteNext();
    });
  }
};

// Connects within the timeout by running the context on the calling thread. Nothing is read until
// Start is called.
std::unique_ptr<Connection> Connection::Open(const std::string& address, uint16_t port,
                                             std::chrono::milliseconds timeout, std::string* error) {
  auto impl = std::make_shared<Impl>();
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) {
    if (error) *error = "connect: not a numeric address: " + address;
    return nullptr;
  }
  bool done = false;
  boost::system::error_code connect_ec = asio::error::timed_out;
  impl->socket.async_connect(tcp::endpoint(ip, port), [&](boost::system::error_code e) {
    done = true;
    connect_ec = e;
  });
  impl->ioc.run_for(timeout);
  if (!done) {
    impl->socket.close(ec);
    impl->ioc.restart();
    // The handler writes to the locals above by reference, so it has to run before this function
    // returns.
    impl->ioc.run_for(std::chrono::milliseconds(100));  // lets the cancelled handler finish
    if (error) *error = "connect: timed out";
    return nullptr;
  }
  if (connect_ec) {
    if (error) *error = "connect: " + connect_ec.message();
    return nullptr;
  }
  impl->socket.set_option(tcp::no_delay(true), ec);
  // The context stopped when it ran out of work; without a restart, run() on the reader thread
  // would return at once.
  impl->ioc.restart();
  impl->open = true;
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Connection::~Connection() {
  Close();
}

// Call it once: assigning a new thread over a joinable one ends the process. The callbacks run on
// the reader thread.
void Connection::Start(FrameFn on_frame, CloseFn on_closed) {
  impl_->on_frame = std::move(on_frame);
  impl_->on_closed = std::move(on_closed);
  auto impl = impl_;
  // The thread holds the state alive, so Close() on the reader thread may detach it safely.
  impl->thread = std::thread([impl] {
    // Keeps run() going after a lost connection, when no read is pending, so that the thread waits
    // for the stop from Close().
    auto guard = asio::make_work_guard(impl->ioc);
    asio::post(impl->ioc, [impl] { impl->ReadHeader(); });
    impl->ioc.run();
    // The socket is closed by now: let the cancelled operations finish, so that the handlers
    // holding this state let go of it.
    impl->ioc.restart();
    impl->ioc.poll();
  });
}

// Blocks until the reply, the end of the connection or the timeout. True means that a reply came,
// whatever its status says. Called from on_frame it would wait out its timeout, because the reply
// can be read only by the thread that is waiting.
bool Connection::Request(Msg type, std::span<const uint8_t> body, Frame* reply, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(impl_->lock);
  if (!impl_->open || impl_->closing) return false;
  const uint32_t seq = impl_->next_seq++;
  // After 0xFFFFFFFF the counter wraps to 0, which is kept for frames without a reply.
  if (impl_->next_seq == 0) impl_->next_seq = 1;
  // Registers the request before it is sent, so its reply finds the entry.
  impl_->pending[seq];
  // Queued under the lock, so it is ahead of the stop that Close() queues.
  auto impl = impl_;
  asio::post(impl->ioc,
             [impl, bytes = EncodeFrame(type, Status::Ok, seq, body)]() mutable { impl->Write(std::move(bytes)); });
  const bool answered =
      impl_->replies_changed.wait_for(g, timeout, [&] { return impl_->pending[seq].has_value() || !impl_->open; });
  // Removes the entry on success, timeout and loss alike; a reply that arrived just before the end
  // still counts.
  auto node = impl_->pending.extract(seq);
  if (!answered || !node.mapped().has_value()) return false;
  if (reply) *reply = std::move(*node.mapped());
  return true;
}

// True means queued, not sent; a write that fails later is not reported to this caller.
bool Connection::Send(Msg type, std::span<const uint8_t> body) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (!impl_->open || impl_->closing) return false;
  auto impl = impl_;
  asio::post(impl->ioc,
             [impl, bytes = EncodeFrame(type, Status::Ok, 0, body)]() mutable { impl->Write(std::move(bytes)); });
  return true;
}

// Ends the connection and may be called again. From another thread it waits for the reader to
// finish, so callbacks are over when it returns; from a callback it cannot wait.
void Connection::Close() {
  if (!impl_) return;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    first = !impl_->closing;
    impl_->closing = true;
    impl_->open = false;
  }
  impl_->replies_changed.notify_all();
  auto impl = impl_;
  if (!impl->thread.joinable()) {
    // Never started, or already closed: no thread runs the context, so nothing may be queued
    // on it (a queued handler would keep the state alive for ever).
    if (first) {
      boost::system::error_code ignored;
      impl->socket.close(ignored);
    }
    return;
  }
  if (first) {
    // Posted because the socket belongs to the reader thread. The stop is needed as well, since
    // the work guard would keep run() going.
    asio::post(impl->ioc, [impl] {
      boost::system::error_code ignored;
      impl->socket.shutdown(tcp::socket::shutdown_both, ignored);
      impl->socket.close(ignored);
      impl->ioc.stop();
    });
  }
  // A thread cannot join itself, so a call from a callback lets it go instead.
  if (impl->thread.get_id() == std::this_thread::get_id()) {
    impl->thread.detach();
  } else {
    impl->thread.join();
  }
}

// Turns true in Open, before Start. A lost peer is noticed only once the reader's read fails.
bool Connection::IsOpen() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->open;
}

// Sends one line and collects the answer on the caller's thread. The timeout covers connecting,
// writing and reading together, and an answer without its closing line is dropped.
std::optional<std::string> ControlRequest(const std::string& address, uint16_t port, const std::string& line,
                                          std::chrono::milliseconds timeout) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::nullopt;
  // Every answer is a run of lines closed by a line holding a single ".".
  std::string answer;
  bool complete = false;
  asio::streambuf buf;
  const std::string request = line + "\n";
  std::function<void()> read_line = [&] {
    asio::async_read_until(socket, buf, '\n', [&](boost::system::error_code e, size_t n) {
      if (e) return;
      std::string l(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
      // The buffer may already hold the following lines, so just the n bytes of this one are
      // removed.
      buf.consume(n);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l == ".") {
        complete = true;
        // No new read is started, so the context runs out of work and run_for returns before the
        // timeout.
        return;
      }
      // Newlines go between lines only: "a", "b" and "." give "a" and "b" with one newline between
      // them.
      if (!answer.empty()) answer += '\n';
      answer += l;
      read_line();
    });
  };
  socket.async_connect(tcp::endpoint(ip, port), [&](boost::system::error_code e) {
    if (e) return;
    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code e2, size_t) {
      if (!e2) read_line();
    });
  });
  ioc.run_for(timeout);
  if (!complete) return std::nullopt;
  return answer;
}

}  // namespace devsim
