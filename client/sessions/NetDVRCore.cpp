/*
 * Holds the part of a device session that does not depend on the make. The session owns its
 * cameras and each camera owns a main and a sub stream; opens, closes and cruise steps go through
 * the session's virtual calls to the back end. Stream headers travel the other way: they are
 * stored on the sub channel, then handed to the event. Stream opening, names, cruises and header
 * bytes have separate locks. Cruises have to end while the back end can still take PTZ commands.
 */
#include "client/sessions/NetDVRCore.h"

#include "client/sessions/CruiseCore.h"
#include "client/sessions/PluginBinding.h"
#include "plugins/common/MakeCode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/base/PureAPI.h"
#include "compat/export_guard.h"
#include "support/common/ComObjectAPI.h"

using corvel::IPToInt;
using corvel::ResolveHostIP;

namespace {
constexpr auto kTalkIdle = std::chrono::seconds(15);
}

// ---------------------------------------------------------------------------------------------
// TSubChannel

TSubChannel::TSubChannel(uint8_t index, TDVRChannel* owner) : Index(index), Owner(owner) {}

// A negative length counts as 0 and 3000 is cut to 2048. HeaderLength is set after the bytes are
// in place, so a waiter that sees it above 0 can read them.
void TSubChannel::StoreHeader(const void* Buffer, int Length) {
  Length = std::clamp(Length, 0, kMaxHeaderLength);
  {
    std::lock_guard<std::mutex> g(header_lock_);
    corvel::session::StoreHeaderCopy(header_, Buffer, Length, kMaxHeaderLength);
  }
  HeaderLength = Length;
  HeaderReady = true;
  const std::string host = Owner && Owner->Session ? Owner->Session->Host : std::string();
  DebugLog("[SS]Get Head " + host + ", " + std::to_string(Owner ? Owner->Number : 0) + "," + std::to_string(Length));
}

// Waits on HeaderLength, not HeaderReady: closing a stream clears just the latter, so after a
// reopen the previous header still satisfies the wait. A stored header of length 0 does not.
bool TSubChannel::WaitHeader(uint16_t TimeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (HeaderLength <= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return HeaderLength > 0;
}

std::vector<uint8_t> TSubChannel::HeaderBytes() const {
  std::lock_guard<std::mutex> g(header_lock_);
  return header_;
}

// ---------------------------------------------------------------------------------------------
// TDVRChannel

TDVRChannel::TDVRChannel(int32_t number, TNetDVRBase* session) : Number(number), Session(session) {
  Subs[0] = std::make_unique<TSubChannel>(0, this);
  Subs[1] = std::make_unique<TSubChannel>(1, this);
  // Widened to 64 bits before adding 1, so the largest channel number cannot overflow; channel 0
  // is named with 1.
  name_ = corvel::session::DefaultChannelName("摄像机", int64_t{number} + 1);
}

TDVRChannel::~TDVRChannel() {
  StopCruise();
  CloseSubStream(0);
}

bool TDVRChannel::SetCruise(const std::string& Text) {
  std::lock_guard<std::mutex> g(cruise_lock_);
  if (Text.empty()) {
    cruise_.reset();
    return true;
  }
  // Later texts reuse the same cruise, so the step handler is hooked up once.
  if (!cruise_) {
    cruise_ = std::make_unique<TCruise>();
    cruise_->OnStep = [this](TCruise*, int Preset) {
      Session->PTZControl(static_cast<uint8_t>(Number), 32, static_cast<uint16_t>(Preset));
    };
  }
  cruise_->Start(Text);
  return cruise_->IsRunning();
}

// The cruise is moved out under the lock and destroyed after its release, so waiting for a step in
// flight does not hold up cruise_lock_.
void TDVRChannel::StopCruise() {
  std::unique_ptr<TCruise> cruise;
  {
    std::lock_guard<std::mutex> g(cruise_lock_);
    cruise.swap(cruise_);
  }
}

std::string TDVRChannel::GetName() const {
  std::lock_guard<std::mutex> g(name_lock_);
  return name_;
}

void TDVRChannel::SetName(const std::string& name) {
  std::lock_guard<std::mutex> g(name_lock_);
  name_ = name;
}

bool TDVRChannel::OpenSubStream(uint8_t Sub) {
  TSubChannel* s = GetSubChannel(Sub);
  // Tested before taking stream_lock_, which is held for the whole open and would block the
  // caller. Two callers that both get past this test still open once: the second finds Handle set.
  if (s->Busy) return true;  // another thread is opening it
  std::lock_guard<std::mutex> g(stream_lock_);
  s->Busy = true;
  compat::GuardBoundary("platform: a channel stream's open", [&] {
    if (Session->Active && s->Handle == -1) {
      s->Handle = Session->OpenChannel(static_cast<uint8_t>(Number), 0, Sub, nullptr);
      s->Open = s->Handle != -1;
    }
  });
  s->Busy = false;
  return s->Handle != -1;
}

void TDVRChannel::CloseSubStream(uint8_t Sub) {
  std::lock_guard<std::mutex> g(stream_lock_);
  TSubChannel* s = GetSubChannel(Sub);
  // The handle is given up only when the back end confirms the close; after a refusal it stays, so
  // the close can be tried again.
  if (Session->Active && s->Handle >= 0 && Session->CloseChannel(s->Handle)) {
    s->Handle = -1;
    s->Open = false;
  }
  if (!s->Open) s->HeaderReady = false;  // the bytes stay until the next header
}

// Storing comes first, so a handler can already read HeaderBytes. The handler gets the uncut
// Length.
void TDVRChannel::SetStreamHeader(const void* Buffer, int Length, uint8_t Sub) {
  GetSubChannel(Sub)->StoreHeader(Buffer, Length);
  if (OnStreamHeader) OnStreamHeader(Session, this, Sub, Buffer, Length);
}

// ---------------------------------------------------------------------------------------------
// TNetDVRBase

TNetDVRBase::TNetDVRBase() = default;  // the fields' initialisers are the constructor's values

TNetDVRBase::~TNetDVRBase() {
  // The back end is already gone: freeing a channel must not call into it.
  Active = false;
  // Must precede ClearChannels, which zeroes the ChannelCount that bounds this walk.
  ClearStreams();
  ClearChannels();
}

bool TNetDVRBase::PTZControlEx(uint8_t, int, const std::vector<uint16_t>&) {
  return true;
}

// Mono 16-bit samples take 2 bytes each, so 16000 samples a second make 32000 bytes.
bool TNetDVRBase::GetVoiceFormat(WAVEFORMATEX& Format) {
  Format = WAVEFORMATEX{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = 1;
  Format.nSamplesPerSec = 16000;
  Format.wBitsPerSample = 16;
  Format.nBlockAlign = 2;
  Format.nAvgBytesPerSec = 32000;
  return true;
}

int TNetDVRBase::SearchDevice(int, void*, int*) {
  return 0;
}
int TNetDVRBase::SearchClose() {
  return 0;
}
int TNetDVRBase::SetDevice(int, const std::string&, const std::string&, void*) {
  return 0;
}
int TNetDVRBase::SpareA() {
  return 0;
}
int TNetDVRBase::SpareB() {
  return 0;
}

void TNetDVRBase::ClearChannels() {
  ChannelCount = 0;
  // Freed outside the lock: freeing closes the main stream, which calls into the back end.
  corvel::session::ClearChannelList<TDVRChannel>(Channels, [this](TDVRChannel* c) {
    compat::GuardBoundary("platform: a channel's free handler", [&] {
      if (OnChannelFree) OnChannelFree(c);
    });
  });
}

// Pointers are gathered under the list lock but stopped outside it: stopping waits for a running
// step, which would deadlock if its PTZControl needed that lock. The channels must not be freed
// meanwhile.
void TNetDVRBase::StopCruises() {
  std::vector<TDVRChannel*> channels;
  {
    auto g = Channels.Lock();
    for (const auto& c : Channels.Items())
      if (c) channels.push_back(c.get());
  }
  for (TDVRChannel* c : channels) c->StopCruise();
}

// Forgets the handles without closing them on the device.
void TNetDVRBase::ClearStreams() {
  corvel::session::ClearStreamList(Streams);
  corvel::session::ForLeadingChannels(Channels, ChannelCount, [](TDVRChannel& c) {
    c.Subs[0]->Handle = -1;
    c.Subs[1]->Handle = -1;
  });
}

TDVRChannel* TNetDVRBase::GetChannel(int Index) const {
  return corvel::session::ChannelAt(Channels, Index, ChannelCount);
}

int TNetDVRBase::RemoveStreamHandle(int Handle) {
  return corvel::session::RemoveStream(Streams, Handle);
}

void TNetDVRBase::AddStreamHandle(int Channel, int Sub, int Handle) {
  corvel::session::AddStream(Streams, {Channel, Sub, Handle});
}

// Going back to 0 does not set PingFirst again.
void TNetDVRBase::SetIPType(uint8_t Value) {
  IPType = Value;
  if (Value != 0) PingFirst = false;
}

// Vendor must be set before this call, as it decides whether Host can count as a name. For a name,
// HostIP stays -1 until RefreshHostAddress resolves it.
void TNetDVRBase::SetHost(const std::string& Text) {
  Host = Text;
  HostIP = IPToInt(Text, false);
  HostIsName = Vendor != makecode::kTutk && HostIP == -1;
}

void TNetDVRBase::RefreshHostAddress() {
  if (!HostIsName) return;
  // A name that no longer resolves keeps the address it had.
  const auto ip = ResolveHostIP(Host);
  if (!ip) return;
  const int32_t value = IPToInt(*ip, false);
  if (value != -1 && value != HostIP) HostIP = value;
}

// One quiet direction is enough: received 1 s ago but sent 16 s ago is idle. Both stamps start at
// the zero date, so talk counts as idle until each has been set.
bool TNetDVRBase::TalkIdle() const {
  const auto now = Now();
  return now - LastVoiceSent.load() > kTalkIdle || now - LastVoiceReceived.load() > kTalkIdle;
}

// ---------------------------------------------------------------------------------------------
// The LAN-search plug-in's binding

TPluginLibrary& ProbelLibrary() {
  // Built on first use and shared by all sessions in the process.
  static TPluginLibrary library("p2p\\platform\\NetDVRCore", "Probel_", "Probel.dll", TPluginKind::Probel);
  return library;
}
void BindProbelLibrary() {
  ProbelLibrary().Bind();
}
bool IsProbelLoaded() {
  return ProbelLibrary().Loaded();
}
const TPluginEntries& ProbelApi() {
  return ProbelLibrary().Api();
}
