// Record files on the device: search, playback and download.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "compat/atomicfile.h"
#include "compat/systemtime.h"
#include "sdk/DHPlugin/DHPluginCore.h"
#include "sdk/DHPlugin/DhReplies.h"
#include "sdk/common/media/MediaFormat.h"
#if CORVEL_PLUGIN_TA
#include "sdk/common/player/PlayerEngine.h"
#endif

using namespace dhplugin;

namespace {

// The playback control codes of the interface.
constexpr LONG kPlayNormal = 4096, kPlayPause = 4097, kPlayFast = 4098, kPlaySlow = 4099, kPlayStop = 4102,
               kPlaySeek = 4104;
// The TA make's further codes.
constexpr LONG kPlayFrame = 4100, kPlayPosition = 4103, kPlaySetVolume = 4105, kPlayGetVolume = 4112,
               kPlaySoundOn = 4113, kPlaySoundOff = 4114;

#if CORVEL_PLUGIN_TA
// The TA build draws a playback without a data callback into its window through a player port.
sdkplayer::Engine& TheEngine() {
  // One engine serves the whole process and is built on the first call, so a program that draws no
  // playback does not create it.
  static sdkplayer::Engine engine(sdkmedia::Make::kDH, 257);
  // A static initialiser runs once, so the pool is set on the first call and later calls leave it
  // alone.
  static const bool pooled = (engine.SetPool(256, {}), true);
  (void)pooled;
  return engine;
}

// The playback callback of a drawn playback: the block to its port (user = the port number).
LONG COMPAT_STDCALL DrawToPort(LONG, LONG type, const BYTE* data, LONG length, intptr_t user) {
  // Header blocks are dropped here because OpenDrawPort has already opened the stream with its own
  // header. Feeding the header again would put it into the port as if it were picture data.
  if (type != kPluginDataStream || !data || length <= 0) return 1;
  // The port is looked up anew for each block. If it is gone, the block is dropped and the
  // connection goes on undisturbed.
  if (auto port = TheEngine().Get(static_cast<LONG>(user)))
    port->InputData(std::span<const uint8_t>(data, static_cast<size_t>(length)));
  return 1;
}

// A port playing into the window, or -1.
LONG OpenDrawPort(HWND window) {
  // The port is made ready before a connection exists, so the first block that arrives finds an
  // open stream. If opening or playing fails, the number goes back to the engine and the caller
  // has nothing to clean up.
  LONG number = -1;
  if (!TheEngine().GetPort(&number)) return -1;
  auto port = TheEngine().Get(number);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kDH, {});
  if (!port || !port->OpenStream(header, 2 * 1024 * 1024) || !port->Play(window)) {
    TheEngine().FreePort(number);
    return -1;
  }
  return number;
}

// A negative number means no port was opened, which lets EndPlayback call this for playbacks with
// a data callback too. The number is freed even when Get finds no port behind it.
void CloseDrawPort(LONG number) {
  if (number < 0) return;
  if (auto port = TheEngine().Get(number)) {
    port->Stop();
    port->CloseStream();
  }
  TheEngine().FreePort(number);
}
#endif

// A missing time becomes a default WireTime. FilePlay relies on this, as it opens by name and
// passes no span.
devsim::WireTime Wire(const SYSTEMTIME* t) {
  if (!t) return {};
  return compat::TimeFieldsOf<devsim::WireTime>(*t);
}

// The kind is checked so that a download handle given to a playback function counts as unknown,
// and the other way round. The shared pointer keeps the channel alive for the caller even if
// another thread closes the handle meanwhile.
std::shared_ptr<Channel> FindOf(LONG handle, Channel::Kind kind) {
  auto ch = FindChannel(handle);
  return ch && ch->kind == kind ? ch : nullptr;
}

// One control request on a playback's own connection: the value it answers.
bool Control(Channel& ch, devsim::PlaybackAction action, uint32_t value, const devsim::WireTime& time,
             devsim::Frame* reply = nullptr) {
  // The body has the same layout for each action: action, value, time. Actions that need no value
  // or time send 0 and a default time in their place.
  devsim::BodyWriter w;
  w.U32(static_cast<uint32_t>(action)).U32(value);
  devsim::PutTime(w, time);
  devsim::Frame r;
  // A failed request is told apart by the connection: still open means that no answer came in
  // time, closed means that the network failed. The comparison with 0 turns the result of Fail
  // into this function's bool.
  if (!ch.conn->Request(devsim::Msg::PlaybackControl, w.bytes(), &r, kRequestTimeout))
    return Fail(ch.conn->IsOpen() ? kDHErrorTimeout : kDHErrorNetwork) != 0;
  if (r.status() != devsim::Status::Ok) return Fail(ErrorOf(r.status())) != 0;
  // The caller's frame is filled after the status check, so a refused request leaves it untouched.
  if (reply) *reply = std::move(r);
  return Succeed() != 0;
}

// A control's value; 0 when the answer lacks it.
uint32_t ValueOf(const devsim::Frame& reply) {
  uint32_t value = 0;
  dhreply::ReadValue(reply.body, &value);
  return value;
}

// The device's files of the channel in the span, as records of the interface.
bool SearchFiles(LONG login, LONG channel, LONG type, const SYSTEMTIME* from, const SYSTEMTIME* to,
                 std::vector<TPluginFindRecord>* out) {
  // The order of the fields is the wire format: channel, type, start, end. FindFile,
  // FilePlayByTime and GetFileByTime all search through here.
  devsim::BodyWriter w;
  w.I32(channel).U32(static_cast<uint32_t>(type));
  devsim::PutTime(w, Wire(from));
  devsim::PutTime(w, Wire(to));
  devsim::Frame reply;
  if (!Call(login, devsim::Msg::FindFiles, w.bytes(), &reply)) return false;
  // An answer that arrived but cannot be read as recordings is reported as a device error, unlike
  // a failed call, which returns without setting a further error here.
  if (!dhreply::ReadRecordings(reply.body, out)) return Fail(kDHErrorDevice) != 0;
  return true;
}

// Ends a playback's connection and callbacks, then its drawing port.
void EndPlayback(Channel& ch) {
  // The connection must end first, because its handler may still pass blocks to DrawToPort.
  // Closing the port before it would take the port away under a running playback.
  CloseData(ch);
#if CORVEL_PLUGIN_TA
  CloseDrawPort(ch.player_port);
  // With the number reset, a second call finds nothing left to close and cannot free a port that
  // has since been given to another playback.
  ch.player_port = -1;
#endif
}

// Opens a playback of the login (mode 1 by name, 2 by time) and starts it.
// start_s: where the played recording starts (seconds since 1970), for seeks in percent.
LONG OpenPlayback(LONG login_id, uint32_t mode, const std::string& name, LONG channel, const SYSTEMTIME* from,
                  const SYSTEMTIME* to, int64_t start_s, TPluginPlaybackCallback callback, intptr_t user, HWND window) {
  auto login = FindLogin(login_id);
  if (!login) return FailHandle(kDHErrorBadHandle);
  // The TA build answers -1 for no handle, the others 0. This value is returned where Attach or
  // Control has already failed, so that no new error replaces theirs.
  const LONG failed = kTA ? -1 : 0;
  auto ch = std::make_shared<Channel>();
  ch->kind = Channel::Kind::Playback;
  ch->id = NextId();
  ch->login = login_id;
  ch->channel = channel;
  ch->start_s = start_s;
  // The target is set before the connection is attached, so that frames arriving at once already
  // have somewhere to go.
  if (callback) ch->playback.Set(PlaybackTarget{callback, user});
#if CORVEL_PLUGIN_TA
  // A caller's callback takes precedence: when one is given, the window is ignored and no port is
  // opened. With neither, the playback runs without a target.
  if (!callback && window) {
    ch->player_port = OpenDrawPort(window);
    if (ch->player_port < 0) return FailHandle(kDHErrorDevice);
    ch->playback.Set(PlaybackTarget{&DrawToPort, ch->player_port});
  }
#else
  (void)window;
#endif
  devsim::BodyWriter w;
  // The open request carries session, mode, name, channel, start and end in that order, whatever
  // the mode. Opening by name sends default times, opening by time an empty name.
  w.U32(login->info.session).U32(mode).Str(name).I32(channel);
  devsim::PutTime(w, Wire(from));
  devsim::PutTime(w, Wire(to));
  // The channel owns the connection, so a handler holding a shared pointer to the channel would
  // form a circle that keeps both alive. With a weak one, frames that arrive after the channel is
  // gone are dropped.
  std::weak_ptr<Channel> weak = ch;
  devsim::Frame reply;
  ch->conn = Attach(
      *login, devsim::Msg::PlaybackOpen, w.bytes(),
      [weak](devsim::Frame& f) {
        auto c = weak.lock();
        if (!c) return;
        if (f.type() == devsim::Msg::StreamData) {
          c->playback.Invoke([&](const PlaybackTarget& t) {
            t.callback(c->id, kPluginDataStream, f.body.data(), static_cast<LONG>(f.body.size()), t.user);
          });
        } else if (f.type() == devsim::Msg::StreamHeader) {
          // The header handed on is built here and does not come from the frame, whose body is not
          // used. It is the same for all playbacks, so one static copy serves them.
          static const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kDH, {});
          c->playback.Invoke([&](const PlaybackTarget& t) {
            t.callback(c->id, kPluginDataHeader, header.data(), static_cast<LONG>(header.size()), t.user);
          });
        }
      },
      &reply);
  // A drawing port may already be open at this point, so the failure path has to go through
  // EndPlayback to give it back.
  if (!ch->conn) {
    EndPlayback(*ch);
    return failed;
  }
  // An answer without them leaves the length and frames unknown (0).
  uint32_t seconds = 0, frames = 0;
  dhreply::ReadPlaybackOpen(reply.body, &seconds, &frames);
  ch->length_s = seconds;
  ch->frames = frames;
  // Opening does not start the playback; that takes a request of its own. Until it succeeds the
  // handle is not in the channel table, so a failure leaves nothing there. The callback can
  // already run with the new id before this function has returned it.
  if (!Control(*ch, devsim::PlaybackAction::Start, 0, {})) {
    EndPlayback(*ch);
    return failed;
  }
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  m.channels[ch->id] = ch;
  return Succeed(ch->id);
}

// Closes a playback or download handle.
LONG CloseHandle(LONG handle, Channel::Kind kind) {
  std::shared_ptr<Channel> ch;
  {
    // Finding, checking and erasing happen under one lock, so of two threads closing the same
    // handle one gets the channel and the other a bad handle error. EndPlayback runs after the
    // lock is released, so other calls are not held up while the connection closes.
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    auto it = m.channels.find(handle);
    if (it == m.channels.end() || it->second->kind != kind) return Fail(kDHErrorBadHandle);
    ch = it->second;
    m.channels.erase(it);
  }
  EndPlayback(*ch);
  return Succeed();
}

// Seeks a playback to a percentage of its recording.
LONG SeekPercent(Channel& ch, LONG percent) {
  if (percent < 0 || percent > 100) return Fail(kDHErrorParameter);
  // The product is widened to 64 bits and divided last, so the fraction is cut off only once. A
  // recording of 600 seconds starting at second 1000 is sought at 50 percent to 1000 + 600 * 50 /
  // 100 = 1300. If the length is unknown (0), any percentage leads to the start.
  const int64_t at = ch.start_s + static_cast<int64_t>(ch.length_s) * percent / 100;
  return Control(ch, devsim::PlaybackAction::Seek, 0, devsim::SecondsToTime(at)) ? Succeed() : 0;
}

// The TA make's record codes: 2 to 5 are the device's record types 1 to 4, anything else (1)
// every file.
LONG TaDeviceType(LONG code) {
  // Code 2 gives 1 and code 5 gives 4, while 1, 6 or a negative code gives 255, the type that
  // FilePlayByTime also searches with.
  return code >= 2 && code <= 5 ? code - 1 : 255;
}

// Seconds since 1970, the unit in which Channel keeps start_s and SeekPercent reckons.
int64_t StartOf(const TPluginFindRecord& rec) {
  return devsim::TimeToSeconds(Wire(&rec.Start));
}

// One piece of a download: the file is written beside its target and takes its place once whole.
void DeliverDownload(Channel& ch, devsim::Frame& f) {
  // The header frame carries the size of the whole file. Completion is judged by this number
  // alone, so data is not accepted until it is known.
  if (f.type() == devsim::Msg::StreamHeader) {
    uint32_t total = 0;
    if (dhreply::ReadValue(f.body, &total)) ch.total = total;
    return;
  }
  if (f.type() != devsim::Msg::StreamData || ch.done || ch.failed || ch.total == 0) return;
  ch.out.write(reinterpret_cast<const char*>(f.body.data()), static_cast<std::streamsize>(f.body.size()));
  // A failed write, for example on a full disk, marks the download as failed. Later blocks are
  // then skipped, as a file with a gap would otherwise reach its full count.
  if (!ch.out) {
    ch.failed = true;
    return;
  }
  ch.received += static_cast<uint32_t>(f.body.size());
  // With a total of 1000, blocks of 600 and 400 bring the count to 600 and then 1000, and the
  // second one goes on to finish the file.
  if (ch.received < ch.total) return;
  // Closing writes out what is still buffered and releases the file, which Windows needs before it
  // can be renamed.
  ch.out.close();
  std::error_code ec;
  // The overload with an error code is used so that a failed rename sets a flag and throws no
  // exception out of the connection's handler.
  std::filesystem::rename(ch.part, ch.target, ec);
  if (ec) {
    ch.failed = true;
  } else {
    ch.done = true;
  }
}

}  // namespace

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindFile)(LONG login, LONG channel, LONG fileType, intptr_t,
                                                                const SYSTEMTIME* from, const SYSTEMTIME* to) {
  return Guard(__func__, [&]() -> LONG {
    if (!from || !to) return Fail(kDHErrorParameter);
    std::vector<TPluginFindRecord> files;
    if (kTA) fileType = TaDeviceType(fileType);
    // The search runs without the module lock, as it waits for the device. If it fails, the
    // results of the previous search stay available.
    if (!SearchFiles(login, channel, fileType, from, to, &files)) return 0;
    const auto count = static_cast<LONG>(files.size());
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    // Results are kept per login and channel, so a new search of the same channel replaces the old
    // one. FindGetData copies them out and FilePlay looks names up in them until FindClose drops
    // them.
    m.found_files[{login, channel}] = std::move(files);
    return Succeed(count);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindGetData)(LONG login, LONG channel, void* buffer,
                                                                   LONG bufferBytes) {
  return Guard(__func__, [&]() -> LONG {
    if (!buffer || bufferBytes < 0) return Fail(kDHErrorParameter);
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    auto it = m.found_files.find({login, channel});
    if (it == m.found_files.end()) return Fail(kDHErrorNoData);
    // Only whole records are copied: room for two and a half gives two. Records that do not fit
    // are left out without an error, so the caller should size the buffer by the count FindFile
    // returned.
    const size_t room = static_cast<size_t>(bufferBytes) / sizeof(TPluginFindRecord);
    const size_t n = std::min(room, it->second.size());
    std::memcpy(buffer, it->second.data(), n * sizeof(TPluginFindRecord));
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FindClose)(LONG login, LONG channel) {
  auto& m = TheModule();
  std::lock_guard g(m.lock);
  // Closing a search that does not exist also succeeds. Files of a closed search can no longer be
  // opened by name, since FilePlay looks for them here.
  m.found_files.erase({login, channel});
  return Succeed();
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlay)(LONG login, const char* fileName, HWND window,
                                                                TPluginPlaybackCallback callback, intptr_t user) {
  return Guard(__func__, [&]() -> LONG {
    if (!fileName || !*fileName) return FailHandle(kDHErrorParameter);
    // Only a file a search of this login found is played.
    std::optional<TPluginFindRecord> found;
    {
      auto& m = TheModule();
      std::lock_guard g(m.lock);
      // The caller names no channel, so the results of all channels of this login are looked
      // through and the first match is taken. The record is copied, because the lock is released
      // before the playback is opened.
      for (const auto& [key, files] : m.found_files) {
        if (key.first != login || found) continue;
        for (const auto& rec : files)
          if (!found && std::strncmp(rec.FileName, fileName, sizeof rec.FileName) == 0) found = rec;
      }
    }
    if (!found) return FailHandle(kDHErrorNoData);
    // Mode 1 selects by name, so channel and span stay empty. The record is needed for its start
    // time, without which seeks in percent would have no base.
    return OpenPlayback(login, 1, fileName, 0, nullptr, nullptr, StartOf(*found), callback, user, window);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayByTime)(LONG login, LONG channel, LONG,
                                                                      const SYSTEMTIME* from, const SYSTEMTIME* to,
                                                                      HWND window, TPluginPlaybackCallback callback,
                                                                      intptr_t user) {
  return Guard(__func__, [&]() -> LONG {
    if (!from) return FailHandle(kDHErrorParameter);
    // Without an end (the TA make's callers give none) the playback runs to the end of the day.
    SYSTEMTIME day_end = *from;
    day_end.wHour = 23;
    day_end.wMinute = 59;
    day_end.wSecond = 59;
    if (!to) to = &day_end;
    // The device plays the first recording of the span: its start is where a seek counts from.
    std::vector<TPluginFindRecord> files;
    // Type 255 asks for every file. SearchFiles has set the error already, so only the build's
    // failure value is returned.
    if (!SearchFiles(login, channel, 255, from, to, &files)) return kTA ? -1 : 0;
    if (files.empty()) return FailHandle(kDHErrorNoData);
    return OpenPlayback(login, 2, {}, channel, from, to, StartOf(files[0]), callback, user, window);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayStop)(LONG handle) {
  // Unlike the control code kPlayStop, which sends a request and keeps the handle usable, this
  // removes the handle and closes its connection.
  return Guard(__func__, [&] { return CloseHandle(handle, Channel::Kind::Playback); });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayControl)(LONG handle, LONG code, LONG* value, intptr_t,
                                                                       intptr_t out, intptr_t inout) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Playback);
    if (!ch) return Fail(kDHErrorBadHandle);
    using A = devsim::PlaybackAction;
    // The TA codes are tried first because pause and seek read their value differently there.
    // Codes not listed in this switch, such as normal, fast, slow and stop, leave it and are
    // handled by the common one below.
    if (kTA) {
      // The TA make's codes: a 1-byte pause flag, position as the time of day and the date,
      // seek to a time, a 2-byte volume, sound on and off.
      switch (code) {
        case kPlayPause: {
          uint8_t on = 1;
          // Only one byte is read, since the caller's flag may be no larger than that. Without a
          // flag the call pauses.
          if (value) std::memcpy(&on, value, 1);
          return Control(*ch, on ? A::Pause : A::Resume, 0, {}) ? Succeed() : 0;
        }
        case kPlayFrame:
          return Control(*ch, A::Step, 0, {}) ? Succeed() : 0;
        case kPlayPosition: {
          auto* seconds = reinterpret_cast<LONG*>(out);
          auto* date = reinterpret_cast<LONG*>(inout);
          if (!seconds || !date) return Fail(kDHErrorParameter);
          devsim::Frame reply;
          if (!Control(*ch, A::OsdTime, 0, {}, &reply)) return 0;
          return dhreply::ReadOsdTime(reply.body, seconds, date) ? Succeed() : Fail(kDHErrorDevice);
        }
        case kPlaySeek: {
          if (!value) return Fail(kDHErrorParameter);
          SYSTEMTIME at{};
          // The pointer is typed as LONG but leads to a whole SYSTEMTIME, so the caller must
          // provide all of its bytes. They are copied, which also avoids any demand on alignment.
          std::memcpy(&at, value, sizeof at);
          return Control(*ch, A::Seek, 0, Wire(&at)) ? Succeed() : 0;
        }
        case kPlaySetVolume: {
          if (!value) return Fail(kDHErrorParameter);
          uint16_t v = 0;
          std::memcpy(&v, value, sizeof v);
          if (!Control(*ch, A::Volume, v, {})) return 0;
          // The volume is remembered once the device has accepted it. kPlayGetVolume answers from
          // this field without asking the device.
          ch->volume = v;
          return Succeed();
        }
        case kPlayGetVolume: {
          if (!value) return Fail(kDHErrorParameter);
          const uint16_t v = ch->volume;
          std::memcpy(value, &v, sizeof v);
          return Succeed();
        }
        case kPlaySoundOn:
        case kPlaySoundOff:
          return Control(*ch, code == kPlaySoundOn ? A::SoundOn : A::SoundOff, 0, {}) ? Succeed() : 0;
        default:
          break;
      }
    }
    switch (code) {
      case kPlayNormal:
        // Two requests in a row: if Resume fails, Rate is not sent and the error of Resume stands.
        return Control(*ch, A::Resume, 0, {}) && Control(*ch, A::Rate, 0, {}) ? Succeed() : 0;
      case kPlayPause:
        return Control(*ch, A::Pause, 0, {}) ? Succeed() : 0;
      case kPlayFast:
        return Control(*ch, A::Fast, 0, {}) ? Succeed() : 0;
      case kPlaySlow:
        return Control(*ch, A::Slow, 0, {}) ? Succeed() : 0;
      case kPlayStop:
        return Control(*ch, A::Stop, 0, {}) ? Succeed() : 0;
      case kPlaySeek:
        if (!value) return Fail(kDHErrorParameter);
        // Here the value is a percentage from 0 to 100, not a time as in the TA switch.
        return SeekPercent(*ch, *value);
      default:
        return Fail(kDHErrorUnsupported);
    }
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlaySeek)(LONG handle, intptr_t percent, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Playback);
    if (!ch) return Fail(kDHErrorBadHandle);
    // This entry takes a percentage in every build, also in the TA one, where the control code
    // seeks to a time.
    return SeekPercent(*ch, static_cast<LONG>(percent));
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayGetTotalFrame)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Playback);
    if (!ch) return Fail(kDHErrorBadHandle);
    devsim::Frame reply;
    // The number is asked from the device, not taken from the frames stored at opening. A result
    // of 0 can mean a failure or an answer without a value.
    return Control(*ch, devsim::PlaybackAction::TotalFrames, 0, {}, &reply) ? Succeed(ValueOf(reply)) : 0;
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayGetTotalTime)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Playback);
    if (!ch) return Fail(kDHErrorBadHandle);
    devsim::Frame reply;
    return Control(*ch, devsim::PlaybackAction::TotalSeconds, 0, {}, &reply) ? Succeed(ValueOf(reply)) : 0;
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(FilePlayCapturePicture)(LONG handle, intptr_t file, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    const auto* name = reinterpret_cast<const char*>(file);
    if (!name || !*name) return Fail(kDHErrorParameter);
    auto ch = FindOf(handle, Channel::Kind::Playback);
    if (!ch) return Fail(kDHErrorBadHandle);
    devsim::Frame reply;
    if (!Control(*ch, devsim::PlaybackAction::Capture, 0, {}, &reply)) return 0;
    std::vector<uint8_t> jpeg;
    if (!dhreply::ReadPicture(reply.body, &jpeg)) return Fail(kDHErrorDevice);
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // The picture is written atomically, so a reader of the file does not meet half a picture. The
    // path is the caller's, which is why a failed write counts as a wrong parameter.
    return compat::WriteFileAtomically(name, bytes) ? Succeed() : Fail(kDHErrorParameter);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetFileByTime)(LONG login, LONG channel, LONG fileType,
                                                                     const SYSTEMTIME* from, const SYSTEMTIME* to,
                                                                     const char* saveFile, intptr_t) {
  return Guard(__func__, [&]() -> LONG {
    if (!from || !to || !saveFile || !*saveFile) return FailHandle(kDHErrorParameter);
    // The first recording of the span is the file fetched.
    std::vector<TPluginFindRecord> files;
    if (kTA) fileType = TaDeviceType(fileType);
    if (!SearchFiles(login, channel, fileType, from, to, &files)) return kTA ? -1 : 0;
    if (files.empty()) return FailHandle(kDHErrorNoData);
    auto login_rec = FindLogin(login);
    if (!login_rec) return FailHandle(kDHErrorBadHandle);
    auto ch = std::make_shared<Channel>();
    ch->kind = Channel::Kind::Download;
    ch->id = NextId();
    ch->login = login;
    ch->channel = channel;
    ch->target = saveFile;
    // The partial file lies in the directory of the target, so the final rename stays within one
    // volume: a.dav is written as a.dav.part.
    ch->part = ch->target + ".part";
    // The file is opened before the connection, so a path that cannot be written fails early and
    // the first block finds an open stream. Remains of an earlier attempt are cut off.
    ch->out.open(ch->part, std::ios::binary | std::ios::trunc);
    if (!ch->out) return FailHandle(kDHErrorParameter);
    devsim::BodyWriter w;
    // The name may fill its field without a closing zero, so its length is limited to the field.
    const std::string name(files[0].FileName, strnlen(files[0].FileName, sizeof files[0].FileName));
    // Mode 3 opens a download. The name selects the file, hence the default times that follow.
    w.U32(login_rec->info.session).U32(3).Str(name).I32(channel);
    devsim::PutTime(w, {});
    devsim::PutTime(w, {});
    std::weak_ptr<Channel> weak = ch;
    ch->conn = Attach(*login_rec, devsim::Msg::PlaybackOpen, w.bytes(), [weak](devsim::Frame& f) {
      if (auto c = weak.lock()) DeliverDownload(*c, f);
    });
    if (!ch->conn) {
      std::error_code ec;
      std::filesystem::remove(ch->part, ec);
      return kTA ? -1 : 0;
    }
    auto& m = TheModule();
    std::lock_guard g(m.lock);
    m.channels[ch->id] = ch;
    return Succeed(ch->id);
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(GetFileDownloadPos)(LONG handle, LONG* position, LONG* done) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Download);
    if (!ch) return Fail(kDHErrorBadHandle);
    // A failed write or rename is also reported as a network error, as the channel keeps a single
    // flag for all failures.
    if (ch->failed) return Fail(kDHErrorNetwork);
    // Both counters are read once, so the two answers are worked out from the same values while
    // blocks continue to arrive.
    const uint32_t total = ch->total, received = ch->received;
    if (kTA) {
      // The TA make answers the pair (a, b): the bytes to come in all and those arrived; the
      // caller's percentage is b * 100 / a. The last bytes count once the file is in place.
      if (position) *position = static_cast<LONG>(total);
      // With 1000 of 1000 bytes received but the file not yet renamed, 999 is answered and the
      // caller sees 99 percent. Once done is set it gets 1000 and so 100 percent.
      if (done) *done = static_cast<LONG>(total == 0 || ch->done || received < total ? received : total - 1);
      return Succeed();
    }
    // The product needs 64 bits: 50,000,000 bytes times 100 is already beyond 32. A percentage of
    // 100 does not yet mean the file is in place; the done value tells that.
    if (position) *position = total ? static_cast<LONG>(static_cast<uint64_t>(received) * 100 / total) : 0;
    if (done) *done = ch->done ? 1 : 0;
    return Succeed();
  });
}

DHPLUGIN_API LONG COMPAT_STDCALL CORVEL_PLUGIN_EXPORT(StopDownload)(LONG handle) {
  return Guard(__func__, [&]() -> LONG {
    auto ch = FindOf(handle, Channel::Kind::Download);
    if (!ch) return Fail(kDHErrorBadHandle);
    // The channel found above is still held after the close has removed it from the table. Its
    // done flag is read only afterwards, so a download that finishes in the meantime keeps its
    // file.
    const LONG result = CloseHandle(handle, Channel::Kind::Download);
    // A download stopped before its end leaves no partial file behind.
    if (!ch->done) {
      std::error_code ec;
      std::filesystem::remove(ch->part, ec);
    }
    return result;
  });
}
