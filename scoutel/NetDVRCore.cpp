#include "NetDVRCore.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KvzGlobal.h"

namespace scoutel {

void TSubChannel::StoreHeader(const void* data, int bytes) {
  const int n = std::clamp(bytes, 0, TDVRChannel::kMaxHeaderBytes);
  const auto* p = static_cast<const uint8_t*>(data);
  Header.assign(p, p + (data ? n : 0));
  HeaderLength = static_cast<int32_t>(Header.size());
  HeaderStored = true;
}

namespace {

// "Camera %.2d" of the number shown: at least two digits.
std::string DefaultName(int64_t shown) {
  std::string digits = DecimalText(shown < 0 ? -shown : shown);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return (shown < 0 ? "Camera -" : "Camera ") + digits;
}

}  // namespace

TDVRChannel::TDVRChannel(int32_t number, TNetDVRBase* session)
    : Number(number),
      Owner(session),
      name_(DefaultName(int64_t{number} + 1)),
      subs_{{{this, 0}, {this, 1}, {this, 2}, {this, 3}}} {}

TDVRChannel::~TDVRChannel() {
  CloseSubStream(0);
}

TSubChannel* TDVRChannel::GetSubChannel(uint8_t sub) const {
  const bool four = Owner && Owner->FourSubStreams;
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
  std::vector<std::unique_ptr<TDVRChannel>> gone;
  {
    std::lock_guard g(channels_lock_);
    gone.swap(channels_);
  }
  // Freed outside the lock: a channel's destructor may call back into the session.
  for (auto& channel : gone) {
    if (OnChannelFree) OnChannelFree(channel.get());
    channel.reset();
  }
  ChannelCount = 0;
}

void TNetDVRBase::ClearStreams() {
  {
    std::lock_guard g(streams_lock_);
    streams_.clear();
  }
  std::lock_guard g(channels_lock_);
  for (int i = 0; i < ChannelCount && i < static_cast<int>(channels_.size()); ++i) {
    TDVRChannel* channel = channels_[static_cast<size_t>(i)].get();
    if (!channel) break;
    channel->GetSubChannel(0)->Handle = -1;
    channel->GetSubChannel(1)->Handle = -1;
  }
}

TDVRChannel* TNetDVRBase::GetChannel(int index) const {
  if (index < 0 || index >= ChannelCount) return nullptr;
  std::lock_guard g(channels_lock_);
  return index < static_cast<int>(channels_.size()) ? channels_[static_cast<size_t>(index)].get() : nullptr;
}

int TNetDVRBase::RemoveStreamHandle(int handle) {
  std::lock_guard g(streams_lock_);
  const auto it = std::find_if(streams_.begin(), streams_.end(), [&](const auto& r) { return r.Handle == handle; });
  if (it == streams_.end()) return -1;
  const int sub = it->Sub;
  streams_.erase(it);
  return sub;
}

void TNetDVRBase::AddStream(const TStreamHandleRec& rec) {
  std::lock_guard g(streams_lock_);
  streams_.push_back(rec);
}

std::vector<TStreamHandleRec> TNetDVRBase::StreamsLastFirst() const {
  std::lock_guard g(streams_lock_);
  return {streams_.rbegin(), streams_.rend()};
}

void TNetDVRBase::MarkStreamClosed(int handle) {
  std::lock_guard g(streams_lock_);
  for (auto& r : streams_)
    if (r.Handle == handle) {
      r.Handle = -1;
      return;
    }
}

void TNetDVRBase::AppendChannel(std::unique_ptr<TDVRChannel> channel) {
  std::lock_guard g(channels_lock_);
  channels_.push_back(std::move(channel));
}

int TNetDVRBase::ChannelObjects() const {
  std::lock_guard g(channels_lock_);
  return static_cast<int>(channels_.size());
}

int TNetDVRBase::StreamCount() const {
  std::lock_guard g(streams_lock_);
  return static_cast<int>(streams_.size());
}

void TNetDVRBase::ShutdownBase() {
  ClearStreams();
  ClearChannels();
}

}  // namespace scoutel
