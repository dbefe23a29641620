#pragma once
// What every device session keeps, whichever library it is of: the thread lists of its open
// streams and of its channel objects, and the operations on them that the client's sessions and
// the discovery library's cores share. The session classes themselves (TNetDVRBase, TDVRChannel,
// TSubChannel) stay each library's own, since their operation tables differ; they hold these
// lists and call these routines.
//
// Threads: every walk or change of a list holds its lock; a channel object is freed outside the
// lock, because its destructor may call back into its session. Nothing here starts a thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvel::session {

// One open stream of a session.
struct TStreamHandleRec {
  int32_t Channel = 0;
  int32_t Sub = 0;
  int32_t Handle = -1;
};

// A list whose every walk holds its lock.
template <class T>
class TThreadList {
 public:
  std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(lock_); }
  // The items, for a caller that holds Lock().
  std::vector<std::unique_ptr<T>>& Items() { return items_; }
  const std::vector<std::unique_ptr<T>>& Items() const { return items_; }

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<T>> items_;  // guarded by lock_
};

using TStreamList = TThreadList<TStreamHandleRec>;

// Stream records.
void AddStream(TStreamList& list, const TStreamHandleRec& rec);
// Removes the first record of the handle; its sub index, -1 when there is none.
int RemoveStream(TStreamList& list, int handle);
// Sets the first record of the handle to -1 in place.
void MarkStreamClosed(TStreamList& list, int handle);
// The records, last first (a copy, so that the caller may close them without the lock).
std::vector<TStreamHandleRec> StreamsLastFirst(const TStreamList& list);
int StreamCount(const TStreamList& list);
void ClearStreamList(TStreamList& list);

// Channel objects.
// Item index when 0 <= index < count and the list holds it, else nullptr.
template <class TChannel>
TChannel* ChannelAt(const TThreadList<TChannel>& list, int index, int count) {
  if (index < 0 || index >= count) return nullptr;
  auto g = list.Lock();
  const auto& items = list.Items();
  return index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)].get() : nullptr;
}

template <class TChannel>
void AppendChannel(TThreadList<TChannel>& list, std::unique_ptr<TChannel> channel) {
  auto g = list.Lock();
  list.Items().push_back(std::move(channel));
}

template <class TChannel>
int ChannelObjects(const TThreadList<TChannel>& list) {
  auto g = list.Lock();
  return static_cast<int>(list.Items().size());
}

// Takes every channel out of the list under its lock (emptied also when a free throws), then
// hands each to onFree and frees it, in order, without the lock.
template <class TChannel>
void ClearChannelList(TThreadList<TChannel>& list, const std::function<void(TChannel*)>& onFree) {
  std::vector<std::unique_ptr<TChannel>> gone;
  {
    auto g = list.Lock();
    gone.swap(list.Items());
  }
  for (auto& channel : gone) {
    if (onFree) onFree(channel.get());
    channel.reset();
  }
}

// Under the lock, visit(channel) for the channels 0 .. count - 1, stopping at the first index
// without an object (a session's ClearStreams resets their stream handles so).
template <class TChannel, class Visit>
void ForLeadingChannels(TThreadList<TChannel>& list, int count, Visit visit) {
  auto g = list.Lock();
  const auto& items = list.Items();
  for (int i = 0; i < count && i < static_cast<int>(items.size()); ++i) {
    TChannel* channel = items[static_cast<size_t>(i)].get();
    if (!channel) break;
    visit(*channel);
  }
}

// A stream header's copy, cut to at most cap bytes (each library has its own cap); nullptr data
// stores none. The bytes stored.
int StoreHeaderCopy(std::vector<uint8_t>& to, const void* data, int bytes, int cap);

// A channel's default name: prefix and Number + 1 in at least two digits ("Camera 01").
std::string DefaultChannelName(const char* prefix, int64_t shown);

}  // namespace corvel::session
