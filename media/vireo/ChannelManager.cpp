/*
 * Opens and closes streams and carries their frames to the channels that want them. OpenStream
 * ties a channel to a source slot, sharing the slot's session when the url is already open;
 * OnSourceFrame then receives each frame, stamps codec and picture size on video, and calls
 * DispatchFrame for every channel listed in the slot. DispatchFrame serves the user callback, the
 * render record and, through ChannelPush, the recording queue. CloseStream takes this apart in the
 * reverse direction: first the dispatch entry, then the render record and recording thread, and
 * the session last if no other channel uses it.
 */
#include "media/vireo/ChannelManager.h"

#include <cstring>
#include <ctime>
#include <new>

#include "compat/display_adapter.h"
#include "compat/export_guard.h"
#include "media/vireo/H264Sps.h"

namespace vireo {

std::atomic<CChannelManager*> g_player{nullptr};

namespace {

std::atomic<uint32_t> g_generation{0};

void CopyText(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Waits until the state word leaves the given set of transient values.
void WaitWhileState(std::atomic<int>& state, int transient) {
  for (int s = state.load(); s == transient; s = state.load()) state.wait(s);
}

}  // namespace

CMediaChannel::~CMediaChannel() {
  // The thread reads the queue, so it must have ended before the queue is freed below.
  if (recordThread.joinable()) {
    recordState = kStateStopRequested;
    ++wakeCount;
    wakeCount.notify_all();
    recordThread.join();
  }
  if (queueStore) QueueFree(queueStore.get());
}

CChannelManager::CChannelManager(int format)
    : format_(format), generation_(++g_generation), adapterFlag_(DisplayAdapterProbe()) {
  channels_.reset(new (std::nothrow) CMediaChannel[kChannelCount]);
  sources_.reset(new (std::nothrow) TSourceSlot[kChannelCount]);
  renders_.reset(new (std::nothrow) TRenderRecord[kChannelCount]);
  for (int i = 0; channels_ && i < kChannelCount; ++i) channels_[i].index = i;
  for (int i = 0; renders_ && i < kChannelCount; ++i) {
    renders_[i].format = format;
    renders_[i].index = i;
  }
}

CChannelManager::~CChannelManager() {
  // The order matters: closing the sessions first ends the supply of frames, then the recording
  // and render threads stop, and the audio object they may use goes last.
  std::lock_guard lock(tableLock_);
  for (int i = 0; sources_ && i < kChannelCount; ++i) {
    TSourceSlot& s = sources_[i];
    if (s.handle == 0) continue;
    Smr_CloseStream(s.handle);
    Smr_Deinit(&s.handle);
  }
  for (int i = 0; channels_ && i < kChannelCount; ++i) ClearChannel(channels_[i]);
  std::lock_guard render(renderLock_);
  for (int i = 0; renders_ && i < kChannelCount; ++i) {
    StopRenderRecord(renders_[i]);
    if (renders_[i].queueStore) QueueFree(renders_[i].queueStore.get());
  }
  delete audio_.exchange(nullptr);
}

int CChannelManager::FirstFreeChannel() const {
  for (int i = 0; i < kChannelCount; ++i)
    if (channels_[i].sourceHandle == 0) return i;
  return -1;
}

void CChannelManager::BindChannel(CMediaChannel& channel, int handle) {
  channel.sourceHandle = handle;
  channel.renderIndex = -1;
  // A thread is started only when none is joinable, as assigning to a joinable std::thread
  // terminates the process. A channel whose thread already runs keeps it.
  if (handle != 0 && channel.recordState == kStateStopped && !channel.recordThread.joinable()) {
    channel.recordState = kStateStarting;
    channel.recordThread = std::thread(RecordThread, &channel);
    WaitWhileState(channel.recordState, kStateStarting);
  } else if (handle == 0 && channel.recordThread.joinable()) {
    channel.recordState = kStateStopRequested;
    channel.recordState.notify_all();
    // The recording thread sleeps on wakeCount, not on recordState, so the count has to change for
    // it to notice the request.
    ++channel.wakeCount;
    channel.wakeCount.notify_all();
    WaitWhileState(channel.recordState, kStateStopRequested);
    channel.recordThread.join();
  }
}

void CChannelManager::ClearChannel(CMediaChannel& channel) {
  channel.codec = 0;
  channel.width = 0;
  channel.height = 0;
  {
    std::lock_guard lock(channel.channelLock);
    std::memset(&channel.params, 0, sizeof channel.params);
  }
  // Called after channelLock is released: this joins the recording thread, which may need that
  // lock for its writer.
  BindChannel(channel, 0);
  channel.userValue = 0;
  channel.lastVideoTimestamp = 0;
}

int CChannelManager::OpenStream(const char* url, const char* user, const char* password, int transport, int reserved,
                                int userValue) {
  if (!channels_ || !sources_ || url == nullptr || url[0] == '\0' || user == nullptr || password == nullptr) return -1;
  // Equal length is refused too, because the terminator needs a byte: a url may have at most 127
  // characters.
  if (std::strlen(url) >= sizeof TSourceSlot::url || std::strlen(user) >= sizeof TSourceSlot::user ||
      std::strlen(password) >= sizeof TSourceSlot::password)
    return -1;
  std::lock_guard lock(tableLock_);
  int freeSlot = -1;
  for (int i = 0; i < kChannelCount; ++i) {
    TSourceSlot& s = sources_[i];
    if (s.url[0] == '\0') {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    if (std::strcmp(s.url, url) != 0) continue;
    // Share the open source.
    const int index = FirstFreeChannel();
    if (index < 0) return -1;
    int entry = -1;
    for (int e = 0; e < kSourceChannels && entry < 0; ++e)
      if (s.channels[e] == 0) entry = e;
    if (entry < 0) return -1;
    CMediaChannel& ch = channels_[index];
    BindChannel(ch, s.handle);
    ch.userValue = userValue;
    std::lock_guard dispatch(s.dispatchLock);
    // Entered only after BindChannel has finished, so no frame reaches a half-prepared channel.
    // The index is stored plus one because 0 marks an empty entry: channel 0 is stored as 1.
    s.channels[entry] = index + 1;
    return index;
  }
  if (freeSlot < 0) return -1;
  TSourceSlot& s = sources_[freeSlot];
  if (s.handle != 0) {  // left by an open that found no free channel
    Smr_CloseStream(s.handle);
    Smr_Deinit(&s.handle);
  }
  Smr_Init(&s.handle);
  if (s.handle == 0) return -1;
  const int index = FirstFreeChannel();
  if (index < 0) return -1;
  CopyText(s.url, sizeof s.url, url);
  CopyText(s.user, sizeof s.user, user);
  CopyText(s.password, sizeof s.password, password);
  s.lastSps.clear();
  s.width = s.height = 0;
  // The slot index and generation come back as value1 and value2 of OnSourceFrame, which uses them
  // to find the slot and to ignore calls meant for an earlier player.
  Smr_SetCallback(s.handle, freeSlot, static_cast<int>(generation_), OnSourceFrame);
  CMediaChannel& ch = channels_[index];
  BindChannel(ch, s.handle);
  ch.userValue = userValue;
  {
    std::lock_guard dispatch(s.dispatchLock);
    // Listed before the stream is opened, so that its first frames already find the channel.
    s.channels[0] = index + 1;
  }
  Smr_OpenStream(s.handle, url, transport != 0 ? 2 : 1, reserved, user, password);
  return index;
}

int CChannelManager::CloseStream(int index) {
  std::lock_guard lock(tableLock_);
  if (index < 0 || index >= kChannelCount || !channels_) return -1;
  CMediaChannel& ch = channels_[index];
  const int handle = ch.sourceHandle;
  if (handle == 0) return 0;
  TSourceSlot* slot = nullptr;
  for (int i = 0; sources_ && i < kChannelCount && slot == nullptr; ++i)
    if (sources_[i].handle == handle && sources_[i].url[0] != '\0') slot = &sources_[i];
  bool shared = false;
  if (slot != nullptr) {
    // Once the entry is gone under the dispatch lock, no frame reaches this channel any more.
    std::lock_guard dispatch(slot->dispatchLock);
    // Clears the entry and looks for others in one pass: with entries 3, 7, 0, 0, 0, closing index
    // 2 clears the 3, and the 7 keeps the session open for channel 6.
    for (int& e : slot->channels) {
      if (e == index + 1) e = 0;
      shared = shared || e != 0;
    }
  }
  // Read now because ClearChannel resets it to -1 through BindChannel. For a channel that is not
  // shown, render(-1) gives nullptr and no record is released.
  const int shown = ch.renderIndex.load();
  {
    // The channel leaves its render record, and the record (window, threads) is released.
    std::lock_guard render(renderLock_);
    UnbindChannelLocked(index);
    if (TRenderRecord* r = this->render(shown)) {
      StopRenderRecord(*r);
      r->inUse = 0;
    }
  }
  ClearChannel(ch);
  if (slot != nullptr && !shared) {
    Smr_CloseStream(slot->handle);
    Smr_Deinit(&slot->handle);
    // An empty url is what marks the slot free for OpenStream, so it is cleared only after the
    // session has closed.
    std::memset(slot->url, 0, sizeof slot->url);
    std::memset(slot->user, 0, sizeof slot->user);
    std::memset(slot->password, 0, sizeof slot->password);
    slot->lastSps.clear();
    slot->width = slot->height = 0;
  }
  return 0;
}

void CChannelManager::DispatchFrame(int index, int type, const void* data, TFrameInfo* info) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr) return;
  // Runs under the source's dispatchLock when called from OnSourceFrame: a slow callback delays
  // the source's other channels. Channel 3 is reported as 1003.
  if (TPlayerFrameCallback cb = callback.load()) cb(0, index + kHandleBase, ch->userValue, type, data, info);
  // A fault handing the frame to the render record is contained: the channel queue still gets it.
  compat::GuardBoundary("vireo: handing a frame to the render record", [&] { HandToRecord(index, type, data, info); });
  if (type == 4 && info != nullptr && info->frameKind == 0xF1) return;
  ChannelPush(data, info, index, type);
}

int CChannelManager::ChannelPush(const void* data, const TFrameInfo* info, int index, int type) {
  CMediaChannel* ch = channel(index);
  if (ch == nullptr || data == nullptr || info == nullptr || (type != 1 && type != 2)) return 0;
  // Exchanged before the recording test so that the chain has no gap while unarmed: after
  // timestamps 1000 and 1040, the second frame gets 1000 as its predecessor.
  const uint32_t previous = type == 1 ? ch->lastVideoTimestamp.exchange(info->timestamp, std::memory_order_relaxed) : 0;
  if (ch->recording.load(std::memory_order_relaxed) == 0) return 0;
  TFrameQueue* q = ch->queue.load(std::memory_order_acquire);
  if (q == nullptr) {
    if (type != 1 || info->frameKind != 1) return 0;
    uint32_t megabytes = 0;
    {
      std::lock_guard lock(ch->channelLock);
      megabytes = ch->params.queueMegabytes;
    }
    // The upper limit keeps the size below within 32 bits: (4094 + 1) << 20 still fits, while 4096
    // << 20 would wrap to 0. A setting of 0 becomes 1 and gives a queue of 2 MiB.
    megabytes = std::clamp<uint32_t>(megabytes, 1, 4094);
    const std::string name = "media_ch" + std::to_string(index + static_cast<int32_t>(std::time(nullptr))) + "_que";
    try {
      auto created = std::make_unique<TFrameQueue>();
      if (QueueCreate(created.get(), name, (megabytes + 1) << 20, index) != 0) return -1;
      q = created.get();
      ch->queueStore = std::move(created);
      // Published last, with release, so that a thread that loads the pointer with acquire sees a
      // fully created queue.
      ch->queue.store(q, std::memory_order_release);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  // The previous timestamp belongs to this channel, while the caller's info goes on to the
  // source's other channels; hence the copy.
  TFrameInfo entry = *info;
  SetPreviousTimestamp(&entry, previous);
  if (QueuePush(q, &entry, index, type, data) != 0) return -1;  // full: the frame is dropped
  WakeRecordThread(*ch);
  return 0;
}

int COMPAT_STDCALL OnSourceFrame(int value1, int value2, int type, const void* data, TFrameInfo* info) {
  CChannelManager* player = g_player.load();
  if (player == nullptr || static_cast<uint32_t>(value2) != player->generation() || value1 < 0 ||
      value1 >= kChannelCount)
    return -1;
  TSourceSlot& s = player->slot(value1);
  if (type == 1 && info != nullptr && data != nullptr) {
    // Streamor's records carry no codec and no size: the stream is H.264, its size the SPS's.
    info->codec = kCodecH264;
    if (info->frameKind == 1) {
      const std::string_view sps = FindSps(static_cast<const uint8_t*>(data), info->dataLength);
      if (!sps.empty() && sps != s.lastSps) {
        // Copied because sps points into the frame's buffer. It is kept even if parsing fails: the
        // former size then stays in use, and the same set is not parsed again at every key frame.
        s.lastSps.assign(sps);
        TSpsSize size;
        if (ParseSpsSize(sps, &size)) {
          s.width = size.width;
          s.height = size.height;
        }
      }
    }
    info->width = static_cast<uint16_t>(s.width);
    info->height = static_cast<uint16_t>(s.height);
  }
  std::lock_guard dispatch(s.dispatchLock);
  for (int e : s.channels)
    if (e >= 1) player->DispatchFrame(e - 1, type, data, info);
  return 0;
}

int DisplayAdapterProbe() {
  return compat::DisplayAdapterProbe();
}

}  // namespace vireo
