/*
 * Implements the parts of a device session that do not depend on its make. The session keeps
 * stream records and channel objects in two locked lists, and each channel guards its headers with
 * a lock of its own. Control also runs backwards: a channel closes its stream through the owner's
 * virtual CloseChannel, so the order of teardown matters and the session must outlive its
 * channels.
 */
#include "scoutel/NetDVRCore.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace scoutel {

void TSubChannel::StoreHeader(const void* data, int bytes) {
  HeaderLength = corvel::session::StoreHeaderCopy(Header, data, bytes, TDVRChannel::kMaxHeaderBytes);
  // Set even when nothing was copied: null data leaves a stored header of length 0.
  HeaderStored = true;
}

// The shown number is computed in 64 bits, so the largest int32 number does not overflow; number 0
// becomes "Camera 01".
TDVRChannel::TDVRChannel(int32_t number, TNetDVRBase* session)
    : Number(number),
      Owner(session),
      name_(corvel::session::DefaultChannelName("Camera ", int64_t{number} + 1)),
      subs_{{{this, 0}, {this, 1}, {this, 2}, {this, 3}}} {}

TDVRChannel::~TDVRChannel() {
  CloseSubStream(0);
}

TSubChannel* TDVRChannel::GetSubChannel(uint8_t sub) const {
  const bool four = Owner && Owner->FourSubStreams;
  // Sub 5 gives slot 1 when the owner has four sub streams; otherwise, or without an owner, any
  // sub above 0 gives slot 1.
  return &subs_[four ? sub % 4 : std::min<uint8_t>(sub, 1)];
}

void TDVRChannel::SetStreamHeader(const void* data, int bytes, uint8_t sub) {
  std::lock_guard g(lock_);
  GetSubChannel(sub)->StoreHeader(data, bytes);
}

std::vector<uint8_t> TDVRChannel::StreamHeader(uint8_t sub) const {
  std::lock_guard g(lock_);
  const TSubChannel* s = GetSubChannel(sub);
  return s->HeaderStored ? s->Header : std::vector<uint8_t>{};
}

void TDVRChannel::CloseSubStream(uint8_t sub) {
  std::lock_guard g(lock_);
  TSubChannel& s = subs_[sub & 3];
  const int handle = s.Handle;
  // The lock is held across this call, so CloseChannel must not come back to a method of this
  // channel that locks. A result of 0 keeps the handle, while the header is dropped either way.
  if (handle >= 0 && Owner && Owner->Active && Owner->CloseChannel(handle) != 0) s.Handle = -1;
  s.HeaderStored = false;
  s.HeaderLength = 0;
  s.Header.clear();
}

void TDVRChannel::CloseAllSubStreams() {
  std::lock_guard g(lock_);
  for (auto& s : subs_) {
    const int handle = s.Handle;
    if (handle >= 0 && Owner && Owner->CloseChannel(handle) != 0) s.Handle = -1;
    s.HeaderStored = false;
    s.HeaderLength = 0;
    s.Header.clear();
  }
}

std::string TDVRChannel::GetName() const {
  std::lock_guard g(lock_);
  return name_;
}

void TDVRChannel::SetName(const std::string& name) {
  std::lock_guard g(lock_);
  name_ = name;
}

TNetDVRBase::~TNetDVRBase() = default;

bool TNetDVRBase::GetVoiceFormat(TVoiceFormat& format) {
  format = TVoiceFormat{1, 16000, 16};
  return true;
}

void TNetDVRBase::ClearChannels() {
  // Freed outside the lock: a channel's destructor may call back into the session.
  corvel::session::ClearChannelList<TDVRChannel>(channels_, [this](TDVRChannel* channel) {
    if (OnChannelFree) OnChannelFree(channel);
  });
  ChannelCount = 0;
}

// Calls no CloseChannel: the records and handles are only forgotten, so streams must be closed
// before this.
void TNetDVRBase::ClearStreams() {
  corvel::session::ClearStreamList(streams_);
  corvel::session::ForLeadingChannels(channels_, ChannelCount, [](TDVRChannel& channel) {
    channel.GetSubChannel(0)->Handle = -1;
    channel.GetSubChannel(1)->Handle = -1;
  });
}

TDVRChannel* TNetDVRBase::GetChannel(int index) const {
  return corvel::session::ChannelAt(channels_, index, ChannelCount);
}

int TNetDVRBase::RemoveStreamHandle(int handle) {
  return corvel::session::RemoveStream(streams_, handle);
}

void TNetDVRBase::AddStream(const TStreamHandleRec& rec) {
  corvel::session::AddStream(streams_, rec);
}

std::vector<TStreamHandleRec> TNetDVRBase::StreamsLastFirst() const {
  return corvel::session::StreamsLastFirst(streams_);
}

void TNetDVRBase::MarkStreamClosed(int handle) {
  corvel::session::MarkStreamClosed(streams_, handle);
}

void TNetDVRBase::AppendChannel(std::unique_ptr<TDVRChannel> channel) {
  corvel::session::AppendChannel(channels_, std::move(channel));
}

int TNetDVRBase::ChannelObjects() const {
  return corvel::session::ChannelObjects(channels_);
}

int TNetDVRBase::StreamCount() const {
  return corvel::session::StreamCount(streams_);
}

void TNetDVRBase::ShutdownBase() {
  // Must come first, while ChannelCount still bounds the walk: once a channel's Handle is -1, its
  // destructor, run by ClearChannels, no longer calls CloseChannel.
  ClearStreams();
  ClearChannels();
}

}  // namespace scoutel
